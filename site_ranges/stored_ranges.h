// A site's rows as the editor loads them and as the save finds them again,
// so that a save can tell whether another operator changed them meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "range_store.h"
#include "records.h"

namespace site_ranges {

// Rows as a multiset: the order of the rows does not count, and CHAR values
// compare without their trailing blanks, as the column types do. Each row is
// kept as a 128-bit digest, so that 10000 rows cost little to keep and compare.
class RangeSet {
public:
    void add(const RangeRecord& r);
    // A stored row the editor cannot hold: equal to no row the editor loaded.
    void add_unfit();
    bool same_rows(RangeSet& other);
    std::size_t size() const { return rows_.size(); }

private:
    friend class RowMatcher;
    struct Digest {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        bool operator==(const Digest&) const = default;
    };
    static Digest digest(const RangeRecord& r);
    static bool before(const Digest& x, const Digest& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; }
    void sort();
    std::vector<Digest> rows_;
    bool sorted_ = true;
};

// The site's rows in lorange order, read exactly (FetchedRow::into_exact): a
// row holding a value the editor cannot hold as it is is described ("Range
// 12: codedesc is longer than 20 characters") instead of converted.
inline constexpr const char* site_ranges_query =
    "SELECT lorange , hirange , code1 , code2 , codedesc FROM extranges WHERE siteid = ? ORDER BY lorange ASC";

// How a row holding a value the editor cannot hold is described: the row's
// place in lorange order (1 first), or its low bound when that was read.
std::string unfit_row(const RangeRecord& r, int position, const db::Unfit& bad);

// The site's stored rows now, as a set to compare and as the rows
// themselves (packed), for a merge.
struct StoredRows {
    RangeSet set;                      // with Compared::yes only
    RangeStore rows;                   // the rows the editor can hold, in lorange order
    std::optional<std::string> unfit;  // the first row it cannot hold, described
    std::size_t count = 0;             // every row read, those it cannot hold too
};
// Whether the rows are read to be compared as a set with others (the
// editor's save), or only to be written back and matched row by row.
enum class Compared { yes, no };
// progress hears now and then how far the read has come.
StoredRows read_stored_rows(db::Database& db, const SmallInt& siteid, const db::Progress& progress = {},
                            Compared compared = Compared::yes);

// Matches rows with a store's rows as multisets, by the rows' digests as
// RangeSet compares them: each stored row matches at most one row given.
class RowMatcher {
public:
    // Over the digests of rows, taken here.
    explicit RowMatcher(const RangeStore& rows);
    // Over set, the digests of a store's rows that the caller holds already
    // (a second copy is 16 bytes a row: 16 MB for a site of 1,000,000). set
    // is sorted in place, and must outlive the matcher unchanged.
    explicit RowMatcher(RangeSet& set);
    RowMatcher(const RowMatcher&) = delete;
    RowMatcher& operator=(const RowMatcher&) = delete;
    // True when a stored row not yet matched equals r: it is matched now.
    bool take(const RangeRecord& r);
    // The rows of the store (the one whose digests these are) not matched,
    // in its order.
    RangeStore left(const RangeStore& rows) const;

private:
    RangeSet own_;
    RangeSet& set_;  // own_, or the caller's; sorted
    // One for each digest of set_, in its sorted order: equal rows are
    // equal digests side by side, and which of them is matched does not count.
    std::vector<bool> taken_;
    std::size_t untaken_ = 0;
};

// A packed store's rows, unpacked, for the functions that take rows.
std::vector<RangeRecord> unpacked(const RangeStore& store);

}  // namespace site_ranges
