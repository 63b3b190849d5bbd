#include "range_rules.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>
#include <utility>

#include "csv/csv.h"
#include "range_csv.h"
#include "row_rules.h"
#include "values/utf8.h"

namespace site_ranges {

namespace {

constexpr std::array<const char*, 5> names = {"lorange", "hirange", "code1", "code2", "codedesc"};

enum class TextFault { none, not_utf8, control };

// A text's first fault by the rules of a text field (a text that is not
// UTF-8 is that, whatever else it holds); characters before the trailing blanks.
TextFault scan_text(std::string_view text, std::size_t& characters) {
    const TextScan scan = site_ranges::scan_text(text);
    characters = scan.characters;
    return !scan.utf8 ? TextFault::not_utf8 : scan.control ? TextFault::control : TextFault::none;
}

// A value in a message: in quotes, cut when long; the output makes it harmless.
std::string quoted(std::string_view text) {
    constexpr std::size_t shown = 24;
    const std::string_view head = values::utf8::prefix(text, shown);
    return "\"" + std::string(head) + (head.size() < text.size() ? "..." : "") + "\"";
}

std::string fault_text(TextFault fault, std::size_t field) {
    return std::string(names[field]) +
           (fault == TextFault::not_utf8 ? " is not UTF-8 text" : " holds a control character");
}

// The usual bound: digits, perhaps after a minus, no more than INTEGER's.
bool plain_bound(std::string_view text, Integer& out) {
    std::int32_t n = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text.size() > 11 || (text[0] != '-' && (text[0] < '0' || text[0] > '9'))) return false;
    const auto [ptr, error] = std::from_chars(text.data(), end, n);
    if (error != std::errc() || ptr != end) return false;
    out = n;
    return true;
}

std::optional<std::string> bound(const csv::Field& text, std::size_t field, Integer& out) {
    if (!text) return std::string(names[field]) + " is missing";
    if (plain_bound(*text, out)) return std::nullopt;
    std::size_t characters = 0;
    if (const TextFault fault = scan_text(*text, characters); fault != TextFault::none) return fault_text(fault, field);
    const values::NumberText n = values::parse_number(*text);
    switch (n.kind) {
        case values::NumberText::Kind::blank:
            return std::string(names[field]) + " is missing";
        case values::NumberText::Kind::not_a_number:
            return std::string(names[field]) + " " + quoted(*text) + " is not a number";
        case values::NumberText::Kind::out_of_range:
            return std::string(names[field]) + " " + quoted(*text) + " is beyond INTEGER";
        case values::NumberText::Kind::number:
            break;
    }
    if (!Integer::fits(n.value)) return std::string(names[field]) + " " + quoted(*text) + " is beyond INTEGER";
    out = static_cast<std::int32_t>(n.value);
    return std::nullopt;
}

template <std::size_t N>
std::optional<std::string> code(const csv::Field& text, std::size_t field, values::CharN<N>& out) {
    if (!text) {  // NULL is allowed
        out.set_null();
        return std::nullopt;
    }
    std::size_t characters = 0;
    if (const TextFault fault = scan_text(*text, characters); fault != TextFault::none) return fault_text(fault, field);
    if (characters > N) {
        const std::string_view kept(text->data(), text->find_last_not_of(' ') + 1);
        return std::string(names[field]) + " " + quoted(kept) + " is longer than " + std::to_string(N) + " characters";
    }
    out = *text;
    return std::nullopt;
}

// The rules one row keeps on its own, its values into r; each problem goes to
// report(kind, what). True when its bounds are numbers in order, to take
// part in the overlap rule.
template <typename Report>
bool check_row(std::span<const csv::Field, 5> row, RangeRecord& r, HalfRows half_rows, Report&& report) {
    const auto ok = [&](std::optional<std::string> p, Problem::Kind kind = Problem::Kind::field) {
        if (p) report(kind, std::move(*p));
        return !p;
    };
    const bool low = ok(bound(row[0], 0, r.lorange));
    // A half row's high bound is an empty field: NULL, not a blank text.
    const bool half = half_rows == HalfRows::allowed && low && !row[1];
    if (half) r.hirange.set_null();
    const bool high = half || ok(bound(row[1], 1, r.hirange));
    ok(code(row[2], 2, r.code1));
    ok(code(row[3], 3, r.code2));
    ok(code(row[4], 4, r.codedesc));
    if (!low || !high) return false;
    if (!low_above_high(bounds_of(r))) return true;
    report(Problem::Kind::order,
           "lorange " + std::to_string(r.lorange.value()) + " is above hirange " + std::to_string(r.hirange.value()));
    return false;
}

// A range's bounds and where it stands (its row, its line): all that the
// overlap rule needs of it. An untouched range is a stored row written back
// as it was: two of them never clash, as in the editor.
struct Placed {
    std::int32_t lo;
    std::int32_t hi;
    std::uint64_t place : 63;
    std::uint64_t untouched : 1 = 0;  // in the place's top bit: 16 bytes a range
};
static_assert(sizeof(Placed) == 16);

Placed placed(std::int32_t lo, std::int32_t hi, std::uint64_t place, bool untouched = false) {
    Placed p{lo, hi, 0, 0};
    p.place = place & ((std::uint64_t{1} << 63) - 1);
    p.untouched = untouched ? 1U : 0U;
    return p;
}

// Whether two ranges that share a number clash by the editor's rule, which
// every face keeps: 0 is never held, so a bound of 0 clashes with nothing.
bool clash(const Placed& a, const Placed& b) {
    if (a.untouched && b.untouched) return false;
    const Bounds x{a.lo, a.hi, true, true};
    const Bounds y{b.lo, b.hi, true, true};
    return encloses(x, y, editor_rules) || encloses(y, x, editor_rules);
}

// In lorange order a range overlaps an earlier one exactly when it starts
// at or below the highest bound reached so far: overlap(reach, range) for
// each, reach the range that bound is of. Sorts the ranges, in no more memory.
template <typename Overlap>
void find_overlaps(std::vector<Placed>& ranges, Overlap&& overlap) {
    // Equal low bounds in the order given, as a stable sort would leave them;
    // a file the export wrote is in that order already.
    const auto before = [](const Placed& a, const Placed& b) { return a.lo != b.lo ? a.lo < b.lo : a.place < b.place; };
    if (!std::is_sorted(ranges.begin(), ranges.end(), before)) std::sort(ranges.begin(), ranges.end(), before);
    const Placed* reach = nullptr;
    for (const Placed& r : ranges) {
        if (reach != nullptr && holds(Bounds{reach->lo, reach->hi, true, true}, r.lo) && clash(*reach, r))
            overlap(*reach, r);
        if (reach == nullptr || r.hi > reach->hi) reach = &r;
    }
}

std::string bound_text(const std::optional<std::string>& t) { return t ? *t : std::string("NULL"); }

std::string overlap_text(const std::string& earlier, const std::string& later) {
    return "rows " + earlier + " and " + later + " overlap";
}

}  // namespace

