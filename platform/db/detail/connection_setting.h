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

// A text of the setting (a file name, or a folder made from it) as a report
// shows it: the password of a "user:password@" in it, up to the last '@',
// shown as "***". Such a setting is a URI typed wrong and read as a file
// name (postgres:/op:pw@host/db); a real file name of that shape loses
// only what a report shows of it.
std::string password_hidden(std::string_view text);
// For a file name that starts as the URI of a server engine would but is
// not one (postgres:/host/db, postgresql:host), the URI it may have been
// meant as: "postgres://" or "postgresql://"; else empty.
std::string meant_uri_scheme(std::string_view setting);

// The name SQLite opens a file by: with uri_names a file: URI (opened with
// SQLITE_OPEN_URI), else the path as it is.
std::string sqlite_open_name(const std::string& path, bool uri_names);

}  // namespace db::detail
