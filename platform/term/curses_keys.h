// The one table from what ncurses' wget_wch() gives to our keys.
#pragma once

#include "term/keys.h"

namespace term {

// status is wget_wch()'s result (OK or KEY_CODE_YES), wch the key it stored.
Key translate_curses_key(int status, unsigned wch);

}  // namespace term
