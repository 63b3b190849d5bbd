#include "db/database.h"
#include "editor_session.h"
#include "extranges.h"
#include "forms/runtime.h"
#include "globals.h"
#include "values/utf8.h"

namespace extranges {

namespace {

// A site code that two sites share is the error stop, with a report that
// says which setting and which sites, rather than the bare SQL error.
void refuse_shared_site_code(const CharN<4>& code, fatal::SourceLocation here = fatal::SourceLocation::current()) {
    db::Cursor matching(db::connection(),
                        "SELECT siteid , sitenm1 FROM site WHERE sitenm1 [ 1 , 4 ] = ? ORDER BY siteid ASC");
    matching.open({code});
    SmallInt siteid;
    CharN<20> sitenm1;
    std::string sites;
    int count = 0;
    while (matching.fetch({siteid, sitenm1})) {
        ++count;
        sites += "\n  " + std::to_string(siteid.value()) + " " + values::clipped(sitenm1).value_or("");
    }
    matching.close();
    if (count > 1)
        fatal::stop(here, fatal::status::more_than_one_row,
                    "KORVA_SITE \"" + *values::clipped(code) + "\" matches " + std::to_string(count) +
                        " sites; set it to the first four characters of one site's name:" + sites);
}

}  // namespace

void prepare_window(EditorSession& editor) {
    input_siteid = SmallInt::null();
    forms::open_window("menuwin", 2, 2, 22, 78, forms::WindowSettings{.border = true, .form_line = 3});

    sitecode = forms::env_value("KORVA_SITE");
    // A code that is no UTF-8 text names no site (a server would refuse it as a parameter).
    if (values::length(sitecode) > 0 && values::utf8::valid(sitecode.clipped())) {
        refuse_shared_site_code(sitecode);
        db::connection().select_one("SELECT siteid FROM site WHERE sitenm1 [ 1 , 4 ] = ?", {sitecode}, {input_siteid});
    }

    if (input_siteid.is_not_null()) {
        input_range_array(editor, input_siteid);
        // The program ends with the editor: a site not opened is its failure.
        if (editor.site_not_opened) editor.ends_in_failure = true;
    } else {
        forms::Menu menu("Extension Range",
                         {{"Site", "Input Site id"}, {"Ranges", "Extension Ranges input"}, {"Exit", "Exit"}});
        for (bool running = true; running;) {
            const forms::Menu::Choice choice = menu.run();
            if (choice.option == "Site") {
                input_siteid = input_site();
                menu.next_option("Ranges");
            } else if (choice.option == "Ranges") {
                input_range_array(editor, input_siteid);
            } else {  // "Exit" and the leave action exit_menu
                running = false;
            }
        }
    }
    forms::close_window("menuwin");
}

}  // namespace extranges
