// The library of server engines: SOCI's PostgreSQL and ODBC back ends and
// what the client needs to know of their errors.
#include "db/server_engines.h"

#include <soci/odbc/soci-odbc.h>
#include <soci/postgresql/soci-postgresql.h>

namespace {

bool describe_error(const std::exception& e, std::string& detail) {
    if (const auto* p = dynamic_cast<const soci::postgresql_soci_error*>(&e)) {
        detail = "PostgreSQL error " + p->sqlstate() + ": " + e.what();
        return true;
    }
    if (const auto* o = dynamic_cast<const soci::odbc_soci_error*>(&e)) {
        detail = "ODBC error " + std::string(reinterpret_cast<const char*>(o->odbc_error_code())) + " (native " +
                 std::to_string(o->native_error_code()) + "): " + e.what();
        return true;
    }
    return false;
}

db::detail::OdbcProduct odbc_product(soci::session& session) {
    // The session was opened with the ODBC back end of this library.
    auto* backend = static_cast<soci::odbc_session_backend*>(session.get_backend());
    switch (backend->get_database_product()) {
        case soci::odbc_session_backend::prod_postgresql:
            return db::detail::OdbcProduct::postgresql;
        case soci::odbc_session_backend::prod_sqlite:
            return db::detail::OdbcProduct::sqlite;
        default:
            return db::detail::OdbcProduct::other;
    }
}

const db::detail::ServerEngines engines{&soci::postgresql, &soci::odbc, &describe_error, &odbc_product};

}  // namespace

extern "C" const db::detail::ServerEngines* extranges_server_engines_v1() { return &engines; }
