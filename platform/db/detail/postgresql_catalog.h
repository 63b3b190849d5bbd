// What a PostgreSQL server answers of rights, locks and changes, asked the
// same way by every back end that reaches one (libpq, or ODBC's PostgreSQL
// driver).
#pragma once

#ifndef EXTRANGES_DB_SOURCE
#error "db/detail/ belongs to the database client: include db/database.h"
#endif

#include <optional>
#include <string>
#include <string_view>

#include "db/detail/backend.h"

namespace db::detail::postgresql_catalog {

// The lock of a key of a table (the table as the search path finds it, so
// that two schemas lock apart) for the current transaction; false at once
// when another session holds it.
bool try_advisory_lock(Backend& server, std::string_view table, int key);
// A read-only session, or a role without INSERT or DELETE on the table.
std::optional<std::string> write_refusal(Backend& server, std::string_view table);
// Tables: one name or several joined by commas, every one of which must take rows.
bool may_insert(Backend& server, std::string_view tables);
std::string user_name(Backend& server);
// The cluster's system identifier, the database's name and the schema the
// search path finds first, which a standby shares with its primary and
// keeps when promoted. Where the role may not
// read the identifier, the server as the connection reached it (fallback)
// names the cluster instead.
std::string identity(Backend& server, const std::string& fallback);
// The same for a caller that sends identity_query among other statements:
// its row goes into a row's targets, and text() makes the identity of them.
extern const char* const identity_query;
struct IdentityRow {
    values::Char cluster{32};
    values::Char database{128};
    values::Char schema{128};
    std::string text(const std::string& fallback) const;
};

// The change mark: the snapshot's text (the oldest transaction still under
// way, the next to come, those under way between), after the cluster's
// identifier and the timeline it writes on. Two equal snapshots of one
// cluster and timeline see the same transactions committed, so they see
// the same rows of every table: any write that commits in between, through
// this program or not, moves the mark, and so does any that ends at all
// (including a rollback, or another database's: the mark is safe, not
// narrow). A standby, which has no timeline of its own to write on, gives
// none. Every role may call these functions. The text is read whole: a
// mark cut short could hide a transaction.
inline constexpr const char* change_mark_query =
    "SELECT CASE WHEN pg_is_in_recovery() THEN NULL ELSE system_identifier::text || '/' || "
    "substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8) || '/' || pg_current_snapshot()::text END "
    "FROM pg_control_system()";

}  // namespace db::detail::postgresql_catalog
