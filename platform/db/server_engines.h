// The server engines (PostgreSQL and ODBC) live in a library of their own,
// loaded only when a setting names one: their client libraries cost a
// program on SQLite several milliseconds of start-up.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/soci_core_include.h"

namespace db::detail {

// The server behind an ODBC session, as far as the statements' dialect goes.
enum class OdbcProduct { other, postgresql, sqlite };

// One row of a PostgreSQL result in the client's own text form.
class TextRow {
public:
    TextRow() = default;
    TextRow(const TextRow&) = delete;
    TextRow& operator=(const TextRow&) = delete;
    virtual ~TextRow() = default;
    virtual bool is_null(int column) const = 0;
    virtual std::string_view text(int column) const = 0;
    virtual int columns() const = 0;
};

// One column of a row of an ODBC result, read whole: NULL, a whole number, a
// real, or a text in the driver's encoding; sql_type is the column's type.
struct OdbcColumn {
    enum class Kind { null, number, real, text } kind = Kind::null;
    long long number = 0;
    double real = 0;
    std::string text;
    short sql_type = 0;
};

// Called about every 100 ms while the server has not answered yet.
using Waiting = std::function<void()>;

// Errors of the PostgreSQL functions below are thrown as SOCI's PostgreSQL
// errors, with the server's SQLSTATE.
struct ServerEngines {
    const soci::backend_factory* postgresql;
    const soci::backend_factory* odbc;
    // Fills in the server's error code and text when e is one of these
    // engines' errors; false otherwise.
    bool (*describe_error)(const std::exception& e, std::string& detail);
    OdbcProduct (*odbc_product)(soci::session& session);
    // The next row of an ODBC statement executed without output variables,
    // into row (described on the first call, while row is empty); false after
    // the last. SOCI's own row reads a CHAR(n) into n bytes, which cuts text
    // of more bytes than characters; this reads each value to its end.
    bool (*odbc_next_row)(soci::statement& st, std::vector<OdbcColumn>& row);

    // A query with $1, $2, ... and text values (none for NULL) on a PostgreSQL
    // session's own connection; row() gets every row of the result, read one
    // at a time, and must not use the connection.
    void (*pg_fetch_all)(soci::session& session, const std::string& sql,
                         const std::vector<std::optional<std::string>>& params,
                         const std::function<void(const TextRow&)>& row, const Waiting& waiting);
    // COPY ... FROM STDIN: start it, send rows in its text form, end it and
    // wait for the server's verdict, or cancel it (after an error elsewhere).
    void (*pg_copy_start)(soci::session& session, const std::string& command);
    void (*pg_copy_send)(soci::session& session, std::string_view data);
    void (*pg_copy_end)(soci::session& session, const Waiting& waiting);
    void (*pg_copy_cancel)(soci::session& session) noexcept;
    // For a PostgreSQL session: the server's notices and warnings (a trigger's
    // RAISE, say) are dropped; libpq would print them over the screen.
    void (*drop_notices)(soci::session& session);
};

// Loads the library once; throws std::runtime_error when it cannot be found.
const ServerEngines& server_engines();

}  // namespace db::detail

extern "C" const db::detail::ServerEngines* extranges_server_engines_v4();
