// A site's ranges as data, without a database: the merge of two operators'
// changes, the matching of a save's rows with the stored ones (which decides
// the rows it records as removed and added), the free block, the rules a
// save keeps, and the recovery files the editor offers back.
#include "site_ranges/range_merge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "site_ranges/free_block.h"
#include "site_ranges/range_rules.h"
#include "site_ranges/recovery_file.h"
#include "site_ranges/stored_ranges.h"

using site_ranges::Held;
using site_ranges::RangeRecord;
using site_ranges::RangeSet;
using site_ranges::RangeStore;
using site_ranges::RowMatcher;
using values::CharN;
using values::Integer;
namespace fs = std::filesystem;

namespace {

// A nullptr leaves the text NULL, which is not the same as passing "". There is no parameter for
// code2, so cases that need one set it on the returned record.
RangeRecord row(int lo, int hi, const char* code1 = nullptr, const char* desc = nullptr) {
    RangeRecord r{lo, hi, {}, {}, {}};
    if (code1 != nullptr) r.code1 = code1;
    if (desc != nullptr) r.codedesc = desc;
    return r;
}

// The high bound is a NULL Integer, so the row holds the single number lo. It clashes like any
// other: 7000 alone lies inside 6990 to 7010.
RangeRecord half_row(int lo) { return {lo, Integer(), {}, {}, {}}; }

// A row as the tables write it: "1000 1099 VAS", NULL as "-", texts only when set.
std::string text(const RangeRecord& r) {
    // NULL is written as a dash, so a missing bound cannot be taken for the number 0 in a failed
    // comparison.
    const auto number = [](const Integer& i) { return i.is_null() ? std::string("-") : std::to_string(i.value()); };
    std::string out = number(r.lorange) + " " + number(r.hirange);
    // An initializer list needs one element type, so the casts bring the three text fields to
    // their common base. Only trailing dashes are dropped afterwards: code1 VAS with the
    // description Valve 2 gives "1000 1099 VAS - Valve 2", where the dash keeps the place of
    // code2, and a half row without texts gives "7000".
    for (const values::Char* c :
         {static_cast<const values::Char*>(&r.code1), static_cast<const values::Char*>(&r.code2),
          static_cast<const values::Char*>(&r.codedesc)})
        out += " " + (c->is_null() ? std::string("-") : std::string(c->clipped()));
    while (out.ends_with(" -")) out.resize(out.size() - 2);
    return out;
}

// Keeps the order of the rows, so comparing two results also checks that order.
std::vector<std::string> texts(const std::vector<RangeRecord>& rows) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const RangeRecord& r : rows) out.push_back(text(r));
    return out;
}

// Site 1 of the demo, in another order than a load reads it.
const std::vector<RangeRecord> base = {row(2000, 2049, "IT"), row(1000, 1099, "VAS"), row(1100, 1199, "RAA"),
                                       row(3000, 3000, "DIR")};

// One side's rows, each with the base row it stands on, as the editor keeps them.
using Side = std::vector<site_ranges::EditedRow>;

// Each row starts on its own base row. From here a row erased from the side reads as a delete, and
// a row replaced in place reads as an edit of the row it came from, not as a delete and an
// addition.
Side loaded(const std::vector<RangeRecord>& rows) { return site_ranges::as_loaded(rows); }

// The rows with a row left out, changed in its place (keeping its base row),
// or added as a new row.
Side without(Side rows, int lo) {
    // Takes out all rows with this low bound, so both copies go when a row is stored twice. A
    // bound that no row has changes nothing and raises no failure, so a mistyped number turns a
    // case into one without a delete.
    std::erase_if(rows, [&](const site_ranges::EditedRow& r) { return r.row.lorange.value() == lo; });
    return rows;
}
// The new_row mark is what sets an addition apart from an edit. Leaving out 1100 and adding 1100
// to 1149 is a delete plus a new row, although the rows alone look the same as after editing 1100
// in place.
Side with(Side rows, const RangeRecord& added) {
    rows.push_back({added, site_ranges::new_row});
    return rows;
}
// Only the row's values change and its base row stays, even when the new range shares no number
// with the old one; that is how my moves are told. Rows are found by their present low bound, so
// after a move a further edit must name the new one. With duplicates, all the copies would change.
Side edited(Side rows, int lo, const RangeRecord& now) {
    for (site_ranges::EditedRow& r : rows)
        if (r.row.lorange.value() == lo) r.row = now;
    return rows;
}
// What the other operator stored: rows alone.
std::vector<RangeRecord> stored(const Side& side) {
    // Dropping the base rows here is essential: a save leaves nothing but rows in the tables, so
    // the merge has to work out from the values alone what became of each base row on their side.
    // Passing the identities on would test knowledge that the program does not have.
    std::vector<RangeRecord> out;
    for (const site_ranges::EditedRow& r : side) out.push_back(r.row);
    return out;
}

// A site of ten rows, 110 to 160, 210 to 260, ..., 1010 to 1060.
std::vector<RangeRecord> ten_rows() {
    // The gaps between the rows are 49 numbers wide, for example 261 to 309. That leaves room to
    // move a row to 270 to 280 on one side and 285 to 295 on the other without touching a
    // neighbour or each other.
    std::vector<RangeRecord> rows;
    for (int i = 1; i <= 10; ++i) rows.push_back(row(100 * i + 10, 100 * i + 60, "A"));
    return rows;
}

// Each case: the base, what they stored, what I hold, and the outcome: the
// rows merged, or at a clash the clash line and the rows Y stores.
struct MergeCase {
    // Shown through SCOPED_TRACE when a check fails, since the cases run in one loop and have no
    // test name of their own.
    const char* why;
    std::vector<RangeRecord> base;
    Side theirs;
    Side mine;
    std::vector<std::string> rows;  // in lorange order
    // Left empty, it means that the merge must find no clash.
    std::string clash = {};
};

