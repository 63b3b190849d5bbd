#include "commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "export_file.h"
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

// Stored or typed text on its way to a terminal or a log: no control or
// invisible formatting character passes.
std::string shown(std::string_view text) { return values::utf8::from_u32(values::utf8::printable(text)); }

struct Site {
    SmallInt id;
    std::string name;
    // "Site 7 Tallinn", as the success lines begin.
    std::string title() const {
        return "Site " + std::to_string(id.value()) + (name.empty() ? std::string() : " " + shown(name));
    }
};

// The sites whose code (the first four characters of the name) is code, in id order.
std::vector<Site> sites_of_code(db::Database& db, const CharN<4>& code) {
    std::vector<Site> out;
    db::Cursor c(db, "SELECT siteid , sitenm1 FROM site WHERE sitenm1 [ 1 , 4 ] = ? ORDER BY siteid ASC");
    c.open({code});
    SmallInt id;
    CharN<20> name;
    while (c.fetch({id, name}))
        if (id.is_not_null()) out.push_back(Site{id, std::string(name.clipped())});
    c.close();
    return out;
}

std::optional<Site> find_site(db::Database& db, const std::string& arg, Output o) {
    const auto no_site = [&] {
        o.err << "extranges: no site " << shown(arg) << " (give a site id or the first four characters of its name)\n";
        return std::nullopt;
    };
    const values::NumberText n = values::parse_number(arg);
    if (n.kind == values::NumberText::Kind::number || n.kind == values::NumberText::Kind::out_of_range) {
        if (n.kind != values::NumberText::Kind::number || !SmallInt::fits(n.value)) return no_site();
        Site site{static_cast<std::int16_t>(n.value), {}};
        CharN<20> name;
        db.select_one("SELECT sitenm1 FROM site WHERE siteid = ?", {site.id}, {name});
        if (db.status() == fatal::status::no_row) return no_site();
        site.name = name.clipped();
        return site;
    }
    // As KORVA_SITE: the first four characters; a text that is not UTF-8 names no site.
    const CharN<4> code(arg);
    if (values::length(code) == 0 || !values::utf8::valid(arg)) return no_site();
    std::vector<Site> sites = sites_of_code(db, code);
    if (sites.empty()) return no_site();
    if (sites.size() > 1) {
        o.err << "extranges: site code " << shown(code.clipped()) << " is shared by:\n";
        for (const Site& s : sites) o.err << "  " << s.id.value() << " " << shown(s.name) << "\n";
        return std::nullopt;
    }
    return std::move(sites.front());
}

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

// Problems of one site's stored rows, given in lorange order: each value the
// editor would refuse to load, named as the editor names it, and what breaks
// the rules (the bounds of a row whose refused value lies past them count too).
// One object serves site after site (start), its storage kept.
class SiteProblems {
public:
    explicit SiteProblems(const Site& site) : site_(site) {}
    const Site& site() const { return site_; }

    // Starts over on another site's rows.
    void start(const Site& site) {
        site_ = site;
        used_ = 0;
        at_.clear();
        found_.clear();
        position_ = 0;
    }

    // The next row, as read exactly; bad is the value it could not hold (the
    // values before it were read, as text for the rules).
    void add(const RangeRecord& r, const std::optional<db::Unfit>& bad) {
        ++position_;
        if (bad) {
            found_.emplace_back(position_, refused_row(site_, r, static_cast<int>(position_), *bad));
            if (bad->column < 2) return;  // no range to check
        }
        if (used_ == rows_.size()) rows_.emplace_back();
        site_ranges::range_fields_text(r, rows_[used_++], bad ? bad->column : 5);
        at_.push_back(position_);
    }

