// The CSV form of a site's ranges, written by the export and read by the
// import: a header line, then one line per range; NULL is an empty field.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv.h"
#include "records.h"

namespace site_ranges {

inline constexpr std::string_view range_csv_header = "lorange,hirange,code1,code2,codedesc";

// The five fields of a range as text, NULLs kept.
std::vector<csv::Field> range_fields_text(const RangeRecord& r);
// The same into fields given, which keep their storage; only the first
// `columns` are filled, the rest are NULL.
void range_fields_text(const RangeRecord& r, std::span<csv::Field, 5> out, std::size_t columns = 5);
// One range as a line of the file, as append_record writes its fields.
void append_range(std::string& out, const RangeRecord& r);
// The header line and the ranges, in the order given.
std::string range_csv(const std::vector<RangeRecord>& ranges);

}  // namespace site_ranges
