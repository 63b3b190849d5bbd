// Rows pasted into the range editor, as a spreadsheet or the export gives
// them: a line a row, its fields separated by tabs (or by commas when no
// line has a tab) in the export's order lorange, hirange, code1, code2,
// codedesc; a header line first is skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site_ranges/records.h"

namespace extranges {

struct PastedRows {
    std::vector<site_ranges::RangeRecord> rows;
    std::vector<std::size_t> lines;  // each row's line in the text, from 1
    // Why the rows do not go in: "Pasted line 3: hirange is missing".
    std::optional<std::string> refusal;
};

// The rows, checked by the rules every stored set keeps among themselves;
// the first line that breaks one refuses them all.
PastedRows read_pasted_rows(std::string_view text);

// "Pasted line 3: " and what is wrong with it, made harmless to show.
std::string pasted_line_refusal(std::size_t line, const std::string& what);

}  // namespace extranges
