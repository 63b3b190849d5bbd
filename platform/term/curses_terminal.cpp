// The user's terminal: the locale's characters, the signals, the screen
// drawn through ncursesw and the keys read as bytes and decoded by our own
// KeyDecoder (so that every encoding of a key counts, whatever terminfo
// says), put together as the forms runtime wants a terminal.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "term/curses_display.h"
#include "term/locale.h"
#include "term/signals.h"
#include "term/terminal.h"
#include "term/terminal_input.h"

namespace term {

namespace {

class CursesTerminal final : public Terminal {
public:
    CursesTerminal()
        : display_(stdout, stdin, locale_),
          input_(STDIN_FILENO, signals_.fd(), locale_.charset(), escape_delay_ms(std::getenv("ESCDELAY"))) {
        // After the screen library's own handlers for SIGINT and SIGTERM
        // (which end with exit status 1), in their place.
        signals_.catch_signals();
        // What terminfo says these keys send, where that is not one of the
        // forms the decoder knows.
        input_.decoder().learn(display_.capability("kHOM5"), Key::of(KeyCode::control_home));
        input_.decoder().learn(display_.capability("kEND5"), Key::of(KeyCode::control_end));
    }

    void present(const Grid& screen, std::optional<Position> cursor) override { display_.present(screen, cursor); }

    Key read_key() override { return *next_key(nullptr); }

    std::optional<Key> read_key_within(int milliseconds) override {
        const auto deadline = TerminalInput::Clock::now() + std::chrono::milliseconds(milliseconds);
        return next_key(&deadline);
    }

    void beep() override { display_.beep(); }
    void sleep(int seconds) override { signals_.pause(seconds); }
    int pending_termination() override { return signals_.take_termination(); }

private:
    // The next key; with a deadline, nullopt when none came before it.
    std::optional<Key> next_key(const TerminalInput::Clock::time_point* deadline) {
        for (;;) {
            if (const int sig = signals_.next(); sig != 0) {
                if (sig == SIGINT) return Key::of(KeyCode::interrupt);
                if (sig == SIGQUIT) return Key::of(KeyCode::quit);
                if (sig == SIGTSTP) {
                    suspend();
                    continue;
                }
                if (sig == SIGWINCH) {
                    follow_size();
                    display_.invalidate();
                    return Key::of(KeyCode::resize);
                }
                throw Terminated{sig};
            }
            if (const std::optional<Key> key = input_.next()) {
                if (*key == Key::control('Z')) {
                    suspend();
                    continue;
                }
                if (*key == Key::control('L')) {
                    display_.repaint();
                    continue;
                }
                // While the notice hides the screen, a key would act on
                // fields the operator cannot see: only the interrupt and
                // the quit key count.
                if (display_.too_small_shown() && *key != Key::of(KeyCode::interrupt) && *key != Key::of(KeyCode::quit))
                    continue;
                return *key;
            }
            if (!input_.wait(deadline)) return std::nullopt;
        }
    }

    // Control-Z, or SIGTSTP from outside: the terminal as it was, the
    // program stopped as a job; on resume the whole screen is drawn again.
    void suspend() {
        display_.leave();
        Signals::stop_as_job();
        follow_size();
        display_.repaint();
    }

    void follow_size() {
        if (const auto size = Signals::window_size(STDOUT_FILENO)) display_.resize(size->rows, size->cols);
    }

    // Invariant: declared in the order they are needed, so that they are
    // undone in reverse: the screen given back before the signals'
    // dispositions, which the screen library changed, are put back as found.
    Locale locale_;
    Signals signals_;
    CursesDisplay display_;
    TerminalInput input_;
};

}  // namespace

std::unique_ptr<Terminal> open_curses_terminal() { return std::make_unique<CursesTerminal>(); }

}  // namespace term
