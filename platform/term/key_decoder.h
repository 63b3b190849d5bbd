// Turns the bytes a terminal sends into our keys: characters in the
// terminal's character set, control keys, and the escape sequences of cursor,
// editing and function keys in every form terminals send them (CSI and SS3,
// xterm, vt220, rxvt and Linux console forms, with or without modifiers,
// whatever the keypad mode). A sequence it does not know is dropped whole.
// What the terminal pastes between the bracketed paste marks (ESC [ 200 ~
// and ESC [ 201 ~) is one paste key holding the text, whatever it holds.
//
// Pure: bytes in, keys out, no terminal and no clock. The caller waits the
// escape delay while waiting() is true and calls expire() when nothing came.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/keys.h"

namespace term {

// How the terminal's bytes encode characters: UTF-8, or one byte per
// character, where bytes below 0x80 are ASCII and high[b - 0x80] is the
// character of byte b (0 when the character set has none).
struct Charset {
    bool utf8 = true;
    std::array<char32_t, 128> high{};
};

class KeyDecoder {
public:
    explicit KeyDecoder(Charset charset = {});

    // Takes bytes as they were read, in any pieces.
    void feed(std::string_view bytes);
    // The next complete key, in the order typed.
    std::optional<Key> next();
    // True while the last bytes may go on: an Escape that may begin a
    // sequence, a sequence begun, a character begun. Not inside a paste,
    // which goes on until its end mark however long the terminal takes.
    bool waiting() const { return state_ != State::ground && state_ != State::paste; }
    // Nothing came within the escape delay: a lone Escape is the Escape key,
    // a sequence begun is dropped, a character begun is no character.
    void expire();
    // Inside a paste, waiting for its end mark.
    bool in_paste() const { return state_ == State::paste; }
    // The paste went quiet without its end mark (a terminal that lost it):
    // what came is the paste, less any part of the mark, and the keys after
    // it are keys again.
    void end_paste_unmarked();
    // A sequence this terminal sends for a key (terminfo's, say), beginning
    // with ESC [ or ESC O: it means that key from now on, before any other
    // reading of it. Others are ignored.
    void learn(std::string_view sequence, Key key);

private:
    enum class State : std::uint8_t { ground, escape, csi, ss3, linux_function, utf8, paste };

    void byte(unsigned char b);
    void ground(unsigned char b);
    void sequence_byte(unsigned char b);
    void finish_csi(unsigned char final_byte);
    void finish_ss3(unsigned char final_byte);
    void emit(Key key);
    void emit_code_point(char32_t c);
    void emit_modified(char32_t code, int modifiers);
    void start(State s);
    std::optional<Key> learnt(char introducer, unsigned char final_byte) const;
    void paste_byte(unsigned char b);
    void finish_paste(std::size_t mark_bytes);

    Charset charset_;
    State state_ = State::ground;
    std::string params_;  // parameter and intermediate bytes of the sequence being read
    bool too_long_ = false;
    char32_t utf8_char_ = 0;
    int utf8_left_ = 0;
    char32_t utf8_min_ = 0;
    std::deque<Key> keys_;
    struct Learnt {
        char introducer;  // '[' or 'O'
        std::string params;
        unsigned char final_byte;
        Key key;
    };
    std::vector<Learnt> learnt_;
    std::string pasted_;  // the paste's bytes so far, at most max_paste_bytes
    bool paste_cut_ = false;
    std::string paste_tail_;  // its last bytes, where the end mark is looked for
};

}  // namespace term
