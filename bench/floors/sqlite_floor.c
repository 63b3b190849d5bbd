/* The floor on SQLite's C API: what the editor's load, save and site list do,
 * with nothing around them. Prints the median milliseconds of each.
 * Usage: sqlite_floor FILE SITE ROWS RUNS [TYPED] */
#include "floor_common.h"
#include "sqlite_save.h"

static void exec(const char* sql) { check(sqlite3_exec(db, sql, NULL, NULL, NULL), sql); }

/* A change committed by another connection, undone at once: the next read
 * here finds its page cache out of date and reads the pages again. */
static void touch_from(sqlite3* other) {
    check(sqlite3_exec(other, "INSERT INTO site VALUES ( -32768 , 'floor' )", NULL, NULL, NULL), "touch");
    check(sqlite3_exec(other, "DELETE FROM site WHERE siteid = -32768", NULL, NULL, NULL), "touch");
}

/* The site's rows by lorange, into an array of rows. */
static double load(int site, struct range_row* rows, int max) {
    const double t0 = now_ms();
    sqlite3_stmt* st;
    check(sqlite3_prepare_v2(db,
                             "SELECT lorange , hirange , code1 , code2 , codedesc FROM extranges WHERE siteid = ?1 "
                             "ORDER BY lorange ASC",
                             -1, &st, NULL),
          "prepare");
    sqlite3_bind_int(st, 1, site);
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW && n < max) {
        struct range_row* r = &rows[n++];
        r->null_lo = sqlite3_column_type(st, 0) == SQLITE_NULL;
        r->lorange = sqlite3_column_int(st, 0);
        r->null_hi = sqlite3_column_type(st, 1) == SQLITE_NULL;
        r->hirange = sqlite3_column_int(st, 1);
        copy_text(r->code1, sizeof r->code1, (const char*)sqlite3_column_text(st, 2));
        copy_text(r->code2, sizeof r->code2, (const char*)sqlite3_column_text(st, 3));
        copy_text(r->codedesc, sizeof r->codedesc, (const char*)sqlite3_column_text(st, 4));
    }
    sqlite3_finalize(st);
    return now_ms() - t0;
}

/* Delete the site's rows and insert rows ones, a prepared statement in one transaction. */
static double save(int site, int rows) {
    const double t0 = now_ms();
    sqlite3_stmt* ins = begin_save(site);
    for (int i = 1; i <= rows; ++i) {
        int lo, hi;
        char desc[32];
        row_values(i, &lo, &hi, desc, sizeof desc);
        sqlite3_bind_int(ins, 1, site);
        sqlite3_bind_int(ins, 2, lo);
        sqlite3_bind_int(ins, 3, hi);
        sqlite3_bind_text(ins, 4, "ABC", 3, SQLITE_STATIC);
        sqlite3_bind_text(ins, 5, "XY", 2, SQLITE_STATIC);
        sqlite3_bind_text(ins, 6, desc, -1, SQLITE_TRANSIENT);
        check(sqlite3_step(ins), "insert");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec("COMMIT");
    return now_ms() - t0;
}

/* fold(text): the text case folded as the program folds it, in C. */
static void fold_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    (void)argc;
    const unsigned char* text = sqlite3_value_text(argv[0]);
    if (text == NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const size_t n = (size_t)sqlite3_value_bytes(argv[0]);
    unsigned char small[256];
    unsigned char* out = 4 * n <= sizeof small ? small : malloc(4 * n);
    if (out == NULL) exit(1);
    sqlite3_result_text(ctx, (const char*)out, (int)fold_utf8(text, n, out), SQLITE_TRANSIENT);
    if (out != small) free(out);
}

/* The site picker's list for what was typed: the engine's own match of the
 * names folded as the program folds them, the first 500 matches read, and
 * the count of them all when 500 were read (the program's list is 500 long). */
static double sites(const char* typed) {
    const double t0 = now_ms();
    char pattern[80];
    const int kind = site_filter(typed, pattern, sizeof pattern);
    const char* where[] = {"", " WHERE CAST ( siteid AS VARCHAR(6) ) LIKE ?1 ESCAPE ?2",
                           " WHERE fold ( RTRIM ( sitenm1 ) ) LIKE ?1 ESCAPE ?2"};
    char sql[200];
    snprintf(sql, sizeof sql, "SELECT siteid , sitenm1 FROM site%s ORDER BY siteid ASC", where[kind]);
    sqlite3_stmt* st;
    check(sqlite3_prepare_v2(db, sql, -1, &st, NULL), "prepare");
    if (kind != 0) {
        sqlite3_bind_text(st, 1, pattern, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, "\\", 1, SQLITE_STATIC);
    }
    static struct {
        int id;
        char name[21];
    } list[500];
    int n = 0;
    while (n < 500 && sqlite3_step(st) == SQLITE_ROW) {
        list[n].id = sqlite3_column_int(st, 0);
        copy_text(list[n].name, sizeof list[n].name, (const char*)sqlite3_column_text(st, 1));
        ++n;
    }
    sqlite3_finalize(st);
    if (n == 500) {
        snprintf(sql, sizeof sql, "SELECT COUNT ( * ) FROM site%s", where[kind]);
        check(sqlite3_prepare_v2(db, sql, -1, &st, NULL), "prepare");
        if (kind != 0) {
            sqlite3_bind_text(st, 1, pattern, -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 2, "\\", 1, SQLITE_STATIC);
        }
        if (sqlite3_step(st) != SQLITE_ROW) check(SQLITE_ERROR, "count");
        sqlite3_finalize(st);
    }
    return now_ms() - t0;
}

int main(int argc, char** argv) {
    const struct floor_args a = parse_args(argc, argv, "sqlite_floor FILE SITE ROWS RUNS [TYPED]");
    const int site = a.site;
    const int rows = a.rows;
    const int runs = a.runs;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, NULL) != SQLITE_OK) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    check(sqlite3_create_function(db, "fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, NULL, fold_function, NULL, NULL),
          "fold");
    sqlite3* other;
    if (sqlite3_open_v2(argv[1], &other, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, NULL) != SQLITE_OK) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    struct range_row* buf = malloc(sizeof *buf * (size_t)rows + 1);
    double t_load[MAX_RUNS], t_save[MAX_RUNS], t_sites[MAX_RUNS];
    /* The program's connection has read the schema and the site before. */
    load(site, buf, rows);
    sites(a.filter);
    for (int r = 0; r < runs; ++r) {
        t_save[r] = save(site, rows);
        /* The load last, after the save, as the program's next open meets the
         * file; and after another connection's write: the program opens the
         * editor after the floors' save in the bench (another operator's, in
         * use), with its page cache out of date. */
        touch_from(other);
        t_load[r] = load(site, buf, rows);
        t_sites[r] = sites(a.filter);
    }
    printf("load %.2f\nsave %.2f\nsites %.2f\n", median(t_load, runs), median(t_save, runs), median(t_sites, runs));
    free(buf);
    sqlite3_close(other);
    sqlite3_close(db);
    return 0;
}
