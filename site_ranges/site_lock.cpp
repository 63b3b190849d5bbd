#include "site_lock.h"

namespace site_ranges {

std::unique_ptr<db::Transaction> begin_site_save(db::Database& db, const SmallInt& siteid, const SiteLockWait& wait) {
    std::unique_ptr<db::Transaction> save;
    while (!(save = db::Transaction::try_begin(db))) {
        if (!wait(db.write_lock_holder())) return nullptr;
    }
    const int key = siteid.is_null() ? 0 : siteid.value();
    if (db.has_advisory_locks()) {
        // Only this program takes these.
        while (!db.try_advisory_lock("extranges", key)) {
            if (!wait(db::LockHolder::extranges)) return nullptr;
        }
    } else {
        db.lock_rows("SELECT siteid FROM site WHERE siteid = ? FOR UPDATE", {siteid});
    }
    return save;
}

}  // namespace site_ranges
