// The rules every stored set of ranges keeps, as the editor enforces them,
// checked on ranges given as text: by the import on the rows of a file and by
// the check on the rows of the database. Pure functions: text in, ranges or
// problems out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv.h"
#include "records.h"

namespace site_ranges {

// lorange, hirange, code1, code2, codedesc; nullopt is NULL.
using RangeText = std::array<std::optional<std::string>, 5>;

struct Problem {
    enum class Kind { field, order, overlap };
    Kind kind = Kind::field;
    std::size_t row = 0;    // index into the rows checked; for an overlap, the later of the two
    std::size_t other = 0;  // for an overlap, the earlier of the two
    std::string what;       // "hirange is missing", "rows 100 to 200 and 150 to 160 overlap", ...
};

struct CheckedRanges {
    std::vector<RangeRecord> ranges;  // every row, in the order given; complete only without problems
    std::vector<Problem> problems;    // ordered by row
};

// Whether a row may lack its high bound: the editor keeps a row whose high
// bound was never typed (a half row) and a save writes it so.
enum class HalfRows { refused, allowed };

// Both bounds present and INTEGER (with HalfRows::allowed the high bound may
// be missing), low not above high, no two ranges sharing a value, codes and
// description within CHAR(3), CHAR(2) and CHAR(20) counted in characters
// (trailing blanks do not count), UTF-8 text with no control characters.
CheckedRanges check_ranges(std::span<const RangeText> rows, HalfRows half_rows = HalfRows::refused);

// The numbers a row's range holds: lorange to hirange; a half row holds its
// low bound alone; a row with no low bound, or with its bounds out of order,
// holds none.
struct Held {
    std::int32_t lo = 0;
    std::int32_t hi = 0;
};
std::optional<Held> held(const RangeRecord& r);

// The rules a save keeps on the editor's rows, where the rows have their
// types already: a row with no low bound is not saved and counts for
// nothing; the low bound is not above the high one; no two rows share a
// value (a half row holding its low bound). Problems ordered by row; texts
// say "to" between bounds.
std::vector<Problem> check_rows(std::span<const RangeRecord> rows);

// A row's bounds as the editor's messages show them: "100 to 200"; a half
// row's low bound alone, "700"; a NULL low bound as "NULL".
std::string bounds_text(const RangeRecord& r);

// A range as the messages show it: "100 to 200", a NULL bound as "NULL";
// ASCII, which every locale can show.
std::string range_text(const RangeText& row);

struct LineProblem {
    std::size_t line = 0;
    std::string what;
};

struct RangeFile {
    std::vector<RangeRecord> ranges;    // in file order; complete only without problems
    std::vector<LineProblem> problems;  // ordered by line; none when the file may be imported
    // With FileShape::restore: the rows kept as the editor keeps stored
    // ones (a bound missing, an overlap, ...), ordered by line.
    std::vector<LineProblem> warnings;
};

// How a range file is laid out and read.
struct FileShape {
    HalfRows half_rows = HalfRows::refused;
    // A leading column siteid: every site in one file, each site's lines
    // together, a line of the id alone for a site with no ranges.
    bool site_column = false;
    // A backup read back: every row shape the editor may have stored and
    // keeps untouched (a bound missing, the low one above the high one, an
    // overlap, a control character) is taken, each named as a warning.
    bool restore = false;
    // Whether a row (of the site, in an all-sites file) is one of the site's
    // stored rows, matched as multisets (a row stored once matches once):
    // such a row is untouched, and what the editor keeps in an untouched
    // row is no problem (two untouched rows never overlap). Unset: none is.
    std::function<bool(std::int16_t siteid, const RangeRecord&)> untouched;
};
inline constexpr std::string_view all_sites_csv_header = "siteid,lorange,hirange,code1,code2,codedesc";

// A range of an all-sites file with its site and line; a line of the site's
// id alone has no record (range is nullptr).
struct SiteLine {
    std::int16_t siteid = 0;
    std::size_t line = 0;
    const RangeRecord* range = nullptr;
};

// A CSV range file (the header line, then one range per line): its syntax,
// its header, its number of fields and check_ranges on its rows.
RangeFile read_range_file(std::string_view text, HalfRows half_rows = HalfRows::refused);

// The same, read in pieces as they come (a pipe, a device). It holds at
// most one record of the input (csv::max_record_bytes), the problems found,
// and of each range what the overlap rule needs (its bounds and its line);
// the ranges themselves only when no one takes them as they come.
class RangeFileReader {
public:
    // Each range as it is read, in file order, while the file has shown no
    // problem; after the first problem, no more. Only finish() says whether
    // the file keeps every rule: an overlap may turn up at the end.
    using OnRange = std::function<void(const RangeRecord&)>;
    using OnSiteLine = std::function<void(const SiteLine&)>;
    // The ranges are kept, for finish()'s RangeFile.
    explicit RangeFileReader(HalfRows half_rows = HalfRows::refused);
    explicit RangeFileReader(OnRange on_range, HalfRows half_rows = HalfRows::refused);
    RangeFileReader(OnRange on_range, FileShape shape);
    // An all-sites file (shape.site_column): each line as it is read.
    RangeFileReader(OnSiteLine on_line, FileShape shape);
    ~RangeFileReader();
    RangeFileReader(const RangeFileReader&) = delete;
    RangeFileReader& operator=(const RangeFileReader&) = delete;

    // False once the file's syntax has ended the reading: the rest need not be read.
    bool read(std::string_view bytes);
    // Call once, at the end of the input. The ranges are there when the
    // reader kept them.
    RangeFile finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace site_ranges
