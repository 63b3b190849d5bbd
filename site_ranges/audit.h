// The record of who replaced a site's ranges, and when: one row of
// extranges_audit per save of the editor and per import.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "records.h"

namespace site_ranges {

enum class SaveSource { editor, import };

// Called inside the caller's write transaction, under the site's lock, as
// the site's rows are replaced by rows_after rows: adds the audit row, so
// both stand or fall with the save. rows_before is the rows there were
// before, when the caller knows it; without it they are counted, which is
// right only before the rows are replaced. A database without the table
// extranges_audit gets nothing.
void audit_save(db::Database& db, const SmallInt& siteid, const Integer& rows_after, SaveSource source,
                std::optional<long long> rows_before = std::nullopt);

// For a caller that adds the audit row once the rows are replaced (the
// import knows rows_after only at the end): the site's rows now, or nullopt
// where there is no table extranges_audit and nothing need be counted.
std::optional<long long> rows_before_save(db::Database& db, const SmallInt& siteid);

// Why the audit row of a save could not be added (the table is there but
// the role may not insert into it), so that the editor says so as it opens.
std::optional<std::string> audit_refusal(db::Database& db);

// The site's saves the audit holds and the time of the newest, where it
// could be read; nullopt where there is no table extranges_audit.
struct SiteSaves {
    long long count = 0;
    std::optional<std::time_t> last;
};
std::optional<SiteSaves> site_saves(db::Database& db, const SmallInt& siteid);
// A saved_at as the engines write it ("2026-12-18 12:00:05.123+02", no
// offset for UTC) as a time; nullopt for any other text.
std::optional<std::time_t> saved_at_time(std::string_view text);

// Who is saving: the login name, and the database user where the engine has one.
std::string saved_by(db::Database& db);

}  // namespace site_ranges
