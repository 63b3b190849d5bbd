#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <string_view>

#include "db/database.h"
#include "edit_history.h"
#include "editor_rows.h"
#include "editor_session.h"
#include "extranges.h"
#include "forms/dialog.h"
#include "forms/field_buffer.h"
#include "forms/progress_notice.h"
#include "forms/runtime.h"
#include "globals.h"
#include "operator_aids.h"
#include "pasted_rows.h"
#include "site_ranges/audit.h"
#include "site_ranges/recovery_file.h"
#include "site_ranges/stored_ranges.h"
#include "siteid/siteid.h"
#include "values/utf8.h"
#include "yes_no/ask_yes_no.h"

namespace extranges {

namespace {

using forms::Attribute;
using values::Truth;

std::vector<forms::VarRef> range_fields(RangeRecord& r) {
    return {&r.lorange, &r.hirange, &r.code1, &r.code2, &r.codedesc};
}
// The fields of sa_extranges, in the order of range_fields.
constexpr std::array<std::string_view, 5> range_field_names = {"lorange", "hirange", "code1", "code2", "codedesc"};

// Whether a field's value differs from the one saved when the cursor entered it.
template <typename V>
bool changed(const V& saved, const V& now) {
    if (saved.is_null() && now.is_not_null()) return true;
    if (saved.is_not_null() && now.is_null()) return true;
    if (saved.is_not_null() && now.is_not_null() && static_cast<bool>(saved != now)) return true;
    return false;
}

bool differs(const RangeRecord& a, const RangeRecord& b) {
    return changed(a.lorange, b.lorange) || changed(a.hirange, b.hirange) || changed(a.code1, b.code1) ||
           changed(a.code2, b.code2) || changed(a.codedesc, b.codedesc);
}

void position() {
    idx = forms::arr_curr();
    total_idx = forms::arr_count();
}

forms::ScreenField on_line(const char* field) { return forms::array_field("sa_extranges", screen_idx.value(), field); }

void display_row(Attribute attribute) {
    const RangeRecord& r = pa_extranges(idx);
    forms::display_to_fields({r.lorange, r.hirange, r.code1, r.code2, r.codedesc},
                             forms::screen_record("sa_extranges", screen_idx.value()), attribute);
}

SmallInt small(const Integer& i) { return i.is_null() ? SmallInt() : SmallInt(static_cast<std::int16_t>(i.value())); }

// The bound's containment check, as valid_range answers it for the current row.
bool contained(EditorSession& editor, const Integer& bound) {
    return static_cast<bool>(valid_range(editor, bound, small(idx), small(total_idx)) == FALSE);
}

// The other row that a refused bound of the current row clashes with.
std::optional<site_ranges::Clash> holding(EditorSession& editor, const Integer& bound) {
    return row_holding(editor, bound, small(idx), small(total_idx));
}

// The handlers of a field with no check of its own (code1, code2, codedesc):
// on entry, position and save the value; on leaving, position and count a change.
template <auto Field>
void save_on_entry() {
    position();
    pa_extrange_save.*Field = pa_extranges(idx).*Field;
}

// A value stored into the field: one step for undo. True when it changed.
template <auto Field>
bool note_stored(EditorSession& editor) {
    if (!changed(pa_extrange_save.*Field, pa_extranges(idx).*Field)) return false;
    RangeRecord before = pa_extranges(idx);
    before.*Field = pa_extrange_save.*Field;
    record_field_store(editor, idx.value(), before);
    pa_extrange_save.*Field = pa_extranges(idx).*Field;
    return true;
}

template <auto Field>
void count_on_leaving(EditorSession& editor) {
    position();
    if (note_stored<Field>(editor)) count_change();
}

void highlight_pair(Attribute low, Attribute high) {
    const RangeRecord& r = pa_extranges(idx);
    forms::display_to_fields({r.lorange}, {on_line("lorange")}, low);
    forms::display_to_fields({r.hirange}, {on_line("hirange")}, high);
}

// A refused entry: the error line, and the cursor back into the field.
void refuse(const char* message, const char* field) {
    forms::error(message);
    forms::next_field(field);
}

// A bound refused for another row's range: the error line, that row named on
// the message line, and the cursor back into the field.
void refuse_clash(EditorSession& editor, const std::optional<site_ranges::Clash>& clash, const char* field) {
    if (clash) editor.say_of_row(clash_text(*clash));
    refuse("Cannot enter range that already exists", field);
}

// The high bound's checks, the first that holds deciding: required once
// there is a low bound, not below it, in no other row's range, and the pair
// holding no bound of another row.
bool refused_high_bound(EditorSession& editor, const RangeRecord& r) {
    const site_ranges::Bounds bounds = site_ranges::bounds_of(r);
    if (site_ranges::half_row(bounds)) {
        refuse("Value is required in this field", "hirange");
    } else if (site_ranges::low_above_high(bounds)) {
        refuse("Cannot Enter a hirange lower than the lorange", "hirange");
    } else if (contained(editor, r.hirange) ||
               static_cast<bool>(encloses_other(editor, r.lorange, r.hirange, small(idx), small(total_idx)) == TRUE)) {
        const std::optional<site_ranges::Clash> clash = holding(editor, r.hirange);
        refuse_clash(editor, clash ? clash : row_enclosed(editor, r.lorange, r.hirange, small(idx), small(total_idx)),
                     "hirange");
    } else {
        return false;
    }
    return true;
}

// Against the cursor's row as it was when the cursor entered it: a row the
// operator changed may not be left half done.
bool bounds_changed_in_row(const EditorSession& editor, const RangeRecord& r) {
    return changed(editor.row_at_entry.lorange, r.lorange) || changed(editor.row_at_entry.hirange, r.hirange);
}

bool changed_in_row(const EditorSession& editor, const RangeRecord& r) { return differs(editor.row_at_entry, r); }

// A row that holds anything but a low bound: the save would have nothing to
// write it under, so it is not let go without a low bound or Control-U.
bool lacks_low_bound(const RangeRecord& r) { return r.lorange.is_null() && site_ranges::holds_anything(r); }

// The first of rows 1 to total_idx that lacks a low bound; 0 when none does.
int first_row_lacking_low_bound() {
    for (int i = 1; i <= total_idx.value(); ++i)
        if (lacks_low_bound(pa_extranges(i))) return i;
    return 0;
}

// The lines of sa_extranges.
constexpr int editor_lines = 10;

// Rows first to last of the array, those on the screen, shown with the
// attribute; the cursor's field keeps what is typed there when typing.
void paint_rows(int first, int last, Attribute attribute, bool typing) {
    const int cursor = forms::arr_curr();
    const int top = cursor - forms::scr_line() + 1;
    for (int row = std::max(first, top); row <= std::min(last, top + editor_lines - 1); ++row) {
        const RangeRecord& r = pa_extranges(row);
        const int line = row - top + 1;
        std::vector<forms::Value> values{r.lorange, r.hirange, r.code1, r.code2, r.codedesc};
        std::vector<forms::ScreenField> fields = forms::screen_record("sa_extranges", line);
        if (typing && row == cursor)
            for (std::size_t k = 0; k < fields.size(); ++k)
                if (forms::in_field(fields[k].field)) {
                    values.erase(values.begin() + static_cast<std::ptrdiff_t>(k));
                    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(k));
                    break;
                }
        forms::display_to_fields(values, fields, attribute);
    }
}

// The marked rows, from the mark's row to the cursor's.
std::pair<int, int> marked_rows(const EditorSession& editor) {
    const int cursor = forms::arr_curr();
    return {std::min(*editor.mark_row, cursor), std::max(*editor.mark_row, cursor)};
}

void show_mark(const EditorSession& editor, bool typing) {
    if (!editor.mark_row) return;
    const auto [first, last] = marked_rows(editor);
    paint_rows(first, last, Attribute::reverse, typing);
}

// The mark goes, its rows shown as any other.
void drop_mark(EditorSession& editor, bool typing) {
    if (!editor.mark_row) return;
    const auto [first, last] = marked_rows(editor);
    editor.mark_row.reset();
    paint_rows(first, last, Attribute::none, typing);
}

// Control-X (and Control-Space): a mark starts at the cursor's row, or goes.
void toggle_mark(EditorSession& editor) {
    if (editor.mark_row) return drop_mark(editor, true);
    editor.mark_row = forms::arr_curr();
    show_mark(editor, true);
}

// The cursor's row, if typed into since the cursor entered it, is checked
// at the accept: a handler is about to move it where leaving it checks nothing.
void check_cursor_row_later(EditorSession& editor) {
    const int cursor = forms::arr_curr();
    if (differs(editor.row_at_entry, pa_extranges(cursor))) editor.check_later(cursor);
}

// Control-U with rows marked: they all go, as one step.
void delete_marked(EditorSession& editor) {
    if (!editor.mark_row) return forms::pass_key();
    const auto [first, last] = marked_rows(editor);
    if (first == last) {
        drop_mark(editor, true);
        return forms::pass_key();
    }
    forms::drop_typed_text();
    check_cursor_row_later(editor);
    const int n = last - first + 1;
    forms::message("Deleting " + std::to_string(n) + " Records ...");
    forms::sleep(1);
    EditStep step = rows_step("delete of rows " + std::to_string(first) + " to " + std::to_string(last), first, {}, {},
                              editor.row_bases(first, last), {});
    for (int row = first; row <= last; ++row) step.before.push_back(pa_extranges(row));
    editor.mark_row.reset();
    step.pushed = splice_rows(editor, first, step.before.size(), {}, {}, 0);
    editor.history.record(std::move(step));
    for (int k = 0; k < n; ++k) count_change();
    paint_rows(1, pa_extranges_size, Attribute::none, false);
    reenter_cursor_row(editor);
    forms::go_to_row(first);
}

// A pasted text of rows: checked among themselves and against every other
// row, then inserted at the cursor as one step; or refused whole.
void paste_rows(EditorSession& editor, const std::u32string& text) {
    const PastedRows pasted = read_pasted_rows(values::utf8::from_u32(text));
    if (pasted.refusal) return forms::error(*pasted.refusal);
    if (pasted.rows.empty()) return;
    position();
    // The cursor's row as it stands: the checks' copy of it too.
    editor.rows_changed({RowsChange::Kind::left, idx.value()});
    const std::span<const site_ranges::Bounds> rows = array_bounds(editor, pa_extranges_size);
    const site_ranges::BoundsIndex& past = editor.pa_extranges_unloaded.bounds();
    for (std::size_t k = 0; k < pasted.rows.size(); ++k) {
        const site_ranges::Bounds b = site_ranges::bounds_of(pasted.rows[k]);
        std::optional<site_ranges::Clash> clash =
            site_ranges::value_clash(rows, std::nullopt, past, pasted.rows[k].lorange, site_ranges::editor_rules);
        if (!clash)
            clash =
                site_ranges::value_clash(rows, std::nullopt, past, pasted.rows[k].hirange, site_ranges::editor_rules);
        if (!clash) clash = site_ranges::enclosed_row(rows, std::nullopt, past, b, site_ranges::editor_rules);
        if (clash) return forms::error(pasted_line_refusal(pasted.lines[k], clash_text(*clash)));
    }
    forms::drop_typed_text();
    check_cursor_row_later(editor);
    drop_mark(editor, true);
    const int at = forms::arr_curr();
    const int n = static_cast<int>(pasted.rows.size());
    EditStep step = rows_step(n == 1 ? "paste of row " + std::to_string(at)
                                     : "paste of rows " + std::to_string(at) + " to " + std::to_string(at + n - 1),
                              at, {}, pasted.rows, {},
                              std::vector<site_ranges::RowIdentity>(pasted.rows.size(), site_ranges::new_row));
    step.pushed = splice_rows(editor, at, 0, pasted.rows, step.after_bases, 0);
    editor.history.record(std::move(step));
    for (int k = 0; k < n; ++k) count_change();
    reenter_cursor_row(editor);
    forms::message("Pasted " + std::to_string(n) + (n == 1 ? " row" : " rows"));
}

// The rows an undo, a redo or a paste left unchecked, checked as typed rows
// are as they are left; the first that breaks a rule takes the cursor.
bool refused_unchecked_row(EditorSession& editor) {
    const int cursor = forms::arr_curr();
    editor.rows_changed({RowsChange::Kind::left, cursor});
    std::vector<int> rows = editor.rows_to_check();
    std::sort(rows.begin(), rows.end());
    for (const int row : rows) {
        if (row == cursor || row > pa_extranges_size) continue;  // checked as the cursor's
        idx = row;
        const RangeRecord& r = pa_extranges(row);
        bool refused = true;
        if (lacks_low_bound(r))
            refuse("Value is required in this field", "lorange");
        else if (contained(editor, r.lorange))
            refuse_clash(editor, holding(editor, r.lorange), "lorange");
        else
            refused = refused_high_bound(editor, r);
        if (refused) {
            idx = cursor;
            forms::go_to_row(row);
            return true;
        }
    }
    idx = cursor;
    editor.rows_checked();
    return false;
}

// Where the cursor enters a row: the row as it stands is what leaving it
// compares with.
void enter_row(EditorSession& editor) {
    idx = forms::arr_curr();
    screen_idx = forms::scr_line();
    editor.rows_changed({RowsChange::Kind::entered, idx.value()});
    editor.row_at_entry = pa_extranges(idx);
    show_mark(editor, false);
}

// Fills pa_extranges (the rest into the session's pa_extranges_unloaded) and
// the session's loaded_ranges from the site's stored rows; a row the editor
// cannot hold is described.
std::optional<std::string> load_site(EditorSession& editor, const SmallInt& site) {
    editor.pa_extranges_unloaded.clear();
    editor.loaded_ranges = RangeSet();
    editor.loaded_rows.clear();
    editor.kept_rows_to_check.reset();
    editor.audit_tables = site_ranges::audit_tables(db::connection());
    std::optional<site_ranges::SiteSaves> saves;
    std::optional<std::string> unfit;
    int position = 0;
    total_idx = 0;
    forms::ProgressNotice notice("Loading ...");
    // The site's count of saves, which a recovery file keeps, in the rows'
    // own snapshot where the engine can: a save between the two would be
    // counted and not loaded, or loaded and not counted.
    editor.loaded_mark = site_ranges::fetch_marked_with_saves(
        db::connection(), *editor.audit_tables, site, saves, site_ranges::site_ranges_query, {site},
        [&](const db::FetchedRow& row) {
            if (unfit) return;  // the load stops at the first row it cannot hold
            ++position;
            // Past the 10000 that pa_extranges holds, rows go into a store of
            // their own, so that a save keeps them.
            RangeRecord spare;
            RangeRecord& r = total_idx < pa_extranges_size ? pa_extranges(total_idx.value() + 1) : spare;
            if (const std::optional<db::Unfit> bad =
                    row.into_exact({r.lorange, r.hirange, r.code1, r.code2, r.codedesc})) {
                unfit = site_ranges::unfit_row(r, position, *bad);
                return;
            }
            editor.loaded_ranges.add(r);
            editor.loaded_rows.push_back(r);
            if (total_idx < pa_extranges_size) {
                total_idx = total_idx.value() + 1;
                return;
            }
            editor.pa_extranges_unloaded.push_back(spare);
        },
        [&](long long rows) { notice.update(rows); });
    notice.clear();
    editor.loaded_saves = saves ? std::optional<long long>(saves->count) : std::nullopt;
    // Asked once per connection; on a server the load may have brought it.
    editor.database = db::connection().identity();
    // Each row stands on the loaded row it is, those past the array too.
    std::vector<site_ranges::RowIdentity> identities(editor.loaded_rows.size());
    std::iota(identities.begin(), identities.end(), site_ranges::RowIdentity{0});
    editor.rows_changed({RowsChange::Kind::filled, total_idx.value(), 0, 0, identities});
    // The rows the load filled were assigned whole; every other row is NULL.
    for (idx = total_idx.value() + 1; idx <= pa_extranges_size; idx = idx.value() + 1)
        pa_extranges(idx) = RangeRecord{};
    return unfit;
}

// The editor's window and form, with its title, its keys and the header
// from the environment.
void open_editor() {
    CharN<32> code_hdr;

    forms::open_window("extrngwin", 8, 5, 15, editor_cols, forms::WindowSettings{.border = true});
    forms::open_form("extrng", "extrng");
    forms::display_form("extrng");
    forms::display_at(" Extension Range ", 1, 2, Attribute::reverse);
    forms::display_at("Insert Ctrl-O", 1, 30, Attribute::normal);
    forms::display_at("Delete Ctrl-U", 1, 46, Attribute::normal);

    code_hdr = forms::env_value("EXTR_CODE_HDR");
    if (values::length(code_hdr) > 0) forms::display_at(code_hdr.padded(), 2, 33);
}

// The interrupt key's handler: after changes, asks before the edits are
// lost; on yes the editor is left (keep_input FALSE) with int_flag set, so
// that nothing is saved.
void leave_without_saving(SmallInt& keep_input) {
    forms::int_flag = false;
    forms::quit_flag = false;
    if (changes_made != 0) {
        prompt_text = "All changes will be lost, Continue with Abort";
        answer = yes_no::ask_yes_no("Extranges", *values::clipped(prompt_text));
    } else {
        answer = "Y";
    }
    if (Truth(forms::int_flag) || Truth(forms::quit_flag) || !values::matches(answer, "[Yy]")) {
        forms::int_flag = false;
        forms::quit_flag = false;
        return;
    }
    forms::int_flag = true;
    forms::quit_flag = false;
    keep_input = FALSE;
    forms::message("Aborting...");
    forms::exit_dialog();
}

// One pass of the input dialog over pa_extranges; keep_input becomes FALSE
// when the operator leaves the editor.
void edit_pass(EditorSession& editor, SmallInt& keep_input) {
    CharN<1> choice;
    RangeRecord deleting;                                           // the row the delete key takes, as it was
    site_ranges::RowIdentity deleting_base = site_ranges::new_row;  // and the loaded row it stood on
    int rotated_to = 0;       // where the last rotation took the cursor's row: a delete empties it there
    bool moved_past = false;  // the insert under way moved the array's last row past it

    forms::set_count(pa_extranges_size);
    forms::ArrayBinding rows = forms::bind_array(pa_extranges, range_fields);
    rows.rotate = [&editor, &rotated_to, rotate = rows.rotate](int first, int middle, int last) {
        rotate(first, middle, last);
        rotated_to = last - 1;
        editor.rows_changed({RowsChange::Kind::rotated, first, middle, last});
    };
    forms::InputArray dialog(rows, "sa_extranges");
    dialog.no_room_message(no_room_text());
    // Every row is counted, so an insert takes its room from the last row.
    dialog.last_row_free(room_for_insert).refill_last_row([&editor] { return refill_last_row(editor); });
    dialog.help(range_editor_keys()).on_cursor_row([&editor](int row) {
        show_position(row, editor.rows_with_value(row));
    });
    dialog.on_key("CONTROL-G", [&editor] { go_to_extension(editor); });
    // Rows move under the mark: it goes first.
    dialog.on_key("CONTROL-/", [&editor] {
        drop_mark(editor, true);
        undo_step(editor);
    });
    dialog.on_key("CONTROL-Y", [&editor] {
        drop_mark(editor, true);
        redo_step(editor);
    });
    for (const char* key : {"CONTROL-X", "CONTROL-SPACE"}) dialog.on_key(key, [&editor] { toggle_mark(editor); });
    dialog.on_key("CONTROL-U", [&editor] { delete_marked(editor); });
    dialog.on_key("CONTROL-HOME", [] { forms::go_to_row(1); });
    dialog.on_key("CONTROL-END", [&editor] { forms::go_to_row(std::max(last_row_with_value(editor), 1)); });
    dialog.on_paste([&editor](const std::u32string& text) { paste_rows(editor, text); });
    for (const char* key : {"F5", "CONTROL-T"}) dialog.on_key(key, [&editor] { insert_free_block(editor); });
    for (const char* key : {"F8", "CONTROL-R"})
        dialog.on_key(key, [&editor] {
            drop_mark(editor, true);
            load_kept_ranges(editor);
        });
    dialog.on_key("INTERRUPT", [&keep_input] { leave_without_saving(keep_input); })
        .before_row([&editor] { enter_row(editor); })
        .after_row([&editor] {
            position();
            editor.rows_changed({RowsChange::Kind::left, idx.value()});
            const RangeRecord& r = pa_extranges(idx);
            if (changed_in_row(editor, r) && lacks_low_bound(r))
                return refuse("Value is required in this field", "lorange");
            if (site_ranges::row_checked(bounds_changed_in_row(editor, r), site_ranges::editor_rules) &&
                refused_high_bound(editor, r))
                return;
            editor.row_message_past();
            display_row(Attribute::none);
        })
        .before_field("lorange",
                      [] {
                          position();
                          const RangeRecord& r = pa_extranges(idx);
                          if (r.lorange.is_not_null() && r.hirange.is_not_null())
                              highlight_pair(Attribute::reverse_bold, Attribute::reverse);
                          pa_extrange_save.lorange = r.lorange;
                      })
        .after_field("lorange",
                     [&editor] {
                         position();
                         const RangeRecord& r = pa_extranges(idx);
                         const bool stored = note_stored<&RangeRecord::lorange>(editor);
                         if (contained(editor, r.lorange))
                             return refuse_clash(editor, holding(editor, r.lorange), "lorange");
                         editor.row_message_past();
                         if (stored) count_change();
                     })
        .before_field("hirange",
                      [] {
                          position();
                          const RangeRecord& r = pa_extranges(idx);
                          highlight_pair(Attribute::reverse, Attribute::reverse_bold);
                          pa_extrange_save.hirange = r.hirange;
                      })
        .after_field("hirange",
                     [&editor] {
                         position();
                         const RangeRecord& r = pa_extranges(idx);
                         const bool stored = note_stored<&RangeRecord::hirange>(editor);
                         if (refused_high_bound(editor, r)) return;
                         editor.row_message_past();
                         if (stored) count_change();
                     })
        .before_field("code1", save_on_entry<&RangeRecord::code1>)
        .after_field("code1", [&editor] { count_on_leaving<&RangeRecord::code1>(editor); })
        .before_field("code2", save_on_entry<&RangeRecord::code2>)
        .after_field("code2", [&editor] { count_on_leaving<&RangeRecord::code2>(editor); })
        .before_field("codedesc", save_on_entry<&RangeRecord::codedesc>)
        .after_field("codedesc", [&editor] { count_on_leaving<&RangeRecord::codedesc>(editor); })
        .before_insert([&editor, &moved_past] {
            position();
            moved_past = make_room_for_insert(editor);
        })
        .after_insert([&editor, &moved_past] {
            editor.mark_row.reset();
            editor.rows_changed({RowsChange::Kind::inserted, forms::arr_curr()});
            record_insert(editor, forms::arr_curr(), moved_past ? 1 : 0);
            count_change();
        })
        .before_delete([&editor, &deleting, &deleting_base] {
            editor.mark_row.reset();
            deleting = pa_extranges(forms::arr_curr());
            deleting_base = editor.row_base(forms::arr_curr());
            display_row(Attribute::reverse);
            if (pa_extranges(idx).lorange.is_not_null()) {
                editor.say_of_row("Deleting Record ...");
                forms::sleep(1);
            }
        })
        .after_delete([&editor, &deleting, &deleting_base, &rotated_to] {
            // The deleted row went to the end and was emptied there.
            editor.rows_changed({RowsChange::Kind::emptied, rotated_to});
            record_delete(editor, forms::arr_curr(), deleting, deleting_base);
            editor.row_message_past();
            count_change();
        })
        .after_input([&] {
            position();
            const RangeRecord& r = pa_extranges(idx);
            if (contained(editor, r.lorange)) return refuse_clash(editor, holding(editor, r.lorange), "lorange");
            if (refused_high_bound(editor, r)) return;
            if (refused_unchecked_row(editor)) return;
            // Any row, not only the cursor's: one left without a low bound
            // would not be saved.
            if (const int row = first_row_lacking_low_bound(); row > 0) {
                forms::error("Row " + std::to_string(row) +
                             " has no low range: type one, or delete the row with Ctrl-U");
                forms::go_to_row(row);
                forms::next_field("lorange");
                return;
            }
            if (refused_kept_row(editor)) return;
            choice = confirm_action();
            if (choice == "Q") {
                keep_input = FALSE;
                return forms::exit_dialog();
            }
            if (choice == "C") display_row(Attribute::normal);
            forms::int_flag = false;  // the menu's interrupt key left it, and no more
            forms::quit_flag = false;
            // Continue, or the menu left without a choice: back to the row
            // and field where the accept was asked for, on the same screen
            // of rows, through the row's and the field's start events.
            const auto field = std::find_if(range_field_names.begin(), range_field_names.end(),
                                            [](std::string_view name) { return forms::in_field(std::string(name)); });
            enter_row(editor);
            forms::go_to_row(idx.value());
            forms::next_field(std::string(field != range_field_names.end() ? *field : range_field_names.front()));
        });
    dialog.run();
    // Whatever comes before the next pass (a save, a merge); the first pass
    // finds the copy the load took.
    editor.rows_changed({RowsChange::Kind::unknown});
}

}  // namespace

