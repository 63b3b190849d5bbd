// The range file as the import reads it, and the rules as the import and the
// check apply them: pure functions, no database.
#include <gtest/gtest.h>

#include <random>

#include "csv/csv.h"
#include "site_ranges/range_csv.h"
#include "site_ranges/range_rules.h"
#include "test_seed.h"
#include "values/utf8.h"

using site_ranges::read_range_file;

namespace {

const std::string header = "lorange,hirange,code1,code2,codedesc\n";

std::vector<std::string> problems_of(const std::string& text) {
    std::vector<std::string> out;
    for (const site_ranges::LineProblem& p : read_range_file(text).problems)
        out.push_back(std::to_string(p.line) + ": " + p.what);
    return out;
}

TEST(RangeFile, BadFilesAndTheirMessages) {
    const std::string no_header = "1: the first line must be the header lorange,hirange,code1,code2,codedesc";
    struct Case {
        const char* why;
        std::string text;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"overlap", header + "100,200,,,\n150,160,,,\n", {"3: rows 100 to 200 and 150 to 160 overlap"}},
        {"overlap sharing one bound",
         header + "100,200,,,\n200,300,,,\n",
         {"3: rows 100 to 200 and 200 to 300 overlap"}},
        {"overlap with an earlier line",
         header + "500,600,,,\n100,550,,,\n",
         {"3: rows 100 to 550 and 500 to 600 overlap"}},
        {"reversed", header + "300,250,,,\n", {"2: lorange 300 is above hirange 250"}},
        {"missing high bound", header + "100,,A,,\n", {"2: hirange is missing"}},
        {"missing low bound", header + ",100,,,\n", {"2: lorange is missing"}},
        {"blank bound", header + "\"  \",100,,,\n", {"2: lorange is missing"}},
        {"text in a number column", header + "abc,5,,,\n", {"2: lorange \"abc\" is not a number"}},
        {"a number beyond INTEGER", header + "1,2147483648,,,\n", {"2: hirange \"2147483648\" is beyond INTEGER"}},
        {"far beyond",
         header + "-99999999999999999999,1,,,\n",
         {"2: lorange \"-99999999999999999999\" is beyond INTEGER"}},
        {"CHAR(3) too long in characters", header + "1,2,ÄÖÜÕ,,\n", {"2: code1 \"ÄÖÜÕ\" is longer than 3 characters"}},
        {"CHAR(2) too long", header + "1,2,,ABC,\n", {"2: code2 \"ABC\" is longer than 2 characters"}},
        {"CHAR(20) one too many",
         header + "1,2,,,Jõgeva Šõmpa Ääremaax\n",
         {"2: codedesc \"Jõgeva Šõmpa Ääremaax\" is longer than 20 characters"}},
        {"a quoted newline is a control character",
         header + "1,2,,,\"a\nb\"\n",
         {"2: codedesc holds a control character"}},
        {"a tab", header + "1,2,\"\t\",,\n", {"2: code1 holds a control character"}},
        {"not UTF-8", header + "1,2,,,\xC3(\n", {"2: codedesc is not UTF-8 text"}},
        {"missing header", "100,200,,,\n", {no_header}},
        {"missing header, bad first range", "300,200,,,\n", {no_header, "1: lorange 300 is above hirange 200"}},
        {"misspelt header", "lorange,hirange,code1,code2,codedes\n100,200,,,\n", {no_header}},
        {"empty file", "", {no_header}},
        {"too few fields",
         header + "1,2,,\n",
         {"2: 4 fields where there must be 5 (lorange,hirange,code1,code2,codedesc)"}},
        {"a stray quote",
         header + "1,2,a\"b,,\n",
         {"2: a double quote out of place (a quoted field ends at its closing quote)"}},
        {"an unclosed quote", header + "1,2,,,\"abc\n", {"2: a quoted field is not closed"}},
        {"every bad row, in line order",
         header + "1,5,,,\nx,6,,,\n9,8,,,\n3,4,ABCD,,\n",
         {"3: lorange \"x\" is not a number", "4: lorange 9 is above hirange 8",
          "5: code1 \"ABCD\" is longer than 3 characters", "5: rows 1 to 5 and 3 to 4 overlap"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(problems_of(c.text), c.problems);
    }
}

TEST(RangeFile, GoodFilesAndWhatTheyHold) {
    // An Estonian name of exactly 20 characters (more bytes), quoted commas,
    // NULL apart from an empty text, blanks kept in front, CRLF line ends.
    const std::string name20 = "Jõgeva Šõmpa Ääremaa";
    ASSERT_EQ(values::utf8::count(name20), 20U);
    const std::string text =
        "\xEF\xBB\xBFlorange,hirange,code1,code2,codedesc\r\n"
        "-2147483648,-1,ÄÖÜ,,\"" +
        name20 +
        "\"\r\n"
        "5,5,\" A\",\"\",\"Tallinn, \"\"Kesklinn\"\"\"\r\n"
        "\r\n"
        "7,2147483647,,,\r\n";
    const site_ranges::RangeFile rf = read_range_file(text);
    ASSERT_EQ(problems_of(text), std::vector<std::string>{});
    ASSERT_EQ(rf.ranges.size(), 3U);
    EXPECT_EQ(rf.ranges[0].lorange.value(), -2147483648);
    EXPECT_EQ(rf.ranges[0].code1.clipped(), "ÄÖÜ");
    EXPECT_TRUE(rf.ranges[0].code2.is_null());
    EXPECT_EQ(rf.ranges[0].codedesc.clipped(), name20);
    EXPECT_EQ(rf.ranges[1].code1.clipped(), " A");
    EXPECT_TRUE(rf.ranges[1].code2.is_not_null());
    EXPECT_EQ(rf.ranges[1].code2.clipped(), "");
    EXPECT_EQ(rf.ranges[1].codedesc.clipped(), "Tallinn, \"Kesklinn\"");
    EXPECT_EQ(rf.ranges[2].hirange.value(), 2147483647);
    EXPECT_TRUE(rf.ranges[2].codedesc.is_null());
    EXPECT_TRUE(read_range_file(header).ranges.empty());
    EXPECT_TRUE(read_range_file(header).problems.empty());
}

TEST(RangeFile, WhatTheExportWritesReadsBackTheSame) {
    using site_ranges::RangeRecord;
    const std::vector<RangeRecord> ranges = {
        {-5, 5, {}, "", " lead"},
        {10, 20, "a,b", "\"", "Pärnu \"Rand\", 2"},
        {30, 30, "ÕÜ", "x", {}},
    };
    const std::string text = site_ranges::range_csv(ranges);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "lorange,hirange,code1,code2,codedesc\r\n");
    EXPECT_NE(text.find("-5,5,,\"\",\" lead\"\r\n"), std::string::npos) << text;
    const site_ranges::RangeFile back = read_range_file(text);
    ASSERT_TRUE(back.problems.empty());
    ASSERT_EQ(back.ranges.size(), ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i)
        EXPECT_EQ(site_ranges::range_fields_text(back.ranges[i]), site_ranges::range_fields_text(ranges[i])) << i;
}

// Line numbers in messages count LF, CRLF and a lone CR (an old Mac export)
// each as one line end, inside a quoted field too.
TEST(RangeFile, LinesCountAtEveryKindOfLineEnd) {
    for (const std::string le : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(le == "\n" ? "LF" : le == "\r" ? "CR" : "CRLF");
        std::string text;
        for (const char* line : {"lorange,hirange,code1,code2,codedesc", "1,2,,,", "", "4,3,,,", "5,6,,,\"x", "y\"",
                                 "9,8,,,", "10,11,a\"b,,"})
            text.append(line).append(le);
        EXPECT_EQ(problems_of(text), (std::vector<std::string>{
                                         "4: lorange 4 is above hirange 3", "5: codedesc holds a control character",
                                         "7: lorange 9 is above hirange 8",
                                         "8: a double quote out of place (a quoted field ends at its closing quote)"}));
    }
}

// Input with no line end (a device, a binary file) is no range file: the
// reading ends at the first record past 64 KiB, at the line it starts on.
TEST(RangeFile, ARecordPast64KiBEndsTheReading) {
    const std::string row = "1,2,,,";  // and a description, and LF: the record's bytes
    const std::size_t room = csv::max_record_bytes - row.size() - 1;
    const std::string too_long = "codedesc \"" + std::string(24, 'x') + "...\" is longer than 20 characters";
    struct Case {
        const char* why;
        std::string text;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"at the limit", header + "0,0,,,\n" + row + std::string(room, 'x') + "\n", {"3: " + too_long}},
        {"one byte past it",
         header + "0,0,,,\n" + row + std::string(room + 1, 'x') + "\n",
         {"3: a record longer than 64 KiB"}},
        {"no line end at all", header + std::string(200000, '\0'), {"2: a record longer than 64 KiB"}},
        {"an open quote", header + "1,2,,,\"" + std::string(100000, '\n'), {"2: a record longer than 64 KiB"}},
        {"blank lines are no record",
         header + std::string(100000, '\r') + "5,4,,,\n",
         {"100002: lorange 5 is above hirange 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(problems_of(c.text), c.problems);
    }
    // Read in pieces, the reader wants no more once the record is too long.
    site_ranges::RangeFileReader reader;
    EXPECT_TRUE(reader.read(header));
    EXPECT_TRUE(reader.read(std::string(csv::max_record_bytes, '7')));
    EXPECT_FALSE(reader.read("7"));
    EXPECT_FALSE(reader.read("\n1,2,,,\n"));
    const site_ranges::RangeFile rf = reader.finish();
    ASSERT_EQ(rf.problems.size(), 1U);
    EXPECT_EQ(rf.problems[0].line, 2U);
    EXPECT_TRUE(rf.ranges.empty());
}

// A pipe hands the file over in pieces of any size: cut anywhere (inside
// the byte order mark, a CRLF, a quoted field), it reads as the whole text.
TEST(RangeFile, PiecesReadAsTheWholeText) {
    const std::string text =
        "\xEF\xBB\xBFlorange,hirange,code1,code2,codedesc\r\n"
        "-5,-1,ÄÖÜ,,\"Tallinn, \"\"K\"\"\"\r\n\r\n"
        "7,9,\" A\",\"\",\r"
        "9,10,,,\r\n"
        "30,29,,,\n"
        "40,41,,,x";
    const site_ranges::RangeFile whole = read_range_file(text);
    ASSERT_EQ(whole.problems.size(), 2U);  // the overlap, the reversed row
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(cut);
        site_ranges::RangeFileReader reader;
        ASSERT_TRUE(reader.read(text.substr(0, cut)));
        ASSERT_TRUE(reader.read(text.substr(cut)));
        const site_ranges::RangeFile pieces = reader.finish();
        ASSERT_EQ(pieces.problems.size(), whole.problems.size());
        for (std::size_t i = 0; i < whole.problems.size(); ++i) {
            EXPECT_EQ(pieces.problems[i].line, whole.problems[i].line);
            EXPECT_EQ(pieces.problems[i].what, whole.problems[i].what);
        }
        ASSERT_EQ(pieces.ranges.size(), whole.ranges.size());
        for (std::size_t i = 0; i < whole.ranges.size(); ++i)
            EXPECT_EQ(site_ranges::range_fields_text(pieces.ranges[i]),
                      site_ranges::range_fields_text(whole.ranges[i]));
    }
    // A file that is a byte order mark and nothing else has no header either.
    site_ranges::RangeFileReader mark_only;
    mark_only.read("\xEF\xBB");
    mark_only.read("\xBF");
    EXPECT_EQ(mark_only.finish().problems.size(), 1U);
}

// A short smoke run of what a fuzzer does at length: any bytes give either
// ranges that keep the rules or problems, never a crash.
TEST(RangeFile, RandomBytesNeverBreakTheReader) {
    std::mt19937 rng(testseed::seed("RangeFile.RandomBytesNeverBreakTheReader", 12));
    const std::string alphabet = "0123456789,-\"\r\n aÄ\x01";
    for (int run = 0; run < 2000; ++run) {
        std::string text = run % 2 == 0 ? header : std::string();
        const int n = static_cast<int>(rng() % 80);
        for (int i = 0; i < n; ++i) text += alphabet[rng() % alphabet.size()];
        const site_ranges::RangeFile rf = read_range_file(text);
        if (!rf.problems.empty()) continue;
        for (const auto& r : rf.ranges) {
            ASSERT_TRUE(r.lorange.is_not_null() && r.hirange.is_not_null()) << text;
            ASSERT_LE(r.lorange.value(), r.hirange.value()) << text;
        }
    }
}

// Taken as they come, the ranges arrive in file order while the file has
// shown no problem, and no more after the first; the problems are those of
// the file read whole.
TEST(RangeFile, RangesTakenAsTheyComeStopAtTheFirstProblem) {
    struct Case {
        const char* why;
        std::string text;
        std::vector<std::string> taken;  // lorange of each
    };
    const Case cases[] = {
        {"good", header + "5,6,,,\n1,2,a,,\n-7,-7,,,\n", {"5", "1", "-7"}},
        {"a bad row stops them", header + "5,6,,,\n1,x,,,\n8,9,,,\n", {"5"}},
        {"an overlap is found only at the end", header + "5,6,,,\n6,7,,,\n8,9,,,\n", {"5", "6", "8"}},
        {"a bad header: none", "lorange,hirange\n1,2,,,\n", {}},
        {"a syntax error ends them", header + "1,2,,,\n3,4,\"a\"b,,\n5,6,,,\n", {"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> taken;
        site_ranges::RangeFileReader reader(
            [&](const site_ranges::RangeRecord& r) { taken.push_back(std::to_string(r.lorange.value())); });
        reader.read(c.text);
        const site_ranges::RangeFile rf = reader.finish();
        EXPECT_EQ(taken, c.taken);
        EXPECT_TRUE(rf.ranges.empty());
        std::vector<std::string> problems;
        for (const site_ranges::LineProblem& p : rf.problems)
            problems.push_back(std::to_string(p.line) + ": " + p.what);
        EXPECT_EQ(problems, problems_of(c.text));
    }
}

// An overlap names both rows as the file writes their bounds, wherever they
// stand, however many rows lie between.
TEST(RangeFile, OverlapsNameBoundsAsWritten) {
    std::string text = header + "+100, 200,,,\n";
    for (int i = 0; i < 20000; ++i) text += std::to_string(1000 + 2 * i) + "," + std::to_string(1000 + 2 * i) + ",,,\n";
    text += "0150,160 ,,,\n-5,-1,,,\n\"199\",\"+300\",,,\n";
    EXPECT_EQ(problems_of(text), (std::vector<std::string>{"20003: rows +100 to  200 and 0150 to 160  overlap",
                                                           "20005: rows +100 to  200 and 199 to +300 overlap"}));
}

// A NULL code after a row that had one stays NULL: nothing carries over
// from row to row.
TEST(RangeFile, EachRowHasOnlyItsOwnValues) {
    const site_ranges::RangeFile rf = read_range_file(header + "1,2,ABC,XY,Jõgeva Šõmpa Ääremaa\n3,4,,,\n5,6,\"\",,\n");
    ASSERT_EQ(rf.ranges.size(), 3U);
    EXPECT_EQ(site_ranges::range_fields_text(rf.ranges[1]),
              (std::vector<csv::Field>{"3", "4", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(site_ranges::range_fields_text(rf.ranges[2]),
              (std::vector<csv::Field>{"5", "6", "", std::nullopt, std::nullopt}));
}

TEST(CheckRanges, StoredRowsAsText) {
    const std::vector<site_ranges::RangeText> rows = {
        {"100", "200", "A", std::nullopt, std::nullopt},
        {"150", "160", std::nullopt, std::nullopt, std::nullopt},
        {"400", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"900", "800", std::nullopt, std::nullopt, std::nullopt},
    };
    const site_ranges::CheckedRanges c = site_ranges::check_ranges(rows);
    ASSERT_EQ(c.problems.size(), 3U);
    EXPECT_EQ(c.problems[0].kind, site_ranges::Problem::Kind::overlap);
    EXPECT_EQ(c.problems[0].row, 1U);
    EXPECT_EQ(c.problems[0].what, "rows 100 to 200 and 150 to 160 overlap");
    EXPECT_EQ(c.problems[1].what, "hirange is missing");
    EXPECT_EQ(site_ranges::range_text(rows[c.problems[1].row]), "400 to NULL");
    EXPECT_EQ(c.problems[2].what, "lorange 900 is above hirange 800");
}

}  // namespace
