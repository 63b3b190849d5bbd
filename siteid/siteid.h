// Site selection: the lookups behind a typed site id and the site picker.
// Everything comes in as arguments and goes out as results.
#pragma once

#include "values/values.h"

namespace siteid {

// TRUE if a site row has this siteid, FALSE if none has; never NULL.
values::SmallInt siteid_exist(values::SmallInt input_siteid);
// The site's name, blank padded to 20 characters, or NULL.
values::CharN<20> get_sitename(values::SmallInt input_siteid);
// Shows every site by id (at most 500) and returns the id of the row that
// was current when the list was left; int_flag tells whether it was interrupted.
values::SmallInt get_siteid_wind();

}  // namespace siteid