void reenter_cursor_row(EditorSession& editor) {
    position();
    editor.row_at_entry = pa_extranges(idx);
    // Leaving the field stores nothing the handler did not.
    pa_extrange_save = pa_extranges(idx);
}

bool row_differs(const RangeRecord& a, const RangeRecord& b) { return differs(a, b); }

std::optional<TypedRow> typed_row() {
    const std::optional<forms::UnfinishedText> typing = forms::unfinished_text();
    if (!typing || typing->row < 1 || typing->row > pa_extranges_size) return std::nullopt;
    const auto field = static_cast<std::size_t>(
        std::find(range_field_names.begin(), range_field_names.end(), typing->field) - range_field_names.begin());
    if (field >= range_field_names.size()) return std::nullopt;  // not the editor's field
    const RangeRecord& before = pa_extranges(typing->row);
    TypedRow out{typing->row, before, std::nullopt};
    // As leaving the field would take it; what is no value stays text.
    forms::FieldBuffer typed;
    typed.load_written(values::utf8::to_u32(typing->text));
    if (typed.store(range_fields(out.record)[field])) {
        std::string text = typing->text;
        text.erase(text.find_last_not_of(' ') + 1);
        out.text = site_ranges::TextField{0, field, std::move(text)};
        return out;
    }
    if (!differs(before, out.record)) return std::nullopt;
    return out;
}

