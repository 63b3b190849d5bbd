#include "stored_ranges.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace extranges {

namespace {

// Two independent 64-bit hashes of a row, fed eight bytes at a time: a
// multiply-fold (the 128-bit product's halves xored) and a rotate-add-multiply,
// each ended by its own avalanche. Every field is one or more whole words and
// says its own length (a tag word: NULL, a number, a text and its byte count),
// so no two rows give the same words.
class RowHash {
public:
    void word(std::uint64_t w) {
        a_ = fold(a_ ^ w, 0x9E3779B97F4A7C15ULL);
        b_ = (std::rotl(b_, 23) + w) * 0xD6E8FEB86659FD93ULL;
    }
    void field(const Integer& i) {
        word(i.is_null() ? 0 : (std::uint64_t{1} << 32) | static_cast<std::uint32_t>(i.value()));
    }
    void field(const values::Char& c) {
        if (c.is_null()) return word(0);
        const std::string& text = c.clipped();
        word((std::uint64_t{2} << 32) | static_cast<std::uint32_t>(text.size()));
        std::size_t at = 0;
        for (; at + 8 <= text.size(); at += 8) word(load(text.data() + at));
        if (at < text.size()) word(load_tail(text.data() + at, text.size() - at));
    }
    std::uint64_t a() const { return fold(a_ ^ (a_ >> 32), 0xA0761D6478BD642FULL); }
    std::uint64_t b() const {
        std::uint64_t x = b_ ^ (b_ >> 33);
        x *= 0xFF51AFD7ED558CCDULL;
        x ^= x >> 33;
        x *= 0xC4CEB9FE1A85EC53ULL;
        return x ^ (x >> 33);
    }

private:
    static std::uint64_t fold(std::uint64_t x, std::uint64_t k) {
        __extension__ using U128 = unsigned __int128;
        const U128 p = static_cast<U128>(x) * k;
        return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
    }
    // Eight bytes as one word.
    static std::uint64_t load(const char* bytes) {
        std::uint64_t w = 0;
        std::memcpy(&w, bytes, sizeof w);
        return w;
    }
    // The last one to seven bytes, the missing ones zero (the length is in
    // the tag); a loop, not a call to memcpy of a length known only now.
    static std::uint64_t load_tail(const char* bytes, std::size_t n) {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
        return w;
    }
    std::uint64_t a_ = 0xE7037ED1A0B428DBULL;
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
    h.word(std::uint64_t{3} << 32);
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
    // Both are read in lorange order: the same rows mostly come in the same order.
    if (rows_ == other.rows_) return true;
    sort();
    other.sort();
    return rows_ == other.rows_;
}

std::string unfit_row(const RangeRecord& r, int position, const db::Unfit& bad) {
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
