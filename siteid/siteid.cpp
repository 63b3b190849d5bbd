/*
 * Looks up single sites in the site table and runs the window in which an operator picks one. The
 * picker binds its form to one fixed array, which a load step refills: from a query for the first
 * sites until a filter is typed, then from an in-memory catalog of every site. Both sources return
 * the same two counts, rows filled and sites found, which feed the list length and the border
 * text. The single-row lookups read the connection's status straight after their statement, so no
 * other statement may come between.
 */
#include "siteid.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "db/database.h"
#include "forms/dialog.h"
#include "forms/runtime.h"
#include "values/program_array.h"
#include "values/utf8.h"

namespace siteid {

using values::CharN;
using values::FALSE;
using values::SmallInt;
using values::TRUE;

namespace {

constexpr int list_size = 500;
// A filter longer than a name finds nothing more.
constexpr int filter_width = 20;

// Help text only: the matching it describes is done in SiteCatalog::list, so the two must change
// together.
constexpr std::array site_picker_key_rows{
    forms::KeyHelp{"digits", "site list", "shows only the sites whose id starts with them", forms::Place::list},
    forms::KeyHelp{"other characters", "site list",
                   "shows only the sites whose name holds the text typed (A and a alike)", forms::Place::list},
    forms::KeyHelp{"Backspace", "site list", "takes back the last character typed, widening the list",
                   forms::Place::list},
};

}  // namespace

// No column is fetched; the status alone answers. A NULL id equals no row in SQL, so it gives
// FALSE.
SmallInt siteid_exist(SmallInt input_siteid) {
    db::Database& db = db::connection();
    db.select_one("SELECT * FROM site WHERE siteid = ?", {input_siteid}, {});
    if (db.status() == fatal::status::no_row) return FALSE;
    return TRUE;
}

CharN<20> get_sitename(SmallInt input_siteid) {
    db::Database& db = db::connection();
    CharN<20> sitename;
    db.select_one("SELECT sitenm1 FROM site WHERE siteid = ?", {input_siteid}, {sitename});
    // A missing site and a stored NULL name both come back as NULL; siteid_exist tells them apart.
    if (db.status() == fatal::status::no_row) sitename.set_null();
    return sitename;
}

SiteList list_first_sites(std::span<SiteRecord> rows) {
    const auto limit = static_cast<int>(rows.size());
    db::Cursor siteid_site_list(db::connection(), "SELECT siteid , sitenm1 FROM site ORDER BY siteid ASC");
    // Counts from 1 and names the next row to fill, hence the subtraction after the loop: with 3
    // sites the fourth fetch fails at 4, giving 3.
    int row_count = 1;
    siteid_site_list.open();
    while (row_count <= limit) {
        SiteRecord& r = rows[static_cast<std::size_t>(row_count - 1)];
        if (!siteid_site_list.fetch({r.siteid, r.sitenm1})) break;
        row_count = row_count + 1;
    }
    siteid_site_list.close();
    row_count = row_count - 1;

    // A full list may have left sites unread: the server counts them.
    if (row_count < limit) return {row_count, row_count};
    // Also reached when the sites exactly fill the rows, since the loop then ends before a fetch
    // could report the end.
    values::Integer matches;
    db::connection().select_one("SELECT COUNT ( * ) FROM site", {}, {matches});
    return {row_count, matches.value()};
}

SiteCatalog SiteCatalog::read() {
    SiteCatalog catalog;
    db::Cursor every_site(db::connection(), "SELECT siteid , sitenm1 FROM site ORDER BY siteid ASC");
    every_site.open();
    for (;;) {
        Site s;
        if (!every_site.fetch({s.record.siteid, s.record.sitenm1})) break;
        s.id_text = std::to_string(s.record.siteid.value());
        s.named = s.record.sitenm1.is_not_null();
        s.folded = s.named ? values::utf8::folded(s.record.sitenm1.clipped()) : std::string();
        catalog.sites_.push_back(std::move(s));
    }
    every_site.close();
    return catalog;
}

SiteList SiteCatalog::list(std::string_view filter, std::span<SiteRecord> rows) const {
    const bool digits =
        !filter.empty() && std::all_of(filter.begin(), filter.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The filter is folded as the names were, so a plain substring search ignores case. One
    // non-digit makes it a name search: "12" finds ids 12 and 120, "12a" only names.
    const std::string text = digits ? std::string(filter) : values::utf8::folded(filter);
    const auto found = [&](const Site& s) {
        if (text.empty()) return true;
        if (digits) return s.id_text.starts_with(text);
        return s.named && s.folded.find(text) != std::string::npos;
    };
    SiteList listed;
    for (const Site& s : sites_) {
        if (!found(s)) continue;
        if (static_cast<std::size_t>(listed.rows) < rows.size())
            rows[static_cast<std::size_t>(listed.rows++)] = s.record;
        // Counted even when rows is full: 600 finds into 500 rows give rows 500, matches 600.
        ++listed.matches;
    }
    return listed;
}

SmallInt get_siteid_wind() {
    values::ProgramArray<SiteRecord, list_size> site_list;
    SiteList listed;
    int chosen_row = 0;
    std::string shown_filter;

    // Read at the first filter typed; until then the list is the first sites.
    std::optional<SiteCatalog> catalog;
    const auto load = [&](const std::string& filter) {
        // Neither source clears the rows it doesn't fill, so a shorter list would otherwise leave
        // old sites below it.
        site_list.fill(SiteRecord{SmallInt(0), {}});
        const std::span rows(site_list.data(), list_size);
        if (!filter.empty() && !catalog) catalog = SiteCatalog::read();
        // Once read, the catalog also serves an emptied filter; the first-sites query isn't run
        // again.
        listed = catalog ? catalog->list(filter, rows) : list_first_sites(rows);
        shown_filter = filter;
        return listed.rows;
    };
    // The filter above the list, how far down it the cursor is below.
    const auto show_place = [&](int row) {
        const std::string top = shown_filter.empty() ? " Type an id or a name " : " Filter: " + shown_filter + " ";
        forms::set_border_texts("w_site", top,
                                " " + std::to_string(row) + " of " + std::to_string(listed.matches) + " ");
    };

    // Runs before the window opens because set_count needs listed.rows.
    load("");
    forms::open_window_with_form("w_site", 7, 37, "site_sel", true);
    forms::set_count(listed.rows);
    forms::DisplayArray list(forms::bind_array(site_list.data(), list_size,
                                               [](SiteRecord& r) {
                                                   return std::vector<forms::VarRef>{&r.siteid, &r.sitenm1};
                                               }),
                             "s_site");
    list.filter(load, filter_width).on_cursor_row(show_place).help(site_picker_keys());
    list.run();
    chosen_row = forms::arr_curr();
    forms::close_window("w_site");

    // An empty list leaves no current row; the fresh list's starting id stands for it.
    if (chosen_row < 1 || chosen_row > list_size) return SmallInt(0);
    // A row past those listed still gives 0, the id load put there.
    return site_list(chosen_row).siteid;
}

std::span<const forms::KeyHelp> site_picker_keys() { return site_picker_key_rows; }

}  // namespace siteid
