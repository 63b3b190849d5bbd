/*
 * Reduces a site's rows to digests, so that two readings can be compared without keeping the rows.
 * stored_range_set reads the rows and hands each to a RangeSet, which hashes its five fields in a
 * fixed order; same_rows then compares two such sets. unfit_row words the message for a row that
 * cannot be held.
 */
#include "stored_ranges.h"

#include <algorithm>

namespace extranges {

namespace {

// Two independent 64-bit hashes of the same bytes (FNV-1a, and a
// multiply-xorshift mix), each field marked and ended so that no two rows
// give the same byte sequence.
class RowHash {
public:
    void byte(unsigned char c) {
        a_ = (a_ ^ c) * 0x100000001b3ULL;
        // The + 1 lets a zero byte change b_ even when b_ is 0.
        b_ = (b_ + c + 1) * 0x9E3779B97F4A7C15ULL;
        b_ ^= b_ >> 29;
    }
    void bytes(std::string_view s) {
        for (char c : s) byte(static_cast<unsigned char>(c));
    }
    void field(const Integer& i) {
        // NULL is the mark 0 alone, while the value 0 is the mark 1 and four zero bytes, so the
        // two differ.
        if (i.is_null()) return byte(0);
        byte(1);
        const auto v = static_cast<std::uint32_t>(i.value());
        for (int shift = 0; shift < 32; shift += 8) byte(static_cast<unsigned char>(v >> shift));
    }
    void field(const values::Char& c) {
        if (c.is_null()) return byte(0);
        byte(2);
        const std::string& text = c.clipped();
        // The length goes in before the text, so that "ab", "c" and "a", "bc" in neighbouring
        // columns differ.
        const auto n = static_cast<std::uint32_t>(text.size());
        for (int shift = 0; shift < 32; shift += 8) byte(static_cast<unsigned char>(n >> shift));
        bytes(text);
    }
    std::uint64_t a() const { return a_; }
    std::uint64_t b() const { return b_; }

private:
    std::uint64_t a_ = 0xcbf29ce484222325ULL;
    std::uint64_t b_ = 0x2545F4914F6CDD1DULL;
};

const char* const column_names[] = {"lorange", "hirange", "code1", "code2", "codedesc"};

}  // namespace

void RangeSet::add(const RangeRecord& r) {
    RowHash h;
    h.field(r.lorange);
    h.field(r.hirange);
    h.field(r.code1);
    h.field(r.code2);
    h.field(r.codedesc);
    rows_.push_back({h.a(), h.b()});
    sorted_ = false;
}

// A mark that no row's fields start with.
void RangeSet::add_unfit() {
    RowHash h;
    h.byte(3);
    rows_.push_back({h.a(), h.b()});
    sorted_ = false;
}

void RangeSet::sort() {
    if (!sorted_)
        std::sort(rows_.begin(), rows_.end(),
                  [](const Digest& x, const Digest& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    sorted_ = true;
}

bool RangeSet::same_rows(RangeSet& other) {
    if (rows_.size() != other.rows_.size()) return false;
    // Sorting brings equal multisets into the same order; duplicates count, since each row adds
    // its own digest.
    sort();
    other.sort();
    return rows_ == other.rows_;
}

std::string unfit_row(const RangeRecord& r, int position, const db::Unfit& bad) {
    // Column 0 is lorange itself, which then cannot name the row: a misfit there at position 3
    // gives "Row 3: lorange ...", one in column 4 of range 12 "Range 12: codedesc ...".
    const std::string row = bad.column > 0 && r.lorange.is_not_null() ? "Range " + std::to_string(r.lorange.value())
                                                                      : "Row " + std::to_string(position);
    return row + ": " + column_names[std::min<std::size_t>(bad.column, 4)] + " " + bad.why;
}

RangeSet stored_range_set(db::Database& db, const SmallInt& siteid) {
    RangeSet set;
    db.fetch_all(site_ranges_query, {siteid}, [&](const db::FetchedRow& row) {
        RangeRecord r;
        if (row.into_exact({r.lorange, r.hirange, r.code1, r.code2, r.codedesc}))
            set.add_unfit();
        else
            set.add(r);
    });
    return set;
}

}  // namespace extranges
