/* The floor for start-up on PostgreSQL: a libpq connection, then the menu
 * screen of the ncurses floor (floor_screen.h, the cells the program draws);
 * waits for a key and ends. With a query, it is sent after the connection,
 * with the text "site,extranges" for $1 where it has one (the program's
 * schema check).
 * Usage: libpq_startup_floor CONNINFO [QUERY] */
#include <libpq-fe.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include "floor_screen.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: libpq_startup_floor CONNINFO [QUERY]\n");
        return 2;
    }
    PGconn* conn = PQconnectdb(argv[1]);
    if (PQstatus(conn) != CONNECTION_OK) {
        fprintf(stderr, "%s", PQerrorMessage(conn));
        return 1;
    }
    if (argc == 3) {
        const char* tables[1] = {"site,extranges"};
        PGresult* r = PQexecParams(conn, argv[2], strstr(argv[2], "$1") != NULL ? 1 : 0, NULL, tables, NULL, NULL, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            fprintf(stderr, "%s", PQresultErrorMessage(r));
            return 1;
        }
        PQclear(r);
    }
    setlocale(LC_ALL, "");
    start_screen();
    menu_screen(0, "Input Site id");
    move(1, 18);
    refresh();
    next_key();
    clear();
    refresh();
    endwin();
    PQfinish(conn);
    return 0;
}
