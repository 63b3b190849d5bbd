/* The floors on libpq: the editor's load, its save four ways (a prepared
 * statement one row at a time, the same pipelined, COPY, and the statement
 * a save through ODBC sends: many rows as one array parameter) and its site
 * list, with nothing around them. Prints the median milliseconds of each.
 * Usage: libpq_floor CONNINFO SITE ROWS RUNS [TYPED] */
#include <libpq-fe.h>

#include "floor_common.h"

static PGconn* conn;

static void expect(PGresult* r, ExecStatusType wanted, const char* what) {
    if (PQresultStatus(r) != wanted) {
        fprintf(stderr, "%s: %s", what, PQresultErrorMessage(r));
        exit(1);
    }
    PQclear(r);
}

static void exec(const char* sql) { expect(PQexec(conn, sql), PGRES_COMMAND_OK, sql); }

static const char* insert_sql = "INSERT INTO extranges VALUES ( $1 , $2 , $3 , $4 , $5 , $6 )";

static double load(int site, struct range_row* rows, int max) {
    const double t0 = now_ms();
    char site_text[16];
    snprintf(site_text, sizeof site_text, "%d", site);
    const char* values[1] = {site_text};
    PGresult* r = PQexecParams(conn,
                               "SELECT lorange , hirange , code1 , code2 , codedesc FROM extranges WHERE siteid = $1 "
                               "ORDER BY lorange ASC NULLS FIRST",
                               1, NULL, values, NULL, NULL, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        fprintf(stderr, "load: %s", PQresultErrorMessage(r));
        exit(1);
    }
    const int n = PQntuples(r) < max ? PQntuples(r) : max;
    for (int i = 0; i < n; ++i) {
        struct range_row* row = &rows[i];
        row->null_lo = PQgetisnull(r, i, 0);
        row->lorange = atoi(PQgetvalue(r, i, 0));
        row->null_hi = PQgetisnull(r, i, 1);
        row->hirange = atoi(PQgetvalue(r, i, 1));
        copy_text(row->code1, sizeof row->code1, PQgetvalue(r, i, 2));
        copy_text(row->code2, sizeof row->code2, PQgetvalue(r, i, 3));
        copy_text(row->codedesc, sizeof row->codedesc, PQgetvalue(r, i, 4));
    }
    PQclear(r);
    return now_ms() - t0;
}

static void begin_and_delete(int site) {
    char sql[80];
    exec("BEGIN");
    snprintf(sql, sizeof sql, "DELETE FROM extranges WHERE siteid = %d", site);
    exec(sql);
}

struct row_text {
    char site[8], lo[16], hi[16], desc[32];
    const char* values[6];
};

static void row_text_of(struct row_text* t, int site, int i) {
    int lo, hi;
    snprintf(t->site, sizeof t->site, "%d", site);
    row_values(i, &lo, &hi, t->desc, sizeof t->desc);
    snprintf(t->lo, sizeof t->lo, "%d", lo);
    snprintf(t->hi, sizeof t->hi, "%d", hi);
    t->values[0] = t->site;
    t->values[1] = t->lo;
    t->values[2] = t->hi;
    t->values[3] = "ABC";
    t->values[4] = "XY";
    t->values[5] = t->desc;
}

enum way { one_by_one, pipelined, copy, unnest };

/* The save's INSERT through ODBC to PostgreSQL, rows in statements as the
 * program sends them: its first of 250 rows, the rest 1000 a statement,
 * each statement's rows one array literal of the table's row type, its
 * texts quoted as items of a row quoted as an item of the array. */
static const char* unnest_sql = "INSERT INTO extranges SELECT * FROM unnest ( CAST ( $1 AS extranges [ ] ) )";

static void save_unnested(int site, int rows) {
    expect(PQprepare(conn, "unnest", unnest_sql, 1, NULL), PGRES_COMMAND_OK, "prepare");
    size_t size = 1 << 16;
    char* array = malloc(size);
    int sent = 0;
    while (sent < rows) {
        const int chunk = sent == 0 ? 250 : 1000;
        const int n = rows - sent < chunk ? rows - sent : chunk;
        size_t used = 0;
        for (int i = sent + 1; i <= sent + n; ++i) {
            int lo, hi;
            char desc[32];
            row_values(i, &lo, &hi, desc, sizeof desc);
            if (size - used < 128) array = realloc(array, size *= 2);
            used += (size_t)snprintf(array + used, size - used, "%c\"(%d,%d,%d,\\\"ABC\\\",\\\"XY\\\",\\\"%s\\\")\"",
                                     i == sent + 1 ? '{' : ',', site, lo, hi, desc);
        }
        array[used++] = '}';
        array[used] = '\0';
        const char* values[1] = {array};
        expect(PQexecPrepared(conn, "unnest", 1, values, NULL, NULL, 0), PGRES_COMMAND_OK, "unnest insert");
        sent += n;
    }
    free(array);
    exec("DEALLOCATE unnest");
}

/* The results of n pipelined inserts and their sync. */
static void read_segment(int n) {
    if (n == 0) return;
    for (int i = 0; i < n; ++i) {
        expect(PQgetResult(conn), PGRES_COMMAND_OK, "insert");
        PQgetResult(conn); /* the NULL after each statement's result */
    }
    expect(PQgetResult(conn), PGRES_PIPELINE_SYNC, "sync");
}

