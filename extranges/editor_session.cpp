/*
 * Keeps three things in step with the rows of pa_extranges: a copy of their bounds, a count of the
 * rows that hold anything, and the loaded row each one stands on. Changes are reported through
 * rows_changed, which updates what it can at once and marks the rest stale or unknown. The
 * readers, bounds and rows_with_value, then catch up by reading only the rows that need it, so a
 * check need not walk the whole array. Rows are numbered from 1 throughout, while the vectors
 * behind them start at 0.
 */
#include "editor_session.h"

#include <algorithm>
#include <cassert>

#include "forms/dialog.h"
#include "forms/runtime.h"
#include "operator_aids.h"

namespace extranges {

namespace {

bool row_holds_anything(int row) {
    return row >= 1 && row <= pa_extranges_size && site_ranges::holds_anything(pa_extranges(row));
}

}  // namespace

// Report a change after making it: the flags are refreshed from pa_extranges as it stands at the
// call. The first switch looks after the count of rows holding anything, the second after the
// bounds' copy, the bases and the rows in use.
void EditorSession::rows_changed(const RowsChange& change) {
    switch (change.kind) {
        // Nothing to refresh on entry, because rows_with_value reads the cursor's row again each
        // time it is asked.
        case RowsChange::Kind::entered:
            break;
        case RowsChange::Kind::left:
        case RowsChange::Kind::inserted:
        case RowsChange::Kind::emptied:
            refresh_held(change.row);
            break;
        case RowsChange::Kind::rotated:
            // The flags move with their rows, so the count stays right without a recount. A
            // rotation that does not fit the array drops the flags instead, and the next
            // rows_with_value builds them anew.
            if (filled_.known && change.row >= 1 && change.row <= change.middle && change.middle <= change.last &&
                change.last - 1 <= pa_extranges_size) {
                const auto at = [this](int row) { return filled_.held.begin() + (row - 1); };
                std::rotate(at(change.row), at(change.middle), at(change.last));
                // As the bounds' copy: the cursor's row, the row that made
                // room and the last one may differ from what was held.
                for (const int row : {change.row + (change.last - change.middle), change.row, change.last - 1})
                    refresh_held(row);
            } else {
                filled_.known = false;
            }
            break;
        case RowsChange::Kind::filled:
        case RowsChange::Kind::unknown:
        case RowsChange::Kind::replaced:
            filled_.known = false;
            break;
    }
    switch (change.kind) {
        case RowsChange::Kind::filled: {
            // Set before the call of bounds below, which copies no row past rows_in_use_.
            rows_in_use_ = change.row;
            copy_.whole = false;
            // Rows 1 to row, the empty rows after them, then those past.
            const auto filled = static_cast<std::size_t>(std::clamp(change.row, 0, pa_extranges_size));
            const std::span<const site_ranges::RowIdentity> ids = change.identities;
            // The rows past the array must already be in place, as their number sizes this table.
            // Rows that no identity is given for stay new_row, and surplus identities are ignored.
            bases_.assign(static_cast<std::size_t>(pa_extranges_size) + pa_extranges_unloaded.size(),
                          site_ranges::new_row);
            std::copy_n(ids.begin(), std::min(filled, ids.size()), bases_.begin());
            if (ids.size() > filled)
                std::copy_n(ids.begin() + static_cast<std::ptrdiff_t>(filled),
                            std::min(ids.size() - filled, pa_extranges_unloaded.size()),
                            bases_.begin() + pa_extranges_size);
            // Copied now, with the rows past the array indexed, so that the
            // first field left costs what any other does.
            bounds(rows_in_use_);
            pa_extranges_unloaded.bounds();
            return;
        }
        case RowsChange::Kind::unknown:
            copy_.whole = false;
            return;
        case RowsChange::Kind::rotated:
            return rows_rotated(change.row, change.middle, change.last);
        case RowsChange::Kind::entered:
            // Entering a row can only raise the rows in use; going back up to row 2 of 7 leaves
            // them at 7.
            rows_in_use_ = std::max(rows_in_use_, change.row);
            return;
        case RowsChange::Kind::left:
            return row_left(change.row);
        case RowsChange::Kind::inserted:
            // On a full array the number stays at the array's size.
            rows_in_use_ = std::min(rows_in_use_ + 1, pa_extranges_size);
            // The line opened stands on no loaded row, whatever the row that
            // made room for it held.
            set_row_base(change.row, site_ranges::new_row);
            return row_left(change.row);
        case RowsChange::Kind::emptied:
            set_row_base(change.row, site_ranges::new_row);
            return;
        case RowsChange::Kind::replaced:
            // The rows before the change keep their copies.
            rows_in_use_ = std::clamp(std::max(rows_in_use_, change.last), 0, pa_extranges_size);
            // The copies from change.row on are cut off, not patched, and bounds takes them
            // afresh: a change at row 5 keeps copies 1 to 4.
            if (copy_.whole && change.row >= 1)
                copy_.rows.resize(std::min(copy_.rows.size(), static_cast<std::size_t>(change.row - 1)));
            else
                copy_.whole = false;
            std::erase_if(copy_.stale, [&change](int row) { return row >= change.row; });
            // The identities stand for the rows from change.row to the end, those past the array
            // included, so the old tail goes entirely. The resize after this pads a short list
            // with new_row and cuts a long one.
            if (change.row >= 1 && static_cast<std::size_t>(change.row - 1) <= bases_.size()) {
                bases_.resize(static_cast<std::size_t>(change.row - 1));
                bases_.insert(bases_.end(), change.identities.begin(), change.identities.end());
            }
            bases_.resize(static_cast<std::size_t>(pa_extranges_size) + pa_extranges_unloaded.size(),
                          site_ranges::new_row);
            return;
    }
}

// A row is noted once however often it is reported, and rows past the array are left out.
void EditorSession::check_later(int row) {
    if (row >= 1 && row <= pa_extranges_size && std::find(to_check_.begin(), to_check_.end(), row) == to_check_.end())
        to_check_.push_back(row);
}

// With row 5, 2 removed and 3 inserted, row 4 stays, rows 5 and 6 drop out as replaced, and row 8
// becomes row 9. A row moved past the array's end drops out too.
void EditorSession::rows_spliced(int row, int removed, int inserted) {
    std::vector<int> moved;
    for (const int r : to_check_) {
        if (r < row)
            moved.push_back(r);
        else if (r >= row + removed && r - removed + inserted <= pa_extranges_size)
            moved.push_back(r - removed + inserted);
    }
    to_check_ = std::move(moved);
}

// The row at middle comes to first, and last is one past the final row moved. Opening a line at
// row 3 of 5 is (3, 5, 6): row 5 goes to 3, and rows 3 and 4 go to 4 and 5. Deleting row 3 of 5 is
// (3, 4, 6): row 3 goes to 5, and rows 4 and 5 move up.
void EditorSession::rows_rotated(int first, int middle, int last) {
    // Rows to check, and the rows' bases, move with their rows.
    if (first >= 1 && first <= middle && middle <= last && last - 1 <= pa_extranges_size) {
        const auto at = [this](int row) { return bases_.begin() + (row - 1); };
        std::rotate(at(first), at(middle), at(last));
    }
    if (first >= 1 && first <= middle && middle <= last)
        for (int& r : to_check_) {
            if (r >= first && r < middle)
                r += last - middle;
            else if (r >= middle && r < last)
                r -= middle - first;
        }
    if (!copy_.whole || first < 1 || first > middle || middle > last) {
        copy_.whole = false;
        return;
    }
    // Rows not yet copied are taken at the next check, with those after them.
    if (static_cast<int>(copy_.rows.size()) < last - 1) {
        // Stale marks that now lie beyond the shortened copy do no harm: bounds skips them and
        // copies those rows anew.
        copy_.rows.resize(static_cast<std::size_t>(std::min(static_cast<int>(copy_.rows.size()), first - 1)));
        return;
    }
    site_ranges::Bounds* row_1 = copy_.rows.data();
    forms::rotate_records(row_1 + (first - 1), row_1 + (middle - 1), row_1 + (last - 1));
    // Where the rows that may differ from their copies went: the cursor's
    // row (first), the row that made room (middle), and the last one, which
    // a delete empties once it is there.
    copy_.stale.insert(copy_.stale.end(), {first + (last - middle), first, last - 1});
}

// A row not copied yet needs nothing here, since bounds reads it when it extends the copy.
void EditorSession::row_left(int row) {
    if (copy_.whole && row >= 1 && row <= static_cast<int>(copy_.rows.size()))
        copy_.rows[static_cast<std::size_t>(row - 1)] = site_ranges::bounds_of(pa_extranges(row));
}

// Rows past the array follow straight on: the first of them is row pa_extranges_size + 1. A row
// outside the table counts as standing on no loaded row.
site_ranges::RowIdentity EditorSession::row_base(int row) const {
    const auto at = static_cast<std::size_t>(row - 1);
    return row >= 1 && at < bases_.size() ? bases_[at] : site_ranges::new_row;
}

std::vector<site_ranges::RowIdentity> EditorSession::row_bases(int first, int last) const {
    std::vector<site_ranges::RowIdentity> out;
    out.reserve(static_cast<std::size_t>(std::max(0, last - first + 1)));
    for (int row = first; row <= last; ++row) out.push_back(row_base(row));
    return out;
}

void EditorSession::set_row_base(int row, site_ranges::RowIdentity base) {
    if (row >= 1 && static_cast<std::size_t>(row) <= bases_.size()) bases_[static_cast<std::size_t>(row - 1)] = base;
}

void EditorSession::say_of_row(const std::string& text) {
    forms::message(text);
    row_message_shown_ = true;
}

// The flag makes this act once per message, so the legend is not drawn again at each later call.
void EditorSession::row_message_past() {
    if (!row_message_shown_) return;
    row_message_shown_ = false;
    show_editor_legend();
}

// Takes the old flag out of the count and puts the new one in, so refreshing an unchanged row
// alters nothing and repeated calls are harmless.
void EditorSession::refresh_held(int row) {
    if (!filled_.known || row < 1 || row > pa_extranges_size) return;
    std::uint8_t& held = filled_.held[static_cast<std::size_t>(row - 1)];
    const std::uint8_t now = row_holds_anything(row) ? 1 : 0;
    filled_.count = filled_.count - held + now;
    held = now;
}

std::size_t EditorSession::rows_with_value(int cursor_row) {
    if (!filled_.known) {
        filled_.held.assign(static_cast<std::size_t>(pa_extranges_size), 0);
        filled_.count = 0;
        // Set before the loop, because refresh_held does nothing while the flags are unknown. Each
        // flag starts at 0, so the loop adds 1 for each row that holds something.
        filled_.known = true;
        // Rows past those in use are empty.
        for (int row = 1; row <= std::clamp(rows_in_use_, 0, pa_extranges_size); ++row) refresh_held(row);
    } else if (filled_.cursor_row != cursor_row) {
        // The row the cursor was on may hold what was typed there.
        refresh_held(filled_.cursor_row);
    }
    // Remembered so that the next call, with the cursor elsewhere, reads this row once more for
    // what was typed in it meanwhile.
    filled_.cursor_row = cursor_row;
    refresh_held(cursor_row);
    const std::size_t rows = filled_.count;
#ifndef NDEBUG
    std::size_t counted = 0;
    for (int row = 1; row <= std::clamp(rows_in_use_, 0, pa_extranges_size); ++row)
        counted += row_holds_anything(row) ? 1 : 0;
    assert(rows == counted);
#endif
    return pa_extranges_unloaded.size() + rows;
}

// The span points into the copy itself, so use it before the next call or reported change, either
// of which may move or overwrite the rows. It covers the smaller of rows and the rows in use,
// though the copy may hold more.
std::span<const site_ranges::Bounds> EditorSession::bounds(int rows) {
    const int n = std::clamp(std::min(rows, rows_in_use_), 0, pa_extranges_size);
    if (!copy_.whole) {
        copy_.rows.clear();
        copy_.stale.clear();
        copy_.whole = true;
    }
    // Stale rows are read again before the copy grows; the rows added below are read fresh and
    // need no mark.
    for (const int row : copy_.stale)
        if (row >= 1 && row <= static_cast<int>(copy_.rows.size()))
            copy_.rows[static_cast<std::size_t>(row - 1)] = site_ranges::bounds_of(pa_extranges(row));
    copy_.stale.clear();
    for (auto row = static_cast<int>(copy_.rows.size()) + 1; row <= n; ++row)
        copy_.rows.push_back(site_ranges::bounds_of(pa_extranges(row)));
#ifndef NDEBUG
    // The row at idx is exempt, as its fields may differ from the copy until it is left.
    for (int row = 1; row <= n; ++row)
        assert((idx.is_not_null() && row == idx.value()) ||
               copy_.rows[static_cast<std::size_t>(row - 1)] == site_ranges::bounds_of(pa_extranges(row)));
#endif
    return {copy_.rows.data(), static_cast<std::size_t>(n)};
}

}  // namespace extranges
