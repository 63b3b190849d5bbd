#include "term/key_decoder.h"

#include <algorithm>
#include <vector>

#include "values/utf8.h"

namespace term {

namespace {

constexpr unsigned char esc = 0x1B;
constexpr unsigned char c1_csi = 0x9B;
constexpr unsigned char c1_ss3 = 0x8F;
constexpr std::size_t longest_sequence = 32;  // no key sends more; longer ones are dropped
constexpr std::string_view paste_end = "\x1b[201~";
// A paste is held whole until its end: past this much, the rest is dropped.
constexpr std::size_t max_paste_bytes = std::size_t{4} << 20;

bool is_final(unsigned char b) { return b >= 0x40 && b <= 0x7E; }
bool is_parameter_or_intermediate(unsigned char b) { return b >= 0x20 && b <= 0x3F; }
bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }

constexpr int too_big = 0x110000;  // past the last character and any key's number

// A modifier parameter (1 + the sum of Shift 1, Alt 2, Control 4) with Control in it.
bool with_control(int modifiers) { return modifiers > 1 && ((modifiers - 1) & 4) != 0; }

// Control-Home and Control-End are keys of their own; with the other keys
// Control changes nothing.
Key controlled(Key key) {
    if (key.code == KeyCode::home) return Key::of(KeyCode::control_home);
    if (key.code == KeyCode::end) return Key::of(KeyCode::control_end);
    return key;
}

// The numbers of a CSI sequence's parameters; an empty one is 0 and a
// sub-parameter (after ':') is left out.
std::vector<int> numbers(std::string_view params) {
    std::vector<int> out(1, 0);
    bool sub = false;
    for (char c : params) {
        if (c == ';') {
            out.push_back(0);
            sub = false;
        } else if (c == ':') {
            sub = true;
        } else if (!sub && is_digit(static_cast<unsigned char>(c))) {
            // Held just past the last character, so that a long number stays
            // too big instead of being cut into a smaller one.
            out.back() = std::min(out.back() * 10 + (c - '0'), too_big);
        }
    }
    return out;
}

// Cursor, Home and End, and F1 to F4, as their final byte names them in the
// CSI and SS3 forms (xterm with or without modifiers, vt100 keypad mode).
std::optional<Key> cursor_or_pf_key(unsigned char final_byte) {
    // rxvt sends Shift-cursor as CSI a-d and Control-cursor as SS3 a-d.
    switch (final_byte) {
        case 'A':
        case 'a':
            return Key::of(KeyCode::up);
        case 'B':
        case 'b':
            return Key::of(KeyCode::down);
        case 'C':
        case 'c':
            return Key::of(KeyCode::right);
        case 'D':
        case 'd':
            return Key::of(KeyCode::left);
        case 'H':
            return Key::of(KeyCode::home);
        case 'F':
            return Key::of(KeyCode::end);
        default:
            break;
    }
    if (final_byte >= 'P' && final_byte <= 'S') return Key::function(final_byte - 'P' + 1);
    return std::nullopt;
}

// The vt220 form "CSI n ~" (xterm, Linux console; rxvt ends it in ^, $ or @
// for its modifiers).
std::optional<Key> vt220_key(int n) {
    switch (n) {
        case 1:
        case 7:
            return Key::of(KeyCode::home);
        case 2:
            return Key::of(KeyCode::insert);
        case 3:
            return Key::of(KeyCode::delete_char);
        case 4:
        case 8:
            return Key::of(KeyCode::end);
        case 5:
            return Key::of(KeyCode::page_up);
        case 6:
            return Key::of(KeyCode::page_down);
        default:
            break;
    }
    // F1..F20: 11-15, 17-21, 23-26, 28-29, 31-34 (the gaps are the vt220's).
    constexpr int first[] = {11, 17, 23, 28, 31};
    constexpr int last[] = {15, 21, 26, 29, 34};
    int fn = 1;
    for (std::size_t g = 0; g < 5; ++g) {
        if (n >= first[g] && n <= last[g]) return Key::function(fn + n - first[g]);
        fn += last[g] - first[g] + 1;
    }
    return std::nullopt;
}

// The keypad in application mode (SS3 form): Enter, Tab and the characters.
std::optional<Key> application_keypad_key(unsigned char final_byte) {
    if (final_byte == 'M') return Key::of(KeyCode::enter);
    if (final_byte == 'I') return Key::of(KeyCode::tab);
    if (final_byte == 'X') return Key::character(U'=');
    constexpr std::string_view keypad = "*+,-./0123456789";  // SS3 j .. y
    if (final_byte >= 'j' && final_byte <= 'y') return Key::character(static_cast<char32_t>(keypad[final_byte - 'j']));
    return std::nullopt;
}

}  // namespace

