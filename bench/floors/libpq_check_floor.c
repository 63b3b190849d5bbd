/* The floor for checking every site on PostgreSQL: one process that
 * connects and sends one query over every stored range, read in the order
 * of the (siteid, lorange) index, and reads every row of its answer. As
 * "window" (the default) the query finds each site's overlapping ranges
 * itself with a window function; as "rows" it only reads the rows, and the
 * overlaps are found here: the least a check can do. Prints the rows and
 * the overlaps it found.
 * Usage: libpq_check_floor CONNINFO [window|rows] */
#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>

#include "check_floor.h"

int main(int argc, char** argv) {
    const int window = check_floor_window(argc, argv);
    if (window < 0) {
        fprintf(stderr, "usage: libpq_check_floor CONNINFO [window|rows]\n");
        return 2;
    }
    PGconn* conn = PQconnectdb(argv[1]);
    if (PQstatus(conn) != CONNECTION_OK) {
        fprintf(stderr, "%s", PQerrorMessage(conn));
        return 1;
    }
    PGresult* r = PQexec(conn, window ? check_window_query : check_rows_query);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        fprintf(stderr, "%s", PQresultErrorMessage(r));
        return 1;
    }
    struct overlap_count found = {0, 0, 0, 0};
    long text_bytes = 0;
    const int n = PQntuples(r);
    for (int i = 0; i < n; ++i) {
        const int siteid = atoi(PQgetvalue(r, i, 0));
        const int lo = atoi(PQgetvalue(r, i, 1));
        const int hi = atoi(PQgetvalue(r, i, 2));
        for (int c = 3; c < 6; ++c) text_bytes += PQgetlength(r, i, c);
        if (!window) {
            count_overlap(&found, siteid, lo, hi);
            continue;
        }
        ++found.rows;
        if (PQgetvalue(r, i, 6)[0] == 't') ++found.overlaps;
    }
    printf("rows %ld\noverlaps %ld\ntext bytes %ld\n", found.rows, found.overlaps, text_bytes);
    PQclear(r);
    PQfinish(conn);
    return 0;
}
