/*
 * Turns a site argument into a site, and a save's changes and stored times into text or JSON for
 * the commands. A site's rows reach the output by two paths. summarize pairs removed rows with
 * added ones, then write_summary prints a few lines through row_line or summary_json builds a
 * document through row_json. The line path passes stored text through shown, while the JSON path
 * keeps it raw and leaves the escaping to write_json. The helpers in the unnamed namespace do the
 * site lookup by code and the calendar arithmetic for local_time.
 */
#include "report.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <optional>
#include <thread>
#include <tuple>

#include "site_ranges/range_csv.h"
#include "values/utf8.h"

namespace admin {

namespace {

using site_ranges::RangeRecord;
using values::CharN;
using values::SmallInt;

nlohmann::json number_json(const values::Integer& i) {
    return i.is_null() ? nlohmann::json(nullptr) : nlohmann::json(i.value());
}
nlohmann::json text_json(const values::Char& c) {
    return c.is_null() ? nlohmann::json(nullptr) : nlohmann::json(std::string(c.clipped()));
}

// The sites whose code (the first four characters of the name) is code, in id order.
std::vector<Site> sites_of_code(db::Database& db, const CharN<4>& code) {
    std::vector<Site> out;
    db::Cursor c(db, "SELECT siteid , sitenm1 FROM site WHERE sitenm1 [ 1 , 4 ] = ? ORDER BY siteid ASC");
    c.open({code});
    SmallInt id;
    CharN<20> name;
    // The targets stand in the order of the selected columns. A row with a NULL id is dropped,
    // since the callers read id.value().
    while (c.fetch({id, name}))
        if (id.is_not_null()) out.push_back(Site{id, std::string(name.clipped())});
    c.close();
    return out;
}

// Digits at p, n of them, as a number; false when they are not all digits.
bool digits(std::string_view text, std::size_t p, std::size_t n, int& out) {
    if (p + n > text.size()) return false;
    // from_chars stops quietly at the first character that is no digit, so the end pointer is
    // compared too: "1:" at a two-digit field parses as 1 but is refused.
    const auto [end, error] = std::from_chars(text.data() + p, text.data() + p + n, out);
    return error == std::errc() && end == text.data() + p + n;
}

// Days from 1970-01-01 of a date of the proleptic Gregorian calendar.
long long days_from_civil(int y, int m, int d) {
    // The year is taken to begin in March, which puts the leap day last: January and February
    // become months 10 and 11 of the year before. For 1970-01-01 y is 1969, era 4, yoe 369, doy
    // 306 and doe 135080, and 584388 + 135080 - 719468 gives 0.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so 399 is taken off a negative year first to round down:
    // year -1 falls in era -1, not 0.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<long long>(era) * 146097 + doe - 719468;
}

}  // namespace

std::string shown(std::string_view text) { return values::utf8::from_u32(values::utf8::printable(text)); }

std::string Site::title() const {
    return "Site " + std::to_string(id.value()) + (name.empty() ? std::string() : " " + shown(name));
}

std::optional<Site> find_site(db::Database& db, const std::string& arg, std::ostream& err) {
    const auto no_site = [&] {
        err << "extranges: no site " << shown(arg) << " (give a site id or the first four characters of its name)\n";
        return std::nullopt;
    };
    const values::NumberText n = values::parse_number(arg);
    // An argument that reads as a number is only ever an id. One too large for the id's type is
    // refused here, not tried as a name.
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
    // The UTF-8 check covers the whole argument, not just the four characters kept in code.
    if (values::length(code) == 0 || !values::utf8::valid(arg)) return no_site();
    std::vector<Site> sites = sites_of_code(db, code);
    if (sites.empty()) return no_site();
    if (sites.size() > 1) {
        err << "extranges: site code " << shown(code.clipped()) << " is shared by:\n";
        for (const Site& s : sites) err << "  " << s.id.value() << " " << shown(s.name) << "\n";
        return std::nullopt;
    }
    return std::move(sites.front());
}

// The callback copies the id but holds err by reference, so the stream must outlive it. The last
// holder named lives in the callback itself; it starts empty, which differs from every holder, so
// the first call prints.
site_ranges::SiteLockWait said_lock_wait(const SmallInt& siteid, std::ostream& err) {
    // Said again only when another holder keeps the lock.
    return [&err, id = siteid.value(), said = std::optional<db::LockHolder>()](db::LockHolder holder) mutable {
        if (said != holder) {
            err << "extranges: ";
            if (holder == db::LockHolder::extranges)
                err << "waiting for another save of site " << id << " ...";
            else
                err << db::lock_wait_message;
            // endl flushes, so the message is out before the sleep begins.
            err << std::endl;
            said = holder;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    };
}

std::string row_line(const RangeRecord& r) {
    std::string line;
    site_ranges::append_range(line, r);
    // Relies on append_range ending the row with two characters of line end.
    line.resize(line.size() - 2);  // the CRLF
    return shown(line);
}

nlohmann::json row_json(const RangeRecord& r) {
    return {{"lorange", number_json(r.lorange)},
            {"hirange", number_json(r.hirange)},
            {"code1", text_json(r.code1)},
            {"code2", text_json(r.code2)},
            {"codedesc", text_json(r.codedesc)}};
}

void write_json(std::ostream& out, const nlohmann::json& document) {
    // Without the replace handler dump throws on text that is not valid UTF-8.
    out << document.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) << "\n";
}

ChangeSummary summarize(const site_ranges::SaveChanges& changes, std::size_t rows_before, std::size_t rows_after,
                        std::size_t limit) {
    ChangeSummary s;
    s.rows_before = rows_before;
    s.rows_after = rows_after;
    // The removed rows by their bounds, each to be paired with an added row once.
    using Key = std::tuple<bool, std::int32_t, bool, std::int32_t>;
    // The null flags keep a NULL bound apart from a bound of 0: they give (true, 0) and (false,
    // 0).
    const auto key = [](const RangeRecord& r) {
        return Key{r.lorange.is_null(), r.lorange.is_null() ? 0 : r.lorange.value(), r.hirange.is_null(),
                   r.hirange.is_null() ? 0 : r.hirange.value()};
    };
    std::vector<std::pair<Key, std::uint32_t>> removed;
    removed.reserve(changes.removed.size());
    std::uint32_t n = 0;
    // The second member is the row's index in changes.removed, which breaks ties, so rows with
    // equal bounds are paired in their original order.
    for (const RangeRecord& r : changes.removed) removed.emplace_back(key(r), n++);
    std::sort(removed.begin(), removed.end());
    std::vector<bool> paired(changes.removed.size(), false);
    // For each changed row kept, the removed row it is paired with.
    std::vector<std::uint32_t> from;
    for (const RangeRecord& r : changes.added) {
        const Key k = key(r);
        auto at = std::lower_bound(removed.begin(), removed.end(), std::pair<Key, std::uint32_t>{k, 0});
        while (at != removed.end() && at->first == k && paired[at->second]) ++at;
        // No unpaired removed row has these bounds. With two removed and three added rows of the
        // same bounds, two count as changed and the third as added.
        if (at == removed.end() || at->first != k) {
            if (s.added++ < limit) s.added_rows.push_back(r);
            continue;
        }
        paired[at->second] = true;
        if (s.changed++ < limit) {
            // The old row is left blank here and filled in by the last loop; from[k] belongs to
            // changed_rows[k].
            s.changed_rows.emplace_back(RangeRecord{}, r);
            from.push_back(at->second);
        }
    }
    std::vector<std::pair<std::uint32_t, std::size_t>> wanted;  // removed row, changed row kept
    for (std::size_t k = 0; k < from.size(); ++k) wanted.emplace_back(from[k], k);
    // Sorted by removed row, the pairs can be filled in one forward walk. If from is {4, 1},
    // wanted becomes (1, 1), (4, 0): row 1 goes to changed_rows[1], later row 4 to
    // changed_rows[0].
    std::sort(wanted.begin(), wanted.end());
    auto next = wanted.begin();
    std::uint32_t i = 0;
    for (const RangeRecord& r : changes.removed) {
        for (; next != wanted.end() && next->first == i; ++next) s.changed_rows[next->second].first = r;
        if (!paired[i] && s.removed++ < limit) s.removed_rows.push_back(r);
        ++i;
    }
    return s;
}

void write_summary(std::ostream& out, const ChangeSummary& s, const Site& site, bool dry_run) {
    if (s.rows_after == 0 && s.rows_before > 0)
        out << "  " << (dry_run ? "would remove" : "removed") << " all " << s.rows_before
            << (s.rows_before == 1 ? " row" : " rows") << " of site " << site.id.value() << "\n";
    if (s.added == 0 && s.removed == 0 && s.changed == 0) {
        out << "  no changes\n";
        return;
    }
    out << "  " << s.added << " added, " << s.removed << " removed, " << s.changed << " changed\n";
    // The remainder comes from the full count, not the rows kept: 12 added rows print five and
    // "... and 7 more added". The summary must therefore have been made with a limit of at least
    // rows_shown.
    const auto rest = [&](std::size_t n, const char* what) {
        if (n > rows_shown) out << "  ... and " << n - rows_shown << " more " << what << "\n";
    };
    for (std::size_t i = 0; i < std::min(rows_shown, s.added_rows.size()); ++i)
        out << "  + " << row_line(s.added_rows[i]) << "\n";
    rest(s.added, "added");
    for (std::size_t i = 0; i < std::min(rows_shown, s.removed_rows.size()); ++i)
        out << "  - " << row_line(s.removed_rows[i]) << "\n";
    rest(s.removed, "removed");
    if (s.changed != 0) out << "  changed:\n";
    for (std::size_t i = 0; i < std::min(rows_shown, s.changed_rows.size()); ++i)
        out << "  - " << row_line(s.changed_rows[i].first) << "\n  + " << row_line(s.changed_rows[i].second) << "\n";
    rest(s.changed, "changed");
}

// Holds only the rows the summary kept and no counts, so a complete document needs a summary made
// with all_rows.
nlohmann::json summary_json(const ChangeSummary& s, const Site& site) {
    nlohmann::json added = nlohmann::json::array();
    for (const RangeRecord& r : s.added_rows) added.push_back(row_json(r));
    nlohmann::json removed = nlohmann::json::array();
    for (const RangeRecord& r : s.removed_rows) removed.push_back(row_json(r));
    nlohmann::json changed = nlohmann::json::array();
    for (const auto& [from, to] : s.changed_rows) changed.push_back({{"from", row_json(from)}, {"to", row_json(to)}});
    return {{"siteid", site.id.value()},
            {"sitenm1", site.name},
            {"rows_before", s.rows_before},
            {"rows_after", s.rows_after},
            {"removes_all", s.rows_after == 0 && s.rows_before > 0},
            {"added", added},
            {"removed", removed},
            {"changed", changed}};
}

std::string local_time(std::string_view stored, bool iso) {
    int y = 0;
    int mo = 0;
    int d = 0;
    int h = 0;
    int mi = 0;
    int s = 0;
    // Fields are read at fixed positions and the separators are not looked at, so a space or a T
    // may stand between date and time.
    if (!digits(stored, 0, 4, y) || !digits(stored, 5, 2, mo) || !digits(stored, 8, 2, d) ||
        !digits(stored, 11, 2, h) || !digits(stored, 14, 2, mi) || !digits(stored, 17, 2, s))
        return std::string(stored);
    std::size_t p = 19;
    while (p < stored.size() && (stored[p] == '.' || (stored[p] >= '0' && stored[p] <= '9'))) ++p;  // the fraction
    // The offset from UTC as the server writes it (+02, +05:30, -03:30:00); none is UTC.
    long long offset = 0;
    if (p < stored.size() && (stored[p] == '+' || stored[p] == '-')) {
        const int sign = stored[p] == '-' ? -1 : 1;
        int oh = 0;
        int om = 0;
        int os = 0;
        if (!digits(stored, p + 1, 2, oh)) return std::string(stored);
        if (p + 3 < stored.size() && stored[p + 3] == ':' && digits(stored, p + 4, 2, om) && p + 6 < stored.size() &&
            stored[p + 6] == ':')
            digits(stored, p + 7, 2, os);
        // The sign applies to the whole sum: -03:30:00 gives -12600. Parts that are absent stay 0.
        offset = sign * (oh * 3600LL + om * 60LL + os);
    }
    // The offset is subtracted to reach UTC: 01:42:37+02 is 6157 - 7200 = -1043 seconds from that
    // day's midnight, so 23:42:37 the day before.
    const std::time_t utc =
        static_cast<std::time_t>(days_from_civil(y, mo, d) * 86400 + h * 3600LL + mi * 60LL + s - offset);
    std::tm local{};
    if (localtime_r(&utc, &local) == nullptr) return std::string(stored);
    char text[40];
    std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &local);
    // The offset in force at that moment, daylight saving included, in seconds east of UTC. The
    // sign is split off first so that the division and remainder stay positive: -12600 prints as
    // -03:30.
    const long gmtoff = local.tm_gmtoff;
    const long a = gmtoff < 0 ? -gmtoff : gmtoff;
    char zone[32];
    std::snprintf(zone, sizeof zone, "%s%c%02ld:%02ld", iso ? "" : " ", gmtoff < 0 ? '-' : '+', a / 3600,
                  (a % 3600) / 60);
    return std::string(text) + zone;
}

}  // namespace admin