KeyDecoder::KeyDecoder(Charset charset) : charset_(charset) {}

void KeyDecoder::feed(std::string_view bytes) {
    for (char c : bytes) byte(static_cast<unsigned char>(c));
}

std::optional<Key> KeyDecoder::next() {
    if (keys_.empty()) return std::nullopt;
    Key k = std::move(keys_.front());
    keys_.pop_front();
    return k;
}

void KeyDecoder::learn(std::string_view sequence, Key key) {
    if (sequence.size() < 3 || sequence[0] != '\x1b' || (sequence[1] != '[' && sequence[1] != 'O')) return;
    const auto final_byte = static_cast<unsigned char>(sequence.back());
    const std::string_view params = sequence.substr(2, sequence.size() - 3);
    const bool well_formed = is_final(final_byte) && std::all_of(params.begin(), params.end(), [](char c) {
                                 return is_parameter_or_intermediate(static_cast<unsigned char>(c));
                             });
    if (well_formed) learnt_.push_back({sequence[1], std::string(params), final_byte, std::move(key)});
}

std::optional<Key> KeyDecoder::learnt(char introducer, unsigned char final_byte) const {
    for (const Learnt& l : learnt_)
        if (l.introducer == introducer && l.final_byte == final_byte && l.params == params_) return l.key;
    return std::nullopt;
}

void KeyDecoder::expire() {
    if (state_ == State::paste) return;  // a paste ends at its end mark only
    const State s = state_;
    state_ = State::ground;
    if (s == State::escape) {
        emit(Key::of(KeyCode::escape));
    } else if (s == State::utf8) {
        emit(Key::of(KeyCode::invalid_character));
    }  // a sequence begun is dropped whole
}

void KeyDecoder::start(State s) {
    state_ = s;
    params_.clear();
    too_long_ = false;
}

void KeyDecoder::emit(Key key) { keys_.push_back(std::move(key)); }

void KeyDecoder::byte(unsigned char b) {
    switch (state_) {
        case State::ground:
            return ground(b);
        case State::escape:
            if (b == '[') return start(State::csi);
            if (b == 'O') return start(State::ss3);
            // Escape then anything but a sequence is two keys: typed ahead
            // (Escape, then E for Exit) they arrive together.
            state_ = State::ground;
            emit(Key::of(KeyCode::escape));
            return ground(b);
        case State::utf8:
            if (b >= 0x80 && b <= 0xBF) {
                utf8_char_ = (utf8_char_ << 6) | (b & 0x3F);
                if (--utf8_left_ > 0) return;
                state_ = State::ground;
                const bool valid =
                    utf8_char_ >= utf8_min_ && utf8_char_ <= 0x10FFFF && (utf8_char_ < 0xD800 || utf8_char_ > 0xDFFF);
                if (valid) return emit_code_point(utf8_char_);
                return emit(Key::of(KeyCode::invalid_character));
            }
            state_ = State::ground;
            emit(Key::of(KeyCode::invalid_character));
            return byte(b);
        case State::csi:
        case State::ss3:
        case State::linux_function:
            return sequence_byte(b);
        case State::paste:
            return paste_byte(b);
    }
}

void KeyDecoder::paste_byte(unsigned char b) {
    paste_tail_ += static_cast<char>(b);
    if (paste_tail_.size() > paste_end.size()) paste_tail_.erase(0, 1);
    if (pasted_.size() < max_paste_bytes)
        pasted_ += static_cast<char>(b);
    else
        paste_cut_ = true;
    if (paste_tail_ == paste_end) finish_paste(paste_end.size());
}

