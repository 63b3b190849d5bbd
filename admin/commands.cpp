#include "commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "export_file.h"
#include "report.h"
#include "site_ranges/audit.h"
#include "site_ranges/range_csv.h"
#include "site_ranges/range_rules.h"
#include "site_ranges/records.h"
#include "site_ranges/schema.h"
#include "site_ranges/site_save.h"
#include "site_ranges/stored_ranges.h"
#include "values/utf8.h"

namespace admin {

namespace {

using site_ranges::LineProblem;
using site_ranges::RangeFile;
using site_ranges::RangeRecord;
using site_ranges::RangeText;
using values::CharN;
using values::Integer;
using values::SmallInt;

// The stored value of a row that the editor would refuse, as it names it.
std::string refused_row(const Site& site, const RangeRecord& r, int position, const db::Unfit& bad) {
    return "site " + std::to_string(site.id.value()) + ": " + shown(site_ranges::unfit_row(r, position, bad));
}

// Standard input ("-") or FILE, open to be read in pieces.
struct Input {
    Input(std::string n, int f, bool own) : name(std::move(n)), fd(f), owned(own) {}
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() {
        if (owned) ::close(fd);
    }
    std::string name;  // as the messages name it
    int fd;
    bool owned;
};

// nullptr, said on err, when FILE is no input to read.
std::unique_ptr<Input> open_input(const std::string& file, Output o) {
    const bool standard_input = file == "-";
    const std::string name = standard_input ? std::string("standard input") : shown(file);
    const auto refuse = [&](const std::string& why) {
        o.err << "extranges: cannot read " << name << ": " << why << "\n";
        return nullptr;
    };
    // A socket cannot be opened at all: say what it is rather than why open failed.
    struct stat st {};
    if (!standard_input && ::stat(file.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return refuse("it is a socket");
    const int fd = standard_input ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return refuse(std::strerror(errno));
    auto in = std::make_unique<Input>(name, fd, !standard_input);
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return refuse("it is a directory");
    return in;
}

// Reads the input in pieces into the reader, until its end or until the
// reader wants no more (a syntax error, a record too long): input of any
// size or kind takes no more memory than the reader holds. False, said on
// err, when a read fails.
bool read_input(const Input& in, site_ranges::RangeFileReader& reader, Output o) {
    std::string chunk(std::size_t{256} * 1024, '\0');
    for (;;) {
        const ssize_t n = ::read(in.fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            o.err << "extranges: cannot read " << in.name << ": " << std::strerror(errno) << "\n";
            return false;
        }
        if (n == 0 || !reader.read(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) return true;
    }
}

// Each problem of the file as FILE:LINE: what, and their number; true when
// there were any.
bool said_problems(const RangeFile& rf, const std::string& file, Output o) {
    if (rf.problems.empty()) return false;
    for (const LineProblem& p : rf.problems) o.err << shown(file) << ":" << p.line << ": " << shown(p.what) << "\n";
    o.err << "extranges: " << rf.problems.size() << (rf.problems.size() == 1 ? " problem" : " problems")
          << "; nothing imported\n";
    return true;
}

// Text that every rule of a text field takes as it is: printable ASCII of
// at most width characters.
bool plain_text(const values::Char& c, std::size_t width) {
    const std::string_view t = c.clipped();
    return t.size() <= width && std::all_of(t.begin(), t.end(), [](char ch) { return ch >= ' ' && ch < '\x7f'; });
}

// Problems of one site's stored rows, given in lorange order: each value the
// editor would refuse to load, named as the editor names it, and what breaks
// the rules (the bounds of a row whose refused value lies past them count too).
// One object serves site after site (start), its storage kept.
//
// Most sites keep every rule, and their rows show it as they come: bounds
// from 1 up, each row above the highest bound before it, plain text. Such
// rows are only kept as read; at the first row that is not so the site's
// rows go to the rules as text, as the import checks a file's.
class SiteProblems {
public:
    explicit SiteProblems(const Site& site) : site_(site) {}
    const Site& site() const { return site_; }

    // Starts over on another site's rows.
    void start(const Site& site) {
        site_ = site;
        plain_ = true;
        kept_ = 0;
        used_ = 0;
        at_.clear();
        found_.clear();
        position_ = 0;
    }

    // The next row, as read exactly; bad is the value it could not hold (the
    // values before it were read, as text for the rules).
    void add(const RangeRecord& r, const std::optional<db::Unfit>& bad) {
        ++position_;
        if (plain_ && !bad && plain(r)) {
            if (kept_ == plain_rows_.size()) plain_rows_.emplace_back();
            plain_rows_[kept_++] = r;
            highest_ = r.hirange.value();
            return;
        }
        if (plain_) to_the_rules();
        if (bad) {
            found_.emplace_back(position_, refused_row(site_, r, static_cast<int>(position_), *bad));
            if (bad->column < 2) return;  // no range to check
        }
        as_text(r, bad ? bad->column : 5, position_);
    }

    // Every problem, in lorange order.
    std::vector<std::string> problems() {
        if (plain_) return {};
        const std::string prefix = "site " + std::to_string(site_.id.value()) + ": ";
        const std::span<const RangeText> rows(rows_.data(), used_);
        for (const site_ranges::Problem& p : site_ranges::check_ranges(rows).problems)
            found_.emplace_back(at_[p.row],
                                prefix + shown(p.kind == site_ranges::Problem::Kind::overlap
                                                   ? p.what
                                                   : "row " + site_ranges::range_text(rows[p.row]) + ": " + p.what));
        std::stable_sort(found_.begin(), found_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> out;
        out.reserve(found_.size());
        for (auto& f : found_) out.push_back(std::move(f.second));
        return out;
    }

private:
    // A row that keeps every rule after the plain rows before it.
    bool plain(const RangeRecord& r) const {
        return r.lorange.is_not_null() && r.hirange.is_not_null() && r.lorange.value() >= 1 &&
               r.lorange.value() <= r.hirange.value() && (kept_ == 0 || r.lorange.value() > highest_) &&
               plain_text(r.code1, 3) && plain_text(r.code2, 2) && plain_text(r.codedesc, 20);
    }
    // The plain rows so far go to the rules, and so does every later row.
    void to_the_rules() {
        plain_ = false;
        for (std::size_t i = 0; i < kept_; ++i) as_text(plain_rows_[i], 5, i + 1);
    }
    // A row to the rules, as text of its first columns; position: its place in lorange order.
    void as_text(const RangeRecord& r, std::size_t columns, std::size_t position) {
        if (used_ == rows_.size()) rows_.emplace_back();
        site_ranges::range_fields_text(r, rows_[used_++], columns);
        at_.push_back(position);
    }

    Site site_;
    bool plain_ = true;                    // every row so far plain: none in rows_
    std::vector<RangeRecord> plain_rows_;  // the first kept_, while plain_
    std::size_t kept_ = 0;
    std::int32_t highest_ = 0;     // the highest bound of the plain rows
    std::vector<RangeText> rows_;  // what the rules check: the first used_
    std::size_t used_ = 0;
    std::vector<std::size_t> at_;                             // each checked row's place in lorange order
    std::vector<std::pair<std::size_t, std::string>> found_;  // place, problem
    std::size_t position_ = 0;
};

std::vector<std::string> site_problems(db::Database& db, const Site& site) {
    SiteProblems check(site);
    db.fetch_all(site_ranges::site_ranges_query, {site.id}, [&](const db::FetchedRow& row) {
        RangeRecord r;
        const std::optional<db::Unfit> bad = row.into_exact({r.lorange, r.hirange, r.code1, r.code2, r.codedesc});
        check.add(r, bad);
    });
    return check.problems();
}

// Every site's stored rows in one statement, so one snapshot: per site id
// (in order, NULL left out) a row of the number of site rows of that id and
// no range, and a row of each range of that id, the number NULL, the
// range's columns as site_ranges_query reads them. The ranges are read in
// the order of the (siteid, lorange) index, merged with the few site rows:
// a join of the two would make SQLite sort every range first. Where the
// number comes among its site's ranges is not said: with the NULL low
// bounds, which come first. Its texts are typed as the table's, so that a
// server describes the columns as narrow as the table's (through ODBC a
// wider column is fewer rows a fetch).
constexpr const char* every_site_ranges_query =
    "SELECT siteid , COUNT ( * ) , NULL , NULL , CAST ( NULL AS CHAR ( 3 ) ) , CAST ( NULL AS CHAR ( 2 ) ) , "
    "CAST ( NULL AS CHAR ( 20 ) ) FROM site WHERE siteid IS NOT NULL GROUP BY siteid UNION ALL "
    "SELECT siteid , NULL , lorange , hirange , code1 , code2 , codedesc FROM extranges "
    "WHERE siteid IN ( SELECT siteid FROM site ) ORDER BY 1 ASC , 3 ASC";
constexpr std::size_t site_columns = 2;  // before the range's

// Each site's problems in id order, as site_problems finds them, to
// problems(site, its problems, the number of site rows of its id).
void every_site_problems(db::Database& db,
                         const std::function<void(const std::vector<std::string>&, std::int32_t)>& problems) {
    std::optional<SiteProblems> site;
    std::int32_t copies = 0;
    const auto site_done = [&] {
        if (site && copies > 0) problems(site->problems(), copies);
    };
    // Read into again row after row, their texts keeping their storage; an
    // exact read that stops at a value leaves the later ones unread and unused.
    SmallInt id;
    Integer rows_of_id;
    RangeRecord r;
    db.fetch_all(every_site_ranges_query, {}, [&](const db::FetchedRow& row) {
        std::optional<db::Unfit> bad =
            row.into_exact({id, rows_of_id, r.lorange, r.hirange, r.code1, r.code2, r.codedesc});
        if (bad && bad->column < site_columns) {
            row.into({id});  // a site id that is no SMALLINT: the error stop, as in the site list
            throw std::invalid_argument("a site id cannot be read as it is stored: " + bad->why);
        }
        if (!site || static_cast<bool>(site->site().id != id)) {
            site_done();
            if (site)
                site->start(Site{id, {}});
            else
                site.emplace(Site{id, {}});
            copies = 0;
        }
        if (rows_of_id.is_not_null()) {
            copies = rows_of_id.value();
            return;
        }
        if (bad) bad->column -= site_columns;
        site->add(r, bad);
    });
    site_done();
}

}  // namespace

std::optional<std::string> site_argument_problem(const std::string& site) {
    const values::NumberText n = values::parse_number(site);
    if (n.kind == values::NumberText::Kind::number || n.kind == values::NumberText::Kind::out_of_range)
        return std::nullopt;
    for (std::size_t pos = 0; pos < site.size();)
        if (values::utf8::is_control(values::utf8::decode(site, pos)))
            return "a site code holds no control character (give a site id or the first four characters of a "
                   "site's name)";
    return std::nullopt;
}

namespace {

// Where an export goes, opened; nullptr, said on err, when it cannot be written.
std::optional<ExportFile> open_export(const std::string& file, Output o) {
    const bool to_standard_output = file.empty() || file == "-";
    std::string why;
    std::optional<ExportFile> to = to_standard_output
                                       ? std::optional<ExportFile>(ExportFile::standard_output(o.out, o.out_fd))
                                       : ExportFile::open(file, o.out_fd, why);
    if (!to) o.err << "extranges: cannot write " << shown(file) << ": " << shown(why) << "\n";
    if (to && !to->stale_removed().empty())
        o.err << "extranges: removed " << shown(to->stale_removed()) << ", left by an export that was killed\n";
    return to;
}

// Writes the header and then each row that next_row() gives (false: the
// rows are done) in pieces as they come, so that no site is held whole;
// next_row may refuse a row (refused set), which ends the export. Status.
class ExportWriter {
public:
    ExportWriter(ExportFile& to, bool terminal, std::string_view header) : to_(to), terminal_(terminal) {
        text_.reserve(piece + 1024);
        text_ += header;
        text_ += "\r\n";
    }
    // A line of a site's id alone, or a row with the site's id before it when siteid is given.
    void add(const RangeRecord* r, const SmallInt* siteid) {
        if (write_error) return;
        if (siteid != nullptr) {
            text_ += std::to_string(siteid->value());
            if (r == nullptr) {
                text_ += "\r\n";
                return flush_if_full();
            }
            text_ += ',';
        }
        if (terminal_) {
            std::vector<csv::Field> fields = site_ranges::range_fields_text(*r);
            for (csv::Field& f : fields)
                if (f) f = shown(*f);
            csv::append_record(text_, fields);
        } else {
            site_ranges::append_range(text_, *r);
        }
        flush_if_full();
    }
    int finish(Output o) {
        // Written in place, the rows before a refused one go out; a file replaced whole gets none.
        if (!write_error && !(refused && to_.replaces())) write_error = to_.write(text_);
        if (!write_error && !refused) write_error = to_.complete();
        if (write_error) {
            o.err << "extranges: cannot write " << shown(to_.name()) << ": " << shown(*write_error) << "\n";
            return 1;
        }
        if (refused) {
            o.err << "extranges: " << *refused
                  << (to_.replaces() ? "; nothing written to " + shown(to_.name())
                                     : std::string("; the export stops there"))
                  << "\n";
            return 1;
        }
        return 0;
    }
    bool stopped() const { return refused || write_error; }
    std::optional<std::string> refused;
    std::optional<std::string> write_error;

private:
    void flush_if_full() {
        if (text_.size() < piece) return;
        write_error = to_.write(text_);
        text_.clear();
    }
    static constexpr std::size_t piece = std::size_t{256} * 1024;
    ExportFile& to_;
    bool terminal_;
    std::string text_;
};

// Every site's rows in one statement, so one snapshot, read as
// every_site_ranges_query reads them: per site id (in order, NULL left out)
// a row of the id alone (0: no range), and a row of each range of that id
// (1), the range's columns in the single export's order.
constexpr const char* all_sites_export_query =
    "SELECT siteid , 0 , NULL , NULL , CAST ( NULL AS CHAR ( 3 ) ) , CAST ( NULL AS CHAR ( 2 ) ) , "
    "CAST ( NULL AS CHAR ( 20 ) ) FROM site WHERE siteid IS NOT NULL GROUP BY siteid UNION ALL "
    "SELECT siteid , 1 , lorange , hirange , code1 , code2 , codedesc FROM extranges "
    "WHERE siteid IN ( SELECT siteid FROM site ) ORDER BY 1 ASC , 3 ASC";

}  // namespace

int export_site(db::Database& db, const std::string& site_arg, const std::string& file, Output o) {
    const std::optional<Site> site = find_site(db, site_arg, o.err);
    if (!site) return 1;
    std::optional<ExportFile> to = open_export(file, o);
    if (!to) return 1;
    const bool terminal = file.empty() || file == "-" ? o.out_is_terminal : to->is_terminal();
    ExportWriter w(*to, terminal, site_ranges::range_csv_header);
    int position = 0;
    RangeRecord r;  // its texts keep their storage from row to row
    db.fetch_all(site_ranges::site_ranges_query, {site->id}, [&](const db::FetchedRow& row) {
        if (w.stopped()) return;  // the export stops at the first row it cannot write as stored
        ++position;
        if (const std::optional<db::Unfit> bad = row.into_exact({r.lorange, r.hirange, r.code1, r.code2, r.codedesc})) {
            w.refused = refused_row(*site, r, position, *bad);
            return;
        }
        w.add(&r, nullptr);
    });
    return w.finish(o);
}

int export_all_sites(db::Database& db, const std::string& file, Output o) {
    std::optional<ExportFile> to = open_export(file, o);
    if (!to) return 1;
    const bool terminal = file.empty() || file == "-" ? o.out_is_terminal : to->is_terminal();
    ExportWriter w(*to, terminal, site_ranges::all_sites_csv_header);
    int position = 0;  // of the range in its site, 0 before its first
    SmallInt id;
    SmallInt last;
    Integer is_range;
    RangeRecord r;
    // A site's line of its id alone, once its rows have shown it has no range.
    const auto site_done = [&] {
        if (last.is_not_null() && position == 0) w.add(nullptr, &last);
    };
    db.fetch_all(all_sites_export_query, {}, [&](const db::FetchedRow& row) {
        if (w.stopped()) return;
        const std::optional<db::Unfit> bad =
            row.into_exact({id, is_range, r.lorange, r.hirange, r.code1, r.code2, r.codedesc});
        if (bad && bad->column < 2) {
            row.into({id});  // a site id that is no SMALLINT: the error stop, as in the site list
            throw std::invalid_argument("a site id cannot be read as it is stored: " + bad->why);
        }
        if (last.is_null() || static_cast<bool>(last != id)) {
            site_done();
            last = id;
            position = 0;
        }
        if (!static_cast<bool>(is_range == 1)) return;
        ++position;
        if (bad) {
            db::Unfit unfit = *bad;
            unfit.column -= 2;
            w.refused = refused_row(Site{id, {}}, r, position, unfit);
            return;
        }
        w.add(&r, &id);
    });
    if (!w.stopped()) site_done();
    return w.finish(o);
}

namespace {

nlohmann::json problems_json(const std::vector<LineProblem>& problems) {
    nlohmann::json out = nlohmann::json::array();
    for (const LineProblem& p : problems) out.push_back({{"line", p.line}, {"problem", p.what}});
    return out;
}

// A restore's warnings, said on err as the problems are.
void said_warnings(const RangeFile& rf, const std::string& file, Output o) {
    for (const LineProblem& p : rf.warnings)
        o.err << shown(file) << ":" << p.line << ": warning: " << shown(p.what) << " (kept as stored)\n";
}

// What a dry run of one site would do to its stored rows, read as the import would find them.
ChangeSummary would_change(const site_ranges::StoredRows& stored, const site_ranges::RangeStore& rows,
                           std::size_t limit) {
    site_ranges::RowMatcher matcher(stored.rows);
    site_ranges::SaveChanges changes;
    for (const RangeRecord& r : rows)
        if (!matcher.take(r)) changes.added.push_back(r);
    changes.removed = matcher.left(stored.rows);
    return summarize(changes, stored.count, rows.size(), limit);
}

// The stored rows of the sites a file names, read as its lines come, each
// matched once by a row of the file that is the same: an untouched row.
class UntouchedRows {
public:
    explicit UntouchedRows(db::Database& db) : db_(db) {}
    bool take(std::int16_t siteid, const RangeRecord& r) {
        auto at = matchers_.find(siteid);
        if (at == matchers_.end()) {
            site_ranges::StoredRows& read = stored_[siteid] =
                site_ranges::read_stored_rows(db_, SmallInt(siteid), {}, site_ranges::Compared::no);
            at = matchers_.emplace(siteid, std::make_unique<site_ranges::RowMatcher>(read.rows)).first;
        }
        return at->second->take(r);
    }
    // The rows read here for a site (a dry run's), or nullptr.
    const site_ranges::StoredRows* stored(std::int16_t siteid) const {
        const auto at = stored_.find(siteid);
        return at == stored_.end() ? nullptr : &at->second;
    }

private:
    db::Database& db_;
    std::map<std::int16_t, site_ranges::StoredRows> stored_;
    std::map<std::int16_t, std::unique_ptr<site_ranges::RowMatcher>> matchers_;
};

// The stored rows of a site for a dry run's summary: those read while the
// file was, else read now.
ChangeSummary would_change(db::Database& db, const UntouchedRows& untouched, const SmallInt& siteid,
                           const site_ranges::RangeStore& rows, std::size_t limit = rows_shown) {
    if (const site_ranges::StoredRows* stored = untouched.stored(siteid.value()))
        return would_change(*stored, rows, limit);
    return would_change(site_ranges::read_stored_rows(db, siteid, {}, site_ranges::Compared::no), rows, limit);
}

// A dry run's document, or its problems, as JSON.
int dry_run_json(Output o, const std::string& file, const RangeFile& rf, const nlohmann::json& sites) {
    write_json(o.out, {{"dry_run", true},
                       {"file", file},
                       {"sites", sites},
                       {"problems", problems_json(rf.problems)},
                       {"warnings", problems_json(rf.warnings)}});
    return rf.problems.empty() ? 0 : 1;
}

}  // namespace

int import_site(db::Database& db, const std::string& site_arg, const std::string& file, ImportOptions opt, Output o) {
    const std::optional<Site> site = find_site(db, site_arg, o.err);
    if (!site) return 1;
    const std::unique_ptr<Input> in = open_input(file, o);
    if (!in) return 1;
    UntouchedRows untouched(db);
    const site_ranges::FileShape shape{.restore = opt.restore, .untouched = [&](std::int16_t, const RangeRecord& r) {
                                           return untouched.take(site->id.value(), r);
                                       }};
    if (opt.dry_run) {
        // The file's rows, packed, to compare with the stored ones.
        site_ranges::RangeStore rows;
        site_ranges::RangeFileReader reader([&](const RangeRecord& r) { rows.push_back(r); }, shape);
        if (!read_input(*in, reader, o)) return 1;
        const RangeFile rf = reader.finish();
        if (opt.format == Format::json) {
            nlohmann::json sites = nlohmann::json::array();
            if (rf.problems.empty())
                sites.push_back(summary_json(would_change(db, untouched, site->id, rows, all_rows), *site));
            return dry_run_json(o, file, rf, sites);
        }
        if (said_problems(rf, file, o)) return 1;
        said_warnings(rf, file, o);
        o.out << site->title() << ": " << rows.size() << " ranges checked, nothing written (dry run)\n";
        write_summary(o.out, would_change(db, untouched, site->id, rows), *site, true);
        return 0;
    }
    // Said before a row is read.
    if (const std::optional<std::string> refusal = write_refusal(db)) {
        o.err << "extranges: " << site->title() << ": " << *refusal << "; nothing imported\n";
        return 1;
    }
    // The editor's save lock: a save of the same site waits for this one, or this for it.
    const std::unique_ptr<site_ranges::SiteSave> save =
        site_ranges::SiteSave::begin(db, site->id, site_ranges::SaveSource::import, said_lock_wait(site->id, o.err));
    // The rows go in as they are read, as the editor's save sends them. A
    // problem anywhere in the file rolls them all back with the DELETE:
    // nothing is written. The save matches them with the stored rows it read.
    site_ranges::RangeFileReader reader(
        [&](const RangeRecord& r) { save->add(r); },
        site_ranges::FileShape{.restore = opt.restore, .untouched = [&](std::int16_t, const RangeRecord& r) {
                                   return save->untouched_row(r);
                               }});
    if (!read_input(*in, reader, o)) return 1;
    const RangeFile rf = reader.finish();
    if (said_problems(rf, file, o)) return 1;
    said_warnings(rf, file, o);
    save->commit();
    const std::size_t n = save->rows_after();
    o.out << site->title() << ": " << n << " ranges imported" << (n == 0 ? "; the site has no ranges now" : "") << "\n";
    write_summary(o.out, summarize(save->changes(), save->rows_before(), n), *site, false);
    return 0;
}

int import_all_sites(db::Database& db, const std::string& file, ImportOptions opt, Output o) {
    const std::unique_ptr<Input> in = open_input(file, o);
    if (!in) return 1;
    // Each site's rows as read, packed, in the file's order of sites.
    struct Block {
        std::int16_t siteid;
        std::size_t line;
        site_ranges::RangeStore rows;
    };
    std::vector<Block> blocks;
    // Read before the locks are taken: a row that another save removes
    // meanwhile still counts as untouched.
    UntouchedRows untouched(db);
    site_ranges::RangeFileReader reader(
        [&](const site_ranges::SiteLine& l) {
            if (blocks.empty() || blocks.back().siteid != l.siteid) blocks.push_back({l.siteid, l.line, {}});
            if (l.range != nullptr) blocks.back().rows.push_back(*l.range);
        },
        site_ranges::FileShape{
            .site_column = true, .restore = opt.restore, .untouched = [&](std::int16_t siteid, const RangeRecord& r) {
                return untouched.take(siteid, r);
            }});
    if (!read_input(*in, reader, o)) return 1;
    RangeFile rf = reader.finish();
    // A site the file names must be there: the import adds no site.
    std::vector<Site> sites;
    for (const Block& b : blocks) {
        Site site{b.siteid, {}};
        // The first of its site rows names it, as the site list shows it first.
        db::Cursor c(db, "SELECT sitenm1 FROM site WHERE siteid = ?");
        c.open({site.id});
        CharN<20> name;
        if (c.fetch({name}))
            site.name = name.clipped();
        else
            rf.problems.push_back({b.line, "no site " + std::to_string(b.siteid)});
        c.close();
        sites.push_back(site);
    }
    std::stable_sort(rf.problems.begin(), rf.problems.end(),
                     [](const LineProblem& a, const LineProblem& b) { return a.line < b.line; });
    // The sites in id order: the order their save locks are taken in.
    std::vector<std::size_t> order(blocks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return blocks[a].siteid < blocks[b].siteid; });
    if (opt.dry_run) {
        if (opt.format == Format::json) {
            nlohmann::json out = nlohmann::json::array();
            if (rf.problems.empty())
                for (const std::size_t i : order)
                    out.push_back(
                        summary_json(would_change(db, untouched, sites[i].id, blocks[i].rows, all_rows), sites[i]));
            return dry_run_json(o, file, rf, out);
        }
        if (said_problems(rf, file, o)) return 1;
        said_warnings(rf, file, o);
        for (const std::size_t i : order) {
            o.out << sites[i].title() << ": " << blocks[i].rows.size()
                  << " ranges checked, nothing written (dry run)\n";
            write_summary(o.out, would_change(db, untouched, sites[i].id, blocks[i].rows), sites[i], true);
        }
        o.out << blocks.size() << (blocks.size() == 1 ? " site" : " sites") << " checked, nothing written (dry run)\n";
        return 0;
    }
    if (said_problems(rf, file, o)) return 1;
    said_warnings(rf, file, o);
    if (const std::optional<std::string> refusal = write_refusal(db)) {
        o.err << "extranges: " << *refusal << "; nothing imported\n";
        return 1;
    }
    std::vector<ChangeSummary> done(blocks.size());
    std::unique_ptr<db::Transaction> transaction;
    for (const std::size_t i : order) {
        const site_ranges::SiteLockWait wait = said_lock_wait(sites[i].id, o.err);
        // The first site's lock begins the one transaction of them all.
        if (!transaction) transaction = site_ranges::begin_site_save(db, sites[i].id, wait);
        const std::unique_ptr<site_ranges::SiteSave> save =
            site_ranges::SiteSave::join(db, sites[i].id, site_ranges::SaveSource::import, wait);
        for (const RangeRecord& r : blocks[i].rows) save->add(r);
        save->commit();
        done[i] = summarize(save->changes(), save->rows_before(), save->rows_after());
    }
    if (transaction) transaction->commit();
    for (const std::size_t i : order) {
        const std::size_t n = done[i].rows_after;
        o.out << sites[i].title() << ": " << n << " ranges imported" << (n == 0 ? "; the site has no ranges now" : "")
              << "\n";
        write_summary(o.out, done[i], sites[i], false);
    }
    o.out << blocks.size() << (blocks.size() == 1 ? " site" : " sites") << " imported\n";
    return 0;
}

int check_sites(db::Database& db, const std::optional<std::string>& site_arg, Output o, Format format) {
    std::size_t sites = 0;
    std::size_t problems = 0;
    nlohmann::json listed = nlohmann::json::array();
    // A site id given to several site rows is checked once for each, as the site list names it.
    const auto report = [&](const std::vector<std::string>& lines, std::int32_t copies) {
        for (std::int32_t k = 0; k < copies; ++k) {
            ++sites;
            for (const std::string& p : lines) {
                ++problems;
                if (format == Format::text) {
                    o.out << p << "\n";
                    continue;
                }
                // "site 12: what": the site's id and the problem apart.
                const std::size_t colon = p.find(": ");
                int id = 0;
                std::from_chars(p.data() + 5, p.data() + colon, id);
                listed.push_back({{"siteid", id}, {"problem", p.substr(colon + 2)}});
            }
        }
    };
    if (site_arg) {
        const std::optional<Site> site = find_site(db, *site_arg, o.err);
        if (!site) return 1;
        report(site_problems(db, *site), 1);
    } else {
        every_site_problems(db, report);
    }
    if (format == Format::json) {
        write_json(o.out, {{"sites_checked", sites}, {"problems", listed}});
        return problems == 0 ? 0 : 1;
    }
    o.out << sites << (sites == 1 ? " site" : " sites") << " checked: "
          << (problems == 0 ? std::string("no problems")
                            : std::to_string(problems) + (problems == 1 ? " problem" : " problems"))
          << "\n";
    return problems == 0 ? 0 : 1;
}

}  // namespace admin
