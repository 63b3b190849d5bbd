// The save lock of a site: saves of one site follow each other, never mix,
// and need no right beyond reading site and writing extranges.
#pragma once

#include <functional>
#include <memory>

#include "db/database.h"
#include "records.h"

namespace site_ranges {

// wait() is called for each step that the lock is held elsewhere, with who
// holds it (another save of this program, or another program holding the
// database); it waits about 200 ms and returns false to give up.
using SiteLockWait = std::function<bool(db::LockHolder holder)>;

// Begins a write transaction on db that holds the save lock of the site:
// on PostgreSQL (also through ODBC) an advisory lock of the transaction keyed
// on the site id, which needs no row in site; on SQLite the database's write
// lock (BEGIN IMMEDIATE), which is why this also begins the transaction;
// elsewhere the site's row, FOR UPDATE (db::Database::lock_rows). Returns nullptr, with nothing begun,
// when wait() gave up; committing or dropping the transaction releases the lock.
std::unique_ptr<db::Transaction> begin_site_save(db::Database& db, const SmallInt& siteid, const SiteLockWait& wait);

// The same lock inside a write transaction already begun (by
// begin_site_save for another site, or db::Transaction): for several sites
// saved together, locked in site-id order. False when wait() gave up.
bool lock_site(db::Database& db, const SmallInt& siteid, const SiteLockWait& wait);

}  // namespace site_ranges
