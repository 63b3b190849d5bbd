#include <cstdlib>
#include <filesystem>
#include <optional>

#include "db/database.h"
#include "editor_rows.h"
#include "editor_session.h"
#include "extranges.h"
#include "forms/progress_notice.h"
#include "forms/runtime.h"
#include "globals.h"
#include "operator_aids.h"
#include "site_ranges/range_merge.h"
#include "site_ranges/recovery_file.h"
#include "site_ranges/site_save.h"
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
void for_each_row_to_save(const EditorSession& editor, RowFn&& row, const TypedRow* typed = nullptr) {
    for (int i = 1; i <= total_idx.value(); ++i) {
        const bool is_typed = typed != nullptr && typed->row == i;
        const RangeRecord& r = is_typed ? typed->record : pa_extranges(i);
        if (site_ranges::holds_anything(r) || (is_typed && typed->text)) row(r, is_typed, editor.row_base(i));
    }
    int past = pa_extranges_size;
    for (const RangeRecord& r : editor.pa_extranges_unloaded) row(r, false, editor.row_base(++past));
}

// The rows for a recovery file: those a save would write, the typed row as
// the screen shows it, each with the loaded row it stands on; text, the
// typed text that is no value, at its row.
struct RowsToKeep {
    std::vector<RangeRecord> rows;
    std::vector<site_ranges::RowIdentity> bases;
};
RowsToKeep rows_to_keep(const EditorSession& editor, const std::optional<TypedRow>& typed,
                        std::optional<site_ranges::TextField>& text) {
    RowsToKeep kept;
    for_each_row_to_save(
        editor,
        [&](const RangeRecord& r, bool is_typed, site_ranges::RowIdentity base) {
            if (is_typed && typed->text) {
                text = *typed->text;
                text->row = kept.rows.size();
            }
            kept.rows.push_back(r);
            kept.bases.push_back(base);
        },
        typed ? &*typed : nullptr);
    return kept;
}

// The rows a save writes, in its order, each with the loaded row it stands on.
std::vector<site_ranges::EditedRow> rows_to_save(const EditorSession& editor) {
    std::vector<site_ranges::EditedRow> rows;
    for_each_row_to_save(editor, [&](const RangeRecord& r, bool /*is_typed*/, site_ranges::RowIdentity base) {
        rows.push_back({r, base});
    });
    return rows;
}

// The site's save lock, waited for on the screen: while another save holds
// it, or another program the database, the message line says which, and the
// interrupt or quit key gives up the wait (its flag set); nullptr then. The
// stored rows are read under it unless nobody has written since the load.
std::unique_ptr<site_ranges::SiteSave> begin_site_save(EditorSession& editor, db::Database& db, const SmallInt& siteid,
                                                       forms::ProgressNotice& notice) {
    std::optional<db::LockHolder> said;
    auto save = site_ranges::SiteSave::begin(
        db, siteid, site_ranges::SaveSource::editor,
        [&](db::LockHolder holder) {
            if (said != holder) {
                forms::message(holder == db::LockHolder::extranges ? "Waiting for another operator's save ..."
                                                                   : db::lock_wait_message);
                said = holder;
            }
            return !forms::interrupted_within(lock_wait_step_ms);
        },
        {&editor.loaded_rows, editor.loaded_mark, &editor.loaded_ranges}, [&](long long rows) { notice.update(rows); });
    if (save && said) forms::message("");
    return save;
}

// The save did not happen though the operator asked for it: the rows go to a
// recovery file, named on the error line and again after the end.
SaveOutcome not_saved_rows_kept(EditorSession& editor) {
    forms::message("Changes Not Saved");
    const std::optional<KeptEdits> kept = keep_unsaved_edits(editor);
    if (!kept) {
        note_outcome("Changes Not Saved");
        return SaveOutcome::not_saved;
    }
    forms::error(kept->said_on_error_line());
    note_outcome("Changes Not Saved; " + kept->outcome(), true);
    return SaveOutcome::not_saved;
}

// The recovery file the operator loaded, and those the saves that lost the
// connection wrote, once their rows are stored.
void mark_recovery_file_restored(EditorSession& editor) {
    if (editor.loaded_recovery_file) editor.kept_while_lost.push_back(*editor.loaded_recovery_file);
    for (const std::filesystem::path& file : editor.kept_while_lost) {
        try {
            site_ranges::mark_restored(file);
        } catch (const std::exception& e) {
            forms::error(e.what());
        }
    }
    editor.kept_while_lost.clear();
    editor.loaded_recovery_file.reset();
}

