#include "audit.h"
#include "db/database.h"
#include "extranges.h"
#include "fglwinyn.h"
#include "forms/runtime.h"
#include "globals.h"

namespace extranges {

namespace {

void insert_range(db::Database& db, const RangeRecord& r) {
    db.execute("INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )",
               {input_siteid, r.lorange, r.hirange, r.code1, r.code2, r.codedesc});
}

// The rows the save writes: those of the array with a low bound, and those never loaded.
Integer rows_to_write() {
    int n = static_cast<int>(pa_extranges_unloaded.size());
    for (int i = 1; i <= total_idx.value(); ++i) n += pa_extranges(i).lorange.is_not_null() ? 1 : 0;
    return n;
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

    audit_save(db, input_siteid, rows_to_write(), SaveSource::editor);
    db.execute("DELETE FROM extranges WHERE siteid = ?", {input_siteid});
    for (idx = 1; idx <= total_idx; idx = idx.value() + 1) {
        if (pa_extranges(idx).lorange.is_not_null()) insert_range(db, pa_extranges(idx));
    }
    for (const RangeRecord& r : pa_extranges_unloaded) insert_range(db, r);
    save.commit();
    forms::message("Changes Saved");
}

}  // namespace extranges
