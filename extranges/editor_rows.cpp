#include "editor_rows.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "db/database.h"
#include "edit_history.h"
#include "editor_session.h"
#include "extranges.h"
#include "forms/dialog.h"
#include "forms/field_buffer.h"
#include "forms/runtime.h"
#include "globals.h"
#include "site_ranges/audit.h"
#include "site_ranges/free_block.h"
#include "site_ranges/range_merge.h"
#include "site_ranges/recovery_file.h"
#include "site_ranges/stored_ranges.h"
#include "values/utf8.h"
#include "yes_no/ask_yes_no.h"

namespace extranges {

namespace {

// Every row the editor holds, those past the array included.
std::vector<RangeRecord> editor_rows(const EditorSession& editor) {
    std::vector<RangeRecord> rows;
    rows.reserve(static_cast<std::size_t>(pa_extranges_size) + editor.pa_extranges_unloaded.size());
    for (int row = 1; row <= pa_extranges_size; ++row) rows.push_back(pa_extranges(row));
    rows.insert(rows.end(), editor.pa_extranges_unloaded.begin(), editor.pa_extranges_unloaded.end());
    return rows;
}

// The site's newest recovery file of this database not yet dealt with, or
// none (also when there is no folder to look in).
std::optional<site_ranges::KeptRanges> kept_ranges(const EditorSession& editor) {
    try {
        return site_ranges::newest_recovery_file(site_ranges::recovery_folder(), input_siteid, editor.database);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the site was saved after the file was written: a file with a base
// tells by the saves counted as its base was read, an older one by its own
// time against the newest save's. The newest save's local date, when known.
struct SavedSince {
    bool since = false;
    std::string on;  // "2026-12-18"
};
SavedSince saved_since(const site_ranges::KeptRanges& kept) {
    const std::optional<site_ranges::SiteSaves> saves = site_ranges::site_saves(db::connection(), input_siteid);
    if (!saves || saves->count == 0) return {};
    SavedSince out;
    if (kept.base && kept.base->saves) {
        out.since = saves->count > *kept.base->saves;
    } else {
        struct stat st {};
        out.since = saves->last && ::stat(kept.path.c_str(), &st) == 0 && *saves->last >= st.st_mtime;
    }
    if (out.since && saves->last) {
        std::tm local{};
        localtime_r(&*saves->last, &local);
        char day[16];
        std::strftime(day, sizeof day, "%Y-%m-%d", &local);
        out.on = day;
    }
    return out;
}

// The month, day and time of a file's "2026-12-18 12:00", where the line has no room for more.
std::string short_time(const std::string& kept_at) { return kept_at.size() > 5 ? kept_at.substr(5) : kept_at; }

bool asked_yes(const std::string& question) {
    prompt_text = question;
    forms::int_flag = false;
    forms::quit_flag = false;
    answer = yes_no::ask_yes_no("Extranges", *values::clipped(prompt_text));
    const bool yes = !forms::int_flag && !forms::quit_flag && static_cast<bool>(values::matches(answer, "[Yy]"));
    forms::int_flag = false;
    forms::quit_flag = false;
    return yes;
}

// The kept texts as the editor's fields take them; the first text that no
// field can hold goes in empty and is named on the error line.
std::vector<RangeRecord> kept_records(const site_ranges::KeptRows& kept) {
    std::vector<RangeRecord> rows(kept.rows.size());
    std::optional<std::string> first_unfit;
    for (std::size_t i = 0; i < kept.rows.size(); ++i) {
        RangeRecord& r = rows[i];
        const std::vector<forms::VarRef> fields{&r.lorange, &r.hirange, &r.code1, &r.code2, &r.codedesc};
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const std::optional<std::string>& text = kept.rows[i][f];
            if (!text) continue;
            forms::FieldBuffer typed;
            typed.load_written(values::utf8::to_u32(*text));
            if (typed.store(fields[f]) && !first_unfit)
                first_unfit = "Row " + std::to_string(i + 1) + ": kept text '" +
                              values::utf8::from_u32(values::utf8::printable(*text)) +
                              "' fits no field there: loaded empty";
        }
    }
    if (first_unfit) forms::error(*first_unfit);
    return rows;
}

// The kept rows merged, as a save would merge them, with what was stored
// since their base was read: the rows the editor shows, and the message that
// goes with them.
void load_with_base(EditorSession& editor, const site_ranges::KeptBase& base, const std::vector<RangeRecord>& kept) {
    db::Database& db = db::connection();
    const std::optional<db::ChangeMark> mark = db.change_mark();  // before the read: a write between is seen
    site_ranges::StoredRows stored = site_ranges::read_stored_rows(db, input_siteid);
    const std::optional<site_ranges::SiteSaves> saves = site_ranges::site_saves(db, input_siteid);
    const std::vector<RangeRecord> theirs = site_ranges::unpacked(stored.rows);
    site_ranges::RangeSet base_set;
    for (const RangeRecord& r : base.rows) base_set.add(r);
    // Each kept row on the base row it came from, as the file says.
    const auto from = [&](std::size_t i) {
        const std::size_t f = i < base.from.size() ? base.from[i] : 0;
        return f == 0 || f > base.rows.size() ? site_ranges::new_row : f - 1;
    };
    if (stored.set.same_rows(base_set) && !stored.unfit) {
        // Nothing saved since: the file's rows as they were, on the stored
        // rows their base rows equal.
        const std::vector<site_ranges::RowIdentity> on_stored = site_ranges::matched_identities(theirs, base.rows);
        std::vector<site_ranges::RowIdentity> identities;
        for (std::size_t i = 0; i < kept.size(); ++i)
            identities.push_back(from(i) == site_ranges::new_row ? site_ranges::new_row : on_stored[from(i)]);
        show_rows(editor, kept, identities);
    } else {
        // Saved since: the kept rows merged with what is stored now as a
        // save merges them; at a clash the file's version of the clashing
        // rows stands (as Y at a save), their other changes stay, and the
        // next save compares with the rows read here.
        std::vector<site_ranges::EditedRow> mine;
        for (std::size_t i = 0; i < kept.size(); ++i) mine.push_back({kept[i], from(i)});
        const site_ranges::Merged merged = site_ranges::merge_ranges(base.rows, theirs, mine, stored.unfit);
        show_rows(editor, merged.rows, merged.identities);
        if (merged.clashes.empty()) {
            forms::error("Merged with another operator's changes: check and save again");
        } else {
            forms::error("Another operator has changed these ranges");
            forms::message(*merged.clash_line(editor_cols));
        }
    }
    editor.loaded_ranges = std::move(stored.set);
    editor.loaded_rows = std::move(stored.rows);
    editor.loaded_mark = mark;
    editor.loaded_saves = saves ? std::optional(saves->count) : std::nullopt;
}

// A file that is no recovery file: said once, and put aside for good.
void refuse_unreadable(const site_ranges::KeptRanges& kept, const std::string& why) {
    forms::error("Not a recovery file: " + why);
    try {
        site_ranges::mark_dealt_with(kept.path, site_ranges::DealtWith::unreadable);
        forms::message("Renamed " + kept.path.filename().string() + ".unreadable");
    } catch (const std::exception& e) {
        forms::message(e.what());
    }
}

// The lowest low bound of any row; 1 for a site with none.
std::int32_t lowest_low_bound(const std::vector<RangeRecord>& rows) {
    std::optional<std::int32_t> lowest;
    for (const RangeRecord& r : rows)
        if (r.lorange.is_not_null() && (!lowest || r.lorange.value() < *lowest)) lowest = r.lorange.value();
    return lowest.value_or(1);
}

// The first free block of size numbers from the low bound of the row at
// (the site's lowest low bound when it has none), the rows past the array
// counting; why there is none otherwise.
struct FreeBlock {
    std::optional<site_ranges::Held> block;
    std::int32_t size = 0;
    std::int32_t from = 0;
    void refuse() const { forms::error("No free block of " + std::to_string(size) + " from " + std::to_string(from)); }
};

FreeBlock find_free_block(const EditorSession& editor, int at, std::int32_t size) {
    const std::vector<RangeRecord> rows = editor_rows(editor);
    const Integer& low = pa_extranges(at).lorange;
    const std::int32_t from = low.is_not_null() ? low.value() : lowest_low_bound(rows);
    return {site_ranges::free_block(rows, size, from), size, from};
}

}  // namespace

void show_rows(EditorSession& editor, std::span<const RangeRecord> rows,
               std::span<const site_ranges::RowIdentity> identities) {
    editor.pa_extranges_unloaded.clear();
    int filled = 0;
    for (const RangeRecord& r : rows) {
        if (filled < pa_extranges_size)
            pa_extranges(++filled) = r;
        else
            editor.pa_extranges_unloaded.push_back(r);
    }
    for (int i = filled + 1; i <= pa_extranges_size; ++i) pa_extranges(i) = RangeRecord{};
    // As a load counts them: a save that follows outside the dialog (Y at a
    // clash) walks these rows, not those the dialog last counted.
    total_idx = filled;
    editor.rows_changed({RowsChange::Kind::filled, filled, 0, 0, identities});
}

std::string no_room_text() {
    return "No room: delete a row first (the list holds " + std::to_string(pa_extranges_size) + " rows)";
}

bool room_for_insert() {
    return forms::arr_count() < pa_extranges_size || !site_ranges::holds_anything(pa_extranges(pa_extranges_size)) ||
           forms::arr_curr() != pa_extranges_size;
}

bool make_room_for_insert(EditorSession& editor) {
    RangeRecord& last = pa_extranges(pa_extranges_size);
    if (forms::arr_count() < pa_extranges_size || !site_ranges::holds_anything(last)) return false;
    // In front, where the array's rows go on past its end: the next row in
    // order, and the first a delete brings back.
    const std::vector<RangeRecord> past = site_ranges::unpacked(editor.pa_extranges_unloaded);
    editor.pa_extranges_unloaded.clear();
    editor.pa_extranges_unloaded.push_back(last);
    for (const RangeRecord& r : past) editor.pa_extranges_unloaded.push_back(r);
    forms::message("Row " + std::to_string(pa_extranges_size) + ", " + site_ranges::bounds_text(last) +
                   ", moved past the " + std::to_string(pa_extranges_size) + " shown");
    last = RangeRecord{};
    editor.rows_changed({RowsChange::Kind::left, pa_extranges_size});
    return true;
}

bool refill_last_row(EditorSession& editor) {
    if (editor.pa_extranges_unloaded.empty()) return false;
    std::vector<RangeRecord> past = site_ranges::unpacked(editor.pa_extranges_unloaded);
    pa_extranges(pa_extranges_size) = past.front();
    editor.pa_extranges_unloaded.clear();
    for (auto r = std::next(past.begin()); r != past.end(); ++r) editor.pa_extranges_unloaded.push_back(*r);
    editor.rows_changed({RowsChange::Kind::left, pa_extranges_size});
    return true;
}

bool offer_kept_ranges(EditorSession& editor) {
    const std::optional<site_ranges::KeptRanges> kept = kept_ranges(editor);
    if (!kept) return false;
    // Within the window's message line either way.
    if (const SavedSince saved = saved_since(*kept); saved.since)
        forms::message("Kept on " + kept->kept_at + ": F8 loads them (saved since" +
                       (saved.on.empty() ? "" : " on " + saved.on) + ")");
    else
        forms::message("Ranges kept for this site on " + kept->kept_at + ": F8 loads them");
    return true;
}

void load_kept_ranges(EditorSession& editor) {
    const std::optional<site_ranges::KeptRanges> kept = kept_ranges(editor);
    if (!kept) return forms::error("No ranges kept for this site");
    const site_ranges::KeptRows file = site_ranges::read_kept_rows(kept->path);
    if (file.unreadable) return refuse_unreadable(*kept, *file.unreadable);
    const std::size_t m = file.rows.size();
    const std::string rows = std::to_string(m) + (m == 1 ? " row" : " rows");
    if (!asked_yes(saved_since(*kept).since ? "Saved since: load the " + rows + " of " + short_time(kept->kept_at)
                                            : "Load the " + rows + " kept on " + kept->kept_at)) {
        if (!asked_yes("Put the kept rows aside, offered no more")) return;
        try {
            site_ranges::mark_dealt_with(kept->path, site_ranges::DealtWith::discarded);
            forms::message("Kept ranges put aside in " + kept->path.filename().string() + ".discarded");
        } catch (const std::exception& e) {
            forms::error(e.what());
        }
        return;
    }
    forms::message("");
    forms::drop_typed_text();
    WholeRowsBefore before = rows_before_replacing(editor);
    const std::vector<RangeRecord> records = kept_records(file);
    if (kept->base) {
        load_with_base(editor, *kept->base, records);
    } else {
        // The kept rows stand on the loaded rows they equal.
        show_rows(editor, records, site_ranges::matched_identities(site_ranges::unpacked(editor.loaded_rows), records));
    }
    record_replacement(editor, std::move(before), "load of the ranges kept on " + kept->kept_at);
    editor.kept_rows_to_check = EditorSession::KeptRowsToCheck{kept->base.has_value()};
    count_change();
    editor.loaded_recovery_file = kept->path;
    reenter_cursor_row(editor);
    forms::go_to_row(1);
}

bool refused_kept_row(EditorSession& editor) {
    if (!editor.kept_rows_to_check) return false;
    const std::vector<RangeRecord> rows = editor_rows(editor);
    // A row equal to a loaded one is untouched, as in the editor: each loaded row stands for one.
    const std::vector<std::size_t> from = site_ranges::kept_rows_from(site_ranges::unpacked(editor.loaded_rows), rows);
    const auto typed = [&](std::size_t i) { return from[i] == 0 && site_ranges::holds_anything(rows[i]); };
    std::optional<std::size_t> first;
    std::string why;
    const auto refuse_at = [&](std::size_t i, std::string what) {
        if (!first || i < *first) {
            first = i;
            why = std::move(what);
        }
    };
    for (const site_ranges::Problem& p : site_ranges::check_rows(rows)) {
        // Of two rows that overlap, the one typed, or the later of two typed,
        // as the editor refuses the row typed into another's range.
        if (p.kind == site_ranges::Problem::Kind::overlap && (typed(p.row) || typed(p.other)))
            refuse_at(!typed(p.other) ? p.row : !typed(p.row) ? p.other : std::max(p.row, p.other), p.what);
        else if (p.kind != site_ranges::Problem::Kind::overlap && typed(p.row))
            refuse_at(p.row, p.what);
    }
    if (editor.kept_rows_to_check->half_rows)
        for (std::size_t i = 0; i < rows.size() && (!first || i < *first); ++i)
            if (typed(i) && site_ranges::half_row(site_ranges::bounds_of(rows[i]))) refuse_at(i, "");
    if (!first) {
        editor.kept_rows_to_check.reset();
        return false;
    }
    const auto row = static_cast<int>(*first) + 1;
    if (row > pa_extranges_size) {
        forms::error("A kept row past the " + std::to_string(pa_extranges_size) +
                     " shown: " + (why.empty() ? "no high range" : why));
        return true;
    }
    forms::error(why.empty()
                     ? "Kept row " + std::to_string(row) + " has no high range: type one, or delete the row with Ctrl-U"
                     : "Kept row " + std::to_string(row) + ": " + why);
    forms::go_to_row(row);
    forms::next_field(why.empty() ? "hirange" : "lorange");
    return true;
}

void insert_free_block(EditorSession& editor) {
    if (!room_for_insert()) return forms::error(no_room_text());
    const std::optional<std::string> typed = forms::prompt_text("Free block of how many extensions: ");
    forms::int_flag = false;
    forms::quit_flag = false;
    if (!typed) return;
    const values::NumberText n = values::parse_number(*typed);
    if (n.kind == values::NumberText::Kind::blank) return;
    if (n.kind != values::NumberText::Kind::number || n.value < 1 || n.value > std::numeric_limits<std::int32_t>::max())
        return forms::error("A block is a whole number of extensions from 1");
    const auto size = static_cast<std::int32_t>(n.value);
    // Said before the row opens; found again once it is open, since leaving
    // the field may enter what was typed there.
    if (const FreeBlock found = find_free_block(editor, forms::arr_curr(), size); !found.block) return found.refuse();
    forms::insert_row(
        [&editor, size] {
            // The row that held the cursor is the next one now (unless it
            // was the empty last row, which made the room).
            const int at = forms::arr_curr();
            const FreeBlock found = find_free_block(editor, std::min(at + 1, pa_extranges_size), size);
            if (!found.block) return found.refuse();
            pa_extranges(at).lorange = found.block->lo;
            pa_extranges(at).hirange = found.block->hi;
        },
        "code1");
}

}  // namespace extranges
