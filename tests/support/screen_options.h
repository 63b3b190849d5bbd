// The screen options the program sets at start, for tests that run its
// screens without main.
#pragma once

#include "forms/runtime.h"

namespace testterm {

inline void set_program_screen_options() {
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

}  // namespace testterm
