// The user's terminal through ncursesw: the only place that draws with
// ncurses. The screen is drawn from a Grid; only the cells that changed since
// the last present() are handed to ncurses, which sends the least it can.
// Keys are read as bytes and decoded by our own KeyDecoder, so that every
// encoding of a key counts, whatever terminfo says.
#include <fcntl.h>
#include <langinfo.h>
#include <ncurses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>

#include "term/key_decoder.h"
#include "term/screen_size.h"
#include "term/terminal.h"
#include "term/terminfo_check.h"

namespace term {

namespace {

constexpr int default_escape_delay_ms = 25;
using Clock = std::chrono::steady_clock;
constexpr int handled_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGWINCH};
constexpr std::size_t signal_count = std::size(handled_signals);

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
    CursesTerminal() : decoder_(locale_charset()), escape_delay_ms_(escape_delay_ms()) {
        check_terminal();
        if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create a pipe");
        utf8_ = locale_is_utf8();
        // The dispositions the program found, taken before ncurses puts in
        // its own for SIGINT and SIGTERM (which end with exit status 1): they
        // are what a signal meets after the terminal is given back.
        for (std::size_t i = 0; i < signal_count; ++i) sigaction(handled_signals[i], nullptr, &saved_[i]);
        screen_ = newterm(nullptr, stdout, stdin);
        if (screen_ == nullptr) {
            close_pipe();
            throw std::runtime_error(unknown_terminal_type(std::getenv("TERM")));
        }
        raw();
        noecho();
        nonl();
        typeahead(-1);         // ncurses never reads the keyboard: the decoder does
        keypad(stdscr, TRUE);  // keypad mode on, as terminfo asks; both modes decode alike
        meta(stdscr, TRUE);    // all 8 bits of every byte
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < signal_count; ++i) sigaction(handled_signals[i], &sa, nullptr);
        // A new screen is blank, and its first refresh clears the terminal:
        // only the cells that are not blank need handing to ncurses.
        last_ = Grid(screen_rows, screen_cols);
        clearok(curscr, TRUE);
    }

    ~CursesTerminal() override {
        endwin();
        delscreen(screen_);
        for (std::size_t i = 0; i < signal_count; ++i) sigaction(handled_signals[i], &saved_[i], nullptr);
        close_pipe();
    }

    CursesTerminal(const CursesTerminal&) = delete;
    CursesTerminal& operator=(const CursesTerminal&) = delete;

    void present(const Grid& screen, std::optional<Position> cursor) override {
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
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        return next_key(&deadline);
    }

    void beep() override { ::beep(); }

    void sleep(int seconds) override {
        timespec left{seconds, 0};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
            if (const int sig = pending_signal(); sig != 0) {
                if (sig == SIGTERM || sig == SIGHUP) throw Terminated{sig};
                deferred_.push_back(sig);  // an interrupt, a stop or a resize during the pause: after it
            }
        }
    }

    int pending_termination() override {
        // Other signals wait their turn for the next key.
        std::deque<int> others;
        int found = 0;
        for (int sig = pending_signal(); sig != 0 && found == 0; sig = pending_signal()) {
            if (sig == SIGTERM || sig == SIGHUP)
                found = sig;
            else
                others.push_back(sig);
        }
        deferred_.insert(deferred_.begin(), others.begin(), others.end());
        return found;
    }

