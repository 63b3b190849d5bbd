/* The floor for start-up on PostgreSQL: a libpq connection, then the menu
 * screen of the ncurses floor (floor_screen.h, the cells the program draws);
 * waits for a key and ends. With a query (a trivial one, or the program's
 * schema check), it is sent after the connection as one unnamed statement.
 * Usage: libpq_startup_floor CONNINFO [QUERY] */
#include <libpq-fe.h>
#include <locale.h>
#include <stdio.h>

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
        PGresult* r = PQexecParams(conn, argv[2], 0, NULL, NULL, NULL, NULL, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            fprintf(stderr, "%s", PQresultErrorMessage(r));
            return 1;
        }
        PQclear(r);
    }
    menu_until_key();
    PQfinish(conn);
    return 0;
}
