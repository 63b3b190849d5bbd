#include "schema.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fatal/fatal.h"

namespace site_ranges {

std::string schema_file() {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    // As installed (bin/ beside share/), or in the build tree, which mirrors it.
    for (const auto& candidate :
         {dir / ".." / "share" / "extranges" / "db" / "schema.sql", dir / "share" / "extranges" / "db" / "schema.sql"})
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.lexically_normal().string();
    return "db/schema.sql";
}

namespace {

// The tables and the columns the program uses.
constexpr const char* site_columns[] = {"siteid", "sitenm1"};
constexpr const char* range_columns[] = {"siteid", "lorange", "hirange", "code1", "code2", "codedesc"};
struct Table {
    const char* name;
    std::span<const char* const> columns;
};
constexpr Table tables[] = {{"site", site_columns}, {"extranges", range_columns}};

}  // namespace

std::string schema_probe() {
    std::string selected;
    std::string from;
    for (const Table& t : tables) {
        for (const char* column : t.columns)
            selected += (selected.empty() ? "" : " , ") + std::string(t.name) + "." + column;
        from += (from.empty() ? "" : " , ") + std::string(t.name);
    }
    return "SELECT " + selected + " FROM " + from + " WHERE 1 = 0";
}

namespace {

// What the catalog says is wrong with the tables, as the error stop.
void check_tables(db::Database& db, db::Here here) {
    std::vector<std::string> names;
    for (const Table& t : tables) names.emplace_back(t.name);
    const auto found = db.columns(names, here);
    for (const Table& t : tables) {
        const auto it = found.find(t.name);
        const db::TableColumns have = it == found.end() ? db::TableColumns() : it->second;
        if (have.names.empty()) {
            // On a server the table may be there in a schema that the role may not use.
            const std::string role = db.user_name(here);
            fatal::stop(here, fatal::status::failed,
                        std::string("the database has no table ") + t.name + "; create it with " + schema_file() +
                            (role.empty() ? "" : " (if it is there, give the role " + role + " USAGE on its schema)"));
        }
        std::vector<std::string> unreadable;
        for (const char* column : t.columns) {
            if (std::find(have.names.begin(), have.names.end(), column) == have.names.end())
                fatal::stop(here, fatal::status::failed,
                            std::string("the table ") + t.name + " has no column " + column + "; " + schema_file() +
                                " shows the columns the program needs");
            if (std::find(have.unreadable.begin(), have.unreadable.end(), column) != have.unreadable.end())
                unreadable.emplace_back(column);
        }
        // The screen and the commands read both tables: a role that may not
        // is said at once, not at the first lookup.
        if (unreadable.empty()) continue;
        std::string what = t.name;
        if (unreadable.size() < t.columns.size()) {
            std::string columns;
            for (const std::string& c : unreadable) columns += (columns.empty() ? "" : ", ") + c;
            what = (unreadable.size() == 1 ? "column " : "columns ") + columns + " of " + t.name;
        }
        fatal::stop(here, fatal::status::failed, "the role " + db.user_name(here) + " has no SELECT right on " + what);
    }
}

}  // namespace

void check_schema(db::Database& db, db::Here here) {
    // The usual case in one plain statement, which runs only where both
    // tables are found with every column and the role may read them all: a
    // fresh server session answers it in a fraction of the catalog query's
    // time. Only when it is refused does the catalog say what is wrong.
    if (!db.runs(schema_probe(), here)) check_tables(db, here);
    // A save and an import replace a site's rows and add its audit row in
    // one transaction: on a table that cannot roll back, a failure half-way
    // would leave half a site.
    if (std::optional<std::string> why = db.rollback_refusal({"extranges", "extranges_audit"}, here))
        fatal::stop(here, fatal::status::failed, *why);
}

}  // namespace site_ranges
