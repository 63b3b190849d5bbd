// The one way a site's rows are replaced, for the editor's save, the import
// and the revert: under the site's save lock, the stored rows read once, the
// old rows deleted and the new ones inserted, the rows removed and added
// recorded in extranges_change and the audit row in extranges_audit (each
// where the table is there), all in one transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audit.h"
#include "db/database.h"
#include "range_store.h"
#include "records.h"
#include "site_lock.h"
#include "stored_ranges.h"

namespace site_ranges {

// What a caller knows of the stored rows before it takes the lock: the rows
// it loaded and the database's change mark as they were read, so that
// they need not be read again when nobody has written since; and the same
// rows as a set, if it keeps one, which the save then matches its rows with
// (sorting it) instead of a copy of its own.
struct KnownRows {
    const RangeStore* rows = nullptr;
    std::optional<db::ChangeMark> mark;
    RangeSet* set = nullptr;
};

// The rows one save took away and put in, as multisets of the stored rows
// before it: a row stored once and written again once is neither.
struct SaveChanges {
    RangeStore removed;  // in lorange order, as stored
    RangeStore added;    // in the order written
};

class SiteSave {
public:
    // Begins a write transaction holding the site's save lock (wait as
    // begin_site_save's) and reads the stored rows, unless known says they
    // are still the known ones. nullptr when wait gave up.
    static std::unique_ptr<SiteSave> begin(db::Database& db, const SmallInt& siteid, SaveSource source,
                                           const SiteLockWait& wait, const KnownRows& known = {},
                                           const db::Progress& progress = {});
    // The same for one site of several saved in one transaction that the
    // caller has begun: only the lock and the read.
    static std::unique_ptr<SiteSave> join(db::Database& db, const SmallInt& siteid, SaveSource source,
                                          const SiteLockWait& wait);
    ~SiteSave();
    SiteSave(const SiteSave&) = delete;
    SiteSave& operator=(const SiteSave&) = delete;

    // Nobody has written since the known rows were read: stored() was not read.
    bool untouched() const { return untouched_; }
    // The rows stored now, as read under the lock; empty when untouched().
    StoredRows& stored() { return stored_; }
    // The change mark taken under the lock, where the engine keeps one.
    const std::optional<db::ChangeMark>& mark() const { return mark_; }
    // The rows there were before the save.
    std::size_t rows_before() const;

    // Whether r is one of the stored rows not yet matched by a row added:
    // it is matched now, and the add() of r that follows does not match it
    // again. The import asks so as it checks a row, then adds it.
    bool untouched_row(const RangeRecord& r);
    // The rows to store, in order; the first one (or commit) deletes the
    // stored ones. A statement that fails is the error stop at the caller's line.
    void add(const RangeRecord& r, db::Here here = db::Here::current());
    // Records the changes and the audit row, and commits (unless the
    // transaction is the caller's). The save's id; it is in the audit row
    // where the table has the column.
    std::int32_t commit(db::Here here = db::Here::current());
    // What the save changed; complete after commit, or after finish_rows.
    const SaveChanges& changes() const { return changes_; }
    // The rows are all added: the changes are known (for a dry run or a summary), nothing more is written.
    void finish_rows(db::Here here = db::Here::current());
    std::size_t rows_after() const { return rows_after_; }
    // The save's id once commit has chosen it (before it writes anything),
    // so that a caller whose COMMIT got no answer can look for its own
    // audit row; 0 before.
    std::int32_t id() const { return id_; }

private:
    SiteSave(db::Database& db, const SmallInt& siteid, SaveSource source, const db::Progress& progress);
    void read(const KnownRows& known);
    RowMatcher& matcher();
    db::Database& db_;
    SmallInt siteid_;
    SaveSource source_;
    db::Progress progress_;
    std::unique_ptr<db::Transaction> transaction_;  // none when it is the caller's
    bool untouched_ = false;
    const RangeStore* known_rows_ = nullptr;
    RangeSet* known_set_ = nullptr;
    StoredRows stored_;
    std::optional<db::ChangeMark> mark_;
    std::unique_ptr<RowMatcher> matcher_;
    std::unique_ptr<db::BatchInsert> insert_;
    RangeStore added_;
    SaveChanges changes_;
    std::size_t rows_after_ = 0;
    std::int32_t id_ = 0;
    bool finished_ = false;
    // untouched_row's answer for the row the next add() brings.
    bool pending_ = false;
    bool pending_matched_ = false;
};

}  // namespace site_ranges
