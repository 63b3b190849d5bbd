// The merge of two operators' changes to a site of 10000 ranges, as a save
// makes it when another operator saved meanwhile: the median time of
// merge_ranges beside its floor, a sort-merge of the same rows in C
// (bench/floors/merge_floor.c), which makes the same sets.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "site_ranges/range_merge.h"

namespace {

using site_ranges::RangeRecord;
using Clock = std::chrono::steady_clock;

constexpr int base_rows = 10000;
constexpr int added_rows = 500;

RangeRecord row(int lo, const char* code1, const std::string& desc_word, int n) {
    return {lo, lo + 5, code1, "XY", values::CharN<20>(desc_word + " " + std::to_string(n))};
}

// As merge_floor makes them: the base; theirs edit the description of every
// row i = 1 mod 10, mine code1 of every row i = 6 mod 10; theirs delete every
// row i = 50 mod 100, mine every row i = 60 mod 100; each adds 500 rows of
// its own above the rest. Mine's rows carry the base row they stand on.
std::vector<site_ranges::EditedRow> make_set(int side) {
    std::vector<site_ranges::EditedRow> out;
    for (int i = 1; i <= base_rows; ++i) {
        const auto at = static_cast<std::size_t>(i - 1);
        if (side != 0 && i % 100 == (side == 1 ? 50 : 60)) continue;
        if (side == 1 && i % 10 == 1)
            out.push_back({row(10 * i, "ABC", "muudetud", i), at});
        else if (side == 2 && i % 10 == 6)
            out.push_back({row(10 * i, "MIN", "vahemik", i), at});
        else
            out.push_back({row(10 * i, "ABC", "vahemik", i), at});
    }
    for (int j = 1; side != 0 && j <= added_rows; ++j)
        out.push_back(
            {row((side == 1 ? 200000 : 300000) + 10 * j, side == 1 ? "THR" : "MIN", side == 1 ? "lisatud" : "minu", j),
             site_ranges::new_row});
    return out;
}

std::vector<RangeRecord> rows_of(const std::vector<site_ranges::EditedRow>& side) {
    std::vector<RangeRecord> out;
    out.reserve(side.size());
    for (const site_ranges::EditedRow& r : side) out.push_back(r.row);
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::stoi(argv[1])) : 21;
    const std::vector<RangeRecord> base = rows_of(make_set(0));
    const std::vector<RangeRecord> theirs = rows_of(make_set(1));
    const std::vector<site_ranges::EditedRow> mine = make_set(2);
    std::vector<double> ms;
    std::size_t kept = 0;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        const site_ranges::Merged m = site_ranges::merge_ranges(base, theirs, mine);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (const std::optional<std::string> clash = m.clash_line()) {
            std::fprintf(stderr, "unexpected clash: %s\n", clash->c_str());
            return 1;
        }
        kept = m.rows.size();
    }
    double floor_ms = 0;
    long floor_rows = -1;
    if (FILE* p = popen((std::string(MERGE_FLOOR) + " " + std::to_string(runs)).c_str(), "r")) {
        char name[16];
        double value = 0;
        while (std::fscanf(p, "%15s %lf", name, &value) == 2) {
            if (std::string(name) == "merge") floor_ms = value;
            if (std::string(name) == "rows") floor_rows = static_cast<long>(value);
        }
        if (pclose(p) != 0) std::fprintf(stderr, "failed: %s\n", MERGE_FLOOR);
    }
    if (floor_rows != static_cast<long>(kept))
        std::fprintf(stderr, "the floor kept %ld rows, the merge %zu\n", floor_rows, kept);
    std::printf("the merge of two 10000-row sets (%zu and %zu rows over %zu loaded, %zu kept), medians\n",
                theirs.size(), mine.size(), base.size(), kept);
    std::printf("merge      %7.2f ms  floor %6.2f  %5.2fx  (%d runs)\n", median(ms), floor_ms, median(ms) / floor_ms,
                runs);
    return 0;
}
