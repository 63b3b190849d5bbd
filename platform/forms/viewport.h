// Where a screen array stands over its program array: the row at its top
// line, the cursor's row, how many rows the dialog has and how many lines
// the screen array shows. Every movement rule lives here, so the top row is
// clamped in one place.
//
// Invariant: 1 <= top <= max(1, count - lines + 1); current is 0 only when
// count is 0; otherwise current <= count and the cursor's row is on the
// screen, except while a row opens at the end (between step_past_end and
// show).
#pragma once

#include <optional>

namespace forms {

class Viewport {
public:
    Viewport() = default;
    // Starts on row 1 of count rows (on no row when count is 0).
    Viewport(int count, int lines);

    int top() const { return top_; }
    int current() const { return current_; }
    int count() const { return count_; }
    int lines() const { return lines_; }
    // The cursor's line on the screen array (1-based); 0 with no row.
    int line() const { return current_ < 1 ? 0 : current_ - top_ + 1; }
    // The row shown on a line, which may be past count.
    int row_on(int line_no) const { return top_ + line_no - 1; }
    bool filled(int row) const { return row >= 1 && row <= count_; }

    // The cursor goes to row, scrolling as little as shows it. True when the
    // top row changed.
    bool show(int row);

    // A page forward (+1) or back (-1): where the cursor and the top row go;
    // nothing when the cursor already stands on the last or first row.
    struct Page {
        int row;
        int top;
    };
    std::optional<Page> page(int direction) const;
    // Puts the top row at top (clamped) and the cursor on row.
    void go_to(Page p);

    // The cursor goes onto the row past the last, which is yet to open; it
    // scrolls into view once the row opens and is shown.
    void step_past_end() { current_ = count_ + 1; }
    // A row opens at the end of the rows, or is inserted among them.
    void add_row() { ++count_; }
    // The cursor's row is gone: the rows close up; with none left the
    // cursor's row stays, empty.
    void remove_row();

private:
    int clamped_top(int top) const;

    int top_ = 1;
    int current_ = 1;
    int count_ = 1;
    int lines_ = 1;
};

}  // namespace forms
