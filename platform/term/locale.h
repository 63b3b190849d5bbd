// The characters of the user's locale (LC_CTYPE, as the program set it at
// start): how the terminal's bytes encode them, and which of them the
// terminal can show in one column.
#pragma once

#include "term/key_decoder.h"

namespace term {

class Locale {
public:
    // Reads the locale in force now.
    Locale();

    bool utf8() const { return utf8_; }
    // How the bytes the terminal sends encode characters.
    const Charset& charset() const { return charset_; }
    // Whether the terminal draws the character as one cell: in UTF-8, any
    // character one column wide; otherwise one the locale can write, in one
    // column. ASCII's printable characters always are.
    bool one_column(char32_t ch) const;

private:
    bool utf8_ = true;
    Charset charset_;
};

}  // namespace term