std::string range_text(const RangeText& row) { return bound_text(row[0]) + " to " + bound_text(row[1]); }

std::optional<Held> held(const RangeRecord& r) {
    if (r.lorange.is_null()) return std::nullopt;
    if (r.hirange.is_null()) return Held{r.lorange.value(), r.lorange.value()};
    if (low_above_high(bounds_of(r))) return std::nullopt;
    return Held{r.lorange.value(), r.hirange.value()};
}

std::string bounds_text(const RangeRecord& r) {
    std::string lo = r.lorange.is_null() ? std::string("NULL") : std::to_string(r.lorange.value());
    if (r.hirange.is_null()) return lo;
    return lo + " to " + std::to_string(r.hirange.value());
}

std::vector<Problem> check_rows(std::span<const RangeRecord> rows) {
    std::vector<Problem> problems;
    std::vector<Placed> spans;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RangeRecord& r = rows[i];
        if (low_above_high(bounds_of(r)))
            problems.push_back(Problem{Problem::Kind::order, i, 0,
                                       "lorange " + std::to_string(r.lorange.value()) + " is above hirange " +
                                           std::to_string(r.hirange.value())});
        if (const std::optional<Held> h = held(r)) spans.push_back(placed(h->lo, h->hi, i));
    }
    find_overlaps(spans, [&](const Placed& reach, const Placed& r) {
        problems.push_back(Problem{Problem::Kind::overlap, std::max(r.place, reach.place),
                                   std::min(r.place, reach.place),
                                   overlap_text(bounds_text(rows[reach.place]), bounds_text(rows[r.place]))});
    });
    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.row < b.row; });
    return problems;
}

