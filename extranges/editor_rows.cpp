#include "editor_rows.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "edit_history.h"
#include "editor_session.h"
#include "extranges.h"
#include "forms/dialog.h"
#include "forms/runtime.h"
#include "globals.h"
#include "site_ranges/free_block.h"
#include "site_ranges/range_merge.h"
#include "site_ranges/recovery_file.h"
#include "site_ranges/stored_ranges.h"
#include "yes_no/ask_yes_no.h"

namespace extranges {

namespace {

// Every row the editor holds, those past the array included.
std::vector<RangeRecord> editor_rows(const EditorSession& editor) {
    std::vector<RangeRecord> rows;
    rows.reserve(static_cast<std::size_t>(pa_extranges_size) + editor.pa_extranges_unloaded.size());
    for (int row = 1; row <= pa_extranges_size; ++row) rows.push_back(pa_extranges(row));
    rows.insert(rows.end(), editor.pa_extranges_unloaded.begin(), editor.pa_extranges_unloaded.end());
    return rows;
}

// The site's newest recovery file, or none (also when there is no folder to look in).
std::optional<site_ranges::KeptRanges> kept_ranges() {
    try {
        return site_ranges::newest_recovery_file(site_ranges::recovery_folder(), input_siteid);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The lowest low bound of any row; 1 for a site with none.
std::int32_t lowest_low_bound(const std::vector<RangeRecord>& rows) {
    std::optional<std::int32_t> lowest;
    for (const RangeRecord& r : rows)
        if (r.lorange.is_not_null() && (!lowest || r.lorange.value() < *lowest)) lowest = r.lorange.value();
    return lowest.value_or(1);
}

// The first free block of size numbers from the low bound of the row at
// (the site's lowest low bound when it has none), the rows past the array
// counting; why there is none otherwise.
struct FreeBlock {
    std::optional<site_ranges::Held> block;
    std::int32_t size = 0;
    std::int32_t from = 0;
    void refuse() const { forms::error("No free block of " + std::to_string(size) + " from " + std::to_string(from)); }
};

FreeBlock find_free_block(const EditorSession& editor, int at, std::int32_t size) {
    const std::vector<RangeRecord> rows = editor_rows(editor);
    const Integer& low = pa_extranges(at).lorange;
    const std::int32_t from = low.is_not_null() ? low.value() : lowest_low_bound(rows);
    return {site_ranges::free_block(rows, size, from), size, from};
}

}  // namespace

void show_rows(EditorSession& editor, std::span<const RangeRecord> rows,
               std::span<const site_ranges::RowIdentity> identities) {
    editor.pa_extranges_unloaded.clear();
    int filled = 0;
    for (const RangeRecord& r : rows) {
        if (filled < pa_extranges_size)
            pa_extranges(++filled) = r;
        else
            editor.pa_extranges_unloaded.push_back(r);
    }
    for (int i = filled + 1; i <= pa_extranges_size; ++i) pa_extranges(i) = RangeRecord{};
    // As a load counts them: a save that follows outside the dialog (Y at a
    // clash) walks these rows, not those the dialog last counted.
    total_idx = filled;
    editor.rows_changed({RowsChange::Kind::filled, filled, 0, 0, identities});
}

std::string no_room_text() {
    return "No room: delete a row first (the list holds " + std::to_string(pa_extranges_size) + " rows)";
}

bool offer_kept_ranges() {
    const std::optional<site_ranges::KeptRanges> kept = kept_ranges();
    if (kept) forms::message("Ranges kept for this site on " + kept->kept_at + ": F8 loads them");
    return kept.has_value();
}

void load_kept_ranges(EditorSession& editor) {
    const std::optional<site_ranges::KeptRanges> kept = kept_ranges();
    if (!kept) return forms::error("No ranges kept for this site");
    const site_ranges::RangeFile file = site_ranges::read_recovery_file(kept->path);
    if (!file.problems.empty()) {
        const site_ranges::LineProblem& p = file.problems.front();
        return forms::error("Kept ranges do not read back: " +
                            (p.line > 0 ? "line " + std::to_string(p.line) + ": " : std::string()) + p.what);
    }
    const std::size_t m = file.ranges.size();
    prompt_text = "Load the " + std::to_string(m) + (m == 1 ? " row" : " rows") + " kept on " + kept->kept_at;
    forms::int_flag = false;
    forms::quit_flag = false;
    answer = yes_no::ask_yes_no("Extranges", *values::clipped(prompt_text));
    const bool yes = !forms::int_flag && !forms::quit_flag && static_cast<bool>(values::matches(answer, "[Yy]"));
    forms::int_flag = false;
    forms::quit_flag = false;
    if (!yes) return;
    forms::drop_typed_text();
    WholeRowsBefore before = rows_before_replacing(editor);
    // The kept rows stand on the loaded rows they equal.
    show_rows(editor, file.ranges,
              site_ranges::matched_identities(site_ranges::unpacked(editor.loaded_rows), file.ranges));
    record_replacement(editor, std::move(before), "load of the ranges kept on " + kept->kept_at);
    count_change();
    editor.loaded_recovery_file = kept->path;
    reenter_cursor_row(editor);
    forms::message("");
    forms::go_to_row(1);
}

void insert_free_block(EditorSession& editor) {
    // An insert finds room past the counted rows, or in an empty last row,
    // which falls off the end.
    if (forms::arr_count() >= pa_extranges_size && site_ranges::holds_anything(pa_extranges(pa_extranges_size)))
        return forms::error(no_room_text());
    const std::optional<std::string> typed = forms::prompt_text("Free block of how many extensions: ");
    forms::int_flag = false;
    forms::quit_flag = false;
    if (!typed) return;
    const values::NumberText n = values::parse_number(*typed);
    if (n.kind == values::NumberText::Kind::blank) return;
    if (n.kind != values::NumberText::Kind::number || n.value < 1 || n.value > std::numeric_limits<std::int32_t>::max())
        return forms::error("A block is a whole number of extensions from 1");
    const auto size = static_cast<std::int32_t>(n.value);
    // Said before the row opens; found again once it is open, since leaving
    // the field may enter what was typed there.
    if (const FreeBlock found = find_free_block(editor, forms::arr_curr(), size); !found.block) return found.refuse();
    forms::insert_row(
        [&editor, size] {
            // The row that held the cursor is the next one now (unless it
            // was the empty last row, which made the room).
            const int at = forms::arr_curr();
            const FreeBlock found = find_free_block(editor, std::min(at + 1, pa_extranges_size), size);
            if (!found.block) return found.refuse();
            pa_extranges(at).lorange = found.block->lo;
            pa_extranges(at).hirange = found.block->hi;
        },
        "code1");
}

}  // namespace extranges
