// What terminfo says of a terminal type. Apart from the rest of the terminal
// code because <term.h> declares a struct named term.
#pragma once

namespace terminfo {

enum class TypeCheck { usable, unknown, cannot_address };

// Whether the type is known and can move the cursor and clear the screen;
// writes nothing to the terminal.
TypeCheck check_type(const char* type, int fd);

}  // namespace terminfo
