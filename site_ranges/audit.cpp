#include "audit.h"

#include <pwd.h>
#include <unistd.h>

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

}  // namespace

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
