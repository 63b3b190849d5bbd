// The range editor's own state, beside the program-wide variables of
// globals.h: the rows of the site as the editor loaded them, their change
// mark, the rows past the array, why the site cannot be saved, the recovery
// file loaded, the copy of the array's bounds that the checks walk, and
// what the editing leaves for the end of the program. The screen program
// holds one for its run and hands it to the editor, which fills it as it
// opens a site; it outlives the editor so that edits an exception cut short
// can still be kept once the exception has left the editor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "edit_history.h"
#include "globals.h"
#include "site_ranges/audit.h"
#include "site_ranges/range_merge.h"
#include "site_ranges/range_store.h"
#include "site_ranges/row_rules.h"
#include "site_ranges/stored_ranges.h"

namespace extranges {

// What happened to rows of pa_extranges, as the session hears of it.
struct RowsChange {
    enum class Kind {
        filled,    // every row assigned: rows 1 to row hold something, the others are empty
        unknown,   // rows may have changed anyhow (whatever came between two passes of the dialog)
        rotated,   // an insert or a delete moved rows row to last as std::rotate(row, middle, last)
        entered,   // the cursor entered row
        left,      // the cursor left row, which may hold what was typed there
        inserted,  // an insert opened row under the cursor, moving the rows from it down one
        emptied,   // a delete emptied row, where its rotation had taken the deleted row
        replaced,  // rows row to last changed anyhow, those after them moving (an undo, a paste, a block delete)
    };
    Kind kind;
    int row = 0;
    int middle = 0;
    int last = 0;
    // The loaded row each row stands on. filled: one for each row filled,
    // those of the array first, then those past it; replaced: one for each
    // row from row on, the array's and then those past it.
    std::span<const site_ranges::RowIdentity> identities = {};
};

class EditorSession {
public:
    // Ranges of the site past the 10000 that pa_extranges holds: not shown,
    // not edited, checked against like the array's rows, and written back
    // unchanged by save_changes so that a save loses nothing.
    RangeStore pa_extranges_unloaded;
    // The site's rows as the editor loaded them (or as the operator last
    // agreed to overwrite them, or as a merge read them): the save compares
    // them with what is stored then.
    RangeSet loaded_ranges;
    // The same rows themselves, packed, in the order read: the common ground
    // a merge compares both operators' rows with.
    RangeStore loaded_rows;
    // The database's change mark as they were read (none where the engine
    // keeps none): while it stands, nobody else has written since.
    std::optional<db::ChangeMark> loaded_mark;
    // The database the site was loaded from (db::Database::identity()) and
    // the site's saves the audit counted as its rows were read: a recovery
    // file keeps both, to be offered only there and to tell a save since.
    std::string database;
    std::optional<long long> loaded_saves;
    // The audit's tables as the site was loaded, for the saves counted and
    // for the refusal said at the open: one catalog question for both; none
    // when this open loaded nothing.
    std::optional<site_ranges::AuditTables> audit_tables;
    // Rows a recovery file put in place count as typed: until the accept has
    // walked them once, it refuses the first that overlaps another row or,
    // with half_rows, lacks its high bound, unless it equals a loaded row.
    struct KeptRowsToCheck {
        bool half_rows = false;
    };
    std::optional<KeptRowsToCheck> kept_rows_to_check;
    // Why the editor's site cannot be saved, found when it opened.
    std::optional<std::string> ranges_unwritable;
    // The site whose edits the open editor holds unsaved; NULL when none.
    SmallInt editor_site;
    // The recovery file whose rows the operator loaded into the editor: once
    // a save stores them it is marked restored.
    std::optional<std::filesystem::path> loaded_recovery_file;
    // A save found the connection to the database lost: the next save opens
    // it again first.
    bool connection_lost = false;
    // A save whose COMMIT got no answer before the connection was lost: its
    // id, and the rows it wrote, which the site holds if it was stored.
    struct UnansweredSave {
        std::int32_t id = 0;
        RangeSet set;
        RangeStore rows;
    };
    std::optional<UnansweredSave> unanswered_save;
    // The recovery files those saves kept the rows in: once a save stores
    // the rows, they are marked restored like the loaded one.
    std::vector<std::filesystem::path> kept_while_lost;
    // The cursor's row as it was when the cursor entered the row: a row the
    // operator changed may not be left half done.
    RangeRecord row_at_entry;
    // Set by the range editor when it refused to open its site (a stored
    // value it cannot hold); cleared as it starts.
    bool site_not_opened = false;
    // Typed work that was neither saved nor kept, or a site that KORVA_SITE
    // named and the editor refused: the program then ends with status 1.
    bool ends_in_failure = false;
    // The steps undo takes back and redo makes again.
    EditHistory history;
    // Where Control-X started a mark of rows: the rows from it to the
    // cursor's are marked. None without a mark.
    std::optional<int> mark_row;