// Checks the rows in the clash cases too. There they are what an overwrite would store: my version
// of what clashed, along with those of their changes that clashed with nothing.
void run_cases(std::span<const MergeCase> cases) {
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.why);
        const site_ranges::Merged m = site_ranges::merge_ranges(c.base, stored(c.theirs), c.mine);
        // A merge without a clash has no line at all; value_or turns that into the empty text that
        // the cases use. No width is passed, so the line is compared at its full length.
        EXPECT_EQ(m.clash_line().value_or(""), c.clash);
        EXPECT_EQ(texts(m.rows), c.rows);
        // Identities run parallel to the rows, one for each, and the next merge pairs them by
        // index. A missing entry would shift the base row of all rows after it.
        EXPECT_EQ(m.identities.size(), m.rows.size());
    }
}

TEST(MergeRanges, CaseTable) {
    const Side b = loaded(base);
    const MergeCase cases[] = {
        {"nobody else changed anything",
         base,
         b,
         with(b, row(5000, 5099)),
         {"1000 1099 VAS", "1100 1199 RAA", "2000 2049 IT", "3000 3000 DIR", "5000 5099"}},
        {"they changed, I did not",
         base,
         with(b, row(5000, 5099)),
         b,
         {"1000 1099 VAS", "1100 1199 RAA", "2000 2049 IT", "3000 3000 DIR", "5000 5099"}},
        {"add/add of the same row is stored once",
         base,
         with(b, row(5000, 5099, "NEW")),
         with(b, row(5000, 5099, "NEW")),
         {"1000 1099 VAS", "1100 1199 RAA", "2000 2049 IT", "3000 3000 DIR", "5000 5099 NEW"}},
        {"add/add of different rows",
         base,
         with(b, row(6000, 6099, "B")),
         with(b, row(5000, 5099, "A")),
         {"1000 1099 VAS", "1100 1199 RAA", "2000 2049 IT", "3000 3000 DIR", "5000 5099 A", "6000 6099 B"}},
        {"add/delete",
         base,
         with(b, row(5000, 5099)),
         without(b, 1100),
         {"1000 1099 VAS", "2000 2049 IT", "3000 3000 DIR", "5000 5099"}},
        {"delete/delete of one row",
         base,
         without(b, 1100),
         without(b, 1100),
         {"1000 1099 VAS", "2000 2049 IT", "3000 3000 DIR"}},
        {"delete/delete of two rows", base, without(b, 1100), without(b, 3000), {"1000 1099 VAS", "2000 2049 IT"}},
        {"edits of two rows",
         base,
         edited(b, 1000, row(1000, 1099, "VAX")),
         edited(b, 2000, row(2000, 2099, "IT")),
         {"1000 1099 VAX", "1100 1199 RAA", "2000 2099 IT", "3000 3000 DIR"}},
        {"the same row edited the same way",
         base,
         edited(b, 1000, row(1000, 1050, "VAX")),
         edited(b, 1000, row(1000, 1050, "VAX")),
         {"1000 1050 VAX", "1100 1199 RAA", "2000 2049 IT", "3000 3000 DIR"}},
        {"the same row edited two ways: the first text that differs is named",
         base,
         edited(b, 1000, row(1000, 1099, "VAX")),
         edited(b, 1000, row(1000, 1099, "VAY")),
         {"1000 1099 VAY", "1100 1199 RAA", "2000 2049 IT", "3000 3000 DIR"},
         "Clash 1 of 1: theirs 1000 to 1099 'VAX', yours 1000 to 1099 'VAY'"},
        {"the same bounds, a description apart",
         base,
         edited(b, 1000, row(1000, 1099, "VAS", "Valve")),
         edited(b, 1000, row(1000, 1099, "VAS", "Valve 2")),
         {"1000 1099 VAS - Valve 2", "1100 1199 RAA", "2000 2049 IT", "3000 3000 DIR"},
         "Clash 1 of 1: theirs 1000 to 1099 'Valve', yours 1000 to 1099 'Valve 2'"},
        {"the same row given two high bounds",
         base,
         edited(b, 1000, row(1000, 1050, "VAS")),
         edited(b, 1000, row(1000, 1060, "VAS")),
         {"1000 1060 VAS", "1100 1199 RAA", "2000 2049 IT", "3000 3000 DIR"},
         "Clash 1 of 1: theirs 1000 to 1050, yours 1000 to 1060"},
        {"their edit against my delete",
         base,
         edited(b, 1100, row(1100, 1150, "RAA")),
         without(b, 1100),
         {"1000 1099 VAS", "2000 2049 IT", "3000 3000 DIR"},
         "Clash 1 of 1: theirs 1100 to 1150, yours deleted"},
        {"their delete against my edit",
         base,
         without(b, 1100),
         edited(b, 1100, row(1100, 1199, "RAX")),
         {"1000 1099 VAS", "1100 1199 RAX", "2000 2049 IT", "3000 3000 DIR"},
         "Clash 1 of 1: theirs deleted, yours 1100 to 1199"},
        {"their move against my edit: named as their change",
         base,
         edited(b, 1100, row(1200, 1299, "RAA")),
         edited(b, 1100, row(1100, 1199, "RAX")),
         {"1000 1099 VAS", "1100 1199 RAX", "2000 2049 IT", "3000 3000 DIR"},
         "Clash 1 of 1: theirs 1200 to 1299, yours 1100 to 1199"},
        {"I cut a row they split: both halves are theirs",
         base,
         with(with(without(b, 1100), row(1100, 1149, "RAA")), row(1150, 1199, "RAA")),
         edited(b, 1100, row(1100, 1149, "RAA")),
         {"1000 1099 VAS", "1100 1149 RAA", "2000 2049 IT", "3000 3000 DIR"},
         "Clash 1 of 1: theirs 1150 to 1199, yours 1100 to 1149"},
        {"a row split by them, deleted by me and one half typed anew",
         base,
         with(with(without(b, 1100), row(1100, 1149, "RAA")), row(1150, 1199, "RAA")),
         with(without(b, 1100), row(1100, 1149, "RAA")),
         {"1000 1099 VAS", "1100 1149 RAA", "2000 2049 IT", "3000 3000 DIR"},
         "Clash 1 of 1: theirs 1150 to 1199, yours deleted"},
        {"my edit against their split",
         base,
         with(with(without(b, 1100), row(1100, 1149, "RAA")), row(1150, 1199, "RAA")),
         edited(b, 1100, row(1100, 1199, "RAX")),
         {"1000 1099 VAS", "1100 1199 RAX", "2000 2049 IT", "3000 3000 DIR"},
         "Clash 1 of 1: theirs 1100 to 1149, yours 1100 to 1199"},
        {"edits that overlap",
         base,
         edited(b, 2000, row(2000, 2500, "IT")),
         edited(b, 3000, row(2400, 3000, "DIR")),
         {"1000 1099 VAS", "1100 1199 RAA", "2000 2049 IT", "2400 3000 DIR"},
         "Clash 1 of 1: theirs 2000 to 2500, yours 2400 to 3000"},
        {"additions that overlap",
         base,
         with(b, row(5000, 5099)),
         with(b, row(5050, 5150)),
         {"1000 1099 VAS", "1100 1199 RAA", "2000 2049 IT", "3000 3000 DIR", "5050 5150"},
         "Clash 1 of 1: theirs 5000 to 5099, yours 5050 to 5150"},
        {"my half row inside their addition",
         base,
         with(b, row(6990, 7010)),
         with(b, half_row(7000)),
         {"1000 1099 VAS", "1100 1199 RAA", "2000 2049 IT", "3000 3000 DIR", "7000"},
         "Clash 1 of 1: theirs 6990 to 7010, yours 7000"},
        {"two of their rows overlap",
         base,
         with(with(b, row(4000, 4100)), row(4050, 4060)),
         b,
         {"1000 1099 VAS", "1100 1199 RAA", "2000 2049 IT", "3000 3000 DIR", "4000 4100"},
         "Clash 1 of 1: rows 4000 to 4100 and 4050 to 4060 overlap"},
        {"a stored row out of order",
         base,
         with(b, row(9000, 8000)),
         with(b, row(5000, 5099)),
         {"1000 1099 VAS", "1100 1199 RAA", "2000 2049 IT", "3000 3000 DIR", "5000 5099"},
         "Clash 1 of 1: lorange 9000 is above hirange 8000"},
        {"their second copy of a row I deleted: the copy they added stays",
         base,
         with(b, row(1000, 1099, "VAS")),
         without(b, 1000),
         {"1000 1099 VAS", "1100 1199 RAA", "2000 2049 IT", "3000 3000 DIR"}},
        {"both deleted a row and they added one elsewhere: their fate of it cannot be told",
         base,
         with(without(b, 1100), row(5000, 5099)),
         without(b, 1100),
         {"1000 1099 VAS", "2000 2049 IT", "3000 3000 DIR"},
         "Clash 1 of 1: theirs 5000 to 5099, yours deleted"},
        {"they deleted a row and added one, I kept it: their change",
         base,
         with(without(b, 1100), row(5000, 5099)),
         edited(b, 2000, row(2000, 2010, "IT")),
         {"1000 1099 VAS", "2000 2010 IT", "3000 3000 DIR", "5000 5099"}},
        {"the clash line is cut to its width",
         base,
         edited(b, 1000, row(1000, 1099, "VAS", "a description of 20")),
         edited(b, 1000, row(1000, 1099, "VAS", "another of twenty")),
         {"1000 1099 VAS - another of twenty", "1100 1199 RAA", "2000 2049 IT", "3000 3000 DIR"},
         "Clash 1 of 1: theirs 1000 to 1099 'a description of 20', yours 1000 to 1099 'another of twenty'"},
    };
    run_cases(cases);
    // The same merge as the last case, made again because the table has no column for a width.
    const site_ranges::Merged cut =
        site_ranges::merge_ranges(base, stored(edited(b, 1000, row(1000, 1099, "VAS", "a description of 20"))),
                                  edited(b, 1000, row(1000, 1099, "VAS", "another of twenty")));
    // The dots count towards the width: 67 characters of the line are kept, up to the low bound of
    // my row, and three dots make 70.
    EXPECT_EQ(cut.clash_line(70), "Clash 1 of 1: theirs 1000 to 1099 'a description of 20', yours 1000...");
    EXPECT_EQ(cut.clash_line(70)->size(), 70U);
}