static double save(int site, int rows, enum way way) {
    const double t0 = now_ms();
    begin_and_delete(site);
    struct row_text t;
    if (way == copy) {
        expect(PQexec(conn, "COPY extranges FROM STDIN"), PGRES_COPY_IN, "copy");
        char line[128];
        for (int i = 1; i <= rows; ++i) {
            row_text_of(&t, site, i);
            const int n = snprintf(line, sizeof line, "%s\t%s\t%s\tABC\tXY\t%s\n", t.site, t.lo, t.hi, t.desc);
            PQputCopyData(conn, line, n);
        }
        PQputCopyEnd(conn, NULL);
        expect(PQgetResult(conn), PGRES_COMMAND_OK, "copy end");
        PQclear(PQgetResult(conn));
    } else if (way == unnest) {
        save_unnested(site, rows);
    } else {
        expect(PQprepare(conn, "ins", insert_sql, 6, NULL), PGRES_COMMAND_OK, "prepare");
        if (way == pipelined) PQenterPipelineMode(conn);
        int unread = 0; /* statements of the segment before this one, results not yet read */
        for (int i = 1; i <= rows; ++i) {
            row_text_of(&t, site, i);
            if (way == pipelined) {
                PQsendQueryPrepared(conn, "ins", 6, t.values, NULL, NULL, 0);
                /* Segments of 1000 with a sync each; the results of one are read
                 * while the next is on its way, so neither side's buffer fills. */
                if (i % 1000 == 0 || i == rows) {
                    PQpipelineSync(conn);
                    read_segment(unread);
                    unread = i % 1000 == 0 ? 1000 : i % 1000;
                }
            } else {
                expect(PQexecPrepared(conn, "ins", 6, t.values, NULL, NULL, 0), PGRES_COMMAND_OK, "insert");
            }
        }
        if (way == pipelined) {
            read_segment(unread);
            PQexitPipelineMode(conn);
        }
        exec("DEALLOCATE ins");
    }
    exec("COMMIT");
    return now_ms() - t0;
}

/* The site picker's list for what was typed: the engine's own case-insensitive
 * match (the pattern folded as the program folds it, the names lowered by the
 * server's own rules), the first 500 matches read, and the count of them all
 * when 500 were read. */
static double sites(const char* typed) {
    const double t0 = now_ms();
    char pattern[80];
    const int kind = site_filter(typed, pattern, sizeof pattern);
    const char* where[] = {"", " WHERE CAST ( siteid AS VARCHAR(6) ) LIKE $1 ESCAPE $2",
                           " WHERE LOWER ( RTRIM ( sitenm1 ) ) LIKE $1 ESCAPE $2"};
    const char* values[2] = {pattern, "\\"};
    char sql[200];
    snprintf(sql, sizeof sql, "SELECT siteid , sitenm1 FROM site%s ORDER BY siteid ASC LIMIT 500", where[kind]);
    PGresult* r = PQexecParams(conn, sql, kind == 0 ? 0 : 2, NULL, values, NULL, NULL, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        fprintf(stderr, "sites: %s", PQresultErrorMessage(r));
        exit(1);
    }
    static struct {
        int id;
        char name[21];
    } list[500];
    const int n = PQntuples(r) < 500 ? PQntuples(r) : 500;
    for (int i = 0; i < n; ++i) {
        list[i].id = atoi(PQgetvalue(r, i, 0));
        copy_text(list[i].name, sizeof list[i].name, PQgetvalue(r, i, 1));
    }
    PQclear(r);
    if (n == 500) {
        snprintf(sql, sizeof sql, "SELECT COUNT ( * ) FROM site%s", where[kind]);
        expect(PQexecParams(conn, sql, kind == 0 ? 0 : 2, NULL, values, NULL, NULL, 0), PGRES_TUPLES_OK, "count");
    }
    return now_ms() - t0;
}

static const int max_rows_one_by_one = 100000;

int main(int argc, char** argv) {
    const struct floor_args a = parse_args(argc, argv, "libpq_floor CONNINFO SITE ROWS RUNS [TYPED]");
    const int site = a.site;
    const int rows = a.rows;
    const int runs = a.runs;
    conn = PQconnectdb(argv[1]);
    if (PQstatus(conn) != CONNECTION_OK) {
        fprintf(stderr, "%s", PQerrorMessage(conn));
        return 1;
    }
    struct range_row* buf = malloc(sizeof *buf * (size_t)rows + 1);
    double t_load[MAX_RUNS], t_loop[MAX_RUNS], t_pipe[MAX_RUNS], t_copy[MAX_RUNS], t_unnest[MAX_RUNS],
        t_sites[MAX_RUNS];
    /* The program reads with its caches warm: so does the floor. */
    load(site, buf, rows);
    sites(a.filter);
    for (int r = 0; r < runs; ++r) {
        /* A figure without a ratio, and a million round trips take
         * minutes: not timed for the largest sites. */
        t_loop[r] = rows <= max_rows_one_by_one ? save(site, rows, one_by_one) : -1;
        t_pipe[r] = save(site, rows, pipelined);
        t_copy[r] = save(site, rows, copy);
        t_unnest[r] = save(site, rows, unnest);
        /* Last, after the saves: the load meets the table (its dead rows
         * not yet vacuumed) as the program's next open does. */
        t_load[r] = load(site, buf, rows);
        t_sites[r] = sites(a.filter);
    }
    printf("load %.2f\nsave %.2f\npipelined %.2f\ncopy %.2f\nunnest %.2f\nsites %.2f\n", median(t_load, runs),
           median(t_loop, runs), median(t_pipe, runs), median(t_copy, runs), median(t_unnest, runs),
           median(t_sites, runs));
    free(buf);
    PQfinish(conn);
    return 0;
}