    // Every problem, in lorange order.
    std::vector<std::string> problems() {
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
    Site site_;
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

// Every site's stored rows in one statement: per site id (in order, NULL
// left out) the number of site rows of that id, whether a range follows,
// and the range's columns, as site_ranges_query reads them. A site with no
// rows comes once with no range.
constexpr const char* every_site_ranges_query =
    "SELECT s.siteid , s.copies , CASE WHEN e.siteid IS NULL THEN 0 ELSE 1 END , "
    "e.lorange , e.hirange , e.code1 , e.code2 , e.codedesc "
    "FROM ( SELECT siteid , COUNT ( * ) AS copies FROM site WHERE siteid IS NOT NULL GROUP BY siteid ) s "
    "LEFT JOIN extranges e ON e.siteid = s.siteid ORDER BY s.siteid ASC , e.lorange ASC";
constexpr std::size_t site_columns = 3;  // before the range's

// Each site's problems in id order, as site_problems finds them, to
// problems(site, its problems, the number of site rows of its id).
void every_site_problems(db::Database& db,
                         const std::function<void(const std::vector<std::string>&, std::int32_t)>& problems) {
    std::optional<SiteProblems> site;
    std::int32_t copies = 0;
    const auto site_done = [&] {
        if (site) problems(site->problems(), copies);
    };
    // Read into again row after row, their texts keeping their storage; an
    // exact read that stops at a value leaves the later ones unread and unused.
    SmallInt id;
    Integer rows_of_id;
    Integer has_range;
    RangeRecord r;
    db.fetch_all(every_site_ranges_query, {}, [&](const db::FetchedRow& row) {
        std::optional<db::Unfit> bad =
            row.into_exact({id, rows_of_id, has_range, r.lorange, r.hirange, r.code1, r.code2, r.codedesc});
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
            copies = rows_of_id.value();
        }
        if (!static_cast<bool>(has_range == 1)) return;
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

int export_site(db::Database& db, const std::string& site_arg, const std::string& file, Output o) {
    const std::optional<Site> site = find_site(db, site_arg, o);
    if (!site) return 1;
    const bool to_standard_output = file.empty() || file == "-";
    std::string why;
    std::optional<ExportFile> to = to_standard_output
                                       ? std::optional<ExportFile>(ExportFile::standard_output(o.out, o.out_fd))
                                       : ExportFile::open(file, o.out_fd, why);
    if (!to) {
        o.err << "extranges: cannot write " << shown(file) << ": " << shown(why) << "\n";
        return 1;
    }
    const bool terminal = to_standard_output ? o.out_is_terminal : to->is_terminal();
    // The rows go out in pieces as they are read, so that no site is held whole.
    constexpr std::size_t piece = std::size_t{256} * 1024;
    std::string text;
    text.reserve(piece + 1024);
    text += site_ranges::range_csv_header;
    text += "\r\n";
    std::optional<std::string> refused;
    std::optional<std::string> write_error;
    int position = 0;
    RangeRecord r;  // its texts keep their storage from row to row
    db.fetch_all(site_ranges::site_ranges_query, {site->id}, [&](const db::FetchedRow& row) {
        if (refused || write_error) return;  // the export stops at the first row it cannot write as stored
        ++position;
        if (const std::optional<db::Unfit> bad = row.into_exact({r.lorange, r.hirange, r.code1, r.code2, r.codedesc})) {
            refused = refused_row(*site, r, position, *bad);
            return;
        }
        if (terminal) {
            std::vector<csv::Field> fields = site_ranges::range_fields_text(r);
            for (csv::Field& f : fields)
                if (f) f = shown(*f);
            csv::append_record(text, fields);
        } else {
            site_ranges::append_range(text, r);
        }
        if (text.size() >= piece) {
            write_error = to->write(text);
            text.clear();
        }
    });
    // Written in place, the rows before a refused one go out; a file replaced whole gets none.
    if (!write_error && !(refused && to->replaces())) write_error = to->write(text);
    if (!write_error && !refused) write_error = to->complete();
    if (write_error) {
        o.err << "extranges: cannot write " << shown(to->name()) << ": " << shown(*write_error) << "\n";
        return 1;
    }
    if (refused) {
        o.err << "extranges: " << *refused
              << (to->replaces() ? "; nothing written to " + shown(to->name())
                                 : std::string("; the export stops there"))
              << "\n";
        return 1;
    }
    return 0;
}

int import_site(db::Database& db, const std::string& site_arg, const std::string& file, bool dry_run, Output o) {
    const std::optional<Site> site = find_site(db, site_arg, o);
    if (!site) return 1;
    const std::unique_ptr<Input> in = open_input(file, o);
    if (!in) return 1;
    std::size_t n = 0;
    if (dry_run) {
        site_ranges::RangeFileReader reader([&](const RangeRecord&) { ++n; });
        if (!read_input(*in, reader, o) || said_problems(reader.finish(), file, o)) return 1;
        o.out << site->title() << ": " << n << " ranges checked, nothing written (dry run)\n";
        return 0;
    }
    // The editor's save lock: a save of the same site waits for this one, or this for it.
    const std::unique_ptr<site_ranges::SiteSave> save =
        site_ranges::SiteSave::begin(db, site->id, site_ranges::SaveSource::import, [&](bool first) {
            if (first)
                o.err << "extranges: waiting for another save of site " << site->id.value() << " ..." << std::endl;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return true;
        });
    // The rows go in as they are read, as the editor's save sends them. A
    // problem anywhere in the file rolls them all back with the DELETE:
    // nothing is written.
    site_ranges::RangeFileReader reader([&](const RangeRecord& r) {
        save->add(r);
        ++n;
    });
    if (!read_input(*in, reader, o) || said_problems(reader.finish(), file, o)) return 1;
    save->commit();
    o.out << site->title() << ": " << n << " ranges imported" << (n == 0 ? "; the site has no ranges now" : "") << "\n";
    return 0;
}

int check_sites(db::Database& db, const std::optional<std::string>& site_arg, Output o) {
    std::size_t sites = 0;
    std::size_t problems = 0;
    // A site id given to several site rows is checked once for each, as the site list names it.
    const auto report = [&](const std::vector<std::string>& lines, std::int32_t copies) {
        for (std::int32_t k = 0; k < copies; ++k) {
            ++sites;
            for (const std::string& p : lines) {
                ++problems;
                o.out << p << "\n";
            }
        }
    };
    if (site_arg) {
        const std::optional<Site> site = find_site(db, *site_arg, o);
        if (!site) return 1;
        report(site_problems(db, *site), 1);
    } else {
        every_site_problems(db, report);
    }
    o.out << sites << (sites == 1 ? " site" : " sites") << " checked: "
          << (problems == 0 ? std::string("no problems")
                            : std::to_string(problems) + (problems == 1 ? " problem" : " problems"))
          << "\n";
    return problems == 0 ? 0 : 1;
}

int show_history(db::Database& db, const std::string& site_arg, Output o) {
    const std::optional<Site> site = find_site(db, site_arg, o);
    if (!site) return 1;
    if (db.column_names("extranges_audit").empty()) {
        o.err << "extranges: the database has no table extranges_audit; create it with " << site_ranges::schema_file()
              << "\n";
        return 1;
    }
    db::Cursor c(db,
                 "SELECT CAST ( saved_at AS VARCHAR ( 40 ) ) , saved_by , rows_before , rows_after , source "
                 "FROM extranges_audit WHERE siteid = ? ORDER BY saved_at DESC");
    values::Char saved_at(40);
    values::Char by(80);
    Integer before;
    Integer after;
    CharN<6> source;
    std::size_t n = 0;
    std::ostringstream lines;
    c.open({site->id});
    const auto number = [](const Integer& i) { return i.is_null() ? std::string("?") : std::to_string(i.value()); };
    while (c.fetch({saved_at, by, before, after, source})) {
        ++n;
        lines << shown(saved_at.clipped()) << "  " << shown(source.clipped()) << "  " << number(before) << " -> "
              << number(after) << " ranges  " << shown(by.clipped()) << "\n";
    }
    c.close();
    o.out << site->title() << ": "
          << (n == 0 ? std::string("no saves recorded")
                     : std::to_string(n) + (n == 1 ? " save" : " saves") + ", newest first")
          << "\n"
          << lines.str();
    return 0;
}

}  // namespace admin