CheckedRanges check_ranges(std::span<const RangeText> rows, HalfRows half_rows) {
    CheckedRanges out;
    out.ranges.resize(rows.size());
    std::vector<Placed> usable;  // both bounds numbers and in order
    for (std::size_t i = 0; i < rows.size(); ++i) {
        RangeRecord& r = out.ranges[i];
        if (check_row(rows[i], r, half_rows, [&](Problem::Kind kind, std::string what) {
                out.problems.push_back({kind, i, 0, std::move(what)});
            })) {
            const Held h = *held(r);
            usable.push_back(placed(h.lo, h.hi, i));
        }
    }
    find_overlaps(usable, [&](const Placed& reach, const Placed& r) {
        out.problems.push_back(Problem{Problem::Kind::overlap, std::max(r.place, reach.place),
                                       std::min(r.place, reach.place),
                                       overlap_text(range_text(rows[reach.place]), range_text(rows[r.place]))});
    });
    std::stable_sort(out.problems.begin(), out.problems.end(),
                     [](const Problem& a, const Problem& b) { return a.row < b.row; });
    return out;
}

namespace {

// A byte order mark, as some spreadsheets write, is no part of the header.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// A bound as it prints.
std::string number_text(std::int32_t n) {
    char digits[16];
    return {digits, std::to_chars(digits, digits + sizeof digits, n).ptr};
}

// A bound's text that reads as a number is the number as it prints unless
// it has a blank, a '+' or a leading zero ("-0" too).
bool printed_as_read(std::string_view text) {
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || (digits[0] == '0' && (digits.size() > 1 || digits.size() < text.size()))) return false;
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The bounds of ranges written otherwise than as they print ("+5", " 7",
// "007"), by line, so that an overlap names them as the file has them. Few
// files have any: each costs its texts and 16 bytes.
class Spellings {
public:
    void add(std::uint64_t line, std::string_view lo, std::string_view hi) {
        lines_.push_back({line, texts_.size()});
        texts_.append(lo).append(1, '\0').append(hi).append(1, '\0');  // a number holds no NUL
    }
    // "100 to 200" for the range at line, as the file wrote it.
    std::string range_text(const Placed& p) const {
        const auto at = std::lower_bound(lines_.begin(), lines_.end(), p.place,
                                         [](const Entry& e, std::uint64_t line) { return e.line < line; });
        if (at == lines_.end() || at->line != p.place) return number_text(p.lo) + " to " + number_text(p.hi);
        const char* lo = texts_.data() + at->offset;
        const std::string low(lo);
        return low + " to " + std::string(lo + low.size() + 1);
    }

private:
    struct Entry {
        std::uint64_t line;
        std::size_t offset;
    };
    std::vector<Entry> lines_;  // in line order, as the file is read
    std::string texts_;
};

}  // namespace

struct RangeFileReader::State {
    State(OnRange f, OnSiteLine g, FileShape sh)
        : on_range(std::move(f)),
          on_line(std::move(g)),
          shape(std::move(sh)),
          csv([this](csv::Record& rec) { take(rec); }) {}

    std::size_t columns() const { return shape.site_column ? names.size() + 1 : names.size(); }
    std::string_view header_text() const {
        return shape.site_column ? all_sites_csv_header : site_ranges::range_csv_header;
    }
    std::string header_wanted() const { return "the first line must be the header " + std::string(header_text()); }

    // What a line breaks; in a restore, a row shape the editor keeps stored is a warning.
    void report(std::size_t line, std::string what, bool keepable) {
        if (shape.restore && keepable)
            warnings.push_back({line, std::move(what)});
        else
            problems.push_back({line, std::move(what)});
    }

    // The first line: the header, after a spreadsheet's "sep=," line; false
    // when the file can be read no further.
    bool header(const csv::Record& rec) {
        if (rec.fields.size() == 2 && rec.fields[0] == std::optional<std::string>("sep=") && !rec.fields[1]) {
            sep_line = true;
            return true;
        }
        ++records;
        std::vector<csv::Field> want;
        if (shape.site_column) want.emplace_back("siteid");
        for (const char* n : names) want.emplace_back(n);
        if (rec.fields == want) return true;
        // A spreadsheet that saved with another separator: say so, once.
        if (rec.fields.size() == 1 && rec.fields[0]) {
            for (const char sep : {';', '\t'}) {
                if (rec.fields[0]->find(sep) == std::string::npos ||
                    rec.fields[0]->find("lorange") == std::string::npos)
                    continue;
                problems.push_back({rec.line, std::string("the fields are separated by '") +
                                                  (sep == ';' ? ";" : "\\t") + "': save the file as CSV with commas"});
                stopped = true;
                return false;
            }
        }
        problems.push_back({rec.line, header_wanted()});
        // A first line of numbers is a range without its header: check it too.
        return rec.fields.size() == columns() && rec.fields[0] &&
               values::parse_number(*rec.fields[0]).kind == values::NumberText::Kind::number;
    }