    // Every change to pa_extranges that the checks' copy of its bounds or
    // the rows in use must follow goes through here.
    void rows_changed(const RowsChange& change);
    // Every row of pa_extranges after this one is empty, so the checks over
    // the rows stop here. A fill sets it, and it grows with each row the
    // cursor enters and each insert.
    int rows_in_use() const { return rows_in_use_; }
    // The bounds of rows 1 to rows of pa_extranges, fewer past the rows in
    // use; the cursor's row's as it was last left.
    std::span<const site_ranges::Bounds> bounds(int rows);
    // The rows holding anything, those past the array too: what the
    // position cell shows before every key, with the cursor on cursor_row.
    std::size_t rows_with_value(int cursor_row);

    // Rows that an undo, a redo or a paste moved or changed while the
    // cursor was elsewhere: the accept checks them as rows typed into.
    void check_later(int row);
    const std::vector<int>& rows_to_check() const { return to_check_; }
    void rows_checked() { to_check_.clear(); }
    // A splice of the array's rows: removed rows from row on gave way to inserted.
    void rows_spliced(int row, int removed, int inserted);

    // The row of loaded_rows that a row was typed over, or site_ranges::new_row
    // (a line inserted, a row pasted): row from 1 for pa_extranges, then past
    // pa_extranges_size for pa_extranges_unloaded. A save's merge reads the
    // operator's edits row by row from these.
    site_ranges::RowIdentity row_base(int row) const;
    // Those of rows first to last, in order.
    std::vector<site_ranges::RowIdentity> row_bases(int first, int last) const;

    // The message line names something of the cursor's row ("Clashes with
    // row 2: 500 to 599", "Deleting Record ..."): it goes, the legend back,
    // once row_message_past says it is no longer so.
    void say_of_row(const std::string& text);
    void row_message_past();

private:
    // The bounds of pa_extranges rows 1 to rows.size() as plain numbers,
    // which the checks walk instead of the rows themselves: 12 bytes a row
    // against 112.
    // Invariant: every copy but the cursor's row's is the row's bounds now
    // (the cursor's row is the one being typed into, and no check compares it).
    struct BoundsCopy {
        std::vector<site_ranges::Bounds> rows;
        bool whole = false;      // false: taken again, every row, at the next check
        std::vector<int> stale;  // rows taken again at the next check
    };
    void rows_rotated(int first, int middle, int last);
    void row_left(int row);
    void set_row_base(int row, site_ranges::RowIdentity base);

    // Whether each row of pa_extranges holds anything, as the changes
    // reported left it, and how many do, so that a key costs no walk of
    // 10000 rows. Typing changes only the cursor's row, which is looked at
    // anew each time (cursor_row: the row it was on last time).
    struct FilledRows {
        bool known = false;
        std::vector<std::uint8_t> held;
        std::size_t count = 0;
        int cursor_row = 0;
    };
    void refresh_held(int row);

    int rows_in_use_ = pa_extranges_size;
    BoundsCopy copy_;
    FilledRows filled_;
    std::vector<int> to_check_;
    // One for each row of pa_extranges, then one for each of
    // pa_extranges_unloaded (see row_base); moved with the rows.
    std::vector<site_ranges::RowIdentity> bases_ =
        std::vector<site_ranges::RowIdentity>(pa_extranges_size, site_ranges::new_row);
    bool row_message_shown_ = false;
};

}  // namespace extranges
