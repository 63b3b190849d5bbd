#include <algorithm>
#include <cassert>
#include <vector>

#include "extranges.h"
#include "forms/dialog.h"
#include "globals.h"
#include "site_ranges/row_rules.h"

namespace extranges {

namespace {

// The bounds of pa_extranges rows 1 to rows.size() as plain numbers, which
// the checks walk instead of the rows themselves: 12 bytes a row against 112.
// Invariant: every copy but the cursor's row's is the row's bounds now (the
// cursor's row is the one being typed into, and no check compares it).
struct BoundsCopy {
    std::vector<site_ranges::Bounds> rows;
    bool whole = false;      // false: taken again, every row, at the next check
    std::vector<int> stale;  // rows taken again at the next check
};
BoundsCopy copy;

// Rows 1 to total of pa_extranges, short of the empty rows at the end.
std::span<const site_ranges::Bounds> rows_up_to(const SmallInt& total) {
    const int n = total.is_null() ? 0 : std::clamp(std::min<int>(total.value(), rows_in_use), 0, pa_extranges_size);
    if (!copy.whole) {
        copy.rows.clear();
        copy.stale.clear();
        copy.whole = true;
    }
    for (const int row : copy.stale)
        if (row >= 1 && row <= static_cast<int>(copy.rows.size()))
            copy.rows[static_cast<std::size_t>(row - 1)] = site_ranges::bounds_of(pa_extranges(row));
    copy.stale.clear();
    for (auto row = static_cast<int>(copy.rows.size()) + 1; row <= n; ++row)
        copy.rows.push_back(site_ranges::bounds_of(pa_extranges(row)));
#ifndef NDEBUG
    for (int row = 1; row <= n; ++row)
        assert((idx.is_not_null() && row == idx.value()) ||
               copy.rows[static_cast<std::size_t>(row - 1)] == site_ranges::bounds_of(pa_extranges(row)));
#endif
    return {copy.rows.data(), static_cast<std::size_t>(n)};
}

// The row's place among them, when it is one of them.
std::optional<std::size_t> place(const SmallInt& row) {
    if (row.is_null() || row.value() < 1) return std::nullopt;
    return static_cast<std::size_t>(row.value() - 1);
}

}  // namespace

void array_rows_moved() { copy.whole = false; }

void array_rows_rotated(int first, int middle, int last) {
    if (!copy.whole || first < 1 || first > middle || middle > last) return array_rows_moved();
    // Rows not yet copied are taken at the next check, with those after them.
    if (static_cast<int>(copy.rows.size()) < last - 1) {
        copy.rows.resize(static_cast<std::size_t>(std::min(static_cast<int>(copy.rows.size()), first - 1)));
        return;
    }
    site_ranges::Bounds* row_1 = copy.rows.data();
    forms::rotate_records(row_1 + (first - 1), row_1 + (middle - 1), row_1 + (last - 1));
    // Where the rows that may differ from their copies went: the cursor's
    // row (first), the row that made room (middle), and the last one, which
    // a delete empties once it is there.
    copy.stale.insert(copy.stale.end(), {first + (last - middle), first, last - 1});
}

void array_row_left(int row) {
    if (copy.whole && row >= 1 && row <= static_cast<int>(copy.rows.size()))
        copy.rows[static_cast<std::size_t>(row - 1)] = site_ranges::bounds_of(pa_extranges(row));
}

std::span<const site_ranges::Bounds> array_bounds(int rows) {
    if (idx.is_not_null()) array_row_left(idx.value());
    return rows_up_to(SmallInt(static_cast<std::int16_t>(std::clamp(rows, 0, pa_extranges_size))));
}

// total_idx and current_idx are the program's own names for these
// parameters; total_idx hides the global of that name on purpose: the callers
// pass the global's value, and the functions read only the parameter.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
std::optional<site_ranges::Clash> row_holding(Integer input_range, SmallInt current_idx, SmallInt total_idx) {
    return site_ranges::value_clash(rows_up_to(total_idx), place(current_idx), pa_extranges_unloaded.bounds(),
                                    input_range, site_ranges::editor_rules);
}

SmallInt valid_range(Integer input_range, SmallInt current_idx, SmallInt total_idx) {
    if (row_holding(input_range, current_idx, total_idx)) return FALSE;
    return TRUE;
}

std::optional<site_ranges::Clash> row_enclosed(Integer lorange, Integer hirange, SmallInt current_idx,
                                               SmallInt total_idx) {
    return site_ranges::enclosed_row(rows_up_to(total_idx), place(current_idx), pa_extranges_unloaded.bounds(),
                                     site_ranges::bounds_of(lorange, hirange), site_ranges::editor_rules);
}

SmallInt encloses_other(Integer lorange, Integer hirange, SmallInt current_idx, SmallInt total_idx) {
    if (row_enclosed(lorange, hirange, current_idx, total_idx)) return TRUE;
    return FALSE;
}
#pragma GCC diagnostic pop

}  // namespace extranges
