/* What the ncursesw floors share: borders drawn with the same characters the
 * program draws them with. */
#pragma once

#include <ncurses.h>
#include <poll.h>
#include <unistd.h>

static void put_cell(int r, int c, wchar_t ch) {
    const wchar_t s[2] = {ch, L'\0'};
    cchar_t cc;
    setcchar(&cc, s, A_NORMAL, 0, NULL);
    mvadd_wch(r, c, &cc);
}

static void box_at(int r0, int c0, int h, int w) {
    put_cell(r0, c0, L'\u250c');
    put_cell(r0, c0 + w - 1, L'\u2510');
    put_cell(r0 + h - 1, c0, L'\u2514');
    put_cell(r0 + h - 1, c0 + w - 1, L'\u2518');
    for (int c = c0 + 1; c < c0 + w - 1; ++c) {
        put_cell(r0, c, L'\u2500');
        put_cell(r0 + h - 1, c, L'\u2500');
    }
    for (int r = r0 + 1; r < r0 + h - 1; ++r) {
        put_cell(r, c0, L'\u2502');
        put_cell(r, c0 + w - 1, L'\u2502');
    }
}

/* The main menu's window over the whole screen: the menu line with one
 * option (0 to 2) lit, and the option's description below it. */
static void menu_screen(int lit, const char* description) {
    static const char* const options[] = {"Site", "Ranges", "Exit"};
    box_at(0, 0, LINES, COLS);
    mvaddstr(1, 1, "Extension Range:");
    for (int i = 0; i < 3; ++i) {
        addstr(i == 0 ? " " : "  ");
        attr_set(i == lit ? A_REVERSE : A_NORMAL, 0, NULL);
        addstr(options[i]);
        attr_set(A_NORMAL, 0, NULL);
    }
    mvaddstr(2, 1, description);
}

/* The terminal set up as the program sets it up. */
static void start_screen(void) {
    initscr();
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
}

static int next_key(void);

/* The start-up floors' screen: the main menu as the program first draws it,
 * shown until a key, then cleared as the program leaves. */
static inline void menu_until_key(void) {
    setlocale(LC_ALL, "");
    start_screen();
    menu_screen(0, "Input Site id");
    move(1, 18);
    refresh();
    next_key();
    clear();
    refresh();
    endwin();
}

/* The next key, waited for as the program waits: in ppoll with no time
 * limit on the keyboard and a pipe for signals (which the benchmarks'
 * terminal recognises as waiting for the keyboard). */
static int next_key(void) {
    static int signal_pipe[2] = {-1, -1};
    if (signal_pipe[0] < 0 && pipe(signal_pipe) != 0) return ERR;
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
    if (ppoll(fds, 2, NULL, NULL) < 0) return ERR;
    return getch();
}
