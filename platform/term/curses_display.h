// The screen drawn through ncursesw, from a Grid: only the cells that
// changed since the last present() are handed to ncurses, which sends the
// least it can. A terminal smaller than the screen shows a notice instead,
// until it is large enough again. Where terminfo says how (BE and BD), the
// terminal's bracketed paste is on while the screen is ours, off whenever it
// is given back.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "term/grid.h"
#include "term/locale.h"

struct screen;  // ncurses' SCREEN

namespace term {

class CursesDisplay {
public:
    // The terminal on out and in, of the type TERM names. Throws
    // std::runtime_error, writing nothing, when they are no terminal or the
    // type is unknown or cannot move the cursor and clear the screen.
    CursesDisplay(std::FILE* out, std::FILE* in, const Locale& locale);
    // The terminal as it was.
    ~CursesDisplay();
    CursesDisplay(const CursesDisplay&) = delete;
    CursesDisplay& operator=(const CursesDisplay&) = delete;

    // Shows the screen; the cursor stands where typing goes, or is hidden.
    void present(const Grid& screen, std::optional<Position> cursor);
    // The whole screen drawn again from what the program last showed, over
    // whatever else was written to the terminal.
    void repaint();
    // The terminal's new size, after a resize or a resume.
    void resize(int rows, int cols);
    // What the terminal shows is unknown: the next present() draws it all.
    void invalidate();
    // The terminal as it was, for a while (a stop as a job); the next
    // present() or repaint() takes it again.
    void leave();
    void beep();
    // A string capability of the terminal's type; empty when it has none.
    std::string capability(const char* name) const;
    bool bracketed_paste() const { return !paste_on_.empty(); }
    // While the notice hides the screen.
    bool too_small_shown() const { return too_small_shown_; }

private:
    void draw(int r, int c, const Cell& cell);
    void show_too_small();
    void take_terminal();
    void give_back_terminal();

    const Locale& locale_;
    std::FILE* out_;
    ::screen* screen_ = nullptr;
    Grid last_;  // what the terminal shows, as ncurses was last given it
    bool too_small_shown_ = false;
    std::optional<Position> cursor_;
    Grid picture_;          // what the program last showed while the notice stood in its place
    std::string paste_on_;  // both empty where the terminal has no bracketed paste
    std::string paste_off_;
    bool left_ = false;
};

}  // namespace term
