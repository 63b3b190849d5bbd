// The program-wide variables of the range maintenance, named as the program
// names them. main, prepare_window, input_site, input_range_array,
// valid_range and save_changes read and assign them directly; the siteid and
// yes_no modules touch none of them, and nothing below the application sees
// them: site_ranges takes rows and values as arguments. The range editor's
// own state beside them is its session's (editor_session.h).
#pragma once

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
// The value of the field the cursor entered, to tell on leaving whether it changed.
inline RangeRecord pa_extrange_save;

// Gives every program-wide variable its starting value; once, at start.
void init_globals();

}  // namespace extranges
