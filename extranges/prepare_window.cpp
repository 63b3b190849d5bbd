#include "db/database.h"
#include "extranges.h"
#include "forms/runtime.h"
#include "globals.h"
#include "values/utf8.h"

namespace extranges {

void prepare_window() {
    input_siteid = SmallInt::null();
    forms::open_window("menuwin", 2, 2, 22, 78, forms::WindowSettings{.border = true, .form_line = 3});

    sitecode = forms::fgl_getenv("KORVA_SITE");
    // A code that is no UTF-8 text names no site (a server would refuse it as a parameter).
    if (values::length(sitecode) > 0 && values::utf8::valid(sitecode.clipped())) {
        db::connection().select_one("SELECT siteid FROM site WHERE sitenm1 [ 1 , 4 ] = ?", {sitecode}, {input_siteid});
    }

    if (input_siteid.is_not_null()) {
        input_range_array(input_siteid);
    } else {
        forms::Menu menu("Extension Range",
                         {{"Site", "Input Site id"}, {"Ranges", "Extension Ranges input"}, {"Exit", "Exit"}});
        for (bool running = true; running;) {
            const forms::Menu::Choice choice = menu.run();
            if (choice.option == "Site") {
                input_siteid = input_site();
                menu.next_option("Ranges");
            } else if (choice.option == "Ranges") {
                input_range_array(input_siteid);
            } else {  // "Exit" and the leave action fgl_exit_menu
                running = false;
            }
        }
    }
    forms::close_window("menuwin");
}

}  // namespace extranges
