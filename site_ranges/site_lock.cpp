#include "site_lock.h"

namespace site_ranges {

namespace {

// The site's own lock inside a transaction that holds the database's write
// lock where the engine has one; false when wait() gave up.
bool lock_in_transaction(db::Database& db, const SmallInt& siteid, const SiteLockWait& wait) {
    const int key = siteid.is_null() ? 0 : siteid.value();
    if (db.has_advisory_locks()) {
        // Only this program takes these.
        while (!db.try_advisory_lock("extranges", key)) {
            if (!wait(db::LockHolder::extranges)) return false;
        }
    } else {
        db.lock_rows("SELECT siteid FROM site WHERE siteid = ? FOR UPDATE", {siteid});
    }
    return true;
}

}  // namespace

std::unique_ptr<db::Transaction> begin_site_save(db::Database& db, const SmallInt& siteid, const SiteLockWait& wait) {
    std::unique_ptr<db::Transaction> save;
    while (!(save = db::Transaction::try_begin(db))) {
        if (!wait(db.write_lock_holder())) return nullptr;
    }
    if (!lock_in_transaction(db, siteid, wait)) return nullptr;
    return save;
}

bool lock_site(db::Database& db, const SmallInt& siteid, const SiteLockWait& wait) {
    return lock_in_transaction(db, siteid, wait);
}

}  // namespace site_ranges
