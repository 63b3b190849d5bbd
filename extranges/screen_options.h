// The screen options the program runs with, set once at start by main and
// by the tests that run its screens without main, so that the two agree.
#pragma once

#include "forms/runtime.h"

namespace extranges {

inline void set_screen_options() {
    forms::defer_interrupt();
    forms::defer_quit();
    forms::set_prompt_line(-1);
    forms::set_message_line(-2);
    forms::set_insert_key("CONTROL - O");
    forms::set_delete_key("CONTROL - U");
    forms::set_next_key("CONTROL - N");
    forms::set_previous_key("CONTROL - P");
    forms::set_form_line(1);
    forms::int_flag = false;
    forms::quit_flag = false;
}

}  // namespace extranges
