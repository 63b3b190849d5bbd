#include "site_lock.h"

namespace site_ranges {

namespace {

// One step of a wait; false when the caller gives it up.
class Waited {
public:
    explicit Waited(const SiteLockWait& wait) : wait_(wait) {}
    bool operator()() {
        const bool go_on = wait_(first_);
        first_ = false;
        return go_on;
    }

private:
    const SiteLockWait& wait_;
    bool first_ = true;
};

bool lock_in_transaction(db::Database& db, const SmallInt& siteid, Waited& waited) {
    const int key = siteid.is_null() ? 0 : siteid.value();
    if (db.has_advisory_locks()) {
        while (!db.try_advisory_lock("extranges", key)) {
            if (!waited()) return false;
        }
    } else if (db.engine() != db::Engine::sqlite) {
        db::Cursor lock(db, "SELECT siteid FROM site WHERE siteid = ? FOR UPDATE");
        lock.open({siteid});
        SmallInt locked;
        while (lock.fetch({locked})) {
            // fetching takes the row locks; nothing to do with the rows
        }
        lock.close();
    }
    return true;
}

}  // namespace

std::unique_ptr<db::Transaction> begin_site_save(db::Database& db, const SmallInt& siteid, const SiteLockWait& wait) {
    Waited waited(wait);
    std::unique_ptr<db::Transaction> save;
    while (!(save = db::Transaction::try_begin(db))) {
        if (!waited()) return nullptr;
    }
    if (!lock_in_transaction(db, siteid, waited)) return nullptr;
    return save;
}

bool lock_site(db::Database& db, const SmallInt& siteid, const SiteLockWait& wait) {
    Waited waited(wait);
    return lock_in_transaction(db, siteid, waited);
}

}  // namespace site_ranges
