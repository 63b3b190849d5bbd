// libFuzzer target for the range file reader (scripts/fuzz.sh): any bytes
// give problems, or ranges that keep every rule and write back the same;
// read in pieces, the same bytes give the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "site_ranges/range_csv.h"
#include "site_ranges/range_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const site_ranges::RangeFile rf = site_ranges::read_range_file(text);
    // Read in two pieces, cut where the first byte says, it reads the same.
    site_ranges::RangeFileReader pieces;
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    if (pieces.read(text.substr(0, cut))) pieces.read(text.substr(cut));
    const site_ranges::RangeFile again_in_pieces = pieces.finish();
    if (again_in_pieces.problems.size() != rf.problems.size() || again_in_pieces.ranges.size() != rf.ranges.size())
        std::abort();
    for (std::size_t i = 0; i < rf.problems.size(); ++i)
        if (again_in_pieces.problems[i].line != rf.problems[i].line ||
            again_in_pieces.problems[i].what != rf.problems[i].what)
            std::abort();
    if (!rf.problems.empty()) return 0;
    for (const auto& r : rf.ranges)
        if (r.lorange.is_null() || r.hirange.is_null() || r.lorange.value() > r.hirange.value()) std::abort();
    // What was accepted writes out and reads back unchanged.
    const site_ranges::RangeFile again = site_ranges::read_range_file(site_ranges::range_csv(rf.ranges));
    if (!again.problems.empty() || again.ranges.size() != rf.ranges.size()) std::abort();
    for (std::size_t i = 0; i < rf.ranges.size(); ++i)
        if (site_ranges::range_fields_text(again.ranges[i]) != site_ranges::range_fields_text(rf.ranges[i]))
            std::abort();
    return 0;
}
