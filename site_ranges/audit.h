// The record of who replaced a site's ranges, and when: one row of
// extranges_audit per save of the editor, per import and per revert, with
// the save's id; and, in extranges_change, the rows each save removed and
// added, so that it can be shown and taken back.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "records.h"

namespace site_ranges {

enum class SaveSource { editor, import, revert };
std::string_view source_name(SaveSource source);

// The tables of the record as this database has them.
struct AuditTables {
    bool audit = false;    // extranges_audit
    bool save_id = false;  // its column save_id (a table made before it has none)
    bool changes = false;  // extranges_change, recorded only with save_id
};
AuditTables audit_tables(db::Database& db);

// A new save's id: unused by any audit row, so that a save is named by it
// alone (random, so that a save can tell its own row from another's).
std::int32_t new_save_id(db::Database& db, const AuditTables& tables);

// Whether the site has the audit row of the save of that id: a save whose
// COMMIT got no answer learns from it whether it was stored. False where
// the audit has no save ids.
bool save_recorded(db::Database& db, const AuditTables& tables, const SmallInt& siteid, std::int32_t save_id);

// Called inside the save's transaction, under the site's lock, once the rows
// are replaced: adds the audit row, so both stand or fall with the save.
void audit_save(db::Database& db, const AuditTables& tables, const SmallInt& siteid, std::int32_t save_id,
                long long rows_before, long long rows_after, SaveSource source);

// Why the record of a save could not be added (a table is there but the
// role may not insert into it), so that the editor says so as it opens.
std::optional<std::string> audit_refusal(db::Database& db);
std::optional<std::string> audit_refusal(db::Database& db, const AuditTables& tables);

// The site's saves the audit holds and the time of the newest, where it
// could be read; nullopt where there is no table extranges_audit.
struct SiteSaves {
    long long count = 0;
    std::optional<std::time_t> last;
};
std::optional<SiteSaves> site_saves(db::Database& db, const SmallInt& siteid);
// The same where the tables are known already.
std::optional<SiteSaves> site_saves(db::Database& db, const AuditTables& tables, const SmallInt& siteid);
// The rows of a site's load (Database::fetch_all_marked) and its saves as
// site_saves counts them, read in one snapshot where the engine can, so that
// the count agrees with the rows; saves is nullopt where there is no table
// extranges_audit.
std::optional<db::ChangeMark> fetch_marked_with_saves(db::Database& db, const AuditTables& tables,
                                                      const SmallInt& siteid, std::optional<SiteSaves>& saves,
                                                      std::string_view sql, db::Params in,
                                                      const std::function<void(const db::FetchedRow&)>& row,
                                                      const db::Progress& progress = {});
// A saved_at as the engines write it ("2026-12-18 12:00:05.123+02", no
// offset for UTC) as a time; nullopt for any other text.
std::optional<std::time_t> saved_at_time(std::string_view text);

// Who is saving: the login name, and the database user where the engine has one.
std::string saved_by(db::Database& db);

}  // namespace site_ranges
