#include "extranges.h"
#include "globals.h"

namespace extranges {

// The site entry screen comes with the site selection; until then no site is chosen.
SmallInt input_site() { return SmallInt::null(); }

}  // namespace extranges
