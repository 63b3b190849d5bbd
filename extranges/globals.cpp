#include "globals.h"

#include "fatal/fatal.h"

namespace extranges {

void subscript_error(const std::source_location& here, const Integer& i, int size) {
    fatal::stop(here, -1202,
                "array subscript " + (i.is_null() ? std::string("NULL") : std::to_string(i.value())) +
                    " is out of range 1 to " + std::to_string(size));
}

void init_globals() {
    input_siteid = 0;
    sitecode.set_null();
    siteform_open = FALSE;
    changes_made = 0;
    total_idx = 0;
    idx = 0;
    screen_idx = 0;
    fgltext1.set_null();
    answer.set_null();
    const RangeRecord start{Integer(0), Integer(0), {}, {}, {}};
    pa_extranges.fill(start);
    pa_extrange_save = start;
}

}  // namespace extranges
