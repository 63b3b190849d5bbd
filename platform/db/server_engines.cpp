// The library of server engines: SOCI's PostgreSQL and ODBC back ends and
// what the client needs to know of their errors.
#include "db/server_engines.h"

#include <libpq-fe.h>
#include <poll.h>
#include <soci/odbc/soci-odbc.h>
#include <soci/postgresql/soci-postgresql.h>

#include <cerrno>
#include <memory>

namespace {

using db::detail::TextRow;
using db::detail::Waiting;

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

void check_odbc(SQLRETURN rc, SQLHSTMT st, const char* what) {
    if (!SQL_SUCCEEDED(rc)) throw soci::odbc_soci_error(SQL_HANDLE_STMT, st, what);
}

// A column as text, piece by piece: the driver says how much is left, or
// SQL_NO_TOTAL, after each piece that did not fit.
void read_odbc_text(SQLHSTMT st, SQLUSMALLINT column, db::detail::OdbcColumn& out) {
    char piece[1024];
    out.text.clear();
    for (;;) {
        SQLLEN length = 0;
        const SQLRETURN rc = SQLGetData(st, column, SQL_C_CHAR, piece, sizeof piece, &length);
        if (rc == SQL_NO_DATA) return;
        check_odbc(rc, st, "reading a column");
        if (length == SQL_NULL_DATA) {
            out.kind = db::detail::OdbcColumn::Kind::null;
            return;
        }
        out.kind = db::detail::OdbcColumn::Kind::text;
        if (length != SQL_NO_TOTAL && length < static_cast<SQLLEN>(sizeof piece)) {
            out.text.append(piece, static_cast<std::size_t>(length));
            return;
        }
        out.text.append(piece, sizeof piece - 1);  // the rest follows; the last byte is the terminator
    }
}

// A column's value of a fixed size in its C type; false for NULL.
template <typename T>
bool read_odbc_fixed(SQLHSTMT st, SQLUSMALLINT column, SQLSMALLINT c_type, T& value) {
    SQLLEN length = 0;
    check_odbc(SQLGetData(st, column, c_type, &value, sizeof value, &length), st, "reading a column");
    return length != SQL_NULL_DATA;
}

bool odbc_next_row(soci::statement& statement, std::vector<db::detail::OdbcColumn>& row) {
    using db::detail::OdbcColumn;
    // The statement was prepared with the ODBC back end of this library.
    SQLHSTMT st = static_cast<soci::odbc_statement_backend*>(statement.get_backend())->hstmt_;
    if (row.empty()) {
        SQLSMALLINT columns = 0;
        check_odbc(SQLNumResultCols(st, &columns), st, "describing the result");
        row.resize(static_cast<std::size_t>(columns));
        for (SQLSMALLINT i = 0; i < columns; ++i) {
            SQLSMALLINT type = 0;
            SQLULEN size = 0;
            SQLSMALLINT digits = 0;
            SQLSMALLINT nullable = 0;
            check_odbc(SQLDescribeCol(st, static_cast<SQLUSMALLINT>(i + 1), nullptr, 0, nullptr, &type, &size, &digits,
                                      &nullable),
                       st, "describing a column");
            row[static_cast<std::size_t>(i)].sql_type = type;
        }
    }
    const SQLRETURN rc = SQLFetch(st);
    if (rc == SQL_NO_DATA) return false;
    check_odbc(rc, st, "fetching a row");
    SQLUSMALLINT column = 0;
    for (OdbcColumn& c : row) {
        ++column;
        switch (c.sql_type) {
            case SQL_TINYINT:
            case SQL_SMALLINT:
            case SQL_INTEGER:
            case SQL_BIGINT: {
                SQLBIGINT n = 0;
                c.kind =
                    read_odbc_fixed(st, column, SQL_C_SBIGINT, n) ? OdbcColumn::Kind::number : OdbcColumn::Kind::null;
                c.number = n;
                break;
            }
            case SQL_REAL:
            case SQL_FLOAT:
            case SQL_DOUBLE:
            case SQL_DECIMAL:
            case SQL_NUMERIC: {
                double d = 0;
                c.kind = read_odbc_fixed(st, column, SQL_C_DOUBLE, d) ? OdbcColumn::Kind::real : OdbcColumn::Kind::null;
                c.real = d;
                break;
            }
            default:
                read_odbc_text(st, column, c);
        }
    }
    return true;
}

PGconn* connection_of(soci::session& session) {
    // The session was opened with the PostgreSQL back end of this library.
    return static_cast<soci::postgresql_session_backend*>(session.get_backend())->conn_;
}

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The error of a result, or of the connection when there is no result.
[[noreturn]] void throw_error(PGconn* conn, const PGresult* result) {
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string sqlstate = state != nullptr && std::string_view(state).size() == 5 ? state : "08000";
    throw soci::postgresql_soci_error(result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn),
                                      sqlstate.c_str());
}

