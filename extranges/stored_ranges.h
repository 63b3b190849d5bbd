// A site's rows as the editor loads them and as the save finds them again,
// so that a save can tell whether another operator changed them meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "records.h"

namespace extranges {

// Rows as a multiset: the order of the rows does not count, and CHAR values
// compare without their trailing blanks, as the column types do. Each row is
// kept as a 128-bit digest, so that 10000 rows cost little to keep and compare.
class RangeSet {
public:
    void add(const RangeRecord& r);
    // A stored row the editor cannot hold: equal to no row the editor loaded.
    void add_unfit();
    bool same_rows(RangeSet& other);

private:
    void sort();
    struct Digest {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        bool operator==(const Digest&) const = default;
    };
    std::vector<Digest> rows_;
    bool sorted_ = true;
};

// The site's rows in lorange order, read exactly: a row holding a value the
// editor cannot hold as it is is described ("Range 12: codedesc is longer
// than 20 characters") instead of converted.
class SiteRanges {
public:
    SiteRanges(db::Database& db, const SmallInt& siteid);
    // False at the end. With unfit set the row is not to be used.
    bool next(RangeRecord& r, std::optional<std::string>& unfit);
    void close() { cursor_.close(); }

private:
    db::Cursor cursor_;
    int position_ = 0;
};

// The site's stored rows now.
RangeSet stored_range_set(db::Database& db, const SmallInt& siteid);

}  // namespace extranges
