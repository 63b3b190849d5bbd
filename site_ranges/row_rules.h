// The rules a site's rows keep, one function each, over rows passed in: the
// editor's checks (valid_range and the high bound's) and the import's and the
// check's reports (check_ranges) apply these same functions. Where the two
// faces differ, the difference is a parameter: RuleFace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "records.h"

namespace site_ranges {

// Where the editor's checks part from the import's and the check's reports.
struct RuleFace {
    // The editor never refuses a bound of 0: no row counts as holding 0.
    bool zero_never_held = false;
    // The editor keeps a row as the operator found it on entering it (a
    // stored half row, a stored overlap) when the operator leaves it with its
    // bounds untouched; the import and the check report every row.
    bool untouched_rows_kept = false;
};
inline constexpr RuleFace editor_rules{.zero_never_held = true, .untouched_rows_kept = true};
// Without the editor's exceptions: the import's and the check's.
inline constexpr RuleFace plain_rules{};

// A row's bounds as plain numbers, the form the rules read them in; a
// missing bound is 0 with its flag false.
struct Bounds {
    std::int32_t lo = 0;
    std::int32_t hi = 0;
    bool has_lo = false;
    bool has_hi = false;
    bool operator==(const Bounds&) const = default;
};

inline Bounds bounds_of(const Integer& lo, const Integer& hi) {
    return {lo.is_null() ? 0 : lo.value(), hi.is_null() ? 0 : hi.value(), lo.is_not_null(), hi.is_not_null()};
}
inline Bounds bounds_of(const RangeRecord& r) { return bounds_of(r.lorange, r.hirange); }

// Whether the face checks a number against other rows' ranges at all: in
// the editor 0 is never refused.
inline bool may_clash(std::int32_t v, RuleFace face) { return !(face.zero_never_held && v == 0); }
inline bool may_clash(const Integer& v, RuleFace face) { return v.is_not_null() && may_clash(v.value(), face); }

// Containment: the row's range holds v, both bounds inclusive. A row with a
// bound missing, or with its low bound above its high one, holds nothing;
// NULL is held by none.
inline bool holds(const Bounds& row, std::int32_t v) { return row.has_lo && row.has_hi && row.lo <= v && v <= row.hi; }
inline bool holds(const Bounds& row, const Integer& v, RuleFace face) {
    return may_clash(v, face) && holds(row, v.value());
}

// Enclosure: the pair holds a bound of the other row (a half row's one bound
// counts). With the containment of the pair's bounds it finds every overlap
// of two ranges.
inline bool encloses(const Bounds& pair, const Bounds& other, RuleFace face) {
    return (other.has_lo && may_clash(other.lo, face) && holds(pair, other.lo)) ||
           (other.has_hi && may_clash(other.hi, face) && holds(pair, other.hi));
}

// Whether the face checks a row the operator is leaving: the editor keeps
// one whose bounds were not touched in the visit.
inline bool row_checked(bool bounds_touched, RuleFace face) { return bounds_touched || !face.untouched_rows_kept; }

// A half row: a low bound and no high one.
inline bool half_row(const Bounds& r) { return r.has_lo && !r.has_hi; }

// Both bounds, the low one above the high one.
inline bool low_above_high(const Bounds& r) { return r.has_lo && r.has_hi && r.lo > r.hi; }

// The rules of a text field: UTF-8, no control character, at most width
// characters (trailing blanks do not count); one pass gives all three.
struct TextScan {
    bool utf8 = true;
    bool control = false;
    std::size_t characters = 0;  // before the trailing blanks
};
TextScan scan_text(std::string_view text);
bool is_utf8(std::string_view text);
bool has_control(std::string_view text);
bool too_wide(std::string_view text, std::size_t width);

// Rows that do not change while they are asked about (the rows past the
// editor's 10000), indexed for the two questions the rules ask of every
// other row; each answer is a row's place among the rows given (0 first).
class BoundsIndex {
public:
    BoundsIndex() = default;
    explicit BoundsIndex(std::vector<Bounds> rows);
    // A row that holds v.
    std::optional<std::size_t> holder(const Integer& v, RuleFace face) const;
    // A row with a bound that the pair holds.
    std::optional<std::size_t> enclosed(const Bounds& pair, RuleFace face) const;
    const Bounds& row(std::size_t i) const { return rows_[i]; }
    std::size_t size() const { return rows_.size(); }
    // The rows given, the index spent.
    std::vector<Bounds> take_rows() && { return std::move(rows_); }

private:
    std::vector<Bounds> rows_;
    // The rows that hold anything, by low bound; reach_[k] is the one of
    // by_low_[0..k] with the highest high bound.
    std::vector<std::uint32_t> by_low_;
    std::vector<std::uint32_t> reach_;
    // Every bound of every row with its row, by value.
    std::vector<std::pair<std::int32_t, std::uint32_t>> bounds_;
};

// The other row a bound or a pair of bounds clashes with: a row of the rows
// given (its place, 0 first) or one of the rows past them.
struct Clash {
    bool past = false;
    std::size_t row = 0;
    Bounds bounds;
};

// The first of rows (skip apart), else a row of past, that holds v.
std::optional<Clash> value_clash(std::span<const Bounds> rows, std::optional<std::size_t> skip, const BoundsIndex& past,
                                 const Integer& v, RuleFace face);
// The first of rows (skip apart), else a row of past, with a bound the pair holds.
std::optional<Clash> enclosed_row(std::span<const Bounds> rows, std::optional<std::size_t> skip,
                                  const BoundsIndex& past, const Bounds& pair, RuleFace face);

}  // namespace site_ranges
