#include "audit.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <vector>

namespace site_ranges {

namespace {

// The account the process runs as, not a variable of its environment.
std::string login_name() {
    std::vector<char> buffer(4096);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
    return "uid " + std::to_string(getuid());
}

Integer stored_rows(db::Database& db, const SmallInt& siteid) {
    Integer rows;
    db.select_one("SELECT COUNT ( * ) FROM extranges WHERE siteid = ?", {siteid}, {rows});
    return rows;
}

bool digits_into(std::string_view text, std::size_t at, std::size_t n, int& out) {
    if (at + n > text.size()) return false;
    const auto [ptr, error] = std::from_chars(text.data() + at, text.data() + at + n, out);
    return error == std::errc() && ptr == text.data() + at + n;
}

}  // namespace

std::optional<std::time_t> saved_at_time(std::string_view text) {
    std::tm t{};
    if (!digits_into(text, 0, 4, t.tm_year) || text.substr(4, 1) != "-" || !digits_into(text, 5, 2, t.tm_mon) ||
        text.substr(7, 1) != "-" || !digits_into(text, 8, 2, t.tm_mday) ||
        (text.substr(10, 1) != " " && text.substr(10, 1) != "T") || !digits_into(text, 11, 2, t.tm_hour) ||
        text.substr(13, 1) != ":" || !digits_into(text, 14, 2, t.tm_min) || text.substr(16, 1) != ":" ||
        !digits_into(text, 17, 2, t.tm_sec))
        return std::nullopt;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    std::size_t at = 19;
    if (text.substr(at, 1) == ".")
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9';) ++at;
    long offset = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int hours = 0;
        int minutes = 0;
        if (!digits_into(text, at + 1, 2, hours)) return std::nullopt;
        std::size_t end = at + 3;
        if (text.substr(end, 1) == ":") ++end;
        if (end < text.size() && digits_into(text, end, 2, minutes)) end += 2;
        offset = (text[at] == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
        at = end;
    }
    if (at != text.size()) return std::nullopt;
    return timegm(&t) - offset;
}

std::optional<SiteSaves> site_saves(db::Database& db, const SmallInt& siteid) {
    if (db.column_names("extranges_audit").empty()) return std::nullopt;
    Integer count;
    values::Char last(40);
    db.select_one(
        "SELECT COUNT ( * ) , CAST ( MAX ( saved_at ) AS VARCHAR ( 40 ) ) FROM extranges_audit WHERE siteid = ?",
        {siteid}, {count, last});
    SiteSaves out;
    out.count = count.is_null() ? 0 : count.value();
    if (last.is_not_null()) out.last = saved_at_time(last.clipped());
    return out;
}

std::string saved_by(db::Database& db) {
    std::string who = login_name();
    if (const std::string user = db.user_name(); !user.empty()) who += " (" + user + ")";
    return who;
}

std::optional<std::string> audit_refusal(db::Database& db) {
    if (db.column_names("extranges_audit").empty() || db.may_insert("extranges_audit")) return std::nullopt;
    return "no INSERT right on extranges_audit";
}

std::optional<long long> rows_before_save(db::Database& db, const SmallInt& siteid) {
    if (db.column_names("extranges_audit").empty()) return std::nullopt;
    const Integer rows = stored_rows(db, siteid);
    return rows.is_null() ? 0 : rows.value();
}

void audit_save(db::Database& db, const SmallInt& siteid, const Integer& rows_after, SaveSource source,
                std::optional<long long> known_before) {
    if (db.column_names("extranges_audit").empty()) return;
    const Integer rows_before =
        known_before ? Integer(static_cast<std::int32_t>(*known_before)) : stored_rows(db, siteid);
    const CharN<80> who(saved_by(db));
    const CharN<6> from(source == SaveSource::editor ? "editor" : "import");
    db.execute(
        "INSERT INTO extranges_audit ( siteid , saved_at , saved_by , rows_before , rows_after , source ) "
        "VALUES ( ? , CURRENT_TIMESTAMP , ? , ? , ? , ? )",
        {siteid, who, rows_before, rows_after, from});
}

}  // namespace site_ranges
