// The server engines (PostgreSQL and ODBC) live in a library of their own,
// loaded only when a setting names one: their client libraries cost a
// program on SQLite several milliseconds of start-up.
#pragma once

#include <exception>
#include <string>

#include "db/soci_core_include.h"

namespace db::detail {

// The server behind an ODBC session, as far as the statements' dialect goes.
enum class OdbcProduct { other, postgresql, sqlite };

struct ServerEngines {
    const soci::backend_factory* postgresql;
    const soci::backend_factory* odbc;
    // Fills in the server's error code and text when e is one of these
    // engines' errors; false otherwise.
    bool (*describe_error)(const std::exception& e, std::string& detail);
    OdbcProduct (*odbc_product)(soci::session& session);
};

// Loads the library once; throws std::runtime_error when it cannot be found.
const ServerEngines& server_engines();

}  // namespace db::detail

extern "C" const db::detail::ServerEngines* extranges_server_engines_v1();
