// Site selection: the lookups behind a typed site id and the site picker.
// Everything comes in as arguments and goes out as results.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "forms/key_help.h"
#include "values/values.h"

namespace siteid {

// One line of the site picker.
struct SiteRecord {
    values::SmallInt siteid;
    values::CharN<20> sitenm1;
};

// TRUE if a site row has this siteid, FALSE if none has; never NULL.
values::SmallInt siteid_exist(values::SmallInt input_siteid);
// The site's name, blank padded to 20 characters, or NULL.
values::CharN<20> get_sitename(values::SmallInt input_siteid);

// How many sites a filter finds in all, and how many of them fill rows.
struct SiteList {
    int rows = 0;
    int matches = 0;
};

// Every site as read at once, by id, for a picker whose list changes with
// each key typed: the filter runs in the program over the names folded
// once, so a key costs no round trip, and case folds as Unicode has it
// (Ü and ü alike) whatever the engine and its locale. A picker reads it
// anew at its first filter, so a site added or renamed since the last F6
// is seen; a site id is a SMALLINT, so it holds at most 65536 sites.
class SiteCatalog {
public:
    static SiteCatalog read();
    // The sites the typed text finds, in id order, into rows (as many as it
    // holds; the rest left as it was): digits find the ids that start with
    // them, other text the names that hold it, case folded; no text finds
    // every site.
    SiteList list(std::string_view filter, std::span<SiteRecord> rows) const;

private:
    struct Site {
        SiteRecord record;
        std::string id_text;  // as the digits typed are matched
        std::string folded;   // the name without its trailing blanks, folded
        bool named = false;   // a NULL name is found by no text
    };
    std::vector<Site> sites_;
};

// The first sites by id, as many as rows holds, and how many sites there are.
SiteList list_first_sites(std::span<SiteRecord> rows);

// Shows the sites by id (at most 500; typing filters them) and returns the
// id of the row that was current when the list was left; int_flag tells
// whether it was interrupted.
values::SmallInt get_siteid_wind();
// The picker's keys beyond the runtime's.
std::span<const forms::KeyHelp> site_picker_keys();

}  // namespace siteid