private:
    // The next key; with a deadline, nullopt when none came before it.
    std::optional<Key> next_key(const Clock::time_point* deadline) {
        for (;;) {
            if (const int sig = pending_signal(); sig != 0) {
                if (sig == SIGINT) return Key::of(KeyCode::interrupt);
                if (sig == SIGQUIT) return Key::of(KeyCode::quit);
                if (sig == SIGTSTP) {
                    suspend();
                    continue;
                }
                if (sig == SIGWINCH) {
                    follow_size();
                    invalidate();
                    return Key::of(KeyCode::resize);
                }
                throw Terminated{sig};
            }
            if (const std::optional<Key> key = decoder_.next()) {
                if (*key == Key::control('Z')) {
                    suspend();
                    continue;
                }
                if (*key == Key::control('L')) {
                    repaint();
                    continue;
                }
                // While the notice hides the screen, a key would act on
                // fields the operator cannot see: only the interrupt and
                // the quit key count.
                if (too_small_shown_ && *key != Key::of(KeyCode::interrupt) && *key != Key::of(KeyCode::quit)) continue;
                return *key;
            }
            if (!wait_for_input(deadline)) return std::nullopt;
        }
    }

    // Standard input and output must be the terminal, of a type that can
    // move the cursor and clear the screen; nothing is written before.
    static void check_terminal() {
        if (isatty(STDIN_FILENO) == 0) throw std::runtime_error("standard input is not a terminal");
        if (isatty(STDOUT_FILENO) == 0) throw std::runtime_error("standard output is not a terminal");
        const char* type = std::getenv("TERM");
        if (type == nullptr || *type == '\0')
            throw std::runtime_error("TERM is not set: set it to the type of this terminal, such as xterm-256color");
        const terminfo::TypeCheck check = terminfo::check_type(type, STDOUT_FILENO);
        if (check == terminfo::TypeCheck::unknown) throw std::runtime_error(unknown_terminal_type(type));
        if (check == terminfo::TypeCheck::cannot_address)
            throw std::runtime_error(std::string("the terminal type \"") + type +
                                     "\" (TERM) cannot move the cursor or clear the screen: set TERM to the type "
                                     "of this terminal, such as xterm-256color");
    }

    static std::string unknown_terminal_type(const char* type) {
        return std::string("unknown terminal type \"") + (type != nullptr ? type : "") +
               "\" (TERM): set TERM to a type this system knows, such as xterm-256color";
    }

    // The characters of the bytes the terminal sends, in the user's locale.
    static bool locale_is_utf8() {
        const char* codeset = nl_langinfo(CODESET);
        return codeset != nullptr && std::string_view(codeset) == "UTF-8";
    }

    static Charset locale_charset() {
        Charset cs;
        cs.utf8 = locale_is_utf8();
        if (!cs.utf8) {
            for (int b = 0x80; b <= 0xFF; ++b) {
                const wint_t wc = btowc(b);
                cs.high[static_cast<std::size_t>(b - 0x80)] = wc == WEOF ? 0 : static_cast<char32_t>(wc);
            }
        }
        return cs;
    }

    // ESCDELAY from the user's environment, in milliseconds; else 25.
    static int escape_delay_ms() {
        const char* v = std::getenv("ESCDELAY");
        if (v == nullptr || *v == '\0') return default_escape_delay_ms;
        char* end = nullptr;
        const long ms = std::strtol(v, &end, 10);
        if (*end != '\0' || ms < 0 || ms > 10000) return default_escape_delay_ms;
        return static_cast<int>(ms);
    }

    // Waits for bytes from the keyboard or a signal, until the deadline if
    // there is one; while the decoder waits for the rest of a sequence, the
    // escape delay at most. False when the deadline passed with nothing read.
    bool wait_for_input(const Clock::time_point* deadline) {
        long long wait_ms = decoder_.waiting() ? escape_delay_ms_ : -1;
        if (deadline != nullptr) {
            const long long left = std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count());
            if (wait_ms < 0 || left < wait_ms) wait_ms = left;
        }
        const timespec limit{static_cast<time_t>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000000L};
        // ppoll with no time limit is the one wait for keys; test harnesses
        // recognise it as "waiting for the keyboard".
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
        const int n = ppoll(fds, 2, wait_ms >= 0 ? &limit : nullptr, nullptr);
        if (n < 0) {
            if (errno == EINTR) return true;
            throw std::runtime_error("cannot read the terminal");
        }
        if (n == 0) {
            if (!decoder_.waiting()) return false;
            decoder_.expire();
            return true;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            char buf[4096];
            const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
            if (got > 0) {
                decoder_.feed(std::string_view(buf, static_cast<std::size_t>(got)));
                return true;
            }
            // End of input, or the line is gone: as a hang-up.
            if (got == 0 || (errno != EINTR && errno != EAGAIN)) throw Terminated{SIGHUP};
            return true;
        }
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) throw Terminated{SIGHUP};
        return true;
    }

    // Control-Z, or SIGTSTP from outside: the terminal as it was, the
    // program stopped as a job; on resume the whole screen is drawn again.
    // Without job control (an orphaned process group) the system ignores
    // the stop and the program simply goes on.
    void suspend() {
        endwin();
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        struct sigaction ours {};
        sigaction(SIGTSTP, &dfl, &ours);
        kill(0, SIGTSTP);
        sigaction(SIGTSTP, &ours, nullptr);
        follow_size();
        repaint();
    }

    // Takes the terminal's size after a resize or a resume.
    static void follow_size() {
        winsize ws{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
            resizeterm(ws.ws_row, ws.ws_col);
    }

    // The whole screen drawn again from what the program last showed, over
    // whatever else was written to the terminal.
    void repaint() {
        const Grid picture = too_small_shown_ ? picture_ : last_;
        invalidate();
        present(picture, cursor_);
    }

    int pending_signal() {
        if (!deferred_.empty()) {
            const int sig = deferred_.front();
            deferred_.pop_front();
            return sig;
        }
        char byte = 0;
        if (read(g_signal_pipe[0], &byte, 1) == 1) return static_cast<unsigned char>(byte);
        return 0;
    }

    void draw(int r, int c, const Cell& cell) {
        if (!utf8_) return draw_in_locale(r, c, cell);
        // A cell holds one column: a character the terminal would draw wider
        // or narrower (East Asian wide, combining) would shift the rest of
        // the line and the window's border, so it is shown as U+FFFD.
        wchar_t ch = static_cast<wchar_t>(cell.ch);
        if (ch >= 0x80 && wcwidth(ch) != 1) ch = L'\uFFFD';
        put_wide(r, c, ch, cell.attr);
    }

    // A terminal in a locale that is not UTF-8 (Latin-1, say, or an SSH
    // session with no LANG) gets its line-drawing characters for the
    // borders, every character its locale can write in one column as the
    // locale writes it, and '?' for the rest.
    void draw_in_locale(int r, int c, const Cell& cell) {
        if (const chtype line = line_drawing(cell.ch); line != 0) {
            mvaddch(r, c, line | curses_attr(cell.attr));
            return;
        }
        put_wide(r, c, writable(cell.ch) ? static_cast<wchar_t>(cell.ch) : L'?', cell.attr);
    }

    static chtype line_drawing(char32_t ch) {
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

    // Whether the locale has the character and draws it in one column.
    static bool writable(char32_t ch) {
        if (ch >= 0x20 && ch < 0x7F) return true;
        if (ch < 0xA0) return false;
        const auto wc = static_cast<wchar_t>(ch);
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        return std::wcrtomb(bytes, wc, &state) != static_cast<std::size_t>(-1) && wcwidth(wc) == 1;
    }

    // ncursesw writes the character as the locale encodes it.
    static void put_wide(int r, int c, wchar_t ch, std::uint8_t attr) {
        const wchar_t wc[2] = {ch, L'\0'};
        cchar_t cc;
        setcchar(&cc, wc, curses_attr(attr), 0, nullptr);
        mvadd_wch(r, c, &cc);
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
        const std::string needs =
            "extranges needs " + std::to_string(screen_rows) + " lines by " + std::to_string(screen_cols) + " columns.";
        mvaddstr(1, 0, needs.c_str());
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
    std::deque<int> deferred_;
    KeyDecoder decoder_;
    int escape_delay_ms_ = default_escape_delay_ms;
    std::optional<Position> cursor_;
    Grid picture_;  // what the program last showed while the notice stood in its place
    struct sigaction saved_[signal_count] {};
};

}  // namespace

std::unique_ptr<Terminal> open_curses_terminal() { return std::make_unique<CursesTerminal>(); }

}  // namespace term