// Rows that move to a range sharing no number with the old one, and Y at a
// clash, which overwrites only what clashed.
TEST(MergeRanges, MovesAndOverwrites) {
    const std::vector<RangeRecord> ten = ten_rows();
    const Side b = loaded(ten);
    // Builds the expected rows from the base, leaving out rows by low bound and adding the changed
    // ones, so that a case names only what differs from the ten rows.
    const auto all_but = [&](std::initializer_list<int> left_out, std::initializer_list<const char*> extra) {
        std::vector<std::string> out;
        for (const RangeRecord& r : ten)
            if (std::find(left_out.begin(), left_out.end(), r.lorange.value()) == left_out.end())
                out.push_back(text(r));
        out.insert(out.end(), extra.begin(), extra.end());
        // The merge returns rows in lorange order, so the expectation must be sorted by number.
        // std::stoi reads the low bound up to the first blank. Compared as text, "1010 1060 A"
        // would come before "110 160 A".
        std::sort(out.begin(), out.end(),
                  [](const std::string& x, const std::string& y) { return std::stoi(x) < std::stoi(y); });
        return out;
    };
    // In the first case 270 to 280 and 285 to 295 do not overlap, so the clash comes only from
    // both standing on the base row 210. In the last case there are two clashes: both sides edited
    // 110, and their 210 to 299 covers my new 280 to 290. The overwrite takes back their widening,
    // so 210 to 260 A appears as it was loaded, which is why only 110 is left out of the expected
    // rows.
    const MergeCase cases[] = {
        {"both moved one row to disjoint ranges", ten, edited(b, 210, row(270, 280, "A")),
         edited(b, 210, row(285, 295, "A")), all_but({210}, {"285 295 A"}),
         "Clash 1 of 1: theirs 270 to 280, yours 285 to 295"},
        {"their delete against my move", ten, without(b, 910), edited(b, 910, row(994, 995, "A")),
         all_but({910}, {"994 995 A"}), "Clash 1 of 1: theirs deleted, yours 994 to 995"},
        {"their move against my delete", ten, edited(b, 210, row(270, 280, "A")), without(b, 210), all_but({210}, {}),
         "Clash 1 of 1: theirs 270 to 280, yours deleted"},
        {"my move against their edit in place: named as my change", ten, edited(b, 610, row(610, 660, "B")),
         edited(b, 610, row(5000610, 5000660, "A")), all_but({610}, {"5000610 5000660 A"}),
         "Clash 1 of 1: theirs 610 to 660, yours 5000610 to 5000660"},
        {"both moved it alike", ten, edited(b, 210, row(270, 280, "A")), edited(b, 210, row(270, 280, "A")),
         all_but({210}, {"270 280 A"})},
        {"their move, my edit of another row", ten, edited(b, 210, row(270, 280, "A")),
         edited(b, 510, row(510, 520, "A")), all_but({210, 510}, {"270 280 A", "510 520 A"})},
        {"Y keeps their change that clashed with nothing", ten,
         edited(edited(b, 110, row(110, 160, "T")), 210, row(210, 260, "T")),
         edited(edited(b, 210, row(210, 260, "M")), 310, row(310, 360, "M")),
         all_but({110, 210, 310}, {"110 160 T", "210 260 M", "310 360 M"}),
         "Clash 1 of 1: theirs 210 to 260 'T', yours 210 to 260 'M'"},
        {"Y: their change over my new row goes, and the row as loaded comes back", ten,
         edited(edited(b, 110, row(110, 160, "T")), 210, row(210, 299, "T")),
         with(edited(b, 110, row(110, 160, "M")), row(280, 290, "M")), all_but({110}, {"110 160 M", "280 290 M"}),
         "Clash 1 of 2: theirs 110 to 160 'T', yours 110 to 160 'M'"},
    };
    run_cases(cases);
}