void KeyDecoder::end_paste_unmarked() {
    if (state_ != State::paste) return;
    std::size_t mark = std::min(paste_end.size() - 1, pasted_.size());
    while (mark > 0 && !std::string_view(pasted_).ends_with(paste_end.substr(0, mark))) --mark;
    finish_paste(mark);
}

// The paste's characters: line ends as '\n' (terminals send CR, some CR LF),
// tabs kept, other controls dropped; without its last mark_bytes, the end
// mark or the part of it that came.
void KeyDecoder::finish_paste(std::size_t mark_bytes) {
    state_ = State::ground;
    // A cut paste holds only what fitted of the mark.
    std::size_t mark = std::min(mark_bytes, pasted_.size());
    if (paste_cut_) {
        while (mark > 0 && !std::string_view(pasted_).ends_with(paste_end.substr(0, mark))) --mark;
    }
    pasted_.resize(pasted_.size() - mark);
    std::u32string chars;
    if (charset_.utf8) {
        chars = values::utf8::to_u32(pasted_);
    } else {
        for (const char c : pasted_) {
            const auto b = static_cast<unsigned char>(c);
            const char32_t high = b >= 0x80 ? charset_.high[b - 0x80] : 0;
            chars += b < 0x80 ? static_cast<char32_t>(b) : high != 0 ? high : U'\uFFFD';
        }
    }
    std::u32string text;
    bool after_cr = false;
    for (const char32_t c : chars) {
        if (c == U'\n' && after_cr) {
            after_cr = false;
            continue;
        }
        after_cr = c == U'\r';
        if (c == U'\r' || c == U'\n')
            text += U'\n';
        else if (c == U'\t' || !(c < 0x20 || (c >= 0x7F && c < 0xA0)))
            text += c;
    }
    pasted_.clear();
    paste_tail_.clear();
    paste_cut_ = false;
    if (!text.empty()) emit(Key::paste(std::move(text)));
}

void KeyDecoder::ground(unsigned char b) {
    if (b == esc) return start(State::escape);
    if (b < 0x80) return emit_code_point(b);
    if (!charset_.utf8) {
        if (b == c1_csi) return start(State::csi);
        if (b == c1_ss3) return start(State::ss3);
        const char32_t c = charset_.high[b - 0x80];
        if (c == 0) return emit(Key::of(KeyCode::invalid_character));
        return emit_code_point(c);
    }
    if (b >= 0xC2 && b <= 0xDF) {
        utf8_left_ = 1;
        utf8_char_ = b & 0x1F;
        utf8_min_ = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        utf8_left_ = 2;
        utf8_char_ = b & 0x0F;
        utf8_min_ = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        utf8_left_ = 3;
        utf8_char_ = b & 0x07;
        utf8_min_ = 0x10000;
    } else {
        return emit(Key::of(KeyCode::invalid_character));
    }
    state_ = State::utf8;
}

void KeyDecoder::sequence_byte(unsigned char b) {
    if (state_ == State::linux_function) {
        state_ = State::ground;
        if (b >= 'A' && b <= 'E') return emit(Key::function(b - 'A' + 1));  // Linux console F1..F5
        if (is_final(b)) return;
        return byte(b);
    }
    if (state_ == State::csi && b == '[' && params_.empty()) {
        state_ = State::linux_function;
        return;
    }
    // rxvt ends its modified editing keys in '$' (Shift), after digits only.
    const bool rxvt_shift =
        b == '$' && state_ == State::csi && !params_.empty() && is_digit(static_cast<unsigned char>(params_[0]));
    if (is_final(b) || rxvt_shift) {
        const State s = state_;
        state_ = State::ground;
        if (too_long_) return;
        return s == State::csi ? finish_csi(b) : finish_ss3(b);
    }
    if (is_parameter_or_intermediate(b)) {
        if (params_.size() < longest_sequence)
            params_ += static_cast<char>(b);
        else
            too_long_ = true;
        return;
    }
    // A control or a character inside a sequence: the sequence was cut off.
    // It is dropped and the byte read on its own.
    state_ = State::ground;
    byte(b);
}

