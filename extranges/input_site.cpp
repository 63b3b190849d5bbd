#include <charconv>

#include "extranges.h"
#include "forms/dialog.h"
#include "forms/runtime.h"
#include "globals.h"
#include "siteid.h"

namespace extranges {

namespace {

// The text of a field as a SMALLINT: blank, no number or out of range is NULL.
SmallInt to_smallint(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return SmallInt::null();
    const auto last = text.find_last_not_of(' ');
    int v = 0;
    const char* begin = text.data() + first + (text[first] == '+' ? 1 : 0);
    const char* end = text.data() + last + 1;
    const auto [ptr, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc() || ptr != end || !SmallInt::fits(v)) return SmallInt::null();
    return SmallInt(static_cast<std::int16_t>(v));
}

}  // namespace

SmallInt input_site() {
    SmallInt site_id = 0;
    CharN<20> site_name;

    if (siteform_open == FALSE) {
        forms::open_form("extsite", "extsite");
        forms::display_form("extsite");
        siteform_open = TRUE;
    }

    const auto f6 = [&] {
        forms::int_flag = false;
        if (forms::fgl_infield("siteid")) {
            site_id = siteid::get_siteid_wind();
            if (forms::int_flag) site_id = to_smallint(forms::fgl_getfldbuf("siteid"));
            site_name = siteid::get_sitename(site_id);
            forms::display_to_fields({site_id, site_name}, {forms::field("siteid"), forms::field("sitename")});
            forms::int_flag = false;
        }
    };

    forms::InputFields dialog({{"siteid", &site_id}});
    dialog
        .on_key("INTERRUPT",
                [] {
                    forms::int_flag = false;
                    forms::exit_dialog();
                })
        .on_key("F6", f6)
        // For terminals whose function keys do not come through.
        .on_key("CONTROL-F", f6)
        .after_field("siteid", [&] {
            if (siteid::siteid_exist(site_id) == FALSE) {
                site_id = siteid::get_siteid_wind();
                forms::next_field("siteid");
            } else {
                site_name = siteid::get_sitename(site_id);
                forms::display_to_fields({site_name}, {forms::field("sitename")});
            }
        });
    dialog.run();
    return site_id;
}

}  // namespace extranges
