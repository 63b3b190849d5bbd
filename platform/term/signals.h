// The signals the screen program answers (interrupt, quit, termination,
// hang-up, stop, resize), turned into bytes on a pipe so that the wait for
// keys sees them at once whatever it was waiting for; the stop as a job; the
// terminal's size after a resize.
#pragma once

#include <csignal>
#include <deque>
#include <optional>

namespace term {

inline constexpr int handled_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGWINCH};

class Signals {
public:
    // Takes the dispositions the program found: they are what a signal meets
    // once the terminal is given back. Nothing is caught before catch().
    Signals();
    // The dispositions as found.
    ~Signals();
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    // From now on each handled signal is a byte on the pipe. (After the
    // screen library has put in its own handlers, which this replaces.)
    void catch_signals();
    // Readable while a signal waits on the pipe.
    int fd() const;
    // The next signal, those put back first; 0 when none came.
    int next();
    // Put back, to come after those that came already.
    void put_back(int sig);
    // A SIGTERM or SIGHUP that came: its number, or 0. Other signals keep
    // their turn, before any that come later.
    int take_termination();
    // Sleeps that long; a SIGTERM or SIGHUP during it ends it with
    // Terminated, any other signal waits for after it.
    void pause(int seconds);

    // The program stopped as a job (SIGTSTP with its default action) until
    // SIGCONT. Without job control (an orphaned process group) the system
    // ignores the stop and this returns at once.
    static void stop_as_job();

    struct Size {
        int rows;
        int cols;
    };
    // The terminal's size as the system has it; nullopt when it does not say.
    static std::optional<Size> window_size(int fd);

private:
    int from_pipe();

    struct sigaction saved_[std::size(handled_signals)]{};
    std::deque<int> put_back_;
};

}  // namespace term