    // An all-sites line's site: a new block of lines or the one at hand.
    bool site_of(const csv::Record& rec, std::int16_t& site) {
        const csv::Field& f = rec.fields[0];
        const values::NumberText n = f ? values::parse_number(*f) : values::NumberText{};
        if (!f || n.kind != values::NumberText::Kind::number || !values::SmallInt::fits(n.value)) {
            problems.push_back({rec.line, f ? "siteid " + quoted(*f) + " is not a site id" : "siteid is missing"});
            return false;
        }
        site = static_cast<std::int16_t>(n.value);
        if (in_block && site == block_site) return true;
        end_block();
        if (std::find(sites_seen.begin(), sites_seen.end(), site) != sites_seen.end()) {
            problems.push_back(
                {rec.line, "site " + std::to_string(site) + " appears again: a site's lines must follow each other"});
            return false;
        }
        sites_seen.push_back(site);
        in_block = true;
        block_site = site;
        return true;
    }

    void take(const csv::Record& rec) {
        if (stopped) return;
        if (records == 0) {
            const std::size_t before = problems.size();
            const bool a_range = header(rec);
            // The "sep=," line, the header itself, or no range either.
            if (records == 0 || problems.size() == before || !a_range) return;
        } else {
            ++records;
        }
        std::int16_t site = 0;
        if (shape.site_column) {
            if (rec.fields.size() == 1) {
                // A site with no ranges.
                if (site_of(rec, site) && problems.empty() && on_line) on_line(SiteLine{site, rec.line, nullptr});
                return;
            }
        }
        if (rec.fields.size() != columns()) {
            problems.push_back({rec.line, std::to_string(rec.fields.size()) + " fields where there must be " +
                                              std::to_string(columns()) + " (" + std::string(header_text()) + ")"});
            return;
        }
        const std::size_t first = shape.site_column ? 1 : 0;
        const std::span<const csv::Field, 5> row(rec.fields.data() + first, 5);
        const bool blank = std::none_of(row.begin(), row.end(), [](const csv::Field& f) { return f.has_value(); });
        if (shape.site_column && !site_of(rec, site)) return;
        // A row with no value at all, as a spreadsheet writes an empty row: skipped as the editor's save skips one.
        if (blank) {
            if (shape.site_column && problems.empty() && on_line) on_line(SiteLine{site, rec.line, nullptr});
            return;
        }
        // Each problem, and whether it is one the editor keeps in a stored row it was not asked to change.
        std::vector<std::pair<std::string, bool>> found;
        const bool usable = check_row(row, record, HalfRows::allowed, [&](Problem::Kind kind, std::string what) {
            const bool keep = kind == Problem::Kind::order || keepable(what);
            found.emplace_back(std::move(what), keep);
        });
        // A bound the file leaves empty is NULL, not the last row's.
        if (!row[0]) record.lorange.set_null();
        if (!row[1]) record.hirange.set_null();
        const bool half = usable && record.hirange.is_null();
        if (half && shape.half_rows == HalfRows::refused) found.emplace(found.begin(), "hirange is missing", true);
        // A row stored as it is, written back: the editor keeps it whatever it breaks, and so does the import.
        const bool untouched = shape.untouched &&
                               std::all_of(found.begin(), found.end(), [](const auto& f) { return f.second; }) &&
                               shape.untouched(site, record);
        for (auto& [what, keep] : found)
            if (!(untouched && keep && !shape.restore)) report(rec.line, std::move(what), keep);
        if (usable && (!half || untouched || shape.restore || shape.half_rows == HalfRows::allowed)) {
            const Held h = *held(record);
            // A restore says every overlap, as a warning.
            bounds.push_back(placed(h.lo, h.hi, rec.line, untouched && !shape.restore));
            // A half row names its missing bound, as check_ranges does.
            if (!row[1] || !printed_as_read(*row[0]) || !printed_as_read(*row[1]))
                spellings.add(rec.line, *row[0], row[1] ? std::string_view(*row[1]) : std::string_view("NULL"));
        }
        if (!problems.empty()) return;
        if (on_line)
            on_line(SiteLine{site, rec.line, &record});
        else if (on_range)
            on_range(record);
        else
            kept.push_back(record);
    }

    // Texts of the rules a stored row may break and the editor still keep.
    static bool keepable(const std::string& what) {
        return what == "lorange is missing" || what == "hirange is missing" ||
               what.ends_with(" holds a control character");
    }