// A row stored twice has two fates: of the copies, theirs keep first the
// one I kept, then the one I deleted, so that edits that read two ways clash.
TEST(MergeRanges, RowsStoredTwice) {
    // The first two rows are equal in all their fields, so only their place in the list tells
    // which copy a side changed.
    const std::vector<RangeRecord> twice = {row(100, 200, "D"), row(100, 200, "D"), row(500, 600)};
    Side changed_first = loaded(twice);
    // Changed by index because edited() goes by low bound and would change both copies. Replacing
    // only the row keeps its base row, the first copy.
    changed_first[0].row = row(100, 150, "D");
    Side deleted_first = loaded(twice);
    deleted_first.erase(deleted_first.begin());
    Side changed_and_deleted = changed_first;
    // Index 1 is the second copy, so this side holds no copy unchanged: the first was shortened to
    // 150 and the second is gone.
    changed_and_deleted.erase(changed_and_deleted.begin() + 1);
    // without() removes both copies and with() puts one back. Its new_row mark does not matter,
    // because this side is only used as theirs and stored() drops the marks.
    const Side one_copy = with(without(loaded(twice), 100), row(100, 200, "D"));
    const MergeCase cases[] = {
        {"they deleted a copy, I changed one: which is not known",
         twice,
         one_copy,
         changed_first,
         {"100 150 D", "100 200 D", "500 600"},
         "Clash 1 of 1: theirs deleted, yours 100 to 150"},
        {"they deleted a copy, I deleted one: one stays", twice, one_copy, deleted_first, {"100 200 D", "500 600"}},
        {"they deleted a copy and added a row, I deleted one",
         twice,
         with(one_copy, row(700, 800)),
         deleted_first,
         {"100 200 D", "500 600"},
         "Clash 1 of 1: theirs 700 to 800, yours deleted"},
        {"they deleted a copy, I changed one and deleted the other",
         twice,
         one_copy,
         changed_and_deleted,
         {"100 150 D", "500 600"},
         "Clash 1 of 1: theirs deleted, yours 100 to 150"},
        {"they kept both, I changed one", twice, loaded(twice), changed_first, {"100 150 D", "100 200 D", "500 600"}},
        {"nobody touched either", twice, loaded(twice), loaded(twice), {"100 200 D", "100 200 D", "500 600"}},
    };
    run_cases(cases);
}

TEST(MergeRanges, TrailingBlanksAndNullsCountAsTheColumnsHoldThem) {
    // A trailing blank is no change; NULL and an empty text are two rows.
    const std::vector<RangeRecord> loaded_rows = {row(1, 5, "A", "x")};
    // The added row gives my side a change of its own, so each merge below has something from me
    // to combine with what they stored.
    const Side mine = with(loaded(loaded_rows), row(7, 9));
    EXPECT_FALSE(site_ranges::merge_ranges(loaded_rows, std::vector{row(1, 5, "A  ", "x ")}, mine).clash_line());
    RangeRecord empty = row(1, 5, "A", "x");
    empty.code2 = "";
    const site_ranges::Merged m = site_ranges::merge_ranges(loaded_rows, std::vector{empty}, mine);
    ASSERT_FALSE(m.clash_line());
    ASSERT_EQ(m.rows.size(), 2U);
    EXPECT_TRUE(m.rows[0].code2.is_not_null());
}

TEST(MergeRanges, AStoredRowTheEditorCannotHoldIsAClash) {
    // Their rows equal the base, so nothing in the data clashes. The text in the last argument
    // alone makes the clash and is quoted in its line as it stands.
    const site_ranges::Merged m = site_ranges::merge_ranges(base, base, with(loaded(base), row(5000, 5099)),
                                                            "Range 12: codedesc is longer than 20 characters");
    EXPECT_EQ(m.clash_line(), "Clash 1 of 1: Range 12: codedesc is longer than 20 characters");
    EXPECT_EQ(m.rows.size(), 5U);  // an overwrite stores mine
}

