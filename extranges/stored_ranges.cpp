#include "stored_ranges.h"

#include <algorithm>

namespace extranges {

namespace {

void append(std::string& key, const Integer& i) {
    key += i.is_null() ? std::string("N|") : std::to_string(i.value()) + '|';
}

void append(std::string& key, const values::Char& c) {
    if (c.is_null()) {
        key += "N|";
        return;
    }
    key += std::to_string(c.clipped().size()) + ':' + c.clipped();
}

const char* const column_names[] = {"lorange", "hirange", "code1", "code2", "codedesc"};

}  // namespace

void RangeSet::add(const RangeRecord& r) {
    std::string key;
    append(key, r.lorange);
    append(key, r.hirange);
    append(key, r.code1);
    append(key, r.code2);
    append(key, r.codedesc);
    rows_.push_back(std::move(key));
    sorted_ = false;
}

// No key made by add() starts with a blank.
void RangeSet::add_unfit() {
    rows_.emplace_back(" unfit");
    sorted_ = false;
}

void RangeSet::sort() {
    if (!sorted_) std::sort(rows_.begin(), rows_.end());
    sorted_ = true;
}

bool RangeSet::same_rows(RangeSet& other) {
    if (rows_.size() != other.rows_.size()) return false;
    sort();
    other.sort();
    return rows_ == other.rows_;
}

SiteRanges::SiteRanges(db::Database& db, const SmallInt& siteid)
    : cursor_(db,
              "SELECT lorange , hirange , code1 , code2 , codedesc FROM extranges WHERE siteid = ? "
              "ORDER BY lorange ASC") {
    cursor_.open({siteid});
}

bool SiteRanges::next(RangeRecord& r, std::optional<std::string>& unfit) {
    std::optional<db::Unfit> bad;
    unfit.reset();
    if (!cursor_.fetch_exact({r.lorange, r.hirange, r.code1, r.code2, r.codedesc}, bad)) return false;
    ++position_;
    if (bad) {
        const std::string row = bad->column > 0 && r.lorange.is_not_null()
                                    ? "Range " + std::to_string(r.lorange.value())
                                    : "Row " + std::to_string(position_);
        unfit = row + ": " + column_names[std::min<std::size_t>(bad->column, 4)] + " " + bad->why;
    }
    return true;
}

RangeSet stored_range_set(db::Database& db, const SmallInt& siteid) {
    RangeSet set;
    SiteRanges reader(db, siteid);
    RangeRecord r;
    std::optional<std::string> unfit;
    while (reader.next(r, unfit)) {
        if (unfit)
            set.add_unfit();
        else
            set.add(r);
    }
    reader.close();
    return set;
}

}  // namespace extranges
