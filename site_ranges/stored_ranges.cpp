#include "stored_ranges.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace site_ranges {

namespace {

// Two independent 64-bit hashes of a row, fed eight bytes at a time: a
// multiply-fold (the 128-bit product's halves xored) and a rotate-add-multiply,
// each ended by its own avalanche. A row is a head word (which fields are
// NULL, and each text's byte count), a word of the two bounds, then each
// text in whole words; the head says how the rest divides, so no two rows
// give the same words.
class RowHash {
public:
    void word(std::uint64_t w) {
        a_ = fold(a_ ^ w, 0x9E3779B97F4A7C15ULL);
        b_ = (std::rotl(b_, 23) + w) * 0xD6E8FEB86659FD93ULL;
    }
    void row(const RangeRecord& r) {
        const std::uint64_t head = (r.lorange.is_null() ? 1U : 0U) | (r.hirange.is_null() ? 2U : 0U) |
                                   text_head(r.code1, 2) | text_head(r.code2, 3) | text_head(r.codedesc, 4);
        word(head);
        word(bound(r.lorange) | bound(r.hirange) << 32);
        text(r.code1);
        text(r.code2);
        text(r.codedesc);
    }
    // A mark that no row's head is.
    void unfit() { word(std::uint64_t{1} << 63); }
    std::uint64_t a() const { return fold(a_ ^ (a_ >> 32), 0xA0761D6478BD642FULL); }
    std::uint64_t b() const {
        std::uint64_t x = b_ ^ (b_ >> 33);
        x *= 0xFF51AFD7ED558CCDULL;
        x ^= x >> 33;
        x *= 0xC4CEB9FE1A85EC53ULL;
        return x ^ (x >> 33);
    }

private:
    // Field n's NULL bit, and its byte count (at most 80: 20 characters of
    // four bytes) in the byte above.
    static std::uint64_t text_head(const values::Char& c, unsigned n) {
        if (c.is_null()) return std::uint64_t{1} << n;
        return std::uint64_t{c.clipped().size()} << (8 * n);
    }
    static std::uint64_t bound(const Integer& i) { return i.is_null() ? 0 : static_cast<std::uint32_t>(i.value()); }
    void text(const values::Char& c) {
        if (c.is_null()) return;
        const std::string_view t = c.clipped();
        std::size_t at = 0;
        for (; at + 8 <= t.size(); at += 8) word(load(t.data() + at));
        if (at < t.size()) word(load_tail(t.data() + at, t.size() - at));
    }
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
    // the head); a loop, not a call to memcpy of a length known only now.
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

RangeSet::Digest RangeSet::digest(const RangeRecord& r) {
    RowHash h;
    h.row(r);
    return {h.a(), h.b()};
}

void RangeSet::add(const RangeRecord& r) {
    rows_.push_back(digest(r));
    sorted_ = false;
}

void RangeSet::add_unfit() {
    RowHash h;
    h.unfit();
    rows_.push_back({h.a(), h.b()});
    sorted_ = false;
}

void RangeSet::sort() {
    if (!sorted_) std::sort(rows_.begin(), rows_.end(), before);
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

StoredRows read_stored_rows(db::Database& db, const SmallInt& siteid, const db::Progress& progress, Compared compared) {
    StoredRows out;
    const bool as_set = compared == Compared::yes;
    if (!as_set) out.rows = RangeStore(false);
    int position = 0;
    db.fetch_all(
        site_ranges_query, {siteid},
        [&](const db::FetchedRow& row) {
            ++position;
            ++out.count;
            RangeRecord r;
            if (const std::optional<db::Unfit> bad =
                    row.into_exact({r.lorange, r.hirange, r.code1, r.code2, r.codedesc})) {
                if (as_set) out.set.add_unfit();
                if (!out.unfit) out.unfit = unfit_row(r, position, *bad);
                return;
            }
            if (as_set) out.set.add(r);
            out.rows.push_back(r);
        },
        progress);
    return out;
}

RowMatcher::RowMatcher(const RangeStore& rows) : set_(own_) {
    own_.rows_.reserve(rows.size());
    for (const RangeRecord& r : rows) own_.add(r);
    own_.sort();
    taken_.assign(own_.size(), false);
    untaken_ = own_.size();
}

RowMatcher::RowMatcher(RangeSet& set) : set_(set) {
    set_.sort();
    taken_.assign(set_.size(), false);
    untaken_ = set_.size();
}

bool RowMatcher::take(const RangeRecord& r) {
    const RangeSet::Digest key = RangeSet::digest(r);
    const std::vector<RangeSet::Digest>& rows = set_.rows_;
    const auto at = std::lower_bound(rows.begin(), rows.end(), key, RangeSet::before);
    for (auto i = static_cast<std::size_t>(at - rows.begin()); i < rows.size() && rows[i] == key; ++i) {
        if (taken_[i]) continue;
        taken_[i] = true;
        --untaken_;
        return true;
    }
    return false;
}

RangeStore RowMatcher::left(const RangeStore& rows) const {
    RangeStore out;
    // Of each row not matched as often as it is stored: how many of its
    // copies were matched, and how many not. The matched ones count as the
    // first copies in the store's order, the others are the rest.
    struct Rest {
        RangeSet::Digest digest;
        std::size_t matched = 0;
        std::size_t left = 0;
    };
    std::vector<Rest> rest;
    const std::vector<RangeSet::Digest>& digests = set_.rows_;
    std::size_t to_find = 0;
    for (std::size_t i = 0; i < digests.size() && to_find < untaken_;) {
        std::size_t end = i;
        Rest r{digests[i]};
        for (; end < digests.size() && digests[end] == digests[i]; ++end) ++(taken_[end] ? r.matched : r.left);
        if (r.left > 0) rest.push_back(r);
        to_find += r.left;
        i = end;
    }
    // The store is walked only as far as its last row left.
    for (auto row = rows.begin(); to_find > 0 && row != rows.end(); ++row) {
        const Rest key{RangeSet::digest(*row)};
        const auto at = std::lower_bound(rest.begin(), rest.end(), key, [](const Rest& x, const Rest& y) {
            return RangeSet::before(x.digest, y.digest);
        });
        if (at == rest.end() || !(at->digest == key.digest)) continue;
        if (at->matched > 0) {
            --at->matched;
        } else if (at->left > 0) {
            --at->left;
            --to_find;
            out.push_back(*row);
        }
    }
    return out;
}

std::vector<RangeRecord> unpacked(const RangeStore& store) {
    std::vector<RangeRecord> out;
    out.reserve(store.size());
    out.insert(out.end(), store.begin(), store.end());
    return out;
}

}  // namespace site_ranges
