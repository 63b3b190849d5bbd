// A postgresql:// or postgres:// setting as libpq itself reads it, and the
// connection string that the PostgreSQL plugin hands on: every connection
// string libpq takes works, and the password is one of its parsed options,
// never a piece of text to look for.
#pragma once

#ifndef EXTRANGES_DB_SOURCE
#error "db/detail/ belongs to the database client: include db/database.h"
#endif

#include <string>
#include <utility>
#include <vector>

namespace db::detail {

// libpq's options of a URI, in libpq's order, each with a value.
using ConnectOptions = std::vector<std::pair<std::string, std::string>>;

// libpq's settings that name a database when the URI does not.
struct DatabaseDefaults {
    const char* pgdatabase = nullptr;  // PGDATABASE, or null
    const char* pgservice = nullptr;   // PGSERVICE, or null
};

// The options libpq reads from the URI, naming the database: the URI's, else
// that of a service (the URI's service, or PGSERVICE given as service),
// else PGDATABASE's, else vormid. A URI libpq cannot read throws
// std::invalid_argument with libpq's reason, which quotes no password.
ConnectOptions connect_options(const std::string& uri, const DatabaseDefaults& defaults);

// The options with what the program asks of every connection unless the
// setting (or libpq's environment, pgconnect_timeout being PGCONNECT_TIMEOUT)
// says otherwise: to give up on a server that does not answer within 10
// seconds, and to show as extranges among the server's sessions (as
// fallback_application_name, which the setting's application_name or
// PGAPPNAME overrides).
ConnectOptions with_client_defaults(ConnectOptions options, const char* pgconnect_timeout);

// The options as one URI of a query part only, every value percent-encoded:
// no blank and no quote, so any reading of a connection string (pairs of
// key=value, ended by a blank) passes it to libpq as it is.
std::string connect_uri(const ConnectOptions& options);

}  // namespace db::detail
