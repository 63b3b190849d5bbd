// UTF-8 text as the program sees it: a sequence of characters (code points).
// Invalid bytes decode as U+FFFD, so no input can make a count or a cut fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace values::utf8 {

// Decodes the character at text[pos], advancing pos past it.
char32_t decode(std::string_view text, std::size_t& pos);
void append(std::string& out, char32_t c);
std::u32string to_u32(std::string_view text);
std::string from_u32(std::u32string_view text);

// False when some byte is not part of a well-formed character.
bool valid(std::string_view text);
std::size_t count(std::string_view text);
// The first n characters.
std::string_view prefix(std::string_view text, std::size_t n);

// Text fit to be written to a terminal: control characters (C0, DEL, C1),
// invisible formatting characters and invalid bytes become U+FFFD, so no
// escape sequence from a database or the environment reaches the terminal,
// and nothing there reorders or hides what is shown.
std::u32string printable(std::string_view text);
bool is_control(char32_t c);
// Bidirectional controls and marks, zero-width characters, the line and
// paragraph separators and the byte order mark: invisible, yet they change
// how the text around them is shown.
bool is_invisible_format(char32_t c);
// What printable() replaces: a control or an invisible formatting character.
bool is_unprintable(char32_t c);

// Unicode's simple case folding of one character (Ü and ü, Õ and õ, Š and
// š, K and the Kelvin sign alike), the same whatever the locale.
char32_t fold(char32_t c);
// The text with every character folded, as UTF-8; invalid bytes as U+FFFD.
// Two texts that differ only in case fold to the same text, so a search
// folds both sides and compares bytes.
std::string folded(std::string_view text);

}  // namespace values::utf8
