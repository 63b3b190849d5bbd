/* The floor of the merge: the same three sets of rows as merge_bench makes
 * them, merged by the same counting rule with nothing around it: each set
 * sorted (qsort), the three walked side by side, the kept rows written out,
 * and one sweep for rows that overlap. Prints "merge MS" (the median) and
 * "rows N" (the rows kept). Usage: merge_floor RUNS */
#include "floor_common.h"

enum { base_rows = 10000, added_rows = 500 };

static int compare_rows(const void* pa, const void* pb) {
    const struct range_row* a = pa;
    const struct range_row* b = pb;
    if (a->lorange != b->lorange) return a->lorange < b->lorange ? -1 : 1;
    if (a->hirange != b->hirange) return a->hirange < b->hirange ? -1 : 1;
    int c = strcmp(a->code1, b->code1);
    if (c == 0) c = strcmp(a->code2, b->code2);
    if (c == 0) c = strcmp(a->codedesc, b->codedesc);
    return c;
}

static void set_row(struct range_row* r, int lo, const char* code1, const char* desc_word, int n) {
    memset(r, 0, sizeof *r);
    r->lorange = lo;
    r->hirange = lo + 5;
    snprintf(r->code1, sizeof r->code1, "%s", code1);
    snprintf(r->code2, sizeof r->code2, "%s", "XY");
    snprintf(r->codedesc, sizeof r->codedesc, "%s %d", desc_word, n);
}

/* As merge_bench writes them: the base; theirs edit the description of
 * every row i = 1 mod 10, mine code1 of every row i = 6 mod 10; theirs delete
 * every row i = 50 mod 100, mine every row i = 60 mod 100; each adds 500 rows
 * of its own above the rest. */
static int make_set(struct range_row* out, int side) {
    int n = 0;
    for (int i = 1; i <= base_rows; ++i) {
        if (side != 0 && i % 100 == (side == 1 ? 50 : 60)) continue;
        if (side == 1 && i % 10 == 1)
            set_row(&out[n++], 10 * i, "ABC", "muudetud", i);
        else if (side == 2 && i % 10 == 6)
            set_row(&out[n++], 10 * i, "MIN", "vahemik", i);
        else
            set_row(&out[n++], 10 * i, "ABC", "vahemik", i);
    }
    for (int j = 1; side != 0 && j <= added_rows; ++j)
        set_row(&out[n++], (side == 1 ? 200000 : 300000) + 10 * j, side == 1 ? "THR" : "MIN",
                side == 1 ? "lisatud" : "minu", j);
    return n;
}

/* The rows of one side equal to row, from *at on: their count. */
static int run_of(const struct range_row* side, int size, int* at, const struct range_row* row) {
    int n = 0;
    while (*at < size && compare_rows(&side[*at], row) == 0) {
        ++*at;
        ++n;
    }
    return n;
}

static int merge(struct range_row* base, int nb, struct range_row* theirs, int nt, struct range_row* mine, int nm,
                 struct range_row* out) {
    qsort(base, (size_t)nb, sizeof *base, compare_rows);
    qsort(theirs, (size_t)nt, sizeof *theirs, compare_rows);
    qsort(mine, (size_t)nm, sizeof *mine, compare_rows);
    int b = 0, t = 0, m = 0, n = 0;
    while (b < nb || t < nt || m < nm) {
        const struct range_row* least = NULL;
        if (b < nb) least = &base[b];
        if (t < nt && (least == NULL || compare_rows(&theirs[t], least) < 0)) least = &theirs[t];
        if (m < nm && (least == NULL || compare_rows(&mine[m], least) < 0)) least = &mine[m];
        const struct range_row row = *least;
        const int cb = run_of(base, nb, &b, &row);
        const int ct = run_of(theirs, nt, &t, &row);
        const int cm = run_of(mine, nm, &m, &row);
        int kept;
        if (ct == cb)
            kept = cm;
        else if (cm == cb || ct == cm)
            kept = ct;
        else
            return -1;
        while (kept-- > 0) out[n++] = row;
    }
    /* In lorange order a row overlaps an earlier one when it starts at or below the furthest end so far. */
    for (int i = 1, reach = out[0].hirange; i < n; ++i) {
        if (out[i].lorange <= reach) return -1;
        if (out[i].hirange > reach) reach = out[i].hirange;
    }
    return n;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: merge_floor RUNS\n");
        return 2;
    }
    int runs = atoi(argv[1]);
    if (runs < 1) runs = 1;
    if (runs > MAX_RUNS) runs = MAX_RUNS;
    enum { most = base_rows + added_rows };
    static struct range_row base[most], theirs[most], mine[most], out[3 * most];
    double ms[MAX_RUNS];
    int kept = 0;
    for (int r = 0; r < runs; ++r) {
        const int nb = make_set(base, 0);
        const int nt = make_set(theirs, 1);
        const int nm = make_set(mine, 2);
        const double t0 = now_ms();
        kept = merge(base, nb, theirs, nt, mine, nm, out);
        ms[r] = now_ms() - t0;
    }
    printf("merge %.3f\nrows %d\n", median(ms, runs), kept);
    return kept < 0 ? 1 : 0;
}
