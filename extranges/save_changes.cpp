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
// the screen shows it; text, the typed text that is no value, at its row.
std::vector<RangeRecord> rows_to_keep(const EditorSession& editor, const std::optional<TypedRow>& typed,
                                      std::optional<site_ranges::TextField>& text) {
    std::vector<RangeRecord> rows;
    for_each_row_to_save(
        editor,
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
        {&editor.loaded_rows, editor.loaded_mark}, [&](long long rows) { notice.update(rows); });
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

// The recovery file the operator loaded, once its rows are stored.
void mark_recovery_file_restored(EditorSession& editor) {
    if (!editor.loaded_recovery_file) return;
    try {
        site_ranges::mark_restored(*editor.loaded_recovery_file);
    } catch (const std::exception& e) {
        forms::error(e.what());
    }
    editor.loaded_recovery_file.reset();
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
    const std::vector<RangeRecord> rows = rows_to_keep(editor, typed, text);
    const SmallInt site = editor.editor_site;
    editor.editor_site.set_null();  // kept once is enough, and tried once
    try {
        return KeptEdits{true, site_ranges::write_recovery_file(site, rows, text).string(), ""};
    } catch (const std::exception& e) {
        editor.ends_in_failure = true;
        return KeptEdits{false, "", e.what()};
    }
}

std::string KeptEdits::said() const { return kept ? "Ranges kept in " + path : "Ranges not kept: " + reason; }
std::string KeptEdits::said_on_error_line() const { return kept ? "Ranges kept in " + shown_path(path) : said(); }
std::string KeptEdits::outcome() const { return kept ? "ranges kept in " + path : "ranges not kept: " + reason; }

SaveOutcome save_changes(EditorSession& editor) {
    prompt_text = "Save Changes";
    forms::int_flag = false;
    forms::quit_flag = false;
    answer = yes_no::ask_yes_no("Extranges", *values::clipped(prompt_text));
    if (!answered_yes()) {
        forms::message("Changes Not Saved");
        note_outcome("Changes Not Saved");
        return SaveOutcome::not_saved;
    }
    if (editor.ranges_unwritable) return not_saved_rows_kept(editor);

    db::Database& db = db::connection();
    forms::ProgressNotice notice("Saving ...");
    for (;;) {
        // One unit of work under the site's save lock: the delete and every
        // insert are stored together or not at all, and a second operator
        // saving the same site waits for this one instead of mixing rows with it.
        std::unique_ptr<site_ranges::SiteSave> save = begin_site_save(editor, db, input_siteid, notice);
        if (!save) return not_saved_rows_kept(editor);
        if (!save->untouched() && !save->stored().set.same_rows(editor.loaded_ranges)) {
            site_ranges::StoredRows stored = std::move(save->stored());
            const std::optional<long long> mark = save->mark();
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
        save->commit();
        const std::size_t inserted = save->rows_after();
        editor.editor_site.set_null();
        forms::message("Changes Saved");
        note_outcome("Changes Saved (" + std::to_string(inserted) + (inserted == 1 ? " range)" : " ranges)"));
        mark_recovery_file_restored(editor);
        return SaveOutcome::saved;
    }
}

}  // namespace extranges
