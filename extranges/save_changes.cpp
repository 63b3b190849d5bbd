#include <cstdlib>
#include <filesystem>

#include "db/database.h"
#include "editor_rows.h"
#include "extranges.h"
#include "forms/progress_notice.h"
#include "forms/runtime.h"
#include "globals.h"
#include "operator_aids.h"
#include "site_ranges/audit.h"
#include "site_ranges/range_merge.h"
#include "site_ranges/recovery_file.h"
#include "site_ranges/site_lock.h"
#include "site_ranges/stored_ranges.h"
#include "yes_no/ask_yes_no.h"

namespace extranges {

namespace {

using values::Truth;

constexpr int lock_wait_step_ms = 200;

// Calls row(r, is_typed, base) for each row a save writes, in the order it
// writes them: the array's rows that hold anything, then the rows past the
// array, as stored; base is the loaded row it stands on. The editor lets no
// row that holds anything go without a low bound, so only blank rows are
// skipped. With typed, the row the typing changed stands as the screen
// shows it, in its place even where it is blank but for text that is no
// value.
template <class RowFn>
void for_each_row_to_save(RowFn&& row, const TypedRow* typed = nullptr) {
    for (int i = 1; i <= total_idx.value(); ++i) {
        const bool is_typed = typed != nullptr && typed->row == i;
        const RangeRecord& r = is_typed ? typed->record : pa_extranges(i);
        if (site_ranges::holds_anything(r) || (is_typed && typed->text)) row(r, is_typed, row_base(i));
    }
    int past = pa_extranges_size;
    for (const RangeRecord& r : pa_extranges_unloaded) row(r, false, row_base(++past));
}

// The rows for a recovery file: those a save would write, the typed row as
// the screen shows it; text, the typed text that is no value, at its row.
std::vector<RangeRecord> rows_to_keep(const std::optional<TypedRow>& typed,
                                      std::optional<site_ranges::TextField>& text) {
    std::vector<RangeRecord> rows;
    for_each_row_to_save(
        [&](const RangeRecord& r, bool is_typed, site_ranges::RowIdentity /*base*/) {
            if (is_typed && typed->text) {
                text = *typed->text;
                text->row = rows.size();
            }
            rows.push_back(r);
        },
        typed ? &*typed : nullptr);
    return rows;
}

// The rows a save writes, in its order, each with the loaded row it stands on.
std::vector<site_ranges::EditedRow> rows_to_save() {
    std::vector<site_ranges::EditedRow> rows;
    for_each_row_to_save([&](const RangeRecord& r, bool /*is_typed*/, site_ranges::RowIdentity base) {
        rows.push_back({r, base});
    });
    return rows;
}

int count_rows_to_save() {
    int n = 0;
    for_each_row_to_save([&](const RangeRecord&, bool /*is_typed*/, site_ranges::RowIdentity /*base*/) { ++n; });
    return n;
}

// The site's save lock, waited for on the screen: while another save holds
// it the message line says so, and the interrupt or quit key gives up the
// wait (its flag set); nullptr then.
std::unique_ptr<db::Transaction> begin_site_save(db::Database& db, const SmallInt& siteid) {
    bool told = false;
    auto save = site_ranges::begin_site_save(db, siteid, [&](bool first) {
        if (first) {
            forms::message("Waiting for another operator's save ...");
            told = true;
        }
        return !forms::interrupted_within(lock_wait_step_ms);
    });
    if (save && told) forms::message("");
    return save;
}

// The save did not happen though the operator asked for it: the rows go to a
// recovery file, named on the error line and again after the end.
SaveOutcome not_saved_rows_kept() {
    forms::message("Changes Not Saved");
    const std::optional<KeptEdits> kept = keep_unsaved_edits();
    if (!kept) {
        note_outcome("Changes Not Saved");
        return SaveOutcome::not_saved;
    }
    forms::error(kept->said_on_error_line());
    note_outcome("Changes Not Saved; " + kept->outcome(), true);
    return SaveOutcome::not_saved;
}

// The recovery file the operator loaded, once its rows are stored.
void mark_recovery_file_restored() {
    if (!loaded_recovery_file) return;
    try {
        site_ranges::mark_restored(*loaded_recovery_file);
    } catch (const std::exception& e) {
        forms::error(e.what());
    }
    loaded_recovery_file.reset();
}

// A path as short as the error line needs it: the home folder as ~.
std::string shown_path(const std::string& p) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return p;
    const std::string prefix = std::string(home) + (std::string(home).ends_with('/') ? "" : "/");
    return p.starts_with(prefix) ? "~/" + p.substr(prefix.size()) : p;
}

bool answered_yes() {
    const bool refused =
        static_cast<bool>(Truth(forms::int_flag) || Truth(forms::quit_flag) || !values::matches(answer, "[Yy]"));
    return !refused;
}

}  // namespace