void count_change() {
    if (changes_made < std::numeric_limits<std::int16_t>::max())
        changes_made = static_cast<std::int16_t>(changes_made.value() + 1);
}

// input_siteid is the program's own name for the parameter; it hides the
// global of that name on purpose: both callers pass the global, and
// save_changes writes under the global, so load and save concern one site.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
void input_range_array(EditorSession& editor, SmallInt input_siteid) {
    // A site with no row in site is refused like no site: its ranges would
    // belong to nothing.
    bool exists = false;
    std::optional<std::string> unfit;
    try {
        exists = input_siteid.is_not_null() && !static_cast<bool>(siteid::siteid_exist(input_siteid) == FALSE);
        // The load comes first: a site holding values the editor cannot hold
        // as they are is not opened, rather than converted and written back.
        // The error line goes with the screen, so the end of the program
        // says it too.
        editor.audit_tables.reset();
        if (exists) {
            set_site_line(input_siteid);
            editor.site_not_opened = false;
            unfit = load_site(editor, input_siteid);
        }
    } catch (const db::GaveUpWaiting&) {
        // Another program held the database locked, and the operator or the
        // time limit gave up: the editor does not open, the menu goes on.
        forms::int_flag = false;
        forms::quit_flag = false;
        forms::error("Gave up waiting for the database (locked by another program)");
        return;
    }
    if (!exists) {
        forms::message("A particular site must be selected first", Attribute::reverse);
        forms::sleep(2);
        forms::message("");
        return;
    }
    if (unfit) {
        forms::error(*unfit);
        note_outcome("not opened: " + *unfit, true);
        editor.site_not_opened = true;
        return;
    }

    open_editor();
    show_site_line();
    show_editor_legend();
    editor.loaded_recovery_file.reset();
    const bool kept = offer_kept_ranges(editor);
    if (!editor.pa_extranges_unloaded.empty()) {
        forms::error("Could Not Display All Extension Ranges");
        if (!kept) forms::message(rows_past_text(editor.pa_extranges_unloaded.size()));
    }
    // Said before any typing, so that nobody types for nothing.
    editor.ranges_unwritable = db::connection().write_refusal("extranges");
    if (!editor.ranges_unwritable)
        editor.ranges_unwritable = editor.audit_tables
                                       ? site_ranges::audit_refusal(db::connection(), *editor.audit_tables)
                                       : site_ranges::audit_refusal(db::connection());
    if (editor.ranges_unwritable) forms::error("The ranges cannot be saved: " + *editor.ranges_unwritable);

    changes_made = 0;
    editor.editor_site = input_siteid;
    editor.history.clear();
    editor.mark_row.reset();
    editor.rows_checked();

    SmallInt keep_input = TRUE;
    // A save that merged another operator's changes goes back to editing:
    // the merged rows are checked and saved again; so does a save that lost
    // the connection, whose rows are saved again.
    for (bool merged = false;; merged = true) {
        while (keep_input == TRUE) edit_pass(editor, keep_input);
        // Saved only when the editor was left by Exit, not by abort.
        if (!static_cast<bool>(Truth(!forms::int_flag) && changes_made > 0)) {
            // The visit's one outcome line: what became of the merge.
            if (merged) note_not_saved(editor);
            break;
        }
        const SaveOutcome saved = save_changes(editor);
        if (saved != SaveOutcome::merged && saved != SaveOutcome::connection_lost) break;
        keep_input = TRUE;
    }
    editor.editor_site.set_null();
    editor.loaded_recovery_file.reset();
    editor.kept_while_lost.clear();
    editor.unanswered_save.reset();
    forms::int_flag = false;
    forms::close_form("extrng");
    forms::close_window("extrngwin");
}

#pragma GCC diagnostic pop

}  // namespace extranges
