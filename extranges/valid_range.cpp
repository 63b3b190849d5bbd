#include "extranges.h"
#include "globals.h"

namespace extranges {

// The parameter total_idx hides the global of that name on purpose: the
// callers pass the global's value, and the scan reads only the parameter.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
SmallInt valid_range(Integer input_range, SmallInt current_idx, SmallInt total_idx) {
    if (input_range == 0) return TRUE;
    for (SmallInt i = 1; i <= total_idx; i = static_cast<std::int16_t>(i.value() + 1)) {
        if (i == current_idx) continue;
        if (input_range >= pa_extranges(i.value()).lorange && input_range <= pa_extranges(i.value()).hirange)
            return FALSE;
    }
    return TRUE;
}

SmallInt encloses_other(Integer lorange, Integer hirange, SmallInt current_idx, SmallInt total_idx) {
    for (SmallInt i = 1; i <= total_idx; i = static_cast<std::int16_t>(i.value() + 1)) {
        if (i == current_idx) continue;
        const RangeRecord& other = pa_extranges(i.value());
        for (const Integer& bound : {other.lorange, other.hirange}) {
            if (bound != 0 && bound >= lorange && bound <= hirange) return TRUE;
        }
    }
    return FALSE;
}
#pragma GCC diagnostic pop

}  // namespace extranges