// After a merge, the rows carry the identity of the stored rows they stand
// on, and a second merge against a third save sees the first one's changes.
TEST(MergeRanges, IdentitiesCarryOverToTheNextMerge) {
    // The first merge takes changes from both sides without a clash: their new code on 1000, my
    // wider 2000 and my added 5000.
    const Side b = loaded(base);
    const std::vector<RangeRecord> theirs = stored(edited(b, 1000, row(1000, 1099, "VAT")));
    const Side mine = with(edited(b, 2000, row(2000, 2060, "IT")), row(5000, 5099));
    const site_ranges::Merged first = site_ranges::merge_ranges(base, theirs, mine);
    ASSERT_FALSE(first.clash_line());
    Side again;
    // The identities refer to the rows they stored, which are the base of the next merge, and no
    // longer to the rows first loaded. Rows and identities must therefore be passed on together,
    // with their rows as the new base.
    for (std::size_t i = 0; i < first.rows.size(); ++i) again.push_back({first.rows[i], first.identities[i]});
    // The added row has the highest low bound and so comes last.
    EXPECT_EQ(first.identities.back(), site_ranges::new_row);  // 5000 to 5099 is still mine alone
    // A third operator moves the row I changed: a clash, named as their change.
    const site_ranges::Merged second =
        site_ranges::merge_ranges(theirs, stored(edited(loaded(theirs), 2000, row(2200, 2300, "IT"))), again);
    EXPECT_EQ(second.clash_line(), "Clash 1 of 1: theirs 2200 to 2300, yours 2000 to 2060");
    // Unchanged since: the merged rows themselves.
    const site_ranges::Merged same = site_ranges::merge_ranges(theirs, theirs, again);
    ASSERT_FALSE(same.clash_line());
    EXPECT_EQ(texts(same.rows), texts(first.rows));
}

// A site of 10005 rows: changes among the rows past the 10000th merge like
// the others, and every row comes out.
TEST(MergeRanges, RowsPastTheTenThousandthCount) {
    std::vector<RangeRecord> rows;
    // Row i runs from 10 * i to 10 * i + 5, so a low bound divided by ten gives the row's number:
    // 100030 is row 10003, and the last row starts at 100050.
    for (int i = 1; i <= 10005; ++i) rows.push_back(row(10 * i, 10 * i + 5, "A"));
    const Side b = loaded(rows);
    const std::vector<RangeRecord> theirs = stored(edited(b, 100030, row(100030, 100035, "T")));  // row 10003
    const Side mine = edited(with(b, row(200000, 200009, "M")), 20, row(20, 25, "M"));
    const site_ranges::Merged m = site_ranges::merge_ranges(rows, theirs, mine);
    ASSERT_FALSE(m.clash_line()) << *m.clash_line();
    // The 10005 loaded rows and my added one; the two edits change rows in place and add none.
    ASSERT_EQ(m.rows.size(), 10006U);
    EXPECT_EQ(text(m.rows[1]), "20 25 M");
    // Indexes start at 0, so row 10003 is at 10002. The added row, above all the others, is at
    // 10005.
    EXPECT_EQ(text(m.rows[10002]), "100030 100035 T");
    EXPECT_EQ(text(m.rows[10005]), "200000 200009 M");
    // Their delete of row 10004 against my edit of it.
    const site_ranges::Merged clash =
        site_ranges::merge_ranges(rows, stored(without(b, 100040)), edited(b, 100040, row(100040, 100045, "M")));
    EXPECT_EQ(clash.clash_line(), "Clash 1 of 1: theirs deleted, yours 100040 to 100045");
}

// Rows go in as given, and this order matters: the matcher reports the rows left over in the
// store's order, which the expected lists follow.
RangeStore store_of(const std::vector<RangeRecord>& rows) {
    RangeStore out;
    for (const RangeRecord& r : rows) out.push_back(r);
    return out;
}

// A matcher over a store's rows: its own digests of them, or a set of them
// that the caller holds.
struct MatchCase {
    const char* name;
    std::vector<RangeRecord> stored;  // in the store's order
    std::vector<RangeRecord> given;   // in the order a save writes them
    // One answer for each given row, in the same order. False means that a save would have to add
    // the row.
    std::vector<bool> matched;        // take's answer for each given row
    // These are the rows that a save would record as removed.
    std::vector<RangeRecord> left;    // the stored rows not matched, in the store's order
};

// Takes the record by value, so the row it was built from keeps its NULL code2.
RangeRecord with_code2(RangeRecord r, const char* code2) {
    r.code2 = code2;
    return r;
}

// Matching counts copies. A row stored once and given twice is answered true and then false,
// because the first take uses up the stored copy. With A, B, A stored and A given, the two A rows
// read alike, so only the order of what is left tells which one went: B, A means that the first
// was matched and the later one remains.
const std::vector<MatchCase> match_cases = {
    {"nothing stored", {}, {row(1, 5)}, {false}, {}},
    {"every row written back", {row(1, 5, "A"), row(6, 9)}, {row(6, 9), row(1, 5, "A")}, {true, true}, {}},
    {"one changed", {row(1, 5, "A"), row(6, 9)}, {row(1, 5, "B"), row(6, 9)}, {false, true}, {row(1, 5, "A")}},
    {"the last stored row deleted",
     {row(1, 5), row(6, 9), row(10, 12)},
     {row(1, 5), row(6, 9)},
     {true, true},
     {row(10, 12)}},
    {"all deleted", {row(1, 5), row(6, 9)}, {}, {}, {row(1, 5), row(6, 9)}},
    {"a row stored twice, written once: one copy goes, the later one",
     {row(5, 5, "A"), row(5, 5, "B"), row(5, 5, "A")},
     {row(5, 5, "A")},
     {true},
     {row(5, 5, "B"), row(5, 5, "A")}},
    {"a row stored once, written twice: the second is added",
     {row(1, 5), row(6, 9)},
     {row(1, 5), row(1, 5), row(6, 9)},
     {true, false, true},
     {}},
    {"trailing blanks are no change", {row(1, 5, "A", "x")}, {row(1, 5, "A  ", "x ")}, {true}, {}},
    {"NULL and an empty text are two rows",
     {row(1, 5, "A")},
     {with_code2(row(1, 5, "A"), "")},
     {false},
     {row(1, 5, "A")}},
};