void KeyDecoder::finish_csi(unsigned char final_byte) {
    if (std::optional<Key> key = learnt('[', final_byte)) return emit(std::move(*key));
    if (final_byte == '~' && params_ == "200") return start(State::paste);
    for (char c : params_) {
        const auto u = static_cast<unsigned char>(c);
        // Private parameters (replies, mouse reports) and intermediates: no key.
        if ((u >= '<' && u <= '?') || u < 0x30) return;
    }
    const std::vector<int> p = numbers(params_);
    std::optional<Key> key;
    if (final_byte == 'Z') {
        key = Key::of(KeyCode::back_tab);
    } else if (final_byte == '~' || final_byte == '^' || final_byte == '$' || final_byte == '@') {
        if (p[0] == 27 && p.size() >= 3) {  // xterm's modifyOtherKeys: CSI 27 ; mod ; code ~
            emit_modified(static_cast<char32_t>(p[2]), p[1]);
            return;
        }
        key = vt220_key(p[0]);
        // rxvt's Control ends in ^, its Control-Shift in @.
        const bool control = final_byte == '^' || final_byte == '@' || (p.size() > 1 && with_control(p[1]));
        if (key && control) key = controlled(*key);
    } else if (final_byte == 'u') {  // CSI code ; mod u
        emit_modified(static_cast<char32_t>(p[0]), p.size() > 1 ? p[1] : 1);
        return;
    } else {
        key = cursor_or_pf_key(final_byte);
        if (key && p.size() > 1 && with_control(p[1])) key = controlled(*key);
    }
    if (key) emit(*key);
}

void KeyDecoder::finish_ss3(unsigned char final_byte) {
    if (std::optional<Key> key = learnt('O', final_byte)) return emit(std::move(*key));
    std::optional<Key> key = cursor_or_pf_key(final_byte);
    // Some terminals put the modifier after SS3 alone (ESC O 5 H).
    const std::vector<int> p = numbers(params_);
    if (key && with_control(p.size() > 1 ? p[1] : p[0])) key = controlled(*key);
    if (!key) key = application_keypad_key(final_byte);
    if (key) emit(*key);
}

// A key sent as its code and modifiers (1 + the sum of Shift 1, Alt 2,
// Control 4): as the same key typed plainly, with Control making a control
// key; with Alt it is no key of ours.
void KeyDecoder::emit_modified(char32_t code, int modifiers) {
    const int mods = modifiers > 0 ? modifiers - 1 : 0;
    if ((mods & 2) != 0 || (code >= 0xE000 && code < 0xF900)) return;  // Alt, or a key numbered privately
    // A number that is no character (a surrogate, past Unicode) or a C1
    // control, which must not start a sequence from inside one: no key.
    if (code == 0 || (code >= 0x80 && code < 0xA0) || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return;
    if ((mods & 4) != 0) {
        if (code == '/') return emit(Key::of(KeyCode::undo));  // as Control-_
        if (code == ' ') return emit(Key::of(KeyCode::mark));  // as NUL
        if (code == 0x7F) return;
        if (code >= 0x40 && code < 0x7F) return emit_code_point(code & 0x1F);
    }
    if (code == '\t' && (mods & 1) != 0) return emit(Key::of(KeyCode::back_tab));
    emit_code_point(code);
}

void KeyDecoder::emit_code_point(char32_t c) {
    switch (c) {
        case 0:
            return emit(Key::of(KeyCode::mark));
        case 3:
            return emit(Key::of(KeyCode::interrupt));
        case 0x1C:
            return emit(Key::of(KeyCode::quit));
        case 0x1F:
            return emit(Key::of(KeyCode::undo));
        case esc:
            return emit(Key::of(KeyCode::escape));
        case '\t':
            return emit(Key::of(KeyCode::tab));
        case '\n':
        case '\r':
            return emit(Key::of(KeyCode::enter));
        case 8:
        case 0x7F:
            return emit(Key::of(KeyCode::backspace));
        case c1_csi:
            return start(State::csi);
        case c1_ss3:
            return start(State::ss3);
        default:
            break;
    }
    if (c >= 1 && c <= 26) return emit(Key::control(static_cast<char>('A' + c - 1)));
    if (c < 0x20 || (c >= 0x80 && c < 0xA0) || c > 0x10FFFF) return;  // other controls are no key
    emit(Key::character(c));
}

}  // namespace term
