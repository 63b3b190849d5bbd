#include "term/curses_display.h"

#include <ncurses.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "term/screen_size.h"
#include "term/terminfo_check.h"

namespace term {

namespace {

std::string unknown_terminal_type(const char* type) {
    return std::string("unknown terminal type \"") + (type != nullptr ? type : "") +
           "\" (TERM): set TERM to a type this system knows, such as xterm-256color";
}

// Input and output must be the terminal, of a type that can move the cursor
// and clear the screen; nothing is written before.
void check_terminal(int in, int out) {
    if (isatty(in) == 0) throw std::runtime_error("standard input is not a terminal");
    if (isatty(out) == 0) throw std::runtime_error("standard output is not a terminal");
    const char* type = std::getenv("TERM");
    if (type == nullptr || *type == '\0')
        throw std::runtime_error("TERM is not set: set it to the type of this terminal, such as xterm-256color");
    const terminfo::TypeCheck check = terminfo::check_type(type, out);
    if (check == terminfo::TypeCheck::unknown) throw std::runtime_error(unknown_terminal_type(type));
    if (check == terminfo::TypeCheck::cannot_address)
        throw std::runtime_error(std::string("the terminal type \"") + type +
                                 "\" (TERM) cannot move the cursor or clear the screen: set TERM to the type "
                                 "of this terminal, such as xterm-256color");
}

attr_t curses_attr(std::uint8_t a) {
    attr_t out = A_NORMAL;
    if (a & attr::reverse) out |= A_REVERSE;
    if (a & attr::bold) out |= A_BOLD;
    if (a & attr::underline) out |= A_UNDERLINE;
    return out;
}

chtype line_drawing(char32_t ch) {
    switch (ch) {
        case U'\u2500':
            return ACS_HLINE;
        case U'\u2502':
            return ACS_VLINE;
        case U'\u250C':
            return ACS_ULCORNER;
        case U'\u2510':
            return ACS_URCORNER;
        case U'\u2514':
            return ACS_LLCORNER;
        case U'\u2518':
            return ACS_LRCORNER;
        default:
            return 0;
    }
}

// ncursesw writes the character as the locale encodes it.
void put_wide(int r, int c, wchar_t ch, std::uint8_t attr) {
    const wchar_t wc[2] = {ch, L'\0'};
    cchar_t cc;
    setcchar(&cc, wc, curses_attr(attr), 0, nullptr);
    mvadd_wch(r, c, &cc);
}

}  // namespace

CursesDisplay::CursesDisplay(std::FILE* out, std::FILE* in, const Locale& locale) : locale_(locale), out_(out) {
    check_terminal(fileno(in), fileno(out));
    screen_ = newterm(nullptr, out, in);
    if (screen_ == nullptr) throw std::runtime_error(unknown_terminal_type(std::getenv("TERM")));
    raw();
    noecho();
    nonl();
    typeahead(-1);         // ncurses never reads the keyboard: our decoder does
    keypad(stdscr, TRUE);  // keypad mode on, as terminfo asks; both modes decode alike
    meta(stdscr, TRUE);    // all 8 bits of every byte
    // A new screen is blank, and its first refresh clears the terminal:
    // only the cells that are not blank need handing to ncurses.
    last_ = Grid(screen_rows, screen_cols);
    clearok(curscr, TRUE);
    paste_on_ = capability("BE");
    paste_off_ = capability("BD");
    if (paste_off_.empty()) paste_on_.clear();  // on only where it can be turned off again
    take_terminal();
}

CursesDisplay::~CursesDisplay() {
    give_back_terminal();
    delscreen(screen_);
}

// The mode is the terminal's, whichever screen it shows: it goes out at
// once, beside what ncurses has yet to send.
void CursesDisplay::take_terminal() {
    if (paste_on_.empty()) return;
    std::fputs(paste_on_.c_str(), out_);
    std::fflush(out_);
}

void CursesDisplay::give_back_terminal() {
    if (!paste_off_.empty()) {
        std::fputs(paste_off_.c_str(), out_);
        std::fflush(out_);
    }
    endwin();
}

std::string CursesDisplay::capability(const char* name) const {
    const char* s = tigetstr(name);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): terminfo's "no string capability"
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
    return s;
}

void CursesDisplay::present(const Grid& screen, std::optional<Position> cursor) {
    if (left_) {
        left_ = false;
        take_terminal();
    }
    cursor_ = cursor;
    if (LINES < screen_rows || COLS < screen_cols) {
        picture_ = screen;
        show_too_small();
        return;
    }
    if (too_small_shown_) {
        too_small_shown_ = false;
        erase();
        invalidate();
    }
    for (int r = 0; r < screen.rows(); ++r) {
        // Most keys change a row or two of the 24.
        if (screen.same_row(last_, r)) continue;
        for (int c = 0; c < screen.cols(); ++c) {
            const Cell& cell = screen.at(r, c);
            if (cell == last_.at(r, c)) continue;
            draw(r, c, cell);
            last_.at(r, c) = cell;
        }
    }
    if (cursor) {
        curs_set(1);
        move(cursor->row, cursor->col);
    } else {
        curs_set(0);
    }
    refresh();
}

void CursesDisplay::repaint() {
    const Grid picture = too_small_shown_ ? picture_ : last_;
    invalidate();
    present(picture, cursor_);
}

void CursesDisplay::resize(int rows, int cols) { resizeterm(rows, cols); }

void CursesDisplay::leave() {
    give_back_terminal();
    left_ = true;
}

void CursesDisplay::beep() { ::beep(); }

// A cell holds one column: a character the terminal would draw wider or
// narrower (East Asian wide, combining) would shift the rest of the line and
// the window's border. In UTF-8 it is shown as U+FFFD. A terminal in a locale
// that is not UTF-8 (Latin-1, say, or an SSH session with no LANG) gets its
// line-drawing characters for the borders, every character its locale can
// write in one column as the locale writes it, and '?' for the rest.
void CursesDisplay::draw(int r, int c, const Cell& cell) {
    if (!locale_.utf8()) {
        if (const chtype line = line_drawing(cell.ch); line != 0) {
            mvaddch(r, c, line | curses_attr(cell.attr));
            return;
        }
    }
    const char32_t shown = locale_.one_column(cell.ch) ? cell.ch : locale_.utf8() ? U'\uFFFD' : U'?';
    put_wide(r, c, static_cast<wchar_t>(shown), cell.attr);
}

void CursesDisplay::invalidate() {
    last_ = Grid(screen_rows, screen_cols);
    for (int r = 0; r < screen_rows; ++r)
        for (int c = 0; c < screen_cols; ++c) last_.at(r, c).ch = 0;  // matches no real cell
    clearok(curscr, TRUE);
}

void CursesDisplay::show_too_small() {
    erase();
    mvaddstr(0, 0, "The terminal is too small:");
    const std::string needs =
        "extranges needs " + std::to_string(screen_rows) + " lines by " + std::to_string(screen_cols) + " columns.";
    mvaddstr(1, 0, needs.c_str());
    curs_set(0);
    refresh();
    too_small_shown_ = true;
}

}  // namespace term
