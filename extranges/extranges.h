// The application shell and the range editor.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "site_ranges/records.h"
#include "site_ranges/recovery_file.h"
#include "site_ranges/row_rules.h"
#include "values/values.h"

namespace extranges {

class EditorSession;

// The range editor's window is this wide: its message line names a clash in
// as many characters.
inline constexpr int editor_cols = 70;

// The main window, and the menu or the editor of KORVA_SITE's site in it;
// the editor's session is the screen program's.
void prepare_window(EditorSession& editor);
// The site entry screen: returns the site id typed or picked.
values::SmallInt input_site();
// The range editor for one site.
void input_range_array(EditorSession& editor, values::SmallInt input_siteid);
// TRUE when input_range lies in no other row's range: of pa_extranges 1 to
// total_idx, current_idx apart, nor of the rows past the array. 0 is never refused.
values::SmallInt valid_range(EditorSession& editor, values::Integer input_range, values::SmallInt current_idx,
                             values::SmallInt total_idx);
// The same question, answered with the row that holds input_range.
std::optional<site_ranges::Clash> row_holding(EditorSession& editor, values::Integer input_range,
                                              values::SmallInt current_idx, values::SmallInt total_idx);
// TRUE when lorange to hirange holds a bound of another row, of the same rows
// as valid_range's (a bound 0 is never held, as valid_range never refuses 0).
values::SmallInt encloses_other(EditorSession& editor, values::Integer lorange, values::Integer hirange,
                                values::SmallInt current_idx, values::SmallInt total_idx);
// The same question, answered with the row whose bound the pair holds.
std::optional<site_ranges::Clash> row_enclosed(EditorSession& editor, values::Integer lorange, values::Integer hirange,
                                               values::SmallInt current_idx, values::SmallInt total_idx);
// The bounds of rows 1 to rows of pa_extranges (fewer past the rows in use),
// the cursor's row's included. The checks read them from the session's
// copy, which every change to the rows is told of (EditorSession::rows_changed).
std::span<const site_ranges::Bounds> array_bounds(EditorSession& editor, int rows);
// The end-of-input choice: "C" (Continue), "Q" (Exit) or NULL.
values::CharN<1> confirm_action();
// How a save question ended: the rows stored, nothing stored, another
// operator's changes merged into the editor's rows, to be checked and saved
// again, or the connection to the database lost, the rows kept in a file and
// still in the editor, to be saved again.
enum class SaveOutcome { saved, not_saved, merged, connection_lost };
// Asks, and on yes replaces the site's stored ranges by the array's; when
// another operator changed them meanwhile, merges or asks.
SaveOutcome save_changes(EditorSession& editor);
// The visit's outcome line when it ends without a save: "Changes Not Saved",
// naming the recovery file where a save that lost the connection kept the rows.
void note_not_saved(const EditorSession& editor);
// The editor's row as the screen showed it when an exception (a signal, a
// hang-up, the error stop) ended its dialog with text typed into a field not
// yet left: the record with the text taken in as leaving the field would take
// it, and the text itself where it is no value of the field. nullopt when no
// such text changes the row.
struct TypedRow {
    int row = 0;
    site_ranges::RangeRecord record;
    std::optional<site_ranges::TextField> text;  // its row is 0 here
};
std::optional<TypedRow> typed_row();

// What became of edits that were not saved.
struct KeptEdits {
    bool kept = false;
    std::string path;    // the recovery file, when kept
    std::string reason;  // why not, when not kept
    // "Ranges kept in <path>" or "Ranges not kept: <reason>"; for the error
    // line with the home folder as ~, for an outcome line in lower case.
    std::string said() const;
    std::string said_on_error_line() const;
    std::string outcome() const;
};
// When the editor holds unsaved edits about to be lost (a save that did not
// happen, the error stop, a signal): writes them, and the text left typed in
// a field, to a recovery file. nullopt when there was nothing to keep.
std::optional<KeptEdits> keep_unsaved_edits(EditorSession& editor);
// Whether two rows differ in any field.
bool row_differs(const site_ranges::RangeRecord& a, const site_ranges::RangeRecord& b);
// One more change counted; the count stops at the SMALLINT maximum.
void count_change();
// After a handler put other rows under the cursor: the cursor's row counts
// as entered as it now stands, so that leaving it checks only what is typed.
void reenter_cursor_row(EditorSession& editor);

}  // namespace extranges
