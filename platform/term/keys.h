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
};

struct Key {
    KeyCode code = KeyCode::none;
    char32_t ch = 0;
    int fn = 0;

    static Key character(char32_t c) { return {KeyCode::character, c, 0}; }
    static Key control(char letter) { return {KeyCode::control, static_cast<char32_t>(letter), 0}; }
    static Key function(int n) { return {KeyCode::function, 0, n}; }
    static Key of(KeyCode code) { return {code, 0, 0}; }

    friend bool operator==(const Key&, const Key&) = default;
};

// Parses a key name such as "CONTROL - O", "F6", "INTERRUPT", "ESCAPE".
// Returns KeyCode::none for a name it does not know.
Key key_from_name(const std::string& name);

}  // namespace term
