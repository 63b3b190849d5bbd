#include <algorithm>

#include "editor_session.h"
#include "extranges.h"
#include "globals.h"
#include "site_ranges/row_rules.h"

namespace extranges {

namespace {

// Rows 1 to total of pa_extranges, short of the empty rows at the end.
std::span<const site_ranges::Bounds> rows_up_to(EditorSession& editor, const SmallInt& total) {
    return editor.bounds(total.is_null() ? 0 : total.value());
}

// The row's place among them, when it is one of them.
std::optional<std::size_t> place(const SmallInt& row) {
    if (row.is_null() || row.value() < 1) return std::nullopt;
    return static_cast<std::size_t>(row.value() - 1);
}

}  // namespace

std::span<const site_ranges::Bounds> array_bounds(EditorSession& editor, int rows) {
    if (idx.is_not_null()) editor.rows_changed({RowsChange::Kind::left, idx.value()});
    return editor.bounds(std::clamp(rows, 0, pa_extranges_size));
}

// total_idx and current_idx are the program's own names for these
// parameters; total_idx hides the global of that name on purpose: the callers
// pass the global's value, and the functions read only the parameter.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
std::optional<site_ranges::Clash> row_holding(EditorSession& editor, Integer input_range, SmallInt current_idx,
                                              SmallInt total_idx) {
    return site_ranges::value_clash(rows_up_to(editor, total_idx), place(current_idx),
                                    editor.pa_extranges_unloaded.bounds(), input_range, site_ranges::editor_rules);
}

SmallInt valid_range(EditorSession& editor, Integer input_range, SmallInt current_idx, SmallInt total_idx) {
    if (row_holding(editor, input_range, current_idx, total_idx)) return FALSE;
    return TRUE;
}

std::optional<site_ranges::Clash> row_enclosed(EditorSession& editor, Integer lorange, Integer hirange,
                                               SmallInt current_idx, SmallInt total_idx) {
    return site_ranges::enclosed_row(rows_up_to(editor, total_idx), place(current_idx),
                                     editor.pa_extranges_unloaded.bounds(), site_ranges::bounds_of(lorange, hirange),
                                     site_ranges::editor_rules);
}

SmallInt encloses_other(EditorSession& editor, Integer lorange, Integer hirange, SmallInt current_idx,
                        SmallInt total_idx) {
    if (row_enclosed(editor, lorange, hirange, current_idx, total_idx)) return TRUE;
    return FALSE;
}
#pragma GCC diagnostic pop

}  // namespace extranges
