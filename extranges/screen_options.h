// The screen options the program runs with, set once at start by main and
// by the tests that run its screens without main, so that the two agree.
#pragma once

#include <array>

#include "forms/key_help.h"
#include "forms/runtime.h"

namespace extranges {

// What the help window says of the keys these options choose, in the
// places of the runtime's own rows for them.
inline constexpr std::array screen_option_keys{
    forms::KeyHelp{"Control-C", "everywhere",
                   "leaves the menu, list or form at hand; in the main menu, ends the program",
                   // The range editor lists its own words for it.
                   forms::Place::menu | forms::Place::fields | forms::Place::list, forms::OptionRow::interrupt},
    forms::KeyHelp{"Control-\\", "a question on the prompt line",
                   "leaves it unanswered (a yes/no question takes N); elsewhere it does nothing", forms::Place::none,
                   forms::OptionRow::quit},
    forms::KeyHelp{"Control-N, Control-P", "arrays, lists", "next or previous page (Page Down, Page Up too)",
                   forms::Place::array | forms::Place::list, forms::OptionRow::page},
};

inline void set_screen_options() {
    forms::defer_interrupt();
    forms::defer_quit();
    forms::set_prompt_line(-1);
    forms::set_message_line(-2);
    forms::set_insert_key("CONTROL - O");
    forms::set_delete_key("CONTROL - U");
    forms::set_next_key("CONTROL - N");
    forms::set_previous_key("CONTROL - P");
    forms::register_key_help(screen_option_keys);
    forms::set_form_line(1);
    forms::int_flag = false;
    forms::quit_flag = false;
}

}  // namespace extranges
