/* What the two check floors share: their query over every stored range, in
 * the order of the (siteid, lorange) index, in either form, and the
 * overlaps found from the rows. */
#pragma once

#include <string.h>

/* The query finds each site's overlapping ranges itself with a window
 * function: its last column says whether a row's low bound is at or below
 * the highest bound of a row before it. */
static const char* const check_window_query =
    "SELECT siteid , lorange , hirange , code1 , code2 , codedesc , "
    "lorange <= max ( hirange ) OVER ( PARTITION BY siteid ORDER BY lorange "
    "ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING ) "
    "FROM extranges WHERE siteid IN ( SELECT siteid FROM site ) ORDER BY siteid , lorange";
/* The rows alone: the overlaps are found from them (count_overlap). */
static const char* const check_rows_query =
    "SELECT siteid , lorange , hirange , code1 , code2 , codedesc "
    "FROM extranges WHERE siteid IN ( SELECT siteid FROM site ) ORDER BY siteid , lorange";

/* The form of the query that the arguments after the first name: 1 the
 * window function's (none given, or "window"), 0 the rows alone ("rows"),
 * -1 anything else. */
static inline int check_floor_window(int argc, char** argv) {
    if (argc == 2 || (argc == 3 && strcmp(argv[2], "window") == 0)) return 1;
    if (argc == 3 && strcmp(argv[2], "rows") == 0) return 0;
    return -1;
}

/* The rows read so far, and the overlaps among them: each low bound against
 * the highest bound before it in its site. */
struct overlap_count {
    long rows, overlaps;
    int site, highest;
};

static inline void count_overlap(struct overlap_count* c, int siteid, int lo, int hi) {
    const int same_site = c->rows > 0 && siteid == c->site;
    if (same_site && lo <= c->highest) ++c->overlaps;
    if (!same_site || hi > c->highest) c->highest = hi;
    c->site = siteid;
    ++c->rows;
}
