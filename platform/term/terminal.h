// What the forms runtime needs of a terminal. The ncurses one is the only
// code that includes ncurses; tests use a scripted one.
#pragma once

#include <memory>
#include <optional>

#include "term/grid.h"
#include "term/keys.h"

namespace term {

// Raised out of read_key() or sleep() when SIGTERM or SIGHUP asks the program
// to end, and by the forms runtime for the interrupt (SIGINT) or quit
// (SIGQUIT) key when it is not deferred; main restores the terminal and exits.
struct Terminated {
    int signal;
};

class Terminal {
public:
    virtual ~Terminal() = default;
    // Shows the screen; the cursor stands where typing goes, or is hidden.
    virtual void present(const Grid& screen, std::optional<Position> cursor) = 0;
    // Blocks until a key. Interrupt and quit come back as keys, also when
    // they come as signals from outside; a resize comes back as KeyCode::resize;
    // what the operator pastes, where the terminal marks it, as one
    // KeyCode::paste holding the text.
    virtual Key read_key() = 0;
    // As read_key, waiting at most that long: nullopt when no key came. A
    // terminal that cannot time its wait answers with its next key.
    virtual std::optional<Key> read_key_within(int milliseconds) {
        (void)milliseconds;
        return read_key();
    }
    virtual void beep() = 0;
    virtual void sleep(int seconds) = 0;
    // A SIGTERM or SIGHUP that came while no key was read (during a save, say)
    // and so has not ended the program yet: its number, or 0.
    virtual int pending_termination() { return 0; }
};

// The user's terminal through ncursesw. Throws std::runtime_error when the
// terminal type is unknown.
std::unique_ptr<Terminal> open_curses_terminal();

}  // namespace term
