// Keys as the program sees them, whatever the terminal sent.
#pragma once

#include <cstdint>
#include <string>

namespace term {

enum class KeyCode : std::uint8_t {
    none,
    character,  // ch holds the character
    control,    // ch holds the upper-case letter: Control-O is {control, 'O'}
    function,   // fn holds 1..12
    enter,
    tab,
    back_tab,
    escape,
    up,
    down,
    left,
    right,
    home,
    end,
    page_up,
    page_down,
    backspace,
    delete_char,
    insert,
    interrupt,  // Control-C, or SIGINT from outside
    quit,       // Control-\, or SIGQUIT from outside
    resize,
    invalid_character,  // bytes that are no character in the terminal's character set
    control_home,       // Control-Home: apart from Home, which moves within a field
    control_end,        // Control-End
    undo,               // Control-_, which is what Control-/ sends on most terminals
    help,               // Control-E: what F1 does, on a terminal without function keys
    mark,               // Control-Space (a NUL byte)
    paste,              // text holds what the terminal pasted; never a key command
};

struct Key {
    KeyCode code = KeyCode::none;
    char32_t ch = 0;
    int fn = 0;
    // A paste's characters: its lines end in '\n' and its fields may be
    // separated by '\t'; there is no other control character. A byte that
    // is no character in the terminal's character set is U+FFFD.
    std::u32string text;

    static Key character(char32_t c) { return {KeyCode::character, c, 0, {}}; }
    // Control and a letter (upper case), as the terminal sends it: Control-E
    // is the help key, the others {control, letter}.
    static Key control(char letter);
    static Key function(int n) { return {KeyCode::function, 0, n, {}}; }
    static Key of(KeyCode code) { return {code, 0, 0, {}}; }
    static Key paste(std::u32string text) { return {KeyCode::paste, 0, 0, std::move(text)}; }

    friend bool operator==(const Key&, const Key&) = default;
};

// Parses a key name such as "CONTROL - O", "F6", "INTERRUPT", "ESCAPE",
// "CONTROL-HOME", "CONTROL-/" (undo), "CONTROL-SPACE" (the mark).
// Returns KeyCode::none for a name it does not know.
Key key_from_name(const std::string& name);

}  // namespace term
