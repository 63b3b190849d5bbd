// The application shell and the range editor.
#pragma once

#include "values/values.h"

namespace extranges {

void prepare_window();
// The site entry screen: returns the site id typed or picked.
values::SmallInt input_site();
// The range editor for one site.
void input_range_array(values::SmallInt input_siteid);
// TRUE when input_range lies in no other row's range of pa_extranges 1 to total_idx.
values::SmallInt valid_range(values::Integer input_range, values::SmallInt current_idx, values::SmallInt total_idx);
// The end-of-input choice: "C" (Continue), "Q" (Exit) or NULL.
values::CharN<1> confirm_action();
// Asks, and on yes replaces the site's stored ranges by the array's.
void save_changes();
// One more change counted; the count stops at the SMALLINT maximum.
void count_change();

}  // namespace extranges
