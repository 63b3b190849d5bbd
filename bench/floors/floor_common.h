/* What the floors share: a clock, a median, and one range row. */
#pragma once

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "case_fold.h"

static inline double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1.0e6;
}

static inline int compare_doubles(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

static inline double median(double* v, int n) {
    qsort(v, (size_t)n, sizeof *v, compare_doubles);
    return v[n / 2];
}

/* A row as the editor holds it: the texts copied out of the result. */
struct range_row {
    int lorange, hirange;
    int null_lo, null_hi;
    char code1[4], code2[3], codedesc[21];
};

/* The rows the benchmarks store for a site: the same as editor_bench writes. */
static inline void row_values(int i, int* lo, int* hi, char* desc, size_t desc_size) {
    *lo = 10 * i;
    *hi = 10 * i + 5;
    snprintf(desc, desc_size, "vahemik %d", i);
}

static inline void copy_text(char* to, size_t size, const char* from) {
    if (from == NULL) {
        to[0] = '\0';
        return;
    }
    strncpy(to, from, size - 1);
    to[size - 1] = '\0';
}

#define MAX_RUNS 64

/* The arguments every floor takes after its database: SITE ROWS RUNS, and
 * for those that read the site list, what was typed into the picker. */
struct floor_args {
    int site, rows, runs;
    const char* filter; /* "" for none */
};

static inline struct floor_args parse_args(int argc, char** argv, const char* usage) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: %s\n", usage);
        exit(2);
    }
    struct floor_args a = {atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), argc == 6 ? argv[5] : ""};
    if (a.runs > MAX_RUNS) a.runs = MAX_RUNS;
    if (a.runs < 1) a.runs = 1;
    return a;
}

/* The site list's condition for what was typed, as the picker words it: ids
 * from their start for digits, else the text anywhere in the name, case
 * folded as the program folds it, LIKE's own characters escaped. Returns 0
 * for no filter, 1 for ids, 2 for names; pattern gets the LIKE pattern. */
static inline int site_filter(const char* typed, char* pattern, size_t size) {
    if (*typed == '\0') return 0;
    const int digits = strspn(typed, "0123456789") == strlen(typed);
    unsigned char escaped[80];
    size_t n = 0;
    if (!digits) escaped[n++] = '%';
    for (const char* c = typed; *c != '\0' && n + 4 < sizeof escaped; ++c) {
        if (*c == '%' || *c == '_' || *c == '\\') escaped[n++] = '\\';
        escaped[n++] = (unsigned char)*c;
    }
    escaped[n++] = '%';
    if (4 * n + 1 > size) exit(2);
    pattern[fold_utf8(escaped, n, (unsigned char*)pattern)] = '\0';
    return digits ? 1 : 2;
}