// The next result of the statement under way; waiting() runs while the server
// is still at work.
Result next_result(PGconn* conn, const Waiting& waiting) {
    while (PQisBusy(conn) != 0) {
        pollfd p{PQsocket(conn), POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready == 0 && waiting) waiting();
        if (ready < 0 && errno != EINTR) break;  // PQgetResult reports the broken connection
        if (ready > 0 && PQconsumeInput(conn) == 0) break;
    }
    return Result(PQgetResult(conn));
}

// Reads the results left of a statement, so the connection takes the next one.
void drain(PGconn* conn) {
    while (PGresult* r = PQgetResult(conn)) PQclear(r);
}

// The statement's one result; anything but the status wanted is its error.
Result only_result(PGconn* conn, ExecStatusType wanted, const Waiting& waiting) {
    Result r = next_result(conn, waiting);
    drain(conn);
    if (!r || PQresultStatus(r.get()) != wanted) throw_error(conn, r.get());
    return r;
}

// The one row of a single-row result.
class ResultRow final : public TextRow {
public:
    explicit ResultRow(const PGresult* r) : result_(r), columns_(PQnfields(r)) {}
    bool is_null(int column) const override { return PQgetisnull(result_, 0, column) != 0; }
    std::string_view text(int column) const override {
        return {PQgetvalue(result_, 0, column), static_cast<std::size_t>(PQgetlength(result_, 0, column))};
    }
    int columns() const override { return columns_; }

private:
    const PGresult* result_;
    int columns_;
};

// Reads what is left of a result when its reader leaves early (a row's
// error stop), so that the connection takes the next statement.
class ResultLeft {
public:
    explicit ResultLeft(PGconn* conn) : conn_(conn) {}
    ResultLeft(const ResultLeft&) = delete;
    ResultLeft& operator=(const ResultLeft&) = delete;
    ~ResultLeft() {
        if (conn_ != nullptr) drain(conn_);
    }
    void done() { conn_ = nullptr; }

private:
    PGconn* conn_;
};

void pg_fetch_all(soci::session& session, const std::string& sql, const std::vector<std::optional<std::string>>& params,
                  const std::function<void(const TextRow&)>& row, const Waiting& waiting) {
    PGconn* conn = connection_of(session);
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    if (PQsendQueryParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                          0) == 0)
        throw_error(conn, nullptr);
    // One row per result: the client holds one row, not the whole result
    // (5 MB for 50000 ranges), and the rows go on while the next arrive.
    if (PQsetSingleRowMode(conn) == 0) {
        drain(conn);
        throw_error(conn, nullptr);
    }
    ResultLeft left(conn);
    for (;;) {
        Result r = next_result(conn, waiting);
        if (!r) break;
        switch (PQresultStatus(r.get())) {
            case PGRES_SINGLE_TUPLE:
                row(ResultRow(r.get()));
                break;
            case PGRES_TUPLES_OK:  // the end of the rows
                break;
            default:
                drain(conn);
                left.done();
                throw_error(conn, r.get());
        }
    }
    left.done();
}

void pg_copy_start(soci::session& session, const std::string& command) {
    PGconn* conn = connection_of(session);
    const Result r(PQexec(conn, command.c_str()));
    if (!r || PQresultStatus(r.get()) != PGRES_COPY_IN) {
        drain(conn);
        throw_error(conn, r.get());
    }
}

void pg_copy_send(soci::session& session, std::string_view data) {
    PGconn* conn = connection_of(session);
    if (PQputCopyData(conn, data.data(), static_cast<int>(data.size())) != 1) throw_error(conn, nullptr);
}

void pg_copy_end(soci::session& session, const Waiting& waiting) {
    PGconn* conn = connection_of(session);
    if (PQputCopyEnd(conn, nullptr) != 1) throw_error(conn, nullptr);
    only_result(conn, PGRES_COMMAND_OK, waiting);
}

void pg_copy_cancel(soci::session& session) noexcept {
    PGconn* conn = connection_of(session);
    if (PQputCopyEnd(conn, "cancelled") == 1) drain(conn);
}

void ignore_notice(void* /*arg*/, const char* /*message*/) {}

void drop_notices(soci::session& session) { PQsetNoticeProcessor(connection_of(session), &ignore_notice, nullptr); }

const db::detail::ServerEngines engines{&soci::postgresql, &soci::odbc,     &describe_error, &odbc_product,
                                        &odbc_next_row,    &pg_fetch_all,   &pg_copy_start,  &pg_copy_send,
                                        &pg_copy_end,      &pg_copy_cancel, &drop_notices};

}  // namespace

extern "C" const db::detail::ServerEngines* extranges_server_engines_v4() { return &engines; }