// Each case over a matcher, which is handed the store it was made over.
void run_match(const MatchCase& c, RowMatcher& matcher, const RangeStore& stored, const char* over) {
    SCOPED_TRACE(std::string(c.name) + ", over " + over);
    std::vector<bool> matched;
    matched.reserve(c.given.size());
    // All rows must be taken before left() is asked, since what is left is whatever no take has
    // claimed. A take uses up its match, so a matcher serves one run only.
    for (const RangeRecord& r : c.given) matched.push_back(matcher.take(r));
    EXPECT_EQ(matched, c.matched);
    EXPECT_EQ(texts(site_ranges::unpacked(matcher.left(stored))), texts(c.left));
}

TEST(RowMatcher, MatchesAsMultisetsOverItsOwnDigestsAndOverTheCallersSet) {
    for (const MatchCase& c : match_cases) {
        const RangeStore stored = store_of(c.stored);
        // Made anew for each case, as is the one over the caller's set below, because the takes of
        // one run would spoil the next.
        RowMatcher own(stored);
        run_match(c, own, stored, "its own digests");
        RangeSet set;
        for (const RangeRecord& r : c.stored) set.add(r);
        RowMatcher borrowed(set);
        run_match(c, borrowed, stored, "the caller's set");
        // The set, sorted by the matcher, still holds the same rows.
        RangeSet again;
        for (const RangeRecord& r : c.stored) again.add(r);
        // The caller goes on holding the set after the match, so a matcher may reorder it but must
        // not lose or add a row, not even one of two equal copies.
        EXPECT_TRUE(set.same_rows(again)) << c.name;
    }
}

TEST(CheckRows, TheRulesASaveKeepsOnTheEditorsRows) {
    // Rows are numbered from 0 in the problems. Index 2 has no low bound and index 6 lies below
    // zero, and neither is a problem here. Index 5 is a half row on 400, a number that index 4
    // already holds.
    const std::vector<RangeRecord> rows = {row(100, 200), half_row(150), {Integer(), 5, {}, {}, {}},
                                           row(300, 250), row(400, 400), half_row(400),
                                           row(-10, -5),  row(0, 0)};
    std::vector<std::string> problems;
    for (const site_ranges::Problem& p : site_ranges::check_rows(rows))
        problems.push_back(std::to_string(p.row) + "/" + std::to_string(p.other) + ": " + p.what);
    // The second number is the other row of an overlap. In "3/0" only row 3 is at fault, its
    // bounds being the wrong way round, so the 0 there does not point at row 0.
    EXPECT_EQ(problems,
              (std::vector<std::string>{"1/0: rows 100 to 200 and 150 overlap", "3/0: lorange 300 is above hirange 250",
                                        "5/4: rows 400 to 400 and 400 overlap"}));
}

