// Runs a program on a pseudo-terminal and reads its screen through libvterm,
// as an operator at a 24x80 terminal would see it. Waiting is done by
// watching the program, never by fixed sleeps: the program has settled when
// it has read every byte sent and is blocked waiting for the keyboard.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "term/screen_size.h"

struct VTerm;
struct VTermScreen;

namespace harness {

enum class Key {
    up,
    down,
    left,
    right,
    home,
    end,
    page_up,
    page_down,
    enter,
    tab,
    back_tab,
    escape,
    backspace,
    delete_char,
    f1,
    f5,
    f6,
    f8
};

struct CellView {
    std::string text;
    bool bold = false;
    bool reverse = false;
};

class PtyTerminal {
public:
    struct Options {
        std::vector<std::string> argv;
        std::map<std::string, std::string> env;  // added to a small clean environment
        int rows = term::screen_rows;
        int cols = term::screen_cols;
        // As xterm: a full-screen program draws on the alternate screen and
        // the terminal's own screen comes back when it ends.
        bool alt_screen = true;
        // As under a shell with job control: the program runs in a process
        // group of its own, the terminal's foreground group, below a session
        // leader that waits for it; so Control-Z can stop it.
        bool job_control = false;
        // A terminal set to ISO-8859-1, as for a program in a Latin-1
        // locale: it shows the bytes it gets as Latin-1 and sends what is
        // typed in Latin-1.
        bool latin1 = false;
    };
    explicit PtyTerminal(const Options& options);
    ~PtyTerminal();
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    // Sends bytes as typed; then settle() waits for them to be read and answered.
    void type(std::string_view text);
    void press(Key key);
    void control(char letter);  // Control-letter
    void send_signal(int sig);
    void resize(int rows, int cols);
    // Bytes as the terminal sends them, not as libvterm would encode a key.
    void send(std::string_view bytes);
    // Text pasted as a terminal pastes it: line ends as CR, between the
    // bracketed paste marks when the program has asked for them.
    void paste(std::string_view text);
    // The bytes the last key or text sent (libvterm encodes keys as the
    // program's modes ask: SS3 for cursor keys in keypad mode).
    const std::string& last_sent() const { return last_sent_; }
    // Output of another program on the same terminal (a wall message).
    void write_to_screen(std::string_view bytes);
    // The terminal goes away, as when the line drops.
    void hang_up();
    // Waits until the program is stopped (job control); false on time-out.
    bool wait_stopped(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Waits until the program is blocked reading the keyboard with all input
    // read, or has ended. False when it ended (or on time-out).
    bool settle(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits until the program has read every byte sent and is busy with
    // something other than the keyboard (a save held up by a lock, say).
    bool wait_busy(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Reads the program's output until the screen satisfies the test (for
    // benchmarks, which must not wait for more than the screen).
    bool wait_for_screen(const std::function<bool(const PtyTerminal&)>& test,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits for the end; the exit status, or -signal when killed; nullopt on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));

    std::string row(int r) const;  // UTF-8, trailing blanks removed
    std::string text(int r, int c, int n) const;
    CellView cell(int r, int c) const;
    std::pair<int, int> cursor() const;
    std::string screen_dump() const;
    bool screen_blank() const;
    std::size_t bytes_written() const { return bytes_written_; }  // by the program to the terminal
    const std::string& output() const { return output_; }         // the bytes themselves
    // Whether the program last turned the terminal's bracketed paste on or
    // off; nullopt when it never did either.
    std::optional<bool> bracketed_paste() const;
    std::string error_output();  // the program's standard error
    // Waits until the program's standard error holds text; false on time-out
    // or when the program ended without writing it.
    bool wait_for_error_output(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Bytes typed on the terminal that nobody has read (whole lines, where
    // the terminal reads by lines).
    int unread_input() const;
    // The keys typed so far were dropped unread (the terminal's input
    // flushed): settle() no longer waits for the program to read them.
    void forget_typed() { sent_ = 0; }
    // The terminal's line settings as `stty -g` prints them: now, and as they
    // were before the program started.
    std::string stty() const;
    const std::string& stty_before() const { return stty_before_; }
    pid_t pid() const { return pid_; }  // the program's own

private:
    void pump(int timeout_ms);
    bool ended();  // true once the program has ended; its status is kept
    bool blocked_on_keyboard() const;
    long long read_chars() const;
    void write_master(std::string_view bytes);
    static void on_vterm_output(const char* s, std::size_t len, void* user);

    int master_ = -1;
    int slave_ = -1;  // held open, so the settings outlive the program
    std::string stty_before_;
    int err_fd_ = -1;
    pid_t pid_ = -1;     // the program
    pid_t waited_ = -1;  // our child: the program, or the session leader above it
    std::optional<int> exit_status_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    std::string errors_;
    std::string last_sent_;
    std::size_t bytes_written_ = 0;
    std::string output_;
    long long expected_rchar_ = 0;
    long long sent_ = 0;
    std::optional<std::size_t> await_output_from_;
    std::string state_dir_;  // the program's XDG_STATE_HOME when the test gave none
    bool latin1_ = false;
};

}  // namespace harness
