#include "extranges.h"
#include "globals.h"

namespace extranges {

SmallInt valid_range(Integer input_range, SmallInt current_idx, SmallInt total_idx) {
    if (input_range == 0) return TRUE;
    for (SmallInt i = 1; i <= total_idx; i = static_cast<std::int16_t>(i.value() + 1)) {
        if (i == current_idx) continue;
        if (input_range >= pa_extranges(i.value()).lorange && input_range <= pa_extranges(i.value()).hirange) return FALSE;
    }
    return TRUE;
}

}  // namespace extranges
