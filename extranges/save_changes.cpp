#include "db/database.h"
#include "extranges.h"
#include "fglwinyn.h"
#include "forms/runtime.h"
#include "globals.h"
#include "operator_aids.h"

namespace extranges {

namespace {

void insert_range(db::Database& db, const RangeRecord& r, int& inserted) {
    ++inserted;
    db.execute("INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )",
               {input_siteid, r.lorange, r.hirange, r.code1, r.code2, r.codedesc});
}

}  // namespace

void save_changes() {
    using values::Truth;
    fgltext1 = "Save Changes";
    forms::int_flag = false;
    forms::quit_flag = false;
    answer = fglwinyn::fglwinyn("Extranges", *values::clipped(fgltext1));
    if (Truth(forms::int_flag) || Truth(forms::quit_flag) || !values::matches(answer, "[Yy]")) {
        forms::message("Changes Not Saved");
        note_outcome("Changes Not Saved");
        return;
    }

    db::Database& db = db::connection();
    // One unit of work: the delete and every insert are stored together or
    // not at all, and a second operator saving the same site waits for this
    // one instead of mixing rows with it.
    db::Transaction save(db);
    db::Cursor lock(db, "SELECT siteid FROM site WHERE siteid = ? FOR UPDATE");
    lock.open({input_siteid});
    SmallInt locked;
    while (lock.fetch({locked})) {
        // fetching takes the lock on PostgreSQL; nothing to do with the rows
    }
    lock.close();

    db.execute("DELETE FROM extranges WHERE siteid = ?", {input_siteid});
    int inserted = 0;
    for (idx = 1; idx <= total_idx; idx = idx.value() + 1) {
        if (pa_extranges(idx).lorange.is_not_null()) insert_range(db, pa_extranges(idx), inserted);
    }
    for (const RangeRecord& r : pa_extranges_unloaded) insert_range(db, r, inserted);
    save.commit();
    forms::message("Changes Saved");
    note_outcome("Changes Saved (" + std::to_string(inserted) + (inserted == 1 ? " range)" : " ranges)"));
}

}  // namespace extranges