std::optional<KeptEdits> keep_unsaved_edits() {
    if (editor_site.is_null()) return std::nullopt;
    // Text typed and not yet left is work too, even the only work.
    const std::optional<TypedRow> typed = typed_row();
    if (!static_cast<bool>(changes_made > 0) && !typed) return std::nullopt;
    std::optional<site_ranges::TextField> text;
    const std::vector<RangeRecord> rows = rows_to_keep(typed, text);
    const SmallInt site = editor_site;
    editor_site.set_null();  // kept once is enough, and tried once
    try {
        return KeptEdits{true, site_ranges::write_recovery_file(site, rows, text).string(), ""};
    } catch (const std::exception& e) {
        ends_in_failure = true;
        return KeptEdits{false, "", e.what()};
    }
}

std::string KeptEdits::said() const { return kept ? "Ranges kept in " + path : "Ranges not kept: " + reason; }
std::string KeptEdits::said_on_error_line() const { return kept ? "Ranges kept in " + shown_path(path) : said(); }
std::string KeptEdits::outcome() const { return kept ? "ranges kept in " + path : "ranges not kept: " + reason; }

SaveOutcome save_changes() {
    prompt_text = "Save Changes";
    forms::int_flag = false;
    forms::quit_flag = false;
    answer = yes_no::ask_yes_no("Extranges", *values::clipped(prompt_text));
    if (!answered_yes()) {
        forms::message("Changes Not Saved");
        note_outcome("Changes Not Saved");
        return SaveOutcome::not_saved;
    }
    if (ranges_unwritable) return not_saved_rows_kept();

    db::Database& db = db::connection();
    forms::ProgressNotice notice("Saving ...");
    for (;;) {
        // One unit of work under the site's save lock: the delete and every
        // insert are stored together or not at all, and a second operator
        // saving the same site waits for this one instead of mixing rows with it.
        std::unique_ptr<db::Transaction> save = begin_site_save(db, input_siteid);
        if (!save) return not_saved_rows_kept();
        // Where the database says nobody else has written since the load,
        // the stored rows are the loaded ones and need no second read.
        const std::optional<long long> mark = db.change_mark();
        const bool untouched = mark && mark == loaded_mark;
        // The notice shows while the stored rows are read again, too (no
        // count: none has been saved yet).
        site_ranges::StoredRows stored =
            untouched ? site_ranges::StoredRows()
                      : site_ranges::read_stored_rows(db, input_siteid, [&](long long /*read*/) { notice.update(-1); });
        if (!untouched && !stored.set.same_rows(loaded_ranges)) {
            // Nobody waits on this save while the operator decides.
            save.reset();
            const site_ranges::Merged merged = site_ranges::merge_ranges(
                site_ranges::unpacked(loaded_rows), site_ranges::unpacked(stored.rows), rows_to_save(), stored.unfit);
            // What they stored is what the next save compares with: what is
            // merged with or overwritten; a further change meanwhile is
            // merged or asked about again.
            loaded_ranges = std::move(stored.set);
            loaded_rows = std::move(stored.rows);
            loaded_mark = mark;
            if (merged.clashes.empty()) {
                notice.clear();
                show_rows(merged.rows, merged.identities);
                forms::error("Merged with another operator's changes: check and save again");
                return SaveOutcome::merged;
            }
            forms::error("Another operator has changed these ranges");
            forms::message(*merged.clash_line(editor_cols));
            prompt_text = "Overwrite their changes";
            forms::int_flag = false;
            forms::quit_flag = false;
            answer = yes_no::ask_yes_no("Extranges", *values::clipped(prompt_text));
            if (!answered_yes()) return not_saved_rows_kept();
            // Only what clashed is overwritten: the save goes on with the
            // merge, the operator's version at each clash, their other
            // changes kept.
            show_rows(merged.rows, merged.identities);
            continue;
        }

        const std::size_t rows_before = untouched ? loaded_ranges.size() : stored.set.size();
        site_ranges::audit_save(db, input_siteid, count_rows_to_save(), site_ranges::SaveSource::editor,
                                static_cast<long long>(rows_before));
        db.execute("DELETE FROM extranges WHERE siteid = ?", {input_siteid}, [&](long long) { notice.update(-1); });
        // The same rows as one INSERT each, sent in batches where the server takes them.
        db::BatchInsert insert(db, "INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )",
                               [&](long long rows) { notice.update(rows); });
        int inserted = 0;
        for_each_row_to_save([&](const RangeRecord& r, bool /*is_typed*/, site_ranges::RowIdentity /*base*/) {
            ++inserted;
            insert.add({input_siteid, r.lorange, r.hirange, r.code1, r.code2, r.codedesc});
        });
        insert.finish();
        save->commit();
        editor_site.set_null();
        forms::message("Changes Saved");
        note_outcome("Changes Saved (" + std::to_string(inserted) + (inserted == 1 ? " range)" : " ranges)"));
        mark_recovery_file_restored();
        return SaveOutcome::saved;
    }
}

}  // namespace extranges
