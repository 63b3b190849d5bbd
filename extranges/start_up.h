// The screen program's start, written once for main and for the
// whole-program fuzz target, so that what the fuzzer runs is what an
// operator runs.
#pragma once

#include <memory>

#include "editor_session.h"
#include "forms/runtime.h"
#include "lock_waits.h"
#include "term/terminal.h"

namespace extranges {

// The forms session over the terminal, with the program's variables and
// screen options as every run starts them. The database connection is set
// before; destroying the object ends the session and gives the screen back.
class ScreenProgram {
public:
    explicit ScreenProgram(term::Terminal& terminal);
    // The main menu, or the editor of KORVA_SITE's site, until the operator
    // leaves it; then the screen is cleared.
    void run();
    // The range editor's state for the run: after an exception has left
    // the editor, the edits it held are still there to keep.
    EditorSession& editor() { return editor_; }

private:
    EditorSession editor_;
    std::unique_ptr<forms::Session> session_;
    // Lock waits said on the screen while the session lasts.
    ScreenLockWait lock_wait_;
    std::unique_ptr<LockWaitScope> said_on_screen_;
};

}  // namespace extranges
