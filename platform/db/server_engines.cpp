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

class ResultRow final : public TextRow {
public:
    explicit ResultRow(const PGresult* r) : result_(r), columns_(PQnfields(r)) {}
    bool is_null(int column) const override { return PQgetisnull(result_, row_, column) != 0; }
    std::string_view text(int column) const override {
        return {PQgetvalue(result_, row_, column), static_cast<std::size_t>(PQgetlength(result_, row_, column))};
    }
    int columns() const override { return columns_; }
    int rows() const override { return PQntuples(result_); }
    void set_row(int row) { row_ = row; }

private:
    const PGresult* result_;
    int columns_;
    int row_ = 0;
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
    const Result result = only_result(conn, PGRES_TUPLES_OK, waiting);
    ResultRow r(result.get());
    const int rows = PQntuples(result.get());
    for (int i = 0; i < rows; ++i) {
        r.set_row(i);
        row(r);
    }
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

const db::detail::ServerEngines engines{&soci::postgresql, &soci::odbc,    &describe_error, &odbc_product,
                                        &pg_fetch_all,     &pg_copy_start, &pg_copy_send,   &pg_copy_end,
                                        &pg_copy_cancel,   &drop_notices};

}  // namespace

extern "C" const db::detail::ServerEngines* extranges_server_engines_v2() { return &engines; }
