// The program-wide variables of the range maintenance, named as the program
// names them. main, prepare_window, input_site, input_range_array,
// valid_range and save_changes read and assign them directly; the siteid and
// yes_no modules touch none of them, and nothing below the application sees
// them: site_ranges takes rows and values as arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "site_ranges/range_merge.h"
#include "site_ranges/range_store.h"
#include "site_ranges/records.h"
#include "site_ranges/stored_ranges.h"

namespace extranges {

using site_ranges::RangeRecord;
using site_ranges::RangeSet;
using site_ranges::RangeStore;
using values::CharN;
using values::FALSE;
using values::Integer;
using values::ProgramArray;
using values::SmallInt;
using values::TRUE;

inline constexpr int pa_extranges_size = 10000;

// The current site: the KORVA_SITE lookup's or the site entry's result.
inline SmallInt input_siteid;
// The first four characters of KORVA_SITE.
inline CharN<4> sitecode;
// TRUE once the site entry form extsite has been loaded and shown.
inline SmallInt siteform_open;
// Changes made in the range editor since it loaded the site.
inline SmallInt changes_made;
// Rows of pa_extranges in use.
inline Integer total_idx;
// The editor's current row of pa_extranges.
inline Integer idx;
// The editor's current line of the screen array sa_extranges.
inline Integer screen_idx;
// The question handed to ask_yes_no.
inline CharN<80> prompt_text;
// The answer ask_yes_no returned.
inline CharN<1> answer;
// The site's ranges, rows 1 to total_idx, in the screen array's order.
inline ProgramArray<RangeRecord, pa_extranges_size> pa_extranges;
// Every row of pa_extranges after this one is empty, so the checks over the
// rows stop here. The load sets it, and it grows with each row the cursor
// enters and each insert; whatever else fills a row past it raises it.
inline int rows_in_use = pa_extranges_size;
// The value of the field the cursor entered, to tell on leaving whether it changed.
inline RangeRecord pa_extrange_save;
// Ranges of the site past the 10000 that pa_extranges holds: not shown, not
// edited, checked against like the array's rows, and written back unchanged
// by save_changes so that a save loses nothing.
inline RangeStore pa_extranges_unloaded;
// For each row of pa_extranges, then of pa_extranges_unloaded, the row of
// loaded_rows it was typed over, or site_ranges::new_row (an inserted line):
// a save's merge reads the operator's edits row by row. Moved with the rows
// by an insert or a delete; filled with them by a load and show_rows.
inline std::vector<site_ranges::RowIdentity> pa_extranges_base;
// The site's rows as the editor loaded them (or as the operator last agreed
// to overwrite them, or as a merge read them): the save compares them with
// what is stored then.
inline RangeSet loaded_ranges;
// The same rows themselves, packed, in the order read: the common ground a
// merge compares both operators' rows with.
inline RangeStore loaded_rows;
// The database's change mark just before they were read (SQLite's; none on
// a server): while it stands, nobody else has written since.
inline std::optional<long long> loaded_mark;
// Why the editor's site cannot be saved, found when it opened.
inline std::optional<std::string> ranges_unwritable;
// The site whose edits the open editor holds unsaved; NULL when none.
inline SmallInt editor_site;
// The recovery file whose rows the operator loaded into the editor: once a
// save stores them it is marked restored.
inline std::optional<std::filesystem::path> loaded_recovery_file;
// Set by the range editor when it refused to open its site (a stored value
// it cannot hold); cleared as it starts.
inline bool site_not_opened = false;
// Typed work that was neither saved nor kept, or a site that KORVA_SITE
// named and the editor refused: the program then ends with status 1.
inline bool ends_in_failure = false;

// Gives every program-wide variable its starting value; once, at start.
void init_globals();

}  // namespace extranges
