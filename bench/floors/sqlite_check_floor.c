/* The floor for checking every site on SQLite: one process that opens the
 * file and runs one query over every stored range, read in the order of the
 * (siteid, lorange) index, reading every column of every row of its answer
 * as a check must. As "window" (the default) the query finds each site's
 * overlapping ranges itself with a window function, as the libpq floor's
 * does; as "rows" it only reads the rows, and the overlaps are found here:
 * the least a check can do. Prints the rows and the overlaps it found.
 * Usage: sqlite_check_floor FILE [window|rows] */
#include <sqlite3.h>
#include <stdio.h>

#include "check_floor.h"

int main(int argc, char** argv) {
    const int window = check_floor_window(argc, argv);
    if (window < 0) {
        fprintf(stderr, "usage: sqlite_check_floor FILE [window|rows]\n");
        return 2;
    }
    sqlite3* db;
    sqlite3_stmt* st;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK ||
        sqlite3_prepare_v2(db, window ? check_window_query : check_rows_query, -1, &st, NULL) != SQLITE_OK) {
        fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        return 1;
    }
    struct overlap_count found = {0, 0, 0, 0};
    long text_bytes = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const int siteid = sqlite3_column_int(st, 0);
        const int lo = sqlite3_column_int(st, 1);
        const int hi = sqlite3_column_int(st, 2);
        for (int c = 3; c < 6; ++c) {
            (void)sqlite3_column_text(st, c);
            text_bytes += sqlite3_column_bytes(st, c);
        }
        if (!window) {
            count_overlap(&found, siteid, lo, hi);
            continue;
        }
        ++found.rows;
        if (sqlite3_column_int(st, 6) != 0) ++found.overlaps;
    }
    if (rc != SQLITE_DONE) {
        fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        return 1;
    }
    printf("rows %ld\noverlaps %ld\ntext bytes %ld\n", found.rows, found.overlaps, text_bytes);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return 0;
}
