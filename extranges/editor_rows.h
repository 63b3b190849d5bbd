// Rows the range editor gets other than by typing: the merged rows after
// another operator's save, the rows of a recovery file (F8), and a new row
// for a free block of extensions (F5).
#pragma once

#include <span>
#include <string>

#include "site_ranges/range_merge.h"
#include "site_ranges/records.h"

namespace extranges {

class EditorSession;

// The editor's rows replaced by these, as a load fills them: the first
// 10000 into pa_extranges, the rest past it; the other rows of the array NULL.
// identities: the loaded row each stands on (site_ranges::new_row for none),
// one per row.
void show_rows(EditorSession& editor, std::span<const site_ranges::RangeRecord> rows,
               std::span<const site_ranges::RowIdentity> identities);

// The insert keys' refusal when the array is full and its last row, which
// would have to make room, is the row being typed.
std::string no_room_text();
// Whether an insert at the cursor finds room: the array is not full, its
// last row is blank, or the last row can move past the array.
bool room_for_insert();
// Before an insert on a full array: the last row, unless blank, moves to the
// front of the rows past the array (saved and checked as ever, and where an
// undo takes it back from), and the message line says so; true when it did.
bool make_room_for_insert(EditorSession& editor);
// After a delete on a full array: the first row past the array (the lowest
// as loaded) comes back as the array's last row; false when there is none.
bool refill_last_row(EditorSession& editor);

// As the editor opens: the message line says when this user has ranges kept
// for the site in a recovery file.
// True when it does.
bool offer_kept_ranges(EditorSession& editor);
// The F8 (Control-R) handler: after asking, the editor's rows become those
// of the site's newest recovery file, merged with what was stored since it
// was written; or, after a no, the file is put aside on request.
void load_kept_ranges(EditorSession& editor);
// At the accept, while rows a recovery file put in place are not yet
// checked: refuses the first of them that overlaps another row or is half
// typed, the cursor on it; true when it did.
bool refused_kept_row(EditorSession& editor);
// The F5 (Control-T) handler: asks for a size and inserts a row at the
// cursor holding the first free block of that many extensions.
void insert_free_block(EditorSession& editor);

}  // namespace extranges
