// The save lock of a site: saves of one site follow each other, never mix,
// and need no right beyond reading site and writing extranges.
#pragma once

#include <functional>
#include <memory>

#include "db/database.h"
#include "records.h"

namespace extranges {

// Begins a write transaction on db that holds the save lock of the site:
// on PostgreSQL (also through ODBC) an advisory lock of the transaction keyed
// on the site id, which needs no row in site; on SQLite the database's write
// lock (BEGIN IMMEDIATE), which is why this also begins the transaction;
// elsewhere the site's row, FOR UPDATE. While another save holds the lock,
// the message line says "Waiting for another operator's save ..." and the
// interrupt or quit key gives up the wait (its flag set). Returns nullptr,
// with nothing begun, when the operator gave up; committing or dropping the
// transaction releases the lock.
std::unique_ptr<db::Transaction> begin_site_save(db::Database& db, const SmallInt& siteid);

// The same lock for a caller without a screen (the import): wait() is called
// for each step of about 200 ms that the lock is held elsewhere, with first
// set on the first; it returns false to give up.
using SiteLockWait = std::function<bool(bool first)>;
std::unique_ptr<db::Transaction> begin_site_save(db::Database& db, const SmallInt& siteid, const SiteLockWait& wait);

}  // namespace extranges