// The rows to a recovery file of the site, with what they were typed over,
// from the session alone: the database may be gone by now.
std::filesystem::path write_kept_rows(const EditorSession& editor, const SmallInt& site, const RowsToKeep& kept,
                                      const std::optional<site_ranges::TextField>& text) {
    site_ranges::KeptBase base{editor.database, editor.loaded_saves, site_ranges::unpacked(editor.loaded_rows), {}};
    // The editor knows which loaded row each row was typed over.
    for (const site_ranges::RowIdentity b : kept.bases)
        base.from.push_back(b == site_ranges::new_row || b >= base.rows.size() ? 0 : b + 1);
    return site_ranges::write_recovery_file(site, kept.rows, text, base);
}

// The connection to the database was lost during the save: the rows go to a
// recovery file at once, and stay in the editor, which goes back to its
// dialog so that the operator may save them again on a new connection.
SaveOutcome rows_kept_connection_lost(EditorSession& editor) {
    editor.connection_lost = true;
    std::optional<site_ranges::TextField> text;
    const RowsToKeep rows = rows_to_keep(editor, std::nullopt, text);
    // Two lines: the whole does not fit in 80 columns.
    std::string said = "The connection to the database was lost: the rows are kept";
    try {
        editor.kept_while_lost.push_back(write_kept_rows(editor, editor.editor_site, rows, text));
    } catch (const std::exception& e) {
        // Still in the editor, to be saved.
        said = "The connection to the database was lost; Ranges not kept: " + std::string(e.what());
    }
    forms::error(said);
    forms::message("Escape, Exit, Y saves again");
    return SaveOutcome::connection_lost;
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

std::optional<KeptEdits> keep_unsaved_edits(EditorSession& editor) {
    if (editor.editor_site.is_null()) return std::nullopt;
    // Text typed and not yet left is work too, even the only work.
    const std::optional<TypedRow> typed = typed_row();
    if (!static_cast<bool>(changes_made > 0) && !typed) return std::nullopt;
    std::optional<site_ranges::TextField> text;
    const RowsToKeep rows = rows_to_keep(editor, typed, text);
    const SmallInt site = editor.editor_site;
    editor.editor_site.set_null();  // kept once is enough, and tried once
    try {
        return KeptEdits{true, write_kept_rows(editor, site, rows, text).string(), ""};
    } catch (const std::exception& e) {
        editor.ends_in_failure = true;
        return KeptEdits{false, "", e.what()};
    }
}

std::string KeptEdits::said() const { return kept ? "Ranges kept in " + path : "Ranges not kept: " + reason; }
std::string KeptEdits::said_on_error_line() const { return kept ? "Ranges kept in " + shown_path(path) : said(); }
std::string KeptEdits::outcome() const { return kept ? "ranges kept in " + path : "ranges not kept: " + reason; }

namespace {

// The save is stored: said, and its files of kept rows marked restored.
SaveOutcome changes_saved(EditorSession& editor, std::size_t rows) {
    editor.editor_site.set_null();
    forms::message("Changes Saved");
    note_outcome("Changes Saved (" + std::to_string(rows) + (rows == 1 ? " range)" : " ranges)"));
    mark_recovery_file_restored(editor);
    return SaveOutcome::saved;
}

// The rows written in place of the stored ones, through the site's save
// lock and the check for another operator's changes.
SaveOutcome store_rows(EditorSession& editor, db::Database& db, forms::ProgressNotice& notice) {
    for (;;) {
        // One unit of work under the site's save lock: the delete and every
        // insert are stored together or not at all, and a second operator
        // saving the same site waits for this one instead of mixing rows with it.
        std::unique_ptr<site_ranges::SiteSave> save = begin_site_save(editor, db, input_siteid, notice);
        if (!save) return not_saved_rows_kept(editor);
        if (!save->untouched() && !save->stored().set.same_rows(editor.loaded_ranges)) {
            site_ranges::StoredRows stored = std::move(save->stored());
            const std::optional<db::ChangeMark> mark = save->mark();
            const std::optional<site_ranges::SiteSaves> site_saves = site_ranges::site_saves(db, input_siteid);
            const std::optional<long long> saves = site_saves ? std::optional(site_saves->count) : std::nullopt;
            // Nobody waits on this save while the operator decides.
            save.reset();
            WholeRowsBefore before = rows_before_replacing(editor);
            const site_ranges::Merged merged =
                site_ranges::merge_ranges(site_ranges::unpacked(editor.loaded_rows), site_ranges::unpacked(stored.rows),
                                          rows_to_save(editor), stored.unfit);
            // What they stored is what the next save compares with: what is
            // merged with or overwritten; a further change meanwhile is
            // merged or asked about again.
            editor.loaded_ranges = std::move(stored.set);
            editor.loaded_rows = std::move(stored.rows);
            editor.loaded_mark = mark;
            editor.loaded_saves = saves;
            if (merged.clashes.empty()) {
                notice.clear();
                editor.mark_row.reset();
                show_rows(editor, merged.rows, merged.identities);
                record_replacement(editor, std::move(before), "merge with another operator's changes");
                forms::error("Merged with another operator's changes: check and save again");
                return SaveOutcome::merged;
            }
            forms::error("Another operator has changed these ranges");
            forms::message(*merged.clash_line(editor_cols));
            prompt_text = "Overwrite their changes";
            forms::int_flag = false;
            forms::quit_flag = false;
            answer = yes_no::ask_yes_no("Extranges", *values::clipped(prompt_text));
            if (!answered_yes()) return not_saved_rows_kept(editor);
            // Only what clashed is overwritten: the save goes on with the
            // merge, the operator's version at each clash, their other
            // changes kept. One step, should the save come back to editing.
            editor.mark_row.reset();
            show_rows(editor, merged.rows, merged.identities);
            record_replacement(editor, std::move(before), "overwrite of another operator's changes");
            continue;
        }

        for_each_row_to_save(
            editor, [&](const RangeRecord& r, bool /*is_typed*/, site_ranges::RowIdentity /*base*/) { save->add(r); });
        try {
            save->commit();
        } catch (const db::ConnectionLost&) {
            // The server may have stored it all the same: the next save
            // looks for its id.
            if (save->id() != 0) {
                EditorSession::UnansweredSave sent{save->id(), {}, {}};
                for_each_row_to_save(editor,
                                     [&](const RangeRecord& r, bool /*is_typed*/, site_ranges::RowIdentity /*base*/) {
                                         sent.set.add(r);
                                         sent.rows.push_back(r);
                                     });
                editor.unanswered_save = std::move(sent);
            }
            throw;
        }
        return changes_saved(editor, save->rows_after());
    }
}

// After a COMMIT that got no answer, on the new connection: whether the
// save was stored, by its id. Stored, its rows are what the site holds and
// what this save compares with; and where they are still the editor's
// rows, they need no second write.
std::optional<SaveOutcome> answer_of_lost_commit(EditorSession& editor, db::Database& db) {
    if (!editor.unanswered_save) return std::nullopt;
    const bool stored =
        site_ranges::save_recorded(db, site_ranges::audit_tables(db), input_siteid, editor.unanswered_save->id);
    EditorSession::UnansweredSave sent = std::move(*editor.unanswered_save);
    editor.unanswered_save.reset();
    if (!stored) return std::nullopt;
    editor.loaded_ranges = std::move(sent.set);
    editor.loaded_rows = std::move(sent.rows);
    editor.loaded_mark.reset();
    RangeSet now;
    for_each_row_to_save(
        editor, [&](const RangeRecord& r, bool /*is_typed*/, site_ranges::RowIdentity /*base*/) { now.add(r); });
    if (!now.same_rows(editor.loaded_ranges)) return std::nullopt;
    return changes_saved(editor, editor.loaded_rows.size());
}

}  // namespace

void note_not_saved(const EditorSession& editor) {
    if (editor.kept_while_lost.empty()) return note_outcome("Changes Not Saved");
    note_outcome("Changes Not Saved; ranges kept in " + editor.kept_while_lost.back().string(), true);
}

SaveOutcome save_changes(EditorSession& editor) {
    prompt_text = "Save Changes";
    forms::int_flag = false;
    forms::quit_flag = false;
    answer = yes_no::ask_yes_no("Extranges", *values::clipped(prompt_text));
    if (!answered_yes()) {
        forms::message("Changes Not Saved");
        note_not_saved(editor);
        return SaveOutcome::not_saved;
    }
    if (editor.ranges_unwritable) return not_saved_rows_kept(editor);

    db::Database& db = db::connection();
    forms::ProgressNotice notice("Saving ...");
    // Only the save opens a lost connection again: the rows it holds are
    // the operator's work, which a new primary server can take.
    try {
        if (editor.connection_lost) {
            db.reconnect();
            editor.connection_lost = false;
        }
        if (const std::optional<SaveOutcome> answered = answer_of_lost_commit(editor, db)) return *answered;
        return store_rows(editor, db, notice);
    } catch (const db::ConnectionLost&) {
        notice.clear();
        return rows_kept_connection_lost(editor);
    }
}

}  // namespace extranges
