// Two operators' changes to one site's ranges, put together row by row: what
// the editor loaded (base), what another operator stored since (theirs) and
// what the editor holds now (mine, each row with the base row it was typed
// over). Pure functions: rows in, rows and clashes out.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records.h"

namespace site_ranges {

// Which base row a row stands on: its index among the base rows, or new_row
// for a row typed into an inserted line.
using RowIdentity = std::size_t;
inline constexpr RowIdentity new_row = std::numeric_limits<std::size_t>::max();

// A row of the editor with the base row it was typed over.
struct EditedRow {
    RangeRecord row;
    RowIdentity base = new_row;
};

// One clash: the two sides' versions of one row (nullopt: deleted), or a
// rule that their rows break among themselves or with the operator's.
struct MergeClash {
    std::optional<RangeRecord> theirs;
    std::optional<RangeRecord> yours;
    std::string rule;  // "rows 100 to 200 and 150 to 160 overlap"; set instead of the versions
};

struct Merged {
    // Every row the merge keeps, in lorange order (rows with no low bound
    // last). At a clash: the rows that "Overwrite their changes" stores, the
    // operator's version taken at each clash.
    std::vector<RangeRecord> rows;
    // For each row, the theirs row it stands on (the base of the next merge)
    // or new_row.
    std::vector<RowIdentity> identities;
    // Empty when the two sides' changes do not touch.
    std::vector<MergeClash> clashes;

    // The clash the message line names: "Clash 1 of 2: theirs 1037 to 1046
    // 'Valve', yours 1037 to 1046 'Valve 2'", cut with "..." to width
    // characters; nullopt without a clash.
    std::optional<std::string> clash_line(std::size_t width = std::string::npos) const;
};

// "Clash <i> of <n>: theirs <what>, yours <what>" (i from 1), where <what> is
// the row's bounds, followed by the first text that differs when the bounds
// are equal, or "deleted"; "Clash <i> of <n>: <rule>" for a rule.
std::string clash_text(const MergeClash& clash, std::size_t i, std::size_t n, std::size_t width = std::string::npos);

// The merge compares each side's fate of every base row: kept, changed to
// given rows, or deleted. Mine's fate is read from the identities. Theirs
// are matched to the base as multisets of whole rows (CHAR values without
// trailing blanks); a base row they do not hold was removed: changed to T,
// the rows they added over its range (sharing a number with it), when there
// are any; else deleted when they added no row; else its fate cannot be
// told (they added rows elsewhere only: it may have moved there). Of equal
// base copies, the ones they kept are taken first among those mine kept,
// then deleted, then changed: edits of copies that read two ways clash
// rather than merge. "Loose" rows are additions of theirs alone over no
// range they removed: any of them may be a moved row.
//
//   mine \ theirs | kept    | changed to T           | deleted | cannot be told
//   kept          | kept    | T                      | deleted | their change
//   changed to S  | S       | S when S = T, or clash | clash   | S when they made S too and none is loose, or clash
//   deleted       | deleted | clash                  | deleted | deleted when none is loose, or clash
//
// A row both sides made (a change or an addition) is kept once. Then the
// overlap rule runs over the result: any of their rows that breaks a rule
// (overlaps one of the operator's rows, or one of theirs, or has its bounds
// out of order) clashes too, and goes from the rows a clash stores (a row
// the operator kept that it may have replaced, over the same range, comes
// back), until none is left. At a clash their version of a row whose fate
// could not be told is the loose row most likely it: one with its texts,
// else the first, else none ("deleted"); an overwrite drops their version.
// unfit_theirs describes a stored row the editor cannot hold, which
// clashes (the rows are then mine's).
Merged merge_ranges(std::span<const RangeRecord> base, std::span<const RangeRecord> theirs,
                    std::span<const EditedRow> mine, const std::optional<std::string>& unfit_theirs = std::nullopt);

// The editor's rows with their identities as a load gives them: row i on base row i.
std::vector<EditedRow> as_loaded(std::span<const RangeRecord> rows);

// Identities for rows that come without them (a recovery file): a row equal
// to a base row not yet taken stands on it, in order; the others are new.
std::vector<RowIdentity> matched_identities(std::span<const RangeRecord> base, std::span<const RangeRecord> rows);

}  // namespace site_ranges
