/* Unicode's simple case folding in C, from the same table as the program's,
 * so that a floor's filter does the work the program's does. */
#pragma once

#include <stddef.h>
#include <stdint.h>

static const uint32_t case_fold_pairs[][2] = {
#include "values/case_fold_pairs.inc"
};

static inline uint32_t fold_char(uint32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    size_t lo = 0, hi = sizeof case_fold_pairs / sizeof case_fold_pairs[0];
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (case_fold_pairs[mid][0] < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < sizeof case_fold_pairs / sizeof case_fold_pairs[0] && case_fold_pairs[lo][0] == c
               ? case_fold_pairs[lo][1]
               : c;
}

/* Folds n bytes of UTF-8 into out (room for 4 bytes a byte in; a fold never
 * grows a character past 4 bytes); returns the bytes written. Invalid bytes
 * are copied as they are. */
static inline size_t fold_utf8(const unsigned char* in, size_t n, unsigned char* out) {
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        uint32_t c = in[i];
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > n) {
            out[o++] = in[i++];
            continue;
        }
        if (len > 1) {
            c &= 0x3Fu >> (len - 1);
            for (size_t k = 1; k < len; ++k) c = (c << 6) | (in[i + k] & 0x3Fu);
        }
        i += len;
        c = fold_char(c);
        if (c < 0x80) {
            out[o++] = (unsigned char)c;
        } else if (c < 0x800) {
            out[o++] = (unsigned char)(0xC0 | (c >> 6));
            out[o++] = (unsigned char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[o++] = (unsigned char)(0xE0 | (c >> 12));
            out[o++] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            out[o++] = (unsigned char)(0x80 | (c & 0x3F));
        } else {
            out[o++] = (unsigned char)(0xF0 | (c >> 18));
            out[o++] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
            out[o++] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            out[o++] = (unsigned char)(0x80 | (c & 0x3F));
        }
    }
    return o;
}
