// The floor for start-up: a minimal ncurses program that opens a bordered
// window filling a 24x80 screen, waits for a key and ends.
#include <ncurses.h>

#include <clocale>

int main() {
    std::setlocale(LC_ALL, "");
    initscr();
    raw();
    noecho();
    keypad(stdscr, TRUE);
    refresh();
    WINDOW* w = newwin(24, 80, 0, 0);
    box(w, 0, 0);
    mvwaddstr(w, 1, 1, "Extension Range: Site  Ranges  Exit");
    wrefresh(w);
    wgetch(w);
    delwin(w);
    clear();
    refresh();
    endwin();
    return 0;
}
