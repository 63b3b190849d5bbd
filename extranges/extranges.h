// The application shell and the range editor.
#pragma once

#include "values/values.h"

namespace extranges {

void prepare_window();
// The site entry screen: returns the site id typed or picked.
values::SmallInt input_site();
// The range editor for one site.
void input_range_array(values::SmallInt input_siteid);

}  // namespace extranges
