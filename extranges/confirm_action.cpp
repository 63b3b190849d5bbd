#include "extranges.h"
#include "forms/runtime.h"
#include "globals.h"

namespace extranges {

CharN<1> confirm_action() {
    CharN<1> result;
    forms::int_flag = false;
    forms::quit_flag = false;
    forms::open_window("bottomwindow", 17, 7, 2, 28);
    forms::Menu menu("  Option", {{"Continue", "  Continue from current row"}, {"Exit", "  Exit"}});
    switch (menu.run()) {
        case 1:
            result = "C";
            break;
        case 2:
            result = "Q";
            break;
        default:
            break;  // the leave action fgl_exit_menu: no choice
    }
    forms::close_window("bottomwindow");
    return result;
}

}  // namespace extranges
