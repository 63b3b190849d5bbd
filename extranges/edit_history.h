// The steps of the operator's edits in the range editor, which undo
// (Control-_) takes back one by one to the rows as loaded and redo
// (Control-Y) makes again: a value stored into a field, an insert, a delete,
// a block of rows deleted, a free block, a paste, a load of kept ranges and
// a merge are one step each.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "site_ranges/range_merge.h"
#include "site_ranges/range_store.h"
#include "site_ranges/records.h"
#include "site_ranges/stored_ranges.h"

namespace extranges {

class EditorSession;

using site_ranges::RangeRecord;

// The rows the next save compares with, as the editor holds them.
struct LoadedRows {
    site_ranges::RangeSet ranges;
    site_ranges::RangeStore rows;
    std::optional<db::ChangeMark> mark;
};

struct EditStep {
    // What the message line says it was: "delete of row 12, 100 to 199".
    std::string what;
    // The rows from row on (array rows from 1, then the rows past the array)
    // before the step and after it: the step replaced before by after, the
    // rows behind them moving up or down.
    int row = 1;
    std::vector<RangeRecord> before;
    std::vector<RangeRecord> after;
    // The loaded row each of them stands on (EditorSession::row_base), in
    // the same order: an undone delete gives its row back its own.
    std::vector<site_ranges::RowIdentity> before_bases;
    std::vector<site_ranges::RowIdentity> after_bases;
    // Rows that the step, or its undo, pushed past the array's end; the
    // other way they come back from there.
    int pushed = 0;
    int pushed_by_undo = 0;
    // A load or a merge: before and after are every row of the editor, and
    // loaded holds the rows the save compared with on the other side of the
    // step (swapped with the editor's at each undo and redo).
    bool whole = false;
    std::optional<LoadedRows> loaded;
    // And the recovery file whose rows the editor held, which a save marks restored.
    std::optional<std::filesystem::path> recovery_file;
};

// A step of rows: before replaced by after from row on; the rows before it
// stand on before_bases, the rows after it on after_bases.
EditStep rows_step(std::string what, int row, std::vector<RangeRecord> before, std::vector<RangeRecord> after,
                   std::vector<site_ranges::RowIdentity> before_bases,
                   std::vector<site_ranges::RowIdentity> after_bases);

class EditHistory {
public:
    // A new step; what was undone can no longer be redone.
    void record(EditStep step);
    bool can_undo() const { return !done_.empty(); }
    bool can_redo() const { return !undone_.empty(); }
    EditStep take_undo();
    EditStep take_redo();
    void push_undone(EditStep step) { undone_.push_back(std::move(step)); }
    void push_redone(EditStep step) { done_.push_back(std::move(step)); }
    void clear();

private:
    std::vector<EditStep> done_;
    std::vector<EditStep> undone_;
};

// "100 to 199", or the bound there is; empty for a row with neither.
std::string row_bounds_text(const RangeRecord& r);

// Every row of the editor as a load would put them back: the array's rows
// (up to the last that holds anything, unless rows lie past it), then those past.
std::vector<RangeRecord> all_editor_rows(const EditorSession& editor);
// The loaded row each of those stands on.
std::vector<site_ranges::RowIdentity> all_editor_bases(const EditorSession& editor);

// Replaces `removed` rows from row on by rows, which stand on bases; the
// rows after them move up or down. Rows moving past the array's end go to
// the front of the rows past it (empty ones fall off); when the rows shrink,
// up to back rows come from there, and empty rows fill the end. Returns the
// rows pushed past.
int splice_rows(EditorSession& editor, int row, std::size_t removed, std::span<const RangeRecord> rows,
                std::span<const site_ranges::RowIdentity> bases, int back);

// The Control-_ and Control-Y handlers: the step undone or redone, the
// cursor on the row it changed, and what it was on the message line.
void undo_step(EditorSession& editor);
void redo_step(EditorSession& editor);

// The steps the editor records as they happen.
void record_field_store(EditorSession& editor, int row, const RangeRecord& before);
// pushed: the rows the insert moved past the array's end (its last row, on a full array).
void record_insert(EditorSession& editor, int row, int pushed = 0);
void record_delete(EditorSession& editor, int row, const RangeRecord& deleted, site_ranges::RowIdentity base);
// Around a load or a merge: take the rows and the compared rows before it,
// then record the step once the editor holds the new ones.
struct WholeRowsBefore {
    std::vector<RangeRecord> rows;
    std::vector<site_ranges::RowIdentity> bases;
    LoadedRows loaded;
    std::optional<std::filesystem::path> recovery_file;
};
WholeRowsBefore rows_before_replacing(EditorSession& editor);
void record_replacement(EditorSession& editor, WholeRowsBefore before, std::string what);

}  // namespace extranges
