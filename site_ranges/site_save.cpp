#include "site_save.h"

#include <utility>

namespace site_ranges {

SiteSave::SiteSave(db::Database& db, const SmallInt& siteid, SaveSource source, const db::Progress& progress)
    : db_(db), siteid_(siteid), source_(source), progress_(progress) {}

SiteSave::~SiteSave() = default;

std::unique_ptr<SiteSave> SiteSave::begin(db::Database& db, const SmallInt& siteid, SaveSource source,
                                          const SiteLockWait& wait, const KnownRows& known,
                                          const db::Progress& progress) {
    std::unique_ptr<db::Transaction> transaction = begin_site_save(db, siteid, wait);
    if (!transaction) return nullptr;
    std::unique_ptr<SiteSave> save(new SiteSave(db, siteid, source, progress));
    save->transaction_ = std::move(transaction);
    save->read(known);
    return save;
}

std::unique_ptr<SiteSave> SiteSave::join(db::Database& db, const SmallInt& siteid, SaveSource source,
                                         const SiteLockWait& wait) {
    if (!lock_site(db, siteid, wait)) return nullptr;
    std::unique_ptr<SiteSave> save(new SiteSave(db, siteid, source, {}));
    save->read({});
    return save;
}

void SiteSave::read(const KnownRows& known) {
    // Where the database says nobody else has written since the known rows
    // were read, they are the stored ones and need no second read.
    mark_ = db_.change_mark();
    untouched_ = known.rows != nullptr && mark_ && mark_ == known.mark;
    if (untouched_) {
        known_rows_ = known.rows;
        known_set_ = known.set;
        return;
    }
    // The progress hears of the read too (no count: nothing is saved yet).
    // Compared as a set only by a caller that knows the rows it loaded.
    stored_ =
        read_stored_rows(db_, siteid_, progress_ ? db::Progress([this](long long) { progress_(-1); }) : db::Progress(),
                         known.rows != nullptr ? Compared::yes : Compared::no);
}

std::size_t SiteSave::rows_before() const { return untouched_ ? known_rows_->size() : stored_.count; }

RowMatcher& SiteSave::matcher() {
    // The stored rows as they are now, matched as the new ones come: by the
    // set of them held already where there is one (the known rows', or the
    // one read to be compared), unless it counts rows the editor cannot hold.
    if (!matcher_) {
        const RangeStore& rows = untouched_ ? *known_rows_ : stored_.rows;
        RangeSet* set = untouched_ ? known_set_ : &stored_.set;
        if (set != nullptr && set->size() == rows.size())
            matcher_ = std::make_unique<RowMatcher>(*set);
        else
            matcher_ = std::make_unique<RowMatcher>(rows);
    }
    return *matcher_;
}

bool SiteSave::untouched_row(const RangeRecord& r) {
    pending_ = true;
    pending_matched_ = matcher().take(r);
    return pending_matched_;
}

void SiteSave::add(const RangeRecord& r, db::Here here) {
    if (!insert_) {
        db_.execute("DELETE FROM extranges WHERE siteid = ?", {siteid_},
                    progress_ ? db::Progress([this](long long) { progress_(-1); }) : db::Progress(), here);
        // One INSERT each, sent in batches where the server takes them.
        insert_ =
            std::make_unique<db::BatchInsert>(db_, "INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )", progress_);
    }
    insert_->add({siteid_, r.lorange, r.hirange, r.code1, r.code2, r.codedesc}, here);
    ++rows_after_;
    const bool matched = pending_ ? pending_matched_ : matcher().take(r);
    pending_ = false;
    if (!matched) added_.push_back(r);
}

void SiteSave::finish_rows(db::Here here) {
    if (finished_) return;
    if (!insert_) {
        // No rows: the site is emptied all the same.
        db_.execute("DELETE FROM extranges WHERE siteid = ?", {siteid_}, here);
    } else {
        insert_->finish(here);
    }
    changes_.removed = matcher().left(untouched_ ? *known_rows_ : stored_.rows);
    changes_.added = std::move(added_);
    finished_ = true;
}

std::int32_t SiteSave::commit(db::Here here) {
    finish_rows(here);
    const AuditTables tables = audit_tables(db_);
    id_ = new_save_id(db_, tables);
    const std::int32_t id = id_;
    if (tables.changes && (!changes_.removed.empty() || !changes_.added.empty())) {
        const Integer save_id(id);
        db::BatchInsert record(db_, "INSERT INTO extranges_change VALUES ( ? , ? , ? , ? , ? , ? , ? , ? )");
        for (const auto& [sign, rows] : {std::pair{"-", &changes_.removed}, std::pair{"+", &changes_.added}}) {
            const CharN<1> mark(sign);
            for (const RangeRecord& r : *rows)
                record.add({save_id, siteid_, mark, r.lorange, r.hirange, r.code1, r.code2, r.codedesc}, here);
        }
        record.finish(here);
    }
    audit_save(db_, tables, siteid_, id, static_cast<long long>(rows_before()), static_cast<long long>(rows_after_),
               source_);
    if (transaction_) transaction_->commit(here);
    return id;
}

}  // namespace site_ranges
