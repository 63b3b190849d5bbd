// What the operator sees around the range editor besides its own texts: the
// site being edited, the cursor's row, the keys, going to an extension or a
// text, the row a refused bound clashes with, and the line each visit leaves
// for after the end of the program.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "forms/key_help.h"
#include "site_ranges/records.h"
#include "site_ranges/row_rules.h"

namespace extranges {

class EditorSession;

using values::Integer;
using values::SmallInt;

// The keys of the range editor and of the site entry beyond the runtime's.
std::span<const forms::KeyHelp> range_editor_keys();
std::span<const forms::KeyHelp> site_entry_keys();
// The README's key table: the runtime's keys as the screen options word
// them, then the application's.
std::string key_table();
// The same keys as the manual page lists them.
std::string key_list_mdoc();

// "Site 1 Tallinn": the site the editor opens, read from site; it also
// begins the site's outcome line.
void set_site_line(const SmallInt& siteid);

// In the open editor window: the site on row 2 (left of the code header), the
// legend of keys on the message line, the cursor's row at the right of row 1.
void show_site_line();
void show_editor_legend();
// The row cell: "Row 264/25000", the cursor's row and the rows that hold
// anything (those past the array counted); "264/25000" where the word has no room.
void show_position(int row, std::size_t rows_with_value);
// The last row of the array that holds anything; 0 when none does.
int last_row_with_value(const EditorSession& editor);
// The message line's words for rows past the array: "15000 rows past the 10000 shown: kept as they are".
std::string rows_past_text(std::size_t rows);

// The row that Control-G goes to for an extension, among rows 1 to count of
// pa_extranges: the first whose range holds it; else the filled row with the
// lowest low bound above it; else the last filled row; 0 with no filled row.
// When no row of the array holds it, past is the bounds of a row past the
// array that does.
struct ExtensionRow {
    int row = 0;
    bool holds = false;
    std::optional<site_ranges::Bounds> past;
};
ExtensionRow find_extension(EditorSession& editor, const Integer& extension, int count);
// The row that Control-G goes to for /text, among rows 1 to count: the first
// after row `after`, wrapping round to it, whose code1, code2 or codedesc
// holds text (ASCII letters in either case); 0 when none does, and then past
// is the bounds of the first row past the array that does.
struct TextRow {
    int row = 0;
    std::optional<site_ranges::Bounds> past;
};
TextRow find_text(const EditorSession& editor, std::string_view text, int after, int count);
// The Control-G handler: asks for an extension, or / and a text, or ^ (the
// first row) or $ (the last row that holds anything), and moves the cursor
// to its row.
void go_to_extension(EditorSession& editor);

// The message line's words for a bound refused for another row's range:
// "Clashes with row 12: 100 to 200", or with a row past the array.
std::string clash_text(const site_ranges::Clash& clash);

// Each visit's outcome, as printed after the terminal is restored: on
// standard output, or on standard error when the operator must still act on
// it (ranges kept in a file or lost, a site not opened).
struct OutcomeLine {
    std::string text;  // "Site 1 Tallinn: Changes Saved (4 ranges)"
    bool to_act_on = false;
};
void note_outcome(std::string_view outcome, bool to_act_on = false);
const std::vector<OutcomeLine>& outcome_lines();

}  // namespace extranges
