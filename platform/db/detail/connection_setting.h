// The setting EXTRANGES_DATABASE read apart: which engine it names, what
// that engine takes from it, and an ODBC string as a report shows it,
// without its password.
#pragma once

#ifndef EXTRANGES_DB_SOURCE
#error "db/detail/ belongs to the database client: include db/database.h"
#endif

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace db::detail {

// The engine a setting names and the part of it that the engine reads: an
// SQLite file (a plain path, or sqlite:PATH), a libpq URI (postgresql:// or
// postgres://, whole), an ODBC connection string (what follows odbc:).
struct EngineSetting {
    Engine engine = Engine::sqlite;
    std::string connect;
};
// nullopt for a URI of a scheme that no engine reads (see uri_scheme_end).
std::optional<EngineSetting> engine_setting(const std::string& setting);

// Where "://" ends a URI scheme at the start of a setting (letters, digits,
// '+', '-', '.'), or npos: a setting of another scheme is no file name.
std::size_t uri_scheme_end(std::string_view setting);

// One attribute of an ODBC connection string (KEY=VALUE;...): its keyword
// as written, without the blanks around it, and its text whole, a value in
// {} with its braces.
struct OdbcAttribute {
    std::string keyword;
    std::string text;
};
// The attributes as the driver manager reads them: ';' ends one, except
// inside a {} value, where "}}" stands for '}'.
std::vector<OdbcAttribute> odbc_attributes(std::string_view connect);
// The connection string as a report may show it: without its PWD and
// PASSWORD attributes, the others as written.
std::string odbc_shown(std::string_view connect);

// The name SQLite opens a file by: with uri_names a file: URI (opened with
// SQLITE_OPEN_URI), else the path as it is.
std::string sqlite_open_name(const std::string& path, bool uri_names);

}  // namespace db::detail
