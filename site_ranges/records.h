// The records of the range maintenance, shared by the application's modules.
#pragma once

#include "values/program_array.h"
#include "values/values.h"

namespace site_ranges {

using values::CharN;
using values::Integer;
using values::SmallInt;

using values::FALSE;
using values::ProgramArray;
using values::TRUE;

// One row of extranges without its siteid; one line of sa_extranges.
struct RangeRecord {
    Integer lorange;
    Integer hirange;
    CharN<3> code1;
    CharN<2> code2;
    CharN<20> codedesc;
};

// Whether any of the five fields holds a value; a row that holds none is
// blank, and nothing is lost where it is skipped.
inline bool holds_anything(const RangeRecord& r) {
    return r.lorange.is_not_null() || r.hirange.is_not_null() || r.code1.is_not_null() || r.code2.is_not_null() ||
           r.codedesc.is_not_null();
}

}  // namespace site_ranges

// A record is moved by its bytes when every field may be: the rows an insert
// or a delete shifts are then copied, not moved field by field. A field
// added to the record must be added here too, which the size check asks for.
template <>
inline constexpr bool values::trivially_relocatable<site_ranges::RangeRecord> =
    values::trivially_relocatable<values::Integer>&& values::trivially_relocatable<values::CharN<3>>&&
        values::trivially_relocatable<values::CharN<2>>&& values::trivially_relocatable<values::CharN<20>>;
static_assert(sizeof(site_ranges::RangeRecord) == 2 * sizeof(values::Integer) + 3 * sizeof(values::Char),
              "every field of RangeRecord is listed in its trivially_relocatable");
