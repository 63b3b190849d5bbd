#include "site_lock.h"

#include "forms/runtime.h"

namespace extranges {

namespace {

constexpr int wait_step_ms = 200;

}  // namespace

std::unique_ptr<db::Transaction> begin_site_save(db::Database& db, const SmallInt& siteid) {
    bool told = false;
    // One step of the wait; false when the operator gives it up.
    const auto wait = [&] {
        if (!told) {
            forms::message("Waiting for another operator's save ...");
            told = true;
        }
        return !forms::interrupted_within(wait_step_ms);
    };
    std::unique_ptr<db::Transaction> save;
    while (!(save = db::Transaction::try_begin(db))) {
        if (!wait()) return nullptr;
    }
    const int key = siteid.is_null() ? 0 : siteid.value();
    if (db.has_advisory_locks()) {
        while (!db.try_advisory_lock("extranges", key)) {
            if (!wait()) return nullptr;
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
    if (told) forms::message("");
    return save;
}

}  // namespace extranges
