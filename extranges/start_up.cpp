/*
 * Opens the forms session on the terminal, sets the screen options in it, then runs the editor's
 * window and clears the screen when that returns.
 */
#include "start_up.h"

#include "extranges.h"
#include "globals.h"
#include "screen_options.h"

namespace extranges {

ScreenProgram::ScreenProgram(term::Terminal& terminal) {
    init_globals();
    session_ = std::make_unique<forms::Session>(terminal);
    // Made after the session and, being declared last, destroyed before it.
    said_on_screen_ = std::make_unique<LockWaitScope>(lock_wait_);
    forms::clear_screen();
    set_screen_options();
    siteform_open = FALSE;
    changes_made = 0;
}

void ScreenProgram::run() {
    prepare_window(editor_);
    forms::clear_screen();
    forms::refresh_screen();
}

}  // namespace extranges
