/* The start-up floor that also does the SQLite work the program does before
 * it draws: the database file opened for reading and writing, the schema
 * check's one statement run, then the menu screen of the ncurses floor
 * (floor_screen.h) until a key. Built twice: as a C program, and with the
 * C++ runtime among its libraries, first, as the program has it, to show
 * what loading that runtime costs at every start.
 * Usage: sqlite_startup_floor FILE QUERY */
#include <locale.h>
#include <sqlite3.h>
#include <stdio.h>

#include "floor_screen.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: sqlite_startup_floor FILE QUERY\n");
        return 2;
    }
    sqlite3* db = NULL;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, NULL) != SQLITE_OK) {
        fprintf(stderr, "%s\n", db != NULL ? sqlite3_errmsg(db) : "out of memory");
        return 1;
    }
    sqlite3_stmt* probe = NULL;
    if (sqlite3_prepare_v2(db, argv[2], -1, &probe, NULL) != SQLITE_OK) {
        fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        return 1;
    }
    while (sqlite3_step(probe) == SQLITE_ROW) {
    }
    sqlite3_finalize(probe);
    menu_until_key();
    sqlite3_close(db);
    return 0;
}