    // The overlap rule over one site's lines (or the whole file's).
    void end_block() {
        find_overlaps(bounds, [&](const Placed& reach, const Placed& r) {
            LineProblem p{std::max(r.place, reach.place),
                          overlap_text(spellings.range_text(reach), spellings.range_text(r))};
            (shape.restore ? overlap_warnings : overlaps).push_back(std::move(p));
        });
        bounds.clear();
        in_block = false;
    }

    OnRange on_range;
    OnSiteLine on_line;
    FileShape shape;
    std::vector<RangeRecord> kept;  // without on_range
    csv::Reader csv;
    std::string head;  // the first bytes, while they may still be a byte order mark
    bool started = false;
    bool sep_line = false;  // the first line was "sep=,"
    bool stopped = false;   // the rest of the file is not read
    std::size_t records = 0;
    RangeRecord record;          // the row at hand; its texts keep their storage from row to row
    std::vector<Placed> bounds;  // of each range that may overlap another, placed by line
    Spellings spellings;
    std::vector<LineProblem> problems;  // in line order, as the reading finds them
    std::vector<LineProblem> overlaps;  // by block, each block's in line order
    std::vector<LineProblem> warnings;
    std::vector<LineProblem> overlap_warnings;
    // An all-sites file's blocks of lines.
    std::vector<std::int16_t> sites_seen;
    bool in_block = false;
    std::int16_t block_site = 0;
};

namespace {

FileShape shape_of(HalfRows half_rows) {
    FileShape shape;
    shape.half_rows = half_rows;
    return shape;
}

}  // namespace

RangeFileReader::RangeFileReader(HalfRows half_rows) : RangeFileReader(OnRange(), half_rows) {}
RangeFileReader::RangeFileReader(OnRange on_range, HalfRows half_rows)
    : RangeFileReader(std::move(on_range), shape_of(half_rows)) {}
RangeFileReader::RangeFileReader(OnRange on_range, FileShape shape)
    : s_(std::make_unique<State>(std::move(on_range), OnSiteLine(), std::move(shape))) {}
RangeFileReader::RangeFileReader(OnSiteLine on_line, FileShape shape)
    : s_(std::make_unique<State>(OnRange(), std::move(on_line), std::move(shape))) {}
RangeFileReader::~RangeFileReader() = default;

bool RangeFileReader::read(std::string_view bytes) {
    State& s = *s_;
    if (s.started) return s.csv.read(bytes) && !s.stopped;
    s.head.append(bytes);
    if (s.head.size() < byte_order_mark.size() && byte_order_mark.starts_with(s.head)) return true;
    s.started = true;
    std::string_view text = s.head;
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    const bool more = s.csv.read(text);
    std::string().swap(s.head);
    return more && !s.stopped;
}

RangeFile RangeFileReader::finish() {
    State& s = *s_;
    if (!s.started) {
        s.started = true;
        if (s.head != byte_order_mark) s.csv.read(s.head);
    }
    s.csv.finish();
    s.end_block();
    RangeFile out;
    out.problems = std::move(s.problems);
    if (s.records == 0 && !s.csv.error()) out.problems.push_back({1, s.header_wanted()});
    const auto by_line = [](const LineProblem& a, const LineProblem& b) { return a.line < b.line; };
    // An overlap belongs to the later line of the two; the problems of a
    // line's own fields come before it.
    const std::size_t own = out.problems.size();
    if (!s.stopped) {
        out.problems.insert(out.problems.end(), s.overlaps.begin(), s.overlaps.end());
        if (const std::optional<csv::Error>& e = s.csv.error()) out.problems.push_back({e->line, e->what});
    }
    std::vector<Placed>().swap(s.bounds);
    std::stable_sort(out.problems.begin() + static_cast<std::ptrdiff_t>(own), out.problems.end(), by_line);
    std::inplace_merge(out.problems.begin(), out.problems.begin() + static_cast<std::ptrdiff_t>(own),
                       out.problems.end(), by_line);
    out.warnings = std::move(s.warnings);
    const std::size_t own_warnings = out.warnings.size();
    out.warnings.insert(out.warnings.end(), s.overlap_warnings.begin(), s.overlap_warnings.end());
    std::stable_sort(out.warnings.begin() + static_cast<std::ptrdiff_t>(own_warnings), out.warnings.end(), by_line);
    std::inplace_merge(out.warnings.begin(), out.warnings.begin() + static_cast<std::ptrdiff_t>(own_warnings),
                       out.warnings.end(), by_line);
    out.ranges = std::move(s.kept);
    return out;
}

RangeFile read_range_file(std::string_view text, HalfRows half_rows) {
    RangeFileReader reader(half_rows);
    reader.read(text);
    return reader.finish();
}

}  // namespace site_ranges
