// PostgreSQL, in a plugin of its own, through libpq alone. Each statement is
// one round trip: an unnamed statement with its inputs as text (NULL as a
// null pointer), parsed, bound and run together. Where many rows come, a
// whole result is read row by row; where many go in, COPY.
#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <variant>
#include <vector>

#include "db/detail/connection_setting.h"
#include "db/detail/conversion.h"
#include "db/detail/postgresql_catalog.h"
#include "db/detail/postgresql_conninfo.h"

namespace db::detail {

namespace {

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// An error the server or libpq reported, with the server's SQLSTATE (08000,
// a connection error, where there is none).
class PostgresError final : public std::runtime_error {
public:
    PostgresError(const std::string& message, std::string sqlstate)
        : std::runtime_error(message), sqlstate_(std::move(sqlstate)) {}
    const std::string& sqlstate() const { return sqlstate_; }

private:
    std::string sqlstate_;
};

// What the server and libpq said of a failure, whole: the result's message
// and the connection's, where it says more. A pooler's reason for closing
// the connection (pgbouncer's) is in the connection's message only.
std::string whole_message(PGconn* conn, const PGresult* result) {
    std::string message = result != nullptr ? PQresultErrorMessage(result) : "";
    const std::string_view connection = conn != nullptr ? PQerrorMessage(conn) : "";
    if (connection.find(message) != std::string_view::npos) {
        message = connection;  // libpq's report of the connection holds the result's
    } else if (message.find(connection) == std::string::npos) {
        if (!message.empty() && message.back() != '\n') message += '\n';
        message += connection;
    }
    if (message.empty()) message = "the server sent no result";
    return message;
}

// The error of a result, or of the connection when there is no result.
PostgresError error_of(PGconn* conn, const PGresult* result) {
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string sqlstate = state != nullptr && std::string_view(state).size() == 5 ? state : "08000";
    return {whole_message(conn, result), sqlstate};
}

// A connection libpq makes in a thread of its own (it keeps to the
// setting's connect_timeout, host by host), while this one says on standard
// error, after 0.3 s, that it is connecting: the server is
// opened before the screen, and Control-C ends the program as ever.
PGconn* connect(const std::string& conninfo) {
    std::promise<PGconn*> made;
    std::future<PGconn*> conn = made.get_future();
    std::thread connecting([&made, &conninfo] { made.set_value(PQconnectdb(conninfo.c_str())); });
    constexpr std::chrono::milliseconds said_after{300};  // as a lock wait at start
    if (conn.wait_for(said_after) == std::future_status::timeout) {
        std::fputs("extranges: connecting to the database ...\n", stderr);
        std::fflush(stderr);
    }
    connecting.join();
    return conn.get();
}

[[noreturn]] void throw_error(PGconn* conn, const PGresult* result) { throw error_of(conn, result); }

// The next result of the statement under way; waiting() runs every 25 ms
// while the server is still at work (often enough that a notice due at a
// given moment comes within a frame of it).
Result next_result(PGconn* conn, const Waiting& waiting) {
    while (PQisBusy(conn) != 0) {
        pollfd p{PQsocket(conn), POLLIN, 0};
        const int ready = poll(&p, 1, 25);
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

// A statement's inputs as libpq takes them: text, NULL as a null pointer.
// CHAR values travel without their trailing blanks; the server compares or
// pads them from there.
class TextParams {
public:
    explicit TextParams(Params in) {
        texts_.reserve(in.size());
        for (const Param& p : in) {
            texts_.push_back(std::visit(
                [](const auto* v) -> std::optional<std::string> {
                    using V = std::decay_t<decltype(*v)>;
                    if (v->is_null()) return std::nullopt;
                    if constexpr (std::is_same_v<V, values::Char>)
                        return std::string(v->clipped());
                    else
                        return std::to_string(v->value());
                },
                p.ref()));
        }
        // Only now: the pointers point into texts_, which no longer grows.
        values_.reserve(texts_.size());
        for (const auto& t : texts_) values_.push_back(t ? t->c_str() : nullptr);
    }
    TextParams(const TextParams&) = delete;
    TextParams& operator=(const TextParams&) = delete;
    int count() const { return static_cast<int>(values_.size()); }
    const char* const* values() const { return values_.data(); }

private:
    std::vector<std::optional<std::string>> texts_;
    std::vector<const char*> values_;
};

// The program's text as libpq takes it, with $1, $2, ... for its inputs.
std::string statement_text(std::string_view sql, std::size_t params) {
    Translated t = translate(sql, Dialect::postgresql, Placeholders::numbered);
    if (static_cast<std::size_t>(t.placeholders) != params)
        throw std::invalid_argument("the statement has " + std::to_string(t.placeholders) + " placeholders but " +
                                    std::to_string(params) + " input values");
    return std::move(t.sql);
}

// The types whose text is a real number rather than a whole one: real,
// double precision and numeric.
bool real_type(Oid type) {
    constexpr Oid float4 = 700;
    constexpr Oid float8 = 701;
    constexpr Oid numeric = 1700;
    return type == float4 || type == float8 || type == numeric;
}

// A row of a result, in the server's text form: the one row in single-row
// mode, or any row of a whole result.
class PostgresRow final : public Row {
public:
    explicit PostgresRow(const PGresult* r, int row = 0) : result_(r), row_(row), columns_(PQnfields(r)) {}
    void move_to(int row) { row_ = row; }

    void assign(std::span<const Target> out) const override {
        check_targets(out.size(), static_cast<std::size_t>(columns_));
        int i = 0;
        for (const Target& t : out) {
            Value value;
            if (is_null(i))
                value = {};
            else if (real_type(PQftype(result_, i)))
                value = {Value::Kind::real, 0, real(i), {}};
            else
                value = {Value::Kind::text, 0, 0, text(i)};
            assign_value(value, t);
            ++i;
        }
    }

    std::optional<Unfit> assign_exact(std::span<const Target> out) const override {
        check_targets(out.size(), static_cast<std::size_t>(columns_));
        std::size_t i = 0;
        for (const Target& t : out) {
            const int column = static_cast<int>(i);
            std::optional<std::string> why;
            if (is_null(column)) {
                set_null(t);
            } else if (real_type(PQftype(result_, column))) {
                // As the other engines read a real: whole, or it fits no variable.
                const double d = real(column);
                why = whole_number(d) ? detail::assign_exact(static_cast<long long>(d), {}, t)
                                      : std::optional<std::string>("is not an integer");
            } else if (!assign_plainly(text(column), t)) {
                why = detail::assign_exact(std::nullopt, text(column), t);
            }
            if (why) return Unfit{i, std::move(*why)};
            ++i;
        }
        return std::nullopt;
    }

private:
    bool is_null(int column) const { return PQgetisnull(result_, row_, column) != 0; }
    std::string_view text(int column) const {
        return {PQgetvalue(result_, row_, column), static_cast<std::size_t>(PQgetlength(result_, row_, column))};
    }
    // NaN and the infinities too, which no variable takes.
    double real(int column) const { return std::strtod(PQgetvalue(result_, row_, column), nullptr); }
    const PGresult* result_;
    int row_;
    int columns_;
};

// The rows of a whole result, read with the statement.
class ResultRows final : public Rows {
public:
    explicit ResultRows(Result r) : result_(std::move(r)), rows_(PQntuples(result_.get())), row_(result_.get()) {}
    const Row* next() override {
        if (next_ >= rows_) return nullptr;
        row_.move_to(next_++);
        return &row_;
    }

private:
    Result result_;
    int rows_;
    int next_ = 0;
    PostgresRow row_;
};

// One value in the text form of COPY: \N for NULL, and the characters that
// end a column or a line written as escapes.
void append_copy_value(std::string& out, const Param& p) {
    std::visit(
        [&](const auto* v) {
            using V = std::decay_t<decltype(*v)>;
            if (v->is_null()) {
                out += "\\N";
            } else if constexpr (std::is_same_v<V, values::Char>) {
                for (const char c : v->clipped()) {
                    switch (c) {
                        case '\\':
                            out += "\\\\";
                            break;
                        case '\t':
                            out += "\\t";
                            break;
                        case '\n':
                            out += "\\n";
                            break;
                        case '\r':
                            out += "\\r";
                            break;
                        default:
                            out += c;
                    }
                }
            } else {
                char digits[16];
                const auto end = std::to_chars(digits, digits + sizeof digits, v->value()).ptr;
                out.append(digits, end);
            }
        },
        p.ref());
}

// The rows of an INSERT of placeholders only, as COPY ... FROM STDIN: sent
// 1000 rows at a time in its text form, the server's verdict at the end.
class CopyBatch final : public Batch {
public:
    CopyBatch(PGconn* conn, InsertShape shape) : conn_(conn), shape_(std::move(shape)) {}
    ~CopyBatch() override {
        if (copying_ && PQputCopyEnd(conn_, "cancelled") == 1) drain(conn_);
    }
    CopyBatch(const CopyBatch&) = delete;
    CopyBatch& operator=(const CopyBatch&) = delete;

    bool add(Params row) override {
        if (static_cast<int>(row.size()) != shape_.columns)
            throw std::invalid_argument("the statement has " + std::to_string(shape_.columns) + " placeholders but " +
                                        std::to_string(row.size()) + " input values");
        std::size_t k = 0;
        for (const Param& p : row) {
            if (k++ > 0) data_ += '\t';
            append_copy_value(data_, p);
        }
        data_ += '\n';
        return ++held_ == rows_per_piece && flush();
    }

    bool flush() override {
        if (held_ == 0) return false;
        if (!copying_) {
            const std::string command = "COPY " + shape_.table + " FROM STDIN";
            const Result r(PQexec(conn_, command.c_str()));
            if (!r || PQresultStatus(r.get()) != PGRES_COPY_IN) {
                drain(conn_);
                throw_error(conn_, r.get());
            }
            copying_ = true;
        }
        if (PQputCopyData(conn_, data_.data(), static_cast<int>(data_.size())) != 1) throw_error(conn_, nullptr);
        data_.clear();
        sent_ += held_;
        held_ = 0;
        return true;
    }

    void finish(const Waiting& waiting) override {
        if (!copying_) return;
        copying_ = false;
        if (PQputCopyEnd(conn_, nullptr) != 1) throw_error(conn_, nullptr);
        Result r = next_result(conn_, waiting);
        drain(conn_);
        if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) throw_error(conn_, r.get());
    }

    long long sent() const override { return sent_; }

private:
    static constexpr int rows_per_piece = 1000;

    PGconn* conn_;
    InsertShape shape_;
    std::string data_;  // the rows held, in COPY's text form
    int held_ = 0;
    long long sent_ = 0;
    bool copying_ = false;  // once the COPY has started
};

// The rows of any other INSERT: one statement each.
class StatementPerRow final : public Batch {
public:
    StatementPerRow(Backend& backend, std::string sql) : backend_(backend), sql_(std::move(sql)) {}
    bool add(Params row) override {
        backend_.execute(sql_, row);
        return (++sent_ & 1023) == 0;
    }
    bool flush() override { return false; }
    void finish(const Waiting& /*waiting*/) override {}
    long long sent() const override { return sent_; }

private:
    Backend& backend_;
    std::string sql_;
    long long sent_ = 0;
};

void ignore_notice(void* /*arg*/, const char* /*message*/) {}

// Leaves libpq's pipeline mode however the pipeline ends, its results read.
class PipelineLeft {
public:
    explicit PipelineLeft(PGconn* conn) : conn_(conn) {}
    PipelineLeft(const PipelineLeft&) = delete;
    PipelineLeft& operator=(const PipelineLeft&) = delete;
    ~PipelineLeft() {
        for (;;) {
            Result r(PQgetResult(conn_));
            if (r && PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
            if (!r && PQstatus(conn_) != CONNECTION_OK) break;
        }
        PQexitPipelineMode(conn_);
    }

private:
    PGconn* conn_;
};

class PostgresqlBackend final : public Backend {
public:
    // libpq reads the URI; the password goes to libpq among its options and
    // into no message.
    explicit PostgresqlBackend(const std::string& uri)
        : conn_(connect(connect_uri(
              with_client_defaults(connect_options(uri, {std::getenv("PGDATABASE"), std::getenv("PGSERVICE")}),
                                   std::getenv("PGCONNECT_TIMEOUT"))))) {
        if (conn_ == nullptr) throw std::runtime_error("cannot connect to the PostgreSQL server: out of memory");
        if (PQstatus(conn_) != CONNECTION_OK) {
            const std::string message =
                std::string("cannot connect to the PostgreSQL server: ") + PQerrorMessage(conn_);
            close();
            throw std::runtime_error(message);
        }
        // The server's notices and warnings (a trigger's RAISE, say) are
        // dropped: libpq would print them over the screen.
        PQsetNoticeProcessor(conn_, &ignore_notice, nullptr);
        role_ = PQuser(conn_);
        refuse_without_transactions();
    }
    ~PostgresqlBackend() override { close(); }
    PostgresqlBackend(const PostgresqlBackend&) = delete;
    PostgresqlBackend& operator=(const PostgresqlBackend&) = delete;

    Engine engine() const override { return Engine::postgresql; }
    Dialect dialect() const override { return Dialect::postgresql; }

    void execute(std::string_view sql, Params in) override {
        const Result r = run(sql, in);
        const ExecStatusType status = PQresultStatus(r.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw_error(conn_, r.get());
    }

    void execute_waiting(std::string_view sql, Params in, const Waiting& waiting) override {
        send(sql, in);
        const Result r = next_result(conn_, waiting);
        drain(conn_);
        const ExecStatusType status = PQresultStatus(r.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw_error(conn_, r.get());
    }

    // The whole result with the statement: a cursor's rows are few (the
    // site list, the catalog's answers), and the connection is free for the
    // next statement while they are read.
    std::unique_ptr<Rows> query(std::string_view sql, Params in, FirstRow /*first*/) override {
        Result r = run(sql, in);
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) throw_error(conn_, r.get());
        return std::make_unique<ResultRows>(std::move(r));
    }

    // One row per result: the client holds one row, not the whole result
    // (5 MB for 50000 ranges), and the rows go on while the next arrive.
    void fetch_all(std::string_view sql, Params in, const RowReader& row, const Waiting& waiting) override {
        send(sql, in);
        if (PQsetSingleRowMode(conn_) == 0) {
            drain(conn_);
            throw_error(conn_, nullptr);
        }
        ResultLeft left(conn_);
        for (;;) {
            Result r = next_result(conn_, waiting);
            if (!r) break;
            switch (PQresultStatus(r.get())) {
                case PGRES_SINGLE_TUPLE:
                    row(PostgresRow(r.get()));
                    break;
                case PGRES_TUPLES_OK:  // the end of the rows
                    break;
                default:
                    drain(conn_);
                    left.done();
                    throw_error(conn_, r.get());
            }
        }
        left.done();
    }

    std::optional<std::string> change_mark() override {
        const Result r = run(postgresql_catalog::change_mark_query, {});
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) throw_error(conn_, r.get());
        if (PQntuples(r.get()) != 1 || PQgetisnull(r.get(), 0, 0) != 0) return std::nullopt;
        return PQgetvalue(r.get(), 0, 0);
    }

    std::optional<std::string> fetch_all_marked(std::string_view sql, Params in, const RowReader& row,
                                                const Waiting& waiting) override {
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return Backend::fetch_all_marked(sql, in, row, waiting);
        return marked_read(nullptr, sql, in, row, waiting).mark;
    }

    MarkedRead fetch_all_marked_after(const OneRow& first, std::string_view sql, Params in, const RowReader& row,
                                      const Waiting& waiting) override {
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE)
            return Backend::fetch_all_marked_after(first, sql, in, row, waiting);
        return marked_read(&first, sql, in, row, waiting);
    }

    std::unique_ptr<Batch> batch_insert(std::string sql) override {
        if (std::optional<InsertShape> shape = batchable_insert(sql))
            return std::make_unique<CopyBatch>(conn_, std::move(*shape));
        return std::make_unique<StatementPerRow>(*this, std::move(sql));
    }

    void begin_write() override { command("BEGIN"); }
    bool try_begin_write() override {
        begin_write();
        return true;
    }
    void commit() override {
        // A transaction in which a statement failed ends in a rollback, which
        // the server reports as a successful COMMIT.
        if (command("COMMIT") == "ROLLBACK")
            throw PostgresError("the transaction was rolled back: a statement in it had failed", "25P02");
    }
    void rollback() override { command("ROLLBACK"); }

    bool has_advisory_locks() const override { return true; }
    bool try_advisory_lock(std::string_view table, int key) override {
        return postgresql_catalog::try_advisory_lock(*this, table, key);
    }
    std::optional<std::string> write_refusal(std::string_view table) override {
        return postgresql_catalog::write_refusal(*this, table);
    }
    bool may_insert(std::string_view table) override { return postgresql_catalog::may_insert(*this, table); }
    std::string user_name() override { return postgresql_catalog::user_name(*this); }
    std::string identity() override {
        if (!identity_) identity_ = postgresql_catalog::identity(*this, server_reached());
        return *identity_;
    }

    ErrorReport describe(const std::exception& e) const override {
        if (const auto* p = dynamic_cast<const PostgresError*>(&e)) {
            const std::string server = "PostgreSQL error " + p->sqlstate() + ": " + e.what();
            // insufficient_privilege: whose right is missing comes first.
            if (p->sqlstate() == "42501") return {-1, "the role " + role_ + " lacks a right: " + server};
            return {-1, server};
        }
        return Backend::describe(e);
    }

    // libpq marks the connection bad once the server has gone; a server
    // shutting down says so first (57P01 to 57P03).
    bool connection_lost(const std::exception& e) override {
        if (conn_ == nullptr || PQstatus(conn_) == CONNECTION_BAD) return true;
        const auto* p = dynamic_cast<const PostgresError*>(&e);
        return p != nullptr && connection_lost_state(p->sqlstate());
    }

    void close() noexcept override {
        if (conn_ != nullptr) PQfinish(conn_);
        conn_ = nullptr;
    }

private:
    // The server as the connection reached it, where the identity cannot name the cluster.
    std::string server_reached() const {
        const char* host = PQhost(conn_);
        const char* port = PQport(conn_);
        return std::string(host != nullptr ? host : "") + ":" + (port != nullptr ? port : "");
    }

    // Outside a transaction, the mark, first's row and the rows are read in
    // one read-only transaction of one snapshot (REPEATABLE READ), so that
    // they agree; the connection's identity, until it is known, comes with
    // them. Every statement is sent at once: one round trip, as the rows alone.
    MarkedRead marked_read(const OneRow* first, std::string_view sql, Params in, const RowReader& row,
                           const Waiting& waiting) {
        if (PQenterPipelineMode(conn_) == 0) throw_error(conn_, nullptr);
        MarkedRead read;
        std::optional<PostgresError> failed;
        postgresql_catalog::IdentityRow identity;
        bool identity_read = false;
        {
            const PipelineLeft pipeline(conn_);
            // What each statement sent is, in order.
            enum class Sent { other, mark_row, identity_row, first_row, read_rows };
            std::vector<Sent> sent;
            const auto send_one = [&](Sent what, std::string_view text, Params values) {
                send(text, values);
                sent.push_back(what);
            };
            send_one(Sent::other, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {});
            send_one(Sent::mark_row, postgresql_catalog::change_mark_query, {});
            if (!identity_) send_one(Sent::identity_row, postgresql_catalog::identity_query, {});
            if (first != nullptr) send_one(Sent::first_row, first->sql, first->in);
            send_one(Sent::read_rows, sql, in);
            send_one(Sent::other, "COMMIT", {});
            if (PQpipelineSync(conn_) == 0) throw_error(conn_, nullptr);
            // Each statement's results, then the end of them (no result).
            for (const Sent what : sent) {
                // In a pipeline, single-row mode is the statement's whose results come next.
                if (what == Sent::read_rows && !failed && PQsetSingleRowMode(conn_) == 0)
                    failed = error_of(conn_, nullptr);
                while (Result r = next_result(conn_, waiting)) {
                    const ExecStatusType status = PQresultStatus(r.get());
                    if (status == PGRES_FATAL_ERROR || status == PGRES_PIPELINE_ABORTED) {
                        if (!failed && status == PGRES_FATAL_ERROR) failed = error_of(conn_, r.get());
                    } else if (status == PGRES_SINGLE_TUPLE && !failed) {
                        row(PostgresRow(r.get()));
                    } else if (status != PGRES_TUPLES_OK || failed) {
                        // BEGIN, COMMIT and the end of the rows; or anything after a failure
                    } else if (what == Sent::mark_row) {
                        if (PQntuples(r.get()) == 1 && PQgetisnull(r.get(), 0, 0) == 0)
                            read.mark = PQgetvalue(r.get(), 0, 0);
                    } else if (what == Sent::identity_row) {
                        ResultRows rows(std::move(r));
                        const Target into[] = {identity.cluster, identity.database, identity.schema};
                        identity_read = select_row(rows, into) == Found::one;
                    } else if (what == Sent::first_row) {
                        ResultRows rows(std::move(r));
                        read.first = select_row(rows, {first->out.begin(), first->out.size()});
                    }
                }
                if (PQstatus(conn_) != CONNECTION_OK) break;
            }
        }
        if (failed) {
            // The transaction the pipeline opened is left aborted by the error.
            if (PQtransactionStatus(conn_) == PQTRANS_INERROR) command("ROLLBACK");
            throw *failed;
        }
        if (PQstatus(conn_) != CONNECTION_OK) throw_error(conn_, nullptr);
        if (identity_read) identity_ = identity.text(server_reached());
        return read;
    }

    // A save is one transaction, its lock the transaction's: a pooler that
    // hands each statement to another server session (pgbouncer in
    // statement mode) ends the connection once a statement leaves a
    // transaction open, so it is found now, before the screen, with the
    // pooler's own reason. Two round trips: the pooler sees the transaction
    // open only between them.
    void refuse_without_transactions() {
        Result r(PQexec(conn_, "BEGIN"));
        if (r && PQresultStatus(r.get()) == PGRES_COMMAND_OK) r.reset(PQexec(conn_, "ROLLBACK"));
        if (r && PQresultStatus(r.get()) == PGRES_COMMAND_OK) return;
        const std::string message =
            "the database connection cannot hold a transaction, which every save needs "
            "(a pooler in statement mode?): " +
            whole_message(conn_, r.get());
        close();
        throw std::runtime_error(message);
    }

    // The statement, parsed, bound and executed in one round trip.
    Result run(std::string_view sql, Params in) {
        const std::string text = statement_text(sql, in.size());
        const TextParams values(in);
        Result r(PQexecParams(conn_, text.c_str(), values.count(), nullptr, values.values(), nullptr, nullptr, 0));
        if (!r) throw_error(conn_, nullptr);
        return r;
    }

    // The statement sent in one piece, its result still to come.
    void send(std::string_view sql, Params in) {
        const std::string text = statement_text(sql, in.size());
        const TextParams values(in);
        if (PQsendQueryParams(conn_, text.c_str(), values.count(), nullptr, values.values(), nullptr, nullptr, 0) == 0)
            throw_error(conn_, nullptr);
    }

    // A statement of no inputs and no rows; its command tag.
    std::string command(const char* sql) {
        const Result r(PQexec(conn_, sql));
        if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) throw_error(conn_, r.get());
        return PQcmdStatus(r.get());
    }

    PGconn* conn_;
    std::string role_;  // the user the connection logged in as
    // Which database the connection reaches, once asked (identity()).
    std::optional<std::string> identity_;
};

const FactoryOf<PostgresqlBackend> factory{};

}  // namespace

}  // namespace db::detail

extern "C" const db::detail::BackendFactory* extranges_backend_factory_v2() { return &db::detail::factory; }
