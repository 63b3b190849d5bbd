// The rules over rows that the editor and the import and check share: pure
// functions of rows given, and the index of the rows past the editor's array.
#include "site_ranges/row_rules.h"

#include <gtest/gtest.h>

#include <random>

#include "site_ranges/range_store.h"

using site_ranges::Bounds;
using site_ranges::bounds_of;
using site_ranges::editor_rules;
using site_ranges::plain_rules;
using site_ranges::RangeRecord;
using values::Integer;

namespace {

// A default-constructed Integer is NULL; the tables and the random rows below use this one
// wherever a bound or value is missing.
const Integer null;

// Asks holds() the same question under both rule sets. Bounds are inclusive, and the expected
// answers differ only where the value is 0: the row -5 to 5 holds it under plain_rules but not
// under editor_rules.
TEST(RowRules, Containment) {
    struct Case {
        Integer lo, hi, v;
        bool editor, plain;
        const char* why;
    };
    // INT32_MIN as both low bound and value pins the edge of the type, where arithmetic such as lo
    // - 1 would overflow; plain comparisons do not.
    const Case cases[] = {
        {100, 200, 100, true, true, "the low bound is inside"},
        {100, 200, 200, true, true, "the high bound is inside"},
        {100, 200, 99, false, false, "just below"},
        {100, 200, 201, false, false, "just above"},
        {-10, -5, -7, true, true, "negative numbers compare as signed"},
        {-5, 5, 0, false, true, "0: never held in the editor, held elsewhere"},
        {0, 0, 0, false, true, "a row of 0 alone"},
        {50, null, 50, false, false, "a half row holds nothing"},
        {null, 50, 50, false, false, "no low bound: nothing"},
        {300, 250, 275, false, false, "reversed bounds hold nothing"},
        {100, 200, null, false, false, "NULL is held by none"},
        {INT32_MIN, INT32_MAX, INT32_MIN, true, true, "the whole INTEGER range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(site_ranges::holds(bounds_of(c.lo, c.hi), c.v, editor_rules), c.editor);
        EXPECT_EQ(site_ranges::holds(bounds_of(c.lo, c.hi), c.v, plain_rules), c.plain);
    }
}

// A pair encloses a row when at least one of the row's bounds lies within the pair, ends included.
// One bound is enough, so a half row can be enclosed although it can hold nothing itself.
TEST(RowRules, Enclosure) {
    struct Case {
        Integer lo, hi;    // the pair
        Integer olo, ohi;  // the other row
        bool editor, plain;
        const char* why;
    };
    // 300 to 1000 encloses 1000 to 1999 because the low bound 1000 equals the pair's end. 1200 to
    // 1300 does not, since neither 1000 nor 1999 lies in it, although the two ranges overlap.
    // Finding every overlap therefore takes this rule together with holds() on the pair's own
    // bounds.
    const Case cases[] = {
        {300, 2500, 1000, 1999, true, true, "both bounds inside"},
        {300, 1000, 1000, 1999, true, true, "a bound at the pair's end"},
        {2000, 2500, 1000, 1999, false, false, "next to it"},
        {1200, 1300, 1000, 1999, false, false, "inside the other: containment's case, not enclosure's"},
        {4000, 6000, 5000, null, true, true, "a half row's low bound"},
        {6500, 7500, null, 7000, true, true, "the high bound of a row with no low bound"},
        {-5, 5, 0, 0, false, true, "a bound 0: never held in the editor"},
        {null, 2500, 1000, 1999, false, false, "no low bound: no pair"},
        {300, null, 1000, 1999, false, false, "no high bound: no pair"},
        {2500, 300, 1000, 1999, false, false, "a reversed pair holds nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(site_ranges::encloses(bounds_of(c.lo, c.hi), bounds_of(c.olo, c.ohi), editor_rules), c.editor);
        EXPECT_EQ(site_ranges::encloses(bounds_of(c.lo, c.hi), bounds_of(c.olo, c.ohi), plain_rules), c.plain);
    }
}

TEST(RowRules, OneRowsBoundsAndItsTexts) {
    struct Case {
        Integer lo, hi;
        bool half, reversed;
    };
    // Only a low bound without a high one makes a half row; a lone high bound or two NULLs do not.
    // Reversed means strictly above, so 300 to 300 is a valid row of one number, while -1 to -2 is
    // reversed.
    const Case cases[] = {
        {400, null, true, false}, {null, 400, false, false}, {null, null, false, false},
        {300, 250, false, true},  {300, 300, false, false},  {-1, -2, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(site_ranges::half_row(bounds_of(c.lo, c.hi)), c.half);
        EXPECT_EQ(site_ranges::low_above_high(bounds_of(c.lo, c.hi)), c.reversed);
    }
    // The editor checks a row it is leaving only when its bounds were touched.
    EXPECT_FALSE(site_ranges::row_checked(false, editor_rules));
    EXPECT_TRUE(site_ranges::row_checked(true, editor_rules));
    EXPECT_TRUE(site_ranges::row_checked(false, plain_rules));

    struct Text {
        const char* text;
        std::size_t width;
        bool wide, utf8, control;
    };
    // Width counts characters, not bytes: "ÄÖÜ" takes six bytes in UTF-8 and still fits 3.
    // Trailing blanks do not count, so "AB" with two blanks fits 2. The byte C3 must be followed
    // by a continuation byte, which "(" is not. C2 85 is valid UTF-8 for U+0085, a control
    // character outside ASCII.
    const Text texts[] = {
        {"ÄÖÜ", 3, false, true, false}, {"ÄÖÜÕ", 3, true, true, false},     {"AB  ", 2, false, true, false},
        {"A\tB", 3, false, true, true}, {"\xC3(", 20, false, false, false}, {"a\xC2\x85", 20, false, true, true},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(site_ranges::too_wide(t.text, t.width), t.wide);
        EXPECT_EQ(site_ranges::is_utf8(t.text), t.utf8);
        EXPECT_EQ(site_ranges::has_control(t.text), t.control);
    }
}

// The index answers as a walk over every row would, also where stored rows
// overlap, are half rows, reversed or hold 0.
TEST(BoundsIndex, AnswersAsAWalkOverEveryRow) {
    const unsigned seed = 20;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Gives -30 to 30. The cast comes before the subtraction because the generator's result is
    // unsigned and would wrap below zero. The narrow span makes overlaps, shared bounds and 0
    // frequent.
    const auto number = [&] { return Integer(static_cast<std::int32_t>(rng() % 61) - 30); };
    for (int run = 0; run < 200; ++run) {
        std::vector<Bounds> rows;
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            const Integer lo = rng() % 8 == 0 ? null : number();
            // A quarter of the draws that are not NULL here copy lo, giving one-number rows, or a
            // row with both bounds NULL when lo is NULL. Otherwise hi is drawn independently of
            // lo, which also yields reversed rows.
            const Integer hi = rng() % 8 == 0 ? null : rng() % 4 == 0 ? lo : number();
            rows.push_back(bounds_of(lo, hi));
        }
        // One index answers for both rule sets, so the special treatment of 0 has to be applied
        // when asking, not when building. With n at 0 the index is built over no rows at all.
        const site_ranges::BoundsIndex index(rows);
        for (const site_ranges::RuleFace face : {editor_rules, plain_rules}) {
            for (int q = 0; q < 20; ++q) {
                const Integer v = rng() % 10 == 0 ? null : number();
                const std::optional<std::size_t> held = index.holder(v, face);
                const bool any_holds = std::any_of(rows.begin(), rows.end(),
                                                   [&](const Bounds& b) { return site_ranges::holds(b, v, face); });
                // Several rows may hold v, and the index is free to name any of them. The test
                // therefore compares only whether one exists, then checks that the named row
                // really holds v.
                ASSERT_EQ(held.has_value(), any_holds) << "run " << run;
                if (held) {
                    ASSERT_TRUE(site_ranges::holds(rows[*held], v, face));
                }

                // The two numbers are not sorted, so the pair is often reversed; it then encloses
                // nothing, and the index has to agree.
                const Bounds pair = bounds_of(number(), number());
                const std::optional<std::size_t> enclosed = index.enclosed(pair, face);
                const bool any_enclosed = std::any_of(
                    rows.begin(), rows.end(), [&](const Bounds& b) { return site_ranges::encloses(pair, b, face); });
                ASSERT_EQ(enclosed.has_value(), any_enclosed) << "run " << run;
                if (enclosed) {
                    ASSERT_TRUE(site_ranges::encloses(pair, rows[*enclosed], face));
                }
            }
        }
    }
}

// The rows given are walked in order, the row being edited apart; the rows
// past them are asked only when none of them clashes.
TEST(Clashes, TheFirstRowGivenThenTheRowsPast) {
    // Rows 0 and 1 overlap on purpose, so the order of the walk shows in the answer. Row 2 is
    // empty and row 3 is a half row.
    const std::vector<Bounds> rows = {bounds_of(100, 200), bounds_of(150, 160), bounds_of(null, null),
                                      bounds_of(500, null)};
    site_ranges::RangeStore past;
    past.push_back({1000, 1099, {}, {}, {}});
    past.push_back({1050, 1200, {}, {}, {}});
    struct Case {
        Integer v;
        // An index into the rows given, not into those past them.
        std::optional<std::size_t> skip;
        bool found, in_past;
        std::size_t row;
        const char* why;
    };
    // 1060 lies in both stored rows, 1000 to 1099 and 1050 to 1200; the answer is row 1, whose
    // high bound is greater. Row numbers count from 0 separately in each set, so they mean
    // something only together with in_past. Where found is false, in_past and row are not
    // compared.
    const Case cases[] = {
        {155, std::nullopt, true, false, 0, "two rows hold it: the first"},
        {155, 0, true, false, 1, "the first is the row being edited"},
        {120, 0, false, false, 0, "only the row being edited holds it"},
        {500, std::nullopt, false, false, 0, "a half row holds nothing"},
        {1060, std::nullopt, true, true, 1, "past the rows: the one reaching highest"},
        {1150, 9, true, true, 1, "a row to skip that is not there skips nothing"},
        {0, std::nullopt, false, false, 0, "0 is never refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto clash = site_ranges::value_clash(rows, c.skip, past.bounds(), c.v, editor_rules);
        ASSERT_EQ(clash.has_value(), c.found);
        if (!clash) continue;
        EXPECT_EQ(clash->past, c.in_past);
        EXPECT_EQ(clash->row, c.row);
    }
    // A pair holding a bound: of a half row, of a row past the rows given.
    auto enclosed = site_ranges::enclosed_row(rows, std::nullopt, past.bounds(), bounds_of(400, 600), editor_rules);
    ASSERT_TRUE(enclosed);
    // Of the rows given, only row 3 has a bound within 400 to 600, its low bound 500.
    EXPECT_EQ(enclosed->row, 3U);
    EXPECT_FALSE(enclosed->bounds.has_hi);
    enclosed = site_ranges::enclosed_row(rows, std::nullopt, past.bounds(), bounds_of(1100, 1300), editor_rules);
    ASSERT_TRUE(enclosed);
    EXPECT_TRUE(enclosed->past);
    // 1100 to 1300 takes in 1200, the high bound of 1050 to 1200, while 1000 to 1099 ends just
    // below the pair.
    EXPECT_EQ(enclosed->bounds.lo, 1050);
    // 201 to 499 fits exactly between the bounds 200 and 500, so one number more at either end
    // would clash.
    EXPECT_FALSE(site_ranges::enclosed_row(rows, std::nullopt, past.bounds(), bounds_of(201, 499), editor_rules));
    // A row added after a question is asked about at the next one.
    past.push_back({300, 310, {}, {}, {}});
    EXPECT_TRUE(site_ranges::enclosed_row(rows, std::nullopt, past.bounds(), bounds_of(201, 499), editor_rules));
    past.clear();
    // 1060 was found in the stored rows above; after clear() the bounds must no longer answer from
    // them.
    EXPECT_FALSE(site_ranges::value_clash({}, std::nullopt, past.bounds(), 1060, editor_rules));
}

}  // namespace
