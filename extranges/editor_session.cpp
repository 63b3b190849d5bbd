#include "editor_session.h"

#include <algorithm>
#include <cassert>

#include "forms/dialog.h"

namespace extranges {

void EditorSession::rows_changed(const RowsChange& change) {
    switch (change.kind) {
        case RowsChange::Kind::filled:
            // Copied now, with the rows past the array indexed, so that the
            // first field left costs what any other does.
            rows_in_use_ = change.row;
            copy_.whole = false;
            bounds(rows_in_use_);
            pa_extranges_unloaded.bounds();
            return;
        case RowsChange::Kind::unknown:
            copy_.whole = false;
            return;
        case RowsChange::Kind::rotated:
            return rows_rotated(change.row, change.middle, change.last);
        case RowsChange::Kind::entered:
            rows_in_use_ = std::max(rows_in_use_, change.row);
            return;
        case RowsChange::Kind::left:
            return row_left(change.row);
        case RowsChange::Kind::inserted:
            rows_in_use_ = std::min(rows_in_use_ + 1, pa_extranges_size);
            return row_left(change.row);
        case RowsChange::Kind::replaced:
            // The rows before the change keep their copies.
            rows_in_use_ = std::clamp(std::max(rows_in_use_, change.last), 0, pa_extranges_size);
            if (copy_.whole && change.row >= 1)
                copy_.rows.resize(std::min(copy_.rows.size(), static_cast<std::size_t>(change.row - 1)));
            else
                copy_.whole = false;
            std::erase_if(copy_.stale, [&change](int row) { return row >= change.row; });
            return;
    }
}

void EditorSession::check_later(int row) {
    if (row >= 1 && row <= pa_extranges_size && std::find(to_check_.begin(), to_check_.end(), row) == to_check_.end())
        to_check_.push_back(row);
}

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

void EditorSession::rows_rotated(int first, int middle, int last) {
    // Rows to check move with their rows.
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

void EditorSession::row_left(int row) {
    if (copy_.whole && row >= 1 && row <= static_cast<int>(copy_.rows.size()))
        copy_.rows[static_cast<std::size_t>(row - 1)] = site_ranges::bounds_of(pa_extranges(row));
}

std::span<const site_ranges::Bounds> EditorSession::bounds(int rows) {
    const int n = std::clamp(std::min(rows, rows_in_use_), 0, pa_extranges_size);
    if (!copy_.whole) {
        copy_.rows.clear();
        copy_.stale.clear();
        copy_.whole = true;
    }
    for (const int row : copy_.stale)
        if (row >= 1 && row <= static_cast<int>(copy_.rows.size()))
            copy_.rows[static_cast<std::size_t>(row - 1)] = site_ranges::bounds_of(pa_extranges(row));
    copy_.stale.clear();
    for (auto row = static_cast<int>(copy_.rows.size()) + 1; row <= n; ++row)
        copy_.rows.push_back(site_ranges::bounds_of(pa_extranges(row)));
#ifndef NDEBUG
    for (int row = 1; row <= n; ++row)
        assert((idx.is_not_null() && row == idx.value()) ||
               copy_.rows[static_cast<std::size_t>(row - 1)] == site_ranges::bounds_of(pa_extranges(row)));
#endif
    return {copy_.rows.data(), static_cast<std::size_t>(n)};
}

}  // namespace extranges
