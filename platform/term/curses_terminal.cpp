// The user's terminal through ncursesw: the only place that draws with
// ncurses. The screen is drawn from a Grid; only the cells that changed since
// the last present() are handed to ncurses, which sends the least it can.
#include <fcntl.h>
#include <langinfo.h>
#include <ncurses.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <stdexcept>
#include <string_view>

#include "term/curses_keys.h"
#include "term/terminal.h"

namespace term {

namespace {

constexpr int screen_rows = 24;
constexpr int screen_cols = 80;

// Signals are turned into bytes on a pipe, so that the key loop sees them at
// once whatever it was waiting for.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int sig) {
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    if (g_signal_pipe[1] >= 0) (void)!write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

attr_t curses_attr(std::uint8_t a) {
    attr_t out = A_NORMAL;
    if (a & attr::reverse) out |= A_REVERSE;
    if (a & attr::bold) out |= A_BOLD;
    if (a & attr::underline) out |= A_UNDERLINE;
    return out;
}

class CursesTerminal final : public Terminal {
public:
    CursesTerminal() {
        if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create a pipe");
        // ESCDELAY from the user's environment wins; ncurses reads it itself.
        const bool user_escdelay = std::getenv("ESCDELAY") != nullptr;
        const char* codeset = nl_langinfo(CODESET);
        utf8_ = codeset != nullptr && std::string_view(codeset) == "UTF-8";
        // The dispositions the program found, taken before ncurses puts in
        // its own for SIGINT and SIGTERM (which end with exit status 1): they
        // are what a signal meets after the terminal is given back.
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(sig, nullptr, &saved_[index(sig)]);
        screen_ = newterm(nullptr, stdout, stdin);
        if (screen_ == nullptr) {
            close_pipe();
            const char* t = std::getenv("TERM");
            throw std::runtime_error(std::string("unknown terminal type \"") + (t != nullptr ? t : "") +
                                     "\": set TERM to a type this system knows, such as xterm-256color");
        }
        if (!user_escdelay) set_escdelay(100);
        raw();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        meta(stdscr, TRUE);
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
        invalidate();
    }

    ~CursesTerminal() override {
        endwin();
        delscreen(screen_);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(sig, &saved_[index(sig)], nullptr);
        close_pipe();
    }

    CursesTerminal(const CursesTerminal&) = delete;
    CursesTerminal& operator=(const CursesTerminal&) = delete;

    void present(const Grid& screen, std::optional<Position> cursor) override {
        if (LINES < screen_rows || COLS < screen_cols) {
            show_too_small();
            return;
        }
        if (too_small_shown_) {
            too_small_shown_ = false;
            erase();
            invalidate();
        }
        for (int r = 0; r < screen.rows(); ++r) {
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

    Key read_key() override { return *next_key(nullptr); }

    std::optional<Key> read_key_within(int milliseconds) override {
        timespec limit{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
        return next_key(&limit);
    }

    void beep() override { ::beep(); }

    void sleep(int seconds) override {
        timespec left{seconds, 0};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
            if (const int sig = pending_signal(); sig != 0) {
                if (sig == SIGTERM || sig == SIGHUP) throw Terminated{sig};
                deferred_ = sig;  // an interrupt during the pause is answered after it
            }
        }
    }

    int pending_termination() override {
        for (int sig = pending_signal(); sig != 0; sig = pending_signal())
            if (sig == SIGTERM || sig == SIGHUP) return sig;
        return 0;
    }

private:
    // The next key; with a limit, nullopt when none came in that time.
    std::optional<Key> next_key(const timespec* limit) {
        for (;;) {
            if (const int sig = pending_signal(); sig != 0) {
                if (sig == SIGINT) return Key::of(KeyCode::interrupt);
                if (sig == SIGQUIT) return Key::of(KeyCode::quit);
                throw Terminated{sig};
            }
            wint_t wch = 0;
            timeout(0);
            const int status = wget_wch(stdscr, &wch);
            if (status != ERR) {
                const Key key = translate_curses_key(status, static_cast<unsigned>(wch));
                if (key.code == KeyCode::resize) invalidate();
                if (key.code != KeyCode::none) return key;
                continue;
            }
            // ppoll with no time limit is the one wait for keys; test harnesses
            // recognise it as "waiting for the keyboard".
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
            const int ready = ppoll(fds, 2, limit, nullptr);
            if (ready < 0 && errno != EINTR) throw std::runtime_error("cannot read the terminal");
            if (fds[0].revents & (POLLHUP | POLLERR)) throw Terminated{SIGHUP};
            if (ready == 0 && limit != nullptr) return std::nullopt;
        }
    }

    static int index(int sig) { return sig == SIGINT ? 0 : sig == SIGQUIT ? 1 : sig == SIGTERM ? 2 : 3; }

    int pending_signal() {
        if (deferred_ != 0) {
            const int sig = deferred_;
            deferred_ = 0;
            return sig;
        }
        char byte = 0;
        if (read(g_signal_pipe[0], &byte, 1) == 1) return static_cast<unsigned char>(byte);
        return 0;
    }

    void draw(int r, int c, const Cell& cell) {
        if (!utf8_) return draw_ascii(r, c, cell);
        // A cell holds one column: a character the terminal would draw wider
        // or narrower (East Asian wide, combining) would shift the rest of
        // the line and the window's border, so it is shown as U+FFFD.
        wchar_t ch = static_cast<wchar_t>(cell.ch);
        if (ch >= 0x80 && wcwidth(ch) != 1) ch = L'\uFFFD';
        const wchar_t wc[2] = {ch, L'\0'};
        cchar_t cc;
        setcchar(&cc, wc, curses_attr(cell.attr), 0, nullptr);
        mvadd_wch(r, c, &cc);
    }

    // A terminal in a locale that is not UTF-8 (a session over SSH with no
    // LANG, say) gets its line-drawing characters for the borders and '?'
    // for every other character it could not show.
    void draw_ascii(int r, int c, const Cell& cell) {
        chtype ch = '?';
        switch (cell.ch) {
            case U'\u2500':
                ch = ACS_HLINE;
                break;
            case U'\u2502':
                ch = ACS_VLINE;
                break;
            case U'\u250C':
                ch = ACS_ULCORNER;
                break;
            case U'\u2510':
                ch = ACS_URCORNER;
                break;
            case U'\u2514':
                ch = ACS_LLCORNER;
                break;
            case U'\u2518':
                ch = ACS_LRCORNER;
                break;
            default:
                if (cell.ch >= 0x20 && cell.ch < 0x7F) ch = static_cast<chtype>(cell.ch);
                break;
        }
        mvaddch(r, c, ch | curses_attr(cell.attr));
    }

    void invalidate() {
        last_ = Grid(screen_rows, screen_cols);
        for (int r = 0; r < screen_rows; ++r)
            for (int c = 0; c < screen_cols; ++c) last_.at(r, c).ch = 0;  // matches no real cell
        clearok(curscr, TRUE);
    }

    void show_too_small() {
        erase();
        mvaddstr(0, 0, "The terminal is too small:");
        mvaddstr(1, 0, "extranges needs 24 lines by 80 columns.");
        curs_set(0);
        refresh();
        too_small_shown_ = true;
    }

    static void close_pipe() {
        for (int& fd : g_signal_pipe) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }

    SCREEN* screen_ = nullptr;
    bool utf8_ = true;
    Grid last_;
    bool too_small_shown_ = false;
    int deferred_ = 0;
    struct sigaction saved_[4]{};
};

}  // namespace

std::unique_ptr<Terminal> open_curses_terminal() { return std::make_unique<CursesTerminal>(); }

}  // namespace term
