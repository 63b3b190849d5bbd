#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "db/database.h"
#include "editor_rows.h"
#include "extranges.h"
#include "forms/dialog.h"
#include "forms/field_buffer.h"
#include "forms/progress_notice.h"
#include "forms/runtime.h"
#include "globals.h"
#include "operator_aids.h"
#include "site_ranges/audit.h"
#include "site_ranges/range_merge.h"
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
bool contained(const Integer& bound) {
    return static_cast<bool>(valid_range(bound, small(idx), small(total_idx)) == FALSE);
}

// The other row that a refused bound of the current row clashes with.
std::optional<site_ranges::Clash> holding(const Integer& bound) {
    return row_holding(bound, small(idx), small(total_idx));
}

// The handlers of a field with no check of its own (code1, code2, codedesc):
// on entry, position and save the value; on leaving, position and count a change.
template <auto Field>
void save_on_entry() {
    position();
    pa_extrange_save.*Field = pa_extranges(idx).*Field;
}

template <auto Field>
void count_on_leaving() {
    position();
    if (changed(pa_extrange_save.*Field, pa_extranges(idx).*Field)) count_change();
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

// Whether the message line says something of the cursor's row ("Clashes
// with row 2: 500 to 599", "Deleting Record ..."): it goes, the legend back,
// once that is no longer so.
bool row_message_shown = false;

void say_of_row(const std::string& text) {
    forms::message(text);
    row_message_shown = true;
}

void row_message_past() {
    if (!row_message_shown) return;
    row_message_shown = false;
    show_editor_legend();
}

// A bound refused for another row's range: the error line, that row named on
// the message line, and the cursor back into the field.
void refuse_clash(const std::optional<site_ranges::Clash>& clash, const char* field) {
    if (clash) say_of_row(clash_text(*clash));
    refuse("Cannot enter range that already exists", field);
}

// The high bound's checks, the first that holds deciding: required once
// there is a low bound, not below it, in no other row's range, and the pair
// holding no bound of another row.
bool refused_high_bound(const RangeRecord& r) {
    const site_ranges::Bounds bounds = site_ranges::bounds_of(r);
    if (site_ranges::half_row(bounds)) {
        refuse("Value is required in this field", "hirange");
    } else if (site_ranges::low_above_high(bounds)) {
        refuse("Cannot Enter a hirange lower than the lorange", "hirange");
    } else if (contained(r.hirange) ||
               static_cast<bool>(encloses_other(r.lorange, r.hirange, small(idx), small(total_idx)) == TRUE)) {
        const std::optional<site_ranges::Clash> clash = holding(r.hirange);
        refuse_clash(clash ? clash : row_enclosed(r.lorange, r.hirange, small(idx), small(total_idx)), "hirange");
    } else {
        return false;
    }
    return true;
}

// The cursor's row as it was when the cursor entered the row: a row the
// operator changed may not be left half done.
RangeRecord row_at_entry;

bool bounds_changed_in_row(const RangeRecord& r) {
    return changed(row_at_entry.lorange, r.lorange) || changed(row_at_entry.hirange, r.hirange);
}

bool changed_in_row(const RangeRecord& r) { return differs(row_at_entry, r); }

void set_row_base(int row, site_ranges::RowIdentity base) {
    if (row >= 1 && static_cast<std::size_t>(row) <= pa_extranges_base.size())
        pa_extranges_base[static_cast<std::size_t>(row - 1)] = base;
}

// A row that holds anything but a low bound: the save would have nothing to
// write it under, so it is not let go without a low bound or Control-U.
bool lacks_low_bound(const RangeRecord& r) { return r.lorange.is_null() && site_ranges::holds_anything(r); }

// The first of rows 1 to total_idx that lacks a low bound; 0 when none does.
int first_row_lacking_low_bound() {
    for (int i = 1; i <= total_idx.value(); ++i)
        if (lacks_low_bound(pa_extranges(i))) return i;
    return 0;
}

// Fills pa_extranges (the rest into pa_extranges_unloaded) and loaded_ranges
// from the site's stored rows; a row the editor cannot hold is described.
std::optional<std::string> load_site(const SmallInt& site) {
    pa_extranges_unloaded.clear();
    loaded_ranges = RangeSet();
    loaded_rows.clear();
    loaded_mark = db::connection().change_mark();
    std::optional<std::string> unfit;
    int position = 0;
    total_idx = 0;
    forms::ProgressNotice notice("Loading ...");
    db::connection().fetch_all(
        site_ranges::site_ranges_query, {site},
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
            loaded_ranges.add(r);
            loaded_rows.push_back(r);
            if (total_idx < pa_extranges_size) {
                total_idx = total_idx.value() + 1;
                return;
            }
            pa_extranges_unloaded.push_back(spare);
        },
        [&](long long rows) { notice.update(rows); });
    notice.clear();
    // Row i of the array stands on loaded row i; those past it follow.
    pa_extranges_base.assign(static_cast<std::size_t>(pa_extranges_size) + pa_extranges_unloaded.size(),
                             site_ranges::new_row);
    for (std::size_t i = 0; i < static_cast<std::size_t>(total_idx.value()); ++i) pa_extranges_base[i] = i;
    for (std::size_t k = 0; k < pa_extranges_unloaded.size(); ++k)
        pa_extranges_base[static_cast<std::size_t>(pa_extranges_size) + k] =
            static_cast<std::size_t>(pa_extranges_size) + k;
    rows_in_use = total_idx.value();
    array_rows_moved();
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

// One pass of the input dialog over pa_extranges; keep_input becomes FALSE
// when the operator leaves the editor.
void edit_pass(SmallInt& keep_input) {
    CharN<1> choice;

    forms::set_count(pa_extranges_size);
    array_rows_moved();  // whatever came between the passes
    forms::ArrayBinding rows = forms::bind_array(pa_extranges, range_fields);
    rows.rotate = [rotate = rows.rotate](int first, int middle, int last) {
        rotate(first, middle, last);
        array_rows_rotated(first, middle, last);
        if (first >= 1 && first <= middle && middle <= last && last - 1 <= static_cast<int>(pa_extranges_base.size())) {
            const auto at = [](int row) { return pa_extranges_base.begin() + (row - 1); };
            std::rotate(at(first), at(middle), at(last));
        }
    };
    forms::InputArray dialog(rows, "sa_extranges");
    dialog.no_room_message(no_room_text());
    // Every row is counted, so an insert takes its room from the empty rows at the end.
    dialog.last_row_free([] { return !site_ranges::holds_anything(pa_extranges(pa_extranges_size)); });
    dialog.help(range_editor_keys()).on_cursor_row(show_position).on_key("CONTROL-G", go_to_extension);
    for (const char* key : {"F5", "CONTROL-T"}) dialog.on_key(key, insert_free_block);
    for (const char* key : {"F8", "CONTROL-R"}) dialog.on_key(key, load_kept_ranges);
    dialog
        .on_key("INTERRUPT",
                [&] {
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
                })
        .before_row([] {
            idx = forms::arr_curr();
            screen_idx = forms::scr_line();
            rows_in_use = std::max(rows_in_use, idx.value());
            row_at_entry = pa_extranges(idx);
        })
        .after_row([] {
            position();
            array_row_left(idx.value());
            const RangeRecord& r = pa_extranges(idx);
            if (changed_in_row(r) && lacks_low_bound(r)) return refuse("Value is required in this field", "lorange");
            if (site_ranges::row_checked(bounds_changed_in_row(r), site_ranges::editor_rules) && refused_high_bound(r))
                return;
            row_message_past();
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
                     [] {
                         position();
                         const RangeRecord& r = pa_extranges(idx);
                         if (contained(r.lorange)) return refuse_clash(holding(r.lorange), "lorange");
                         row_message_past();
                         if (changed(pa_extrange_save.lorange, r.lorange)) count_change();
                     })
        .before_field("hirange",
                      [] {
                          position();
                          const RangeRecord& r = pa_extranges(idx);
                          highlight_pair(Attribute::reverse, Attribute::reverse_bold);
                          pa_extrange_save.hirange = r.hirange;
                      })
        .after_field("hirange",
                     [] {
                         position();
                         const RangeRecord& r = pa_extranges(idx);
                         if (refused_high_bound(r)) return;
                         row_message_past();
                         if (changed(pa_extrange_save.hirange, r.hirange)) count_change();
                     })
        .before_field("code1", save_on_entry<&RangeRecord::code1>)
        .after_field("code1", count_on_leaving<&RangeRecord::code1>)
        .before_field("code2", save_on_entry<&RangeRecord::code2>)
        .after_field("code2", count_on_leaving<&RangeRecord::code2>)
        .before_field("codedesc", save_on_entry<&RangeRecord::codedesc>)
        .after_field("codedesc", count_on_leaving<&RangeRecord::codedesc>)
        .before_insert([] { position(); })
        .after_insert([] {
            // The inserted line stands on no loaded row, whatever the row
            // that made room for it held.
            set_row_base(forms::arr_curr(), site_ranges::new_row);
            rows_in_use = std::min(rows_in_use + 1, pa_extranges_size);
            array_row_left(forms::arr_curr());
            count_change();
        })
        .before_delete([] {
            display_row(Attribute::reverse);
            if (pa_extranges(idx).lorange.is_not_null()) {
                say_of_row("Deleting Record ...");
                forms::sleep(1);
            }
        })
        .after_delete([] {
            // The deleted row went to the end and was emptied there.
            set_row_base(pa_extranges_size, site_ranges::new_row);
            row_message_past();
            count_change();
        })
        .after_input([&] {
            position();
            const RangeRecord& r = pa_extranges(idx);
            if (contained(r.lorange)) return refuse_clash(holding(r.lorange), "lorange");
            if (refused_high_bound(r)) return;
            // Any row, not only the cursor's: one left without a low bound
            // would not be saved.
            if (const int row = first_row_lacking_low_bound(); row > 0) {
                forms::error("Row " + std::to_string(row) +
                             " has no low range: type one, or delete the row with Ctrl-U");
                forms::go_to_row(row);
                forms::next_field("lorange");
                return;
            }
            choice = confirm_action();
            if (choice == "C") {
                display_row(Attribute::normal);
            } else if (choice == "Q") {
                keep_input = FALSE;
                forms::exit_dialog();
            }
        });
    dialog.run();
}

}  // namespace

void reenter_cursor_row() {
    position();
    row_at_entry = pa_extranges(idx);
}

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
void input_range_array(SmallInt input_siteid) {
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
        if (exists) {
            set_site_line(input_siteid);
            site_not_opened = false;
            unfit = load_site(input_siteid);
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
        site_not_opened = true;
        return;
    }

    open_editor();
    show_site_line();
    show_editor_legend();
    loaded_recovery_file.reset();
    offer_kept_ranges();
    if (!pa_extranges_unloaded.empty()) forms::error("Could Not Display All Extension Ranges");
    // Said before any typing, so that nobody types for nothing.
    ranges_unwritable = db::connection().write_refusal("extranges");
    if (!ranges_unwritable) ranges_unwritable = site_ranges::audit_refusal(db::connection());
    if (ranges_unwritable) forms::error("The ranges cannot be saved: " + *ranges_unwritable);

    changes_made = 0;
    editor_site = input_siteid;

    SmallInt keep_input = TRUE;
    // A save that merged another operator's changes goes back to editing:
    // the merged rows are checked and saved again.
    for (bool merged = false;; merged = true) {
        while (keep_input == TRUE) edit_pass(keep_input);
        // Saved only when the editor was left by Exit, not by abort.
        if (!static_cast<bool>(Truth(!forms::int_flag) && changes_made > 0)) {
            // The visit's one outcome line: what became of the merge.
            if (merged) note_outcome("Changes Not Saved");
            break;
        }
        if (save_changes() != SaveOutcome::merged) break;
        keep_input = TRUE;
    }
    editor_site.set_null();
    loaded_recovery_file.reset();
    forms::int_flag = false;
    forms::close_form("extrng");
    forms::close_window("extrngwin");
}

#pragma GCC diagnostic pop

}  // namespace extranges
