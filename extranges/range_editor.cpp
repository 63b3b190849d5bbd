#include "extranges.h"
#include "globals.h"

namespace extranges {

// The range editor is built on the forms runtime's array dialog; until then it returns at once.
void input_range_array(SmallInt /*input_siteid*/) {}

}  // namespace extranges
