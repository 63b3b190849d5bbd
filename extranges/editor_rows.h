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

// The insert keys' refusal when the last of the array's rows holds anything.
std::string no_room_text();

// As the editor opens: the message line says when this user has ranges kept
// for the site in a recovery file.
// True when it does.
bool offer_kept_ranges();
// The F8 (Control-R) handler: after asking, the editor's rows become those
// of the site's newest recovery file.
void load_kept_ranges(EditorSession& editor);
// The F5 (Control-T) handler: asks for a size and inserts a row at the
// cursor holding the first free block of that many extensions.
void insert_free_block(EditorSession& editor);

}  // namespace extranges
