#include "siteid.h"

#include <algorithm>
#include <array>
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

constexpr std::array site_picker_key_rows{
    forms::KeyHelp{"digits", "site list", "shows only the sites whose id starts with them", forms::Place::list},
    forms::KeyHelp{"other characters", "site list",
                   "shows only the sites whose name holds the text typed (A and a alike)", forms::Place::list},
    forms::KeyHelp{"Backspace", "site list", "takes back the last character typed, widening the list",
                   forms::Place::list},
};

// What the typed text adds to the list's query: a condition on one bound
// pattern, in which LIKE's own characters typed stand for themselves.
struct Condition {
    std::string where;  // empty: every site
    values::Char pattern{0};
};

constexpr char like_escape = '\\';

// As wide as the text, so that nothing of it is cut.
values::Char pattern(const std::string& text) { return {values::utf8::count(text), text}; }

std::string like_text(std::string_view typed) {
    std::string out;
    for (const char c : typed) {
        if (c == '%' || c == '_' || c == like_escape) out += like_escape;
        // Names are compared in lower case, A to Z only.
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

Condition condition_for(std::string_view typed) {
    if (typed.empty()) return {};
    if (std::all_of(typed.begin(), typed.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {"CAST ( siteid AS VARCHAR(6) ) LIKE ? ESCAPE ?", pattern(std::string(typed) + "%")};
    return {"ASCII_LOWER ( RTRIM ( sitenm1 ) ) LIKE ? ESCAPE ?", pattern("%" + like_text(typed) + "%")};
}

}  // namespace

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
    if (db.status() == fatal::status::no_row) sitename.set_null();
    return sitename;
}

SiteList list_sites(std::string_view filter, std::span<SiteRecord> rows) {
    const Condition c = condition_for(filter);
    const values::Char escape(1, std::string(1, like_escape));
    const std::string where = c.where.empty() ? std::string() : " WHERE " + c.where;
    const auto limit = static_cast<int>(rows.size());

    db::Cursor siteid_site_list(db::connection(), "SELECT siteid , sitenm1 FROM site" + where + " ORDER BY siteid ASC");
    int row_count = 1;
    if (c.where.empty())
        siteid_site_list.open();
    else
        siteid_site_list.open({c.pattern, escape});
    while (row_count <= limit) {
        SiteRecord& r = rows[static_cast<std::size_t>(row_count - 1)];
        if (!siteid_site_list.fetch({r.siteid, r.sitenm1})) break;
        row_count = row_count + 1;
    }
    siteid_site_list.close();
    row_count = row_count - 1;

    // A full list may have left matches unread: the server counts them.
    if (row_count < limit) return {row_count, row_count};
    values::Integer matches;
    if (c.where.empty())
        db::connection().select_one("SELECT COUNT ( * ) FROM site", {}, {matches});
    else
        db::connection().select_one("SELECT COUNT ( * ) FROM site" + where, {c.pattern, escape}, {matches});
    return {row_count, matches.value()};
}

SmallInt get_siteid_wind() {
    values::ProgramArray<SiteRecord, list_size> site_list;
    SiteList listed;
    int chosen_row = 0;
    std::string shown_filter;

    const auto load = [&](const std::string& filter) {
        site_list.fill(SiteRecord{SmallInt(0), {}});
        listed = list_sites(filter, std::span(site_list.data(), list_size));
        shown_filter = filter;
        return listed.rows;
    };
    // The filter above the list, how far down it the cursor is below.
    const auto show_place = [&](int row) {
        const std::string top = shown_filter.empty() ? " Type an id or a name " : " Filter: " + shown_filter + " ";
        forms::set_border_texts("w_site", top,
                                " " + std::to_string(row) + " of " + std::to_string(listed.matches) + " ");
    };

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
    return site_list(chosen_row).siteid;
}

std::span<const forms::KeyHelp> site_picker_keys() { return site_picker_key_rows; }

}  // namespace siteid