TEST(FreeBlock, CaseTable) {
    // The highest number a bound can hold, 2147483647. A block from 1 of that many numbers ends
    // exactly on it, while 1 + top no longer fits in an int, so these cases depend on how the end
    // of a block is calculated.
    constexpr int top = std::numeric_limits<std::int32_t>::max();
    // 100-199, 200 alone, 300 as a half row; a row out of order and one with
    // no low bound hold nothing.
    const std::vector<RangeRecord> rows = {
        row(200, 200), row(100, 199), half_row(300), row(500, 400), {Integer(), 1000, {}, {}, {}}, row(-8, -6)};
    struct Case {
        const char* why;
        std::vector<RangeRecord> rows;
        int n;
        int from;
        // Empty when no block of n numbers fits from the starting number up to the highest one.
        std::optional<std::pair<int, int>> block;
    };
    // Blocks count both ends: 201 to 299 is 99 numbers and fits before the half row 300, while 100
    // numbers must start at 301. They then run to 400 and beyond the bounds of 500 to 400 is
    // irrelevant, as that row holds nothing. From -10 only -10 and -9 are free before -8, so five
    // numbers start at -5. Near the end, top - 57 to top - 48 is ten numbers, and an eleventh
    // would hit the held row.
    const Case cases[] = {
        {"from a held number: just past it", rows, 1, 100, std::pair{201, 201}},
        {"the gap before a half row, exactly", rows, 99, 100, std::pair{201, 299}},
        {"too big for the gap: past the half row, over the row out of order", rows, 100, 100, std::pair{301, 400}},
        {"from inside a gap", rows, 10, 250, std::pair{250, 259}},
        {"below every row", rows, 99, 1, std::pair{1, 99}},
        {"below every row, one too many", rows, 100, 1, std::pair{301, 400}},
        {"negative numbers", rows, 5, -10, std::pair{-5, -1}},
        {"no rows", {}, 1, 1, std::pair{1, 1}},
        {"every number from 1", {}, top, 1, std::pair{1, top}},
        {"every number from 0 but the last", {}, top, 0, std::pair{0, top - 1}},
        {"every number from 1 but one held", {row(5, 5)}, top, 1, std::nullopt},
        {"up to the last number", {row(top - 47, top)}, 10, top - 57, std::pair{top - 57, top - 48}},
        {"past the last number", {row(top - 47, top)}, 11, top - 57, std::nullopt},
        {"the last number alone", {}, 1, top, std::pair{top, top}},
        {"held up to the end", {half_row(top)}, 1, top, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::optional<Held> b = site_ranges::free_block(c.rows, c.n, c.from);
        // Fatal, so that the expected block is not read when it is empty. It ends the whole test,
        // so later cases do not run after such a failure.
        ASSERT_EQ(b.has_value(), c.block.has_value());
        if (b) {
            EXPECT_EQ(std::pair(b->lo, b->hi), *c.block);
        }
    }
}

class RecoveryFiles : public ::testing::Test {
protected:
    // The process number keeps test programs running side by side out of each other's files. Tests
    // within one process share the name, and a killed run may have left files behind, so the
    // directory is emptied first.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("xk" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The default text is a header without rows, enough where only the name of a file matters.
    // Writing to an existing name replaces its contents, which the loops over bad.csv rely on.
    fs::path write(const std::string& name, const std::string& text = "lorange,hirange,code1,code2,codedesc\r\n") {
        // Binary mode keeps the line ends as given. The stream is a temporary, closed at the end
        // of this statement, so the file is complete when its path is returned.
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return dir_ / name;
    }
    fs::path dir_;
};

TEST_F(RecoveryFiles, TheNewestOfTheSiteIsOffered) {
    // A directory that does not exist is the same as one with nothing to offer, not an error.
    EXPECT_FALSE(site_ranges::newest_recovery_file(dir_ / "none", 1, "sqlite:/a.db"));
    write("site-1-20261218T120000.csv");
    write("site-1-20261218T120500.csv");
    write("site-1-20261218T120500-2.csv");
    write("site-1-20261218T130000.csv.restored");  // offered once already
    write("site-1-20261219T120000.txt");
    // The date has seven digits instead of eight, so the name does not count as a recovery file.
    write("site-1-2026121T120000.csv");
    write("site-12-20270101T000000.csv");  // another site
    write(".site-1-20270101T000000-77.tmp");
    // This directory and the link below carry later times than any real file of site 1. If either
    // were accepted, it would be chosen.
    fs::create_directory(dir_ / "site-1-20280101T000000.csv");  // no file
    fs::create_symlink(dir_ / "site-1-20261218T120000.csv", dir_ / "site-1-20290101T000000.csv");
    const auto kept = site_ranges::newest_recovery_file(dir_, 1, "sqlite:/a.db");
    ASSERT_TRUE(kept);
    // Two files bear the same second, 12:05:00, and the one numbered -2 counts as the later.
    EXPECT_EQ(kept->path, dir_ / "site-1-20261218T120500-2.csv");
    // The time comes from the name and not from the file's own date: 20261218T120500 is shown to
    // the minute.
    EXPECT_EQ(kept->kept_at, "2026-12-18 12:05");
    EXPECT_EQ(site_ranges::newest_recovery_file(dir_, 12, "sqlite:/a.db")->kept_at, "2027-01-01 00:00");
    // Site 12 has a file, but its number must not be read as a match for site 2.
    EXPECT_FALSE(site_ranges::newest_recovery_file(dir_, 2, "sqlite:/a.db"));
    site_ranges::mark_restored(kept->path);
    EXPECT_TRUE(fs::exists(dir_ / "site-1-20261218T120500-2.csv.restored"));
    // Once renamed, the file is no longer offered, and the search falls back to the other file of
    // the same second.
    EXPECT_EQ(site_ranges::newest_recovery_file(dir_, 1, "sqlite:/a.db")->path, dir_ / "site-1-20261218T120500.csv");
}

// A file's companion says which database it was kept from: it is offered
// there alone, with its base; a file without one (an older version's) is
// offered anywhere, and one whose companion is no base nowhere.
TEST_F(RecoveryFiles, OfferedOnlyInTheDatabaseTheyWereKeptFrom) {
    const std::string header = "lorange,hirange,code1,code2,codedesc\r\n";
    // The description holds a line break, a comma and quotes, so it survives only if the
    // companion's rows are quoted when written and unquoted when read. The last list names the
    // base row for each kept row, counted from 1, with 0 for none: the first kept row is new and
    // the second stands on the row 700.
    const site_ranges::KeptBase a{
        "sqlite:/a.db", 3, {{100, 199, "A", {}, "x\r\ny, \"z\""}, {700, {}, {}, {}, {}}}, {0, 2}};
    site_ranges::KeptBase b = a;
    b.database = "postgresql:system 7720824174512786380 database vormid";
    // An unset number of saves must come back unset and not as 0.
    b.saves.reset();
    write("site-1-20261218T120000.csv");  // no companion
    write("site-1-20261218T120100.csv");
    write("site-1-20261218T120100.csv.base", site_ranges::kept_base_text(a));
    write("site-1-20261218T120200.csv");
    write("site-1-20261218T120200.csv.base", site_ranges::kept_base_text(b));
    write("site-1-20261218T120300.csv");
    // The text stops after the database, so it is no valid base. Although this is the newest file
    // and names sqlite:/a.db, it must not be offered there, nor as a file without a companion.
    write("site-1-20261218T120300.csv.base", "extranges recovery base 1\ndatabase=sqlite:/a.db\n");
    struct Case {
        std::string database;
        std::string offered;
        std::optional<site_ranges::KeptBase> base;
    };
    // For sqlite:/a.db the search passes over 12:03, whose companion cannot be read, and 12:02,
    // which belongs to another database, and stops at 12:01. For sqlite:/b.db only the file of
    // 12:00, without a companion, remains.
    const Case cases[] = {
        {"sqlite:/a.db", "site-1-20261218T120100.csv", a},
        {b.database, "site-1-20261218T120200.csv", b},
        {"sqlite:/b.db", "site-1-20261218T120000.csv", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.database);
        const auto kept = site_ranges::newest_recovery_file(dir_, 1, c.database);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->path.filename(), c.offered);
        // Fatal, because the checks below read both bases.
        ASSERT_EQ(kept->base.has_value(), c.base.has_value());
        if (!c.base) continue;
        EXPECT_EQ(kept->base->database, c.base->database);
        EXPECT_EQ(kept->base->saves, c.base->saves);
        EXPECT_EQ(texts(kept->base->rows), texts(c.base->rows));
        EXPECT_EQ(kept->base->from, c.base->from);
    }
    // Dealt with, the file and its companion keep their rows under the suffix.
    site_ranges::mark_dealt_with(dir_ / "site-1-20261218T120100.csv", site_ranges::DealtWith::discarded);
    EXPECT_TRUE(fs::exists(dir_ / "site-1-20261218T120100.csv.discarded"));
    EXPECT_TRUE(fs::exists(dir_ / "site-1-20261218T120100.csv.base.discarded"));
    // With 12:01 put aside, the file without a companion is the only one left for this database.
    EXPECT_EQ(site_ranges::newest_recovery_file(dir_, 1, "sqlite:/a.db")->path.filename(),
              "site-1-20261218T120000.csv");
    // The companion has one base row, but its kept row claims to stand on the third. Accepting it
    // would leave an identity that points past the end of the base.
    EXPECT_FALSE(site_ranges::read_kept_base_text("extranges recovery base 1\ndatabase=x\nsaves=\nfrom=3\n\n" + header +
                                                  "1,2,,,\r\n"))
        << "a kept row from a base row that is not there";
}

