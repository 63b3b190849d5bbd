#include "row_rules.h"

#include <algorithm>
#include <limits>

#include "values/utf8.h"

namespace site_ranges {

TextScan scan_text(std::string_view text) {
    TextScan out;
    const std::size_t kept = text.find_last_not_of(' ') + 1;  // npos + 1 is 0: all blanks
    // Printable ASCII, as most fields are: a byte is a character.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
        out.characters = kept;
        return out;
    }
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = values::utf8::decode(text, pos);
        // A bad byte decodes alone as U+FFFD; U+FFFD itself takes three bytes.
        if (c == 0xFFFD && pos - start == 1) out.utf8 = false;
        out.control = out.control || values::utf8::is_control(c);
        if (start < kept) ++out.characters;
    }
    return out;
}

bool is_utf8(std::string_view text) { return scan_text(text).utf8; }
bool has_control(std::string_view text) { return scan_text(text).control; }
bool too_wide(std::string_view text, std::size_t width) { return scan_text(text).characters > width; }

BoundsIndex::BoundsIndex(std::vector<Bounds> rows) : rows_(std::move(rows)) {
    by_low_.reserve(rows_.size());
    bounds_.reserve(2 * rows_.size());
    for (std::uint32_t i = 0; i < rows_.size(); ++i) {
        const Bounds& b = rows_[i];
        if (b.has_lo && b.has_hi && b.lo <= b.hi) by_low_.push_back(i);
        if (b.has_lo) bounds_.emplace_back(b.lo, i);
        if (b.has_hi) bounds_.emplace_back(b.hi, i);
    }
    // Rows come from the database by low bound, and a site's ranges rarely
    // overlap, so both lists are most often in order already: a pass finds
    // that, where a sort would cost the first check at a large site tens of
    // milliseconds.
    const auto by_lo = [&](std::uint32_t a, std::uint32_t b) { return rows_[a].lo < rows_[b].lo; };
    if (!std::is_sorted(by_low_.begin(), by_low_.end(), by_lo)) std::stable_sort(by_low_.begin(), by_low_.end(), by_lo);
    reach_.reserve(by_low_.size());
    for (const std::uint32_t i : by_low_)
        reach_.push_back(reach_.empty() || rows_[i].hi > rows_[reach_.back()].hi ? i : reach_.back());
    if (!std::is_sorted(bounds_.begin(), bounds_.end())) std::sort(bounds_.begin(), bounds_.end());
}

std::optional<std::size_t> BoundsIndex::holder(const Integer& v, RuleFace face) const {
    if (!may_clash(v, face)) return std::nullopt;
    // Of the rows that start at or below v, the one reaching highest holds v if any does.
    const auto after = std::upper_bound(by_low_.begin(), by_low_.end(), v.value(),
                                        [&](std::int32_t x, std::uint32_t i) { return x < rows_[i].lo; });
    if (after == by_low_.begin()) return std::nullopt;
    const std::uint32_t reaching = reach_[static_cast<std::size_t>(after - by_low_.begin()) - 1];
    if (!holds(rows_[reaching], v.value())) return std::nullopt;
    return reaching;
}

std::optional<std::size_t> BoundsIndex::enclosed(const Bounds& pair, RuleFace face) const {
    if (!pair.has_lo || !pair.has_hi || pair.lo > pair.hi) return std::nullopt;
    const auto by_value = [](const std::pair<std::int32_t, std::uint32_t>& b, std::int32_t x) { return b.first < x; };
    auto first = std::lower_bound(bounds_.begin(), bounds_.end(), pair.lo, by_value);
    // The bounds of 0 lie together; the editor passes over them.
    while (first != bounds_.end() && !may_clash(first->first, face)) ++first;
    if (first == bounds_.end() || first->first > pair.hi) return std::nullopt;
    return first->second;
}

namespace {

std::optional<std::size_t> skipped(std::optional<std::size_t> skip, std::size_t rows) {
    return skip && *skip < rows ? skip : std::nullopt;
}

template <typename Test>
std::optional<std::size_t> first_row(std::span<const Bounds> rows, std::optional<std::size_t> skip, Test test) {
    const std::size_t miss = skipped(skip, rows.size()).value_or(rows.size());
    // A block at a time without a branch per row, since most blocks hold no
    // match; a block that does is walked again for the first, the skipped
    // row passed over.
    constexpr std::size_t block = 64;
    for (std::size_t start = 0; start < rows.size(); start += block) {
        const std::size_t end = std::min(rows.size(), start + block);
        bool any = false;
        for (std::size_t i = start; i < end; ++i) any = any | test(rows[i]);
        if (!any) continue;
        for (std::size_t i = start; i < end; ++i)
            if (i != miss && test(rows[i])) return i;
    }
    return std::nullopt;
}

std::optional<Clash> clash(std::span<const Bounds> rows, std::optional<std::size_t> in_rows, const BoundsIndex& past,
                           std::optional<std::size_t> in_past) {
    if (in_rows) return Clash{false, *in_rows, rows[*in_rows]};
    if (in_past) return Clash{true, *in_past, past.row(*in_past)};
    return std::nullopt;
}

}  // namespace

std::optional<Clash> value_clash(std::span<const Bounds> rows, std::optional<std::size_t> skip, const BoundsIndex& past,
                                 const Integer& v, RuleFace face) {
    if (!may_clash(v, face)) return std::nullopt;
    const std::int32_t n = v.value();
    const std::optional<std::size_t> in_rows = first_row(rows, skip, [n](const Bounds& b) {
        return static_cast<bool>(b.has_lo & b.has_hi & (b.lo <= n) & (n <= b.hi));  // holds(b, n), branchless
    });
    return clash(rows, in_rows, past, in_rows ? std::nullopt : past.holder(v, face));
}

std::optional<Clash> enclosed_row(std::span<const Bounds> rows, std::optional<std::size_t> skip,
                                  const BoundsIndex& past, const Bounds& pair, RuleFace face) {
    if (!pair.has_lo || !pair.has_hi || pair.lo > pair.hi) return std::nullopt;
    const std::optional<std::size_t> in_rows =
        first_row(rows, skip, [&](const Bounds& b) { return encloses(pair, b, face); });
    return clash(rows, in_rows, past, in_rows ? std::nullopt : past.enclosed(pair, face));
}

}  // namespace site_ranges
