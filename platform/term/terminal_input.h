// The keyboard: bytes read from the terminal as they come, decoded into our
// keys, and the one wait for them, which also wakes for a signal.
#pragma once

#include <chrono>
#include <optional>

#include "term/key_decoder.h"
#include "term/keys.h"

namespace term {

// ESCDELAY from the user's environment, in milliseconds (0 to 10000); the
// default for anything else.
inline constexpr int default_escape_delay_ms = 25;
// A paste that brings nothing for this long has lost its end mark: a
// terminal sends a paste in one go, and the keys after it must not vanish
// into it.
inline constexpr int default_paste_quiet_ms = 2000;
int escape_delay_ms(const char* value);

class TerminalInput {
public:
    using Clock = std::chrono::steady_clock;

    // Reads input_fd; wakes as well when wake_fd is readable (the signals'
    // pipe), leaving it to the caller to read.
    TerminalInput(int input_fd, int wake_fd, Charset charset, int escape_delay_ms,
                  int paste_quiet_ms = default_paste_quiet_ms);

    // The next key decoded from what was read; nullopt when wait() must read more.
    std::optional<Key> next() { return decoder_.next(); }
    // Waits for bytes or the wake-up, until the deadline if there is one;
    // while the decoder waits for the rest of a sequence, the escape delay
    // at most, and inside a paste until it has been quiet too long. False when the deadline passed with nothing read.
    // The end of input, or a line gone, is a hang-up (Terminated).
    bool wait(const Clock::time_point* deadline);

    KeyDecoder& decoder() { return decoder_; }

private:
    int input_fd_;
    int wake_fd_;
    KeyDecoder decoder_;
    int escape_delay_ms_;
    std::chrono::milliseconds paste_quiet_;
    Clock::time_point last_read_;
};

}  // namespace term