// Each kept row stands for an equal base row, each base row for one kept row.
TEST(KeptRowsFrom, EqualRowsOnceEach) {
    const std::vector<RangeRecord> stored = {{1, 2, "A", {}, {}}, {5, 6, {}, {}, {}}, {5, 6, {}, {}, {}}};
    // Three rows 5 to 6 are kept where two are stored, and the last row differs from its stored
    // one only in trailing blanks.
    const std::vector<RangeRecord> kept = {
        {5, 6, {}, {}, {}}, {1, 2, "B", {}, {}}, {5, 6, {}, {}, {}}, {5, 6, {}, {}, {}}, {1, 2, "A  ", {}, {}}};
    const std::vector<std::size_t> from = site_ranges::kept_rows_from(stored, kept);
    ASSERT_EQ(from.size(), 5U);
    EXPECT_EQ(from[1], 0U);
    // The first two copies of 5 to 6 have used up both stored ones, so the third stands on
    // nothing, just like the changed row at index 1.
    EXPECT_EQ(from[3], 0U);
    EXPECT_EQ(from[4], 1U);
    // Either pairing of the two equal copies is right, so only the pair of results is checked: one
    // is 2 and the other is 3.
    EXPECT_EQ(std::min(from[0], from[2]), 2U);
    EXPECT_EQ(std::max(from[0], from[2]), 3U);
}

// Which rows of a recovery file are no recovery file at all: the rest is for the editor's fields.
TEST_F(RecoveryFiles, KeptRowsAreTextsUnlessTheFileIsNoRecoveryFile) {
    const std::string header = "lorange,hirange,code1,code2,codedesc\r\n";
    // Fields are handed on as typed, without checking that they make a range: 12x is not a number
    // and still comes back, for the operator to correct in the editor.
    const site_ranges::KeptRows good =
        site_ranges::read_kept_rows(write("good.csv", header + "99,,,,\r\n1000,1004,,,\r\n12x,1,ABCD,,\r\n"));
    EXPECT_FALSE(good.unreadable);
    ASSERT_EQ(good.rows.size(), 3U);
    EXPECT_EQ(good.rows[2][0], "12x");
    EXPECT_EQ(good.lines, (std::vector<std::size_t>{2, 3, 4}));
    struct Case {
        std::string text;
        std::string why;
    };
    // The last case opens a quote that is never closed. Its expected text is only the start of the
    // message, so the wording after the line number is left free.
    const Case bad[] = {
        {"100,199,,,\r\n", "line 1: not the header lorange,hirange,code1,code2,codedesc"},
        {header + "100,199,,\r\n", "line 2: 4 fields where a range has 5"},
        {header + "\"100,199,,,\r\n", "line 2: "},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.text);
        const site_ranges::KeptRows rows = site_ranges::read_kept_rows(write("bad.csv", c.text));
        ASSERT_TRUE(rows.unreadable);
        EXPECT_EQ(rows.unreadable->substr(0, c.why.size()), c.why);
        // One bad line makes the whole file unreadable, and no rows are handed on beside the
        // reason.
        EXPECT_TRUE(rows.rows.empty());
    }
}

TEST_F(RecoveryFiles, ReadBackWithHalfRowsAsTheEditorKeepsThem) {
    const std::string header = "lorange,hirange,code1,code2,codedesc\r\n";
    // This reader checks the rows as ranges and gives records, where read_kept_rows gives texts.
    // The bare 700 is accepted as a half row, and its missing high bound and codes show as dashes
    // before the description.
    const site_ranges::RangeFile good =
        site_ranges::read_recovery_file(write("good.csv", header + "100,199,A,,x\r\n700,,,,pool\r\n"));
    EXPECT_TRUE(good.problems.empty());
    EXPECT_EQ(texts(good.ranges), (std::vector<std::string>{"100 199 A - x", "700 - - - pool"}));
    struct Case {
        const char* why;
        std::string text;
        std::string problem;
    };
    const Case bad[] = {
        {"a half row inside another", header + "100,199,,,\r\n150,,,,\r\n",
         "3: rows 100 to 199 and 150 to NULL overlap"},
        {"a blank high bound is no half row", header + "100,\"\",,,\r\n", "2: hirange is missing"},
        {"no low bound", header + ",199,,,\r\n", "2: lorange is missing"},
        {"no header", "100,199,,,\r\n", "1: the first line must be the header lorange,hirange,code1,code2,codedesc"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.why);
        const site_ranges::RangeFile rf = site_ranges::read_recovery_file(write("bad.csv", c.text));
        // Fatal, as the first problem is read next.
        ASSERT_FALSE(rf.problems.empty());
        EXPECT_EQ(std::to_string(rf.problems[0].line) + ": " + rf.problems[0].what, c.problem);
    }
    // A file that cannot be opened is reported as a problem like the others, with the system's
    // reason, and not thrown as an exception.
    const site_ranges::RangeFile missing = site_ranges::read_recovery_file(dir_ / "gone.csv");
    ASSERT_EQ(missing.problems.size(), 1U);
    EXPECT_EQ(missing.problems[0].what, "cannot read " + (dir_ / "gone.csv").string() + ": No such file or directory");
    // The import's reader still wants both bounds.
    EXPECT_FALSE(site_ranges::read_range_file(header + "700,,,,\r\n").problems.empty());
}

}  // namespace
