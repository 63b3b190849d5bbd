// The one interface between the database client's core (database.cpp) and
// an engine. Each engine implements a Backend in backends/: SQLite inside
// the program, PostgreSQL and ODBC in plugins of their own, each loaded only
// when a setting names its engine. The interface speaks the client's own
// types (Params, Targets, rows), never an engine's, so that a back end may
// talk to its client library directly.
//
// A back end reports every error by throwing; the core turns it into the
// error stop, with the back end's describe() of it.
#pragma once

#ifndef EXTRANGES_DB_SOURCE
#error "db/detail/ belongs to the database client: include db/database.h"
#endif

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/sql_dialect.h"

namespace db::detail {

// Called now and then (every 25 ms on PostgreSQL) while the server has not answered yet.
using Waiting = std::function<void()>;
using RowReader = std::function<void(const FetchedRow&)>;

// A row of a result, for targets held in any sequence: a single-row select
// reads into copies before it knows that the row is the only one.
class Row : public FetchedRow {
public:
    void into(Targets out) const final { assign({out.begin(), out.size()}); }
    std::optional<Unfit> into_exact(Targets out) const final { return assign_exact({out.begin(), out.size()}); }
    virtual void assign(std::span<const Target> out) const = 0;
    virtual std::optional<Unfit> assign_exact(std::span<const Target> out) const = 0;

protected:
    // Reading into more targets than the row has columns is an error.
    static void check_targets(std::size_t targets, std::size_t columns) {
        if (targets > columns) throw std::invalid_argument("more output variables than columns");
    }
};

// When a query reads its first row: a cursor's open only executes and its
// first fetch reads, a single-row select reads the row with the execution.
enum class FirstRow { on_next, with_execution };

// The rows of a query under way, read one at a time.
class Rows {
public:
    Rows() = default;
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    virtual ~Rows() = default;
    // The next row, valid until the next call; nullptr after the last.
    virtual const Row* next() = 0;
};

// The rows of one INSERT on their way to the server (see BatchInsert). Rows
// not sent when it is destroyed are dropped, and a COPY under way cancelled.
class Batch {
public:
    Batch() = default;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    virtual ~Batch() = default;
    // Takes one row; true when rows went to the server with it, so that the
    // caller tells its progress.
    virtual bool add(Params row) = 0;
    // Sends the rows still held; true when there were some.
    virtual bool flush() = 0;
    // After flush: waits until the server has taken every row sent.
    virtual void finish(const Waiting& waiting) = 0;
    virtual long long sent() const = 0;
};

// What the core reports of a back end's error: the status and the text.
// Whether a query of one row found none, the one or more than one.
enum class Found { none, one, several };

// What fetch_all_marked_after read: the mark, and whether first found its row.
struct MarkedRead {
    std::optional<std::string> mark;
    Found first = Found::none;
};

struct ErrorReport {
    int status = fatal::status::failed;
    std::string detail;
    // The statement gave up waiting for another program's lock (GaveUpWaiting).
    bool gave_up_waiting = false;
    // The detail names the statement it quotes with the row that failed; when
    // that is the program's statement, the core adds no line of its own.
    bool names_statement = false;
};

// One open connection. Its defaults are those of an engine that offers no
// advisory locks, no change mark and no rights of its own to ask about.
class Backend {
public:
    Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;
    virtual ~Backend() = default;

    virtual Engine engine() const = 0;
    // The form the program's statements take here (sql_dialect.h).
    virtual Dialect dialect() const = 0;

    // A statement that returns no rows.
    virtual void execute(std::string_view sql, Params in) = 0;
    // The same, with waiting() now and then while the server works, where
    // the engine tells; by default execute().
    virtual void execute_waiting(std::string_view sql, Params in, const Waiting& waiting);
    virtual std::unique_ptr<Rows> query(std::string_view sql, Params in, FirstRow first) = 0;
    // Every row of a SELECT to row(), as Database::fetch_all; by default the
    // rows of query().
    virtual void fetch_all(std::string_view sql, Params in, const RowReader& row, const Waiting& waiting);
    virtual std::unique_ptr<Batch> batch_insert(std::string sql) = 0;

    virtual void begin_write() = 0;
    // False, with no transaction, when another connection holds the write lock.
    virtual bool try_begin_write() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;

    // Who holds the write lock that try_begin_write found taken; where that
    // never fails, only another save of this program could.
    virtual LockHolder write_lock_holder() { return LockHolder::extranges; }
    // Locks the rows a SELECT ... FOR UPDATE finds until the transaction
    // ends; by default by reading them.
    virtual void lock_rows(std::string_view sql, Params in);
    virtual bool has_advisory_locks() const { return false; }
    virtual bool try_advisory_lock(std::string_view table, int key);
    // Database::change_mark's text, without the connection's own part.
    virtual std::optional<std::string> change_mark() { return std::nullopt; }
    // fetch_all, and the change mark as the rows were read; by default the
    // mark taken just before them, which a commit in between moves, so that
    // it never hides one.
    virtual std::optional<std::string> fetch_all_marked(std::string_view sql, Params in, const RowReader& row,
                                                        const Waiting& waiting);
    // The same after the row of first (Database::fetch_all_marked): by
    // default first is read just before the mark.
    virtual MarkedRead fetch_all_marked_after(const OneRow& first, std::string_view sql, Params in,
                                              const RowReader& row, const Waiting& waiting);
    virtual std::optional<std::string> write_refusal(std::string_view /*table*/) { return std::nullopt; }
    virtual bool may_insert(std::string_view /*table*/) { return true; }
    virtual std::optional<std::string> rollback_refusal(const std::vector<std::string>& /*tables*/) {
        return std::nullopt;
    }
    virtual std::string user_name() { return {}; }
    // Which database this connection reaches, alike from every connection
    // to it (Database::identity); by default none is known.
    virtual std::string identity() { return {}; }

    // This connection's number among those the process opened, 1 first.
    unsigned long long connection_number() const { return number_; }

    // The status and text of one of this back end's errors; any other
    // exception is its what(), status -1.
    virtual ErrorReport describe(const std::exception& e) const;
    // Whether the error e left this connection unusable: the link broke, or
    // the server went away or is shutting down (ConnectionLost). An engine
    // inside the program never loses its connection.
    virtual bool connection_lost(const std::exception& /*e*/) { return false; }
    // Ends the connection; errors are ignored.
    virtual void close() noexcept = 0;

private:
    unsigned long long number_;
};

// An SQLSTATE that says the connection is gone: class 08 (connection
// exception), or the server shutting down (57P01 to 57P03).
bool connection_lost_state(std::string_view sqlstate);

// What an error report shows of a statement: one input value (a number, a
// text quoted as SQL quotes it, NULL), appended after a comma where out has
// some; all of a row's; and the line "while DOING \"SQL\" with VALUES", the
// statement cut to its first 200 characters so that the cause stays on the
// screen. One row's values at most: the rows are the operator's, kept in a
// recovery file, and more would push the cause off the screen.
void append_shown_value(std::string& out, const Param& p);
std::string shown_values(Params in);
std::string statement_shown(std::string_view doing, std::string_view sql, std::string_view values);

// A query that may find at most one row, into out; several is no error here,
// and out is then left as it was.
Found select_row(Backend& backend, std::string_view sql, Params in, std::span<const Target> out);
// The same over rows already read.
Found select_row(Rows& rows, std::span<const Target> out);

// What a server plugin offers: connections of its engine. The object lives
// as long as the plugin, which stays loaded to the end of the program.
class BackendFactory {
public:
    BackendFactory() = default;
    BackendFactory(const BackendFactory&) = delete;
    BackendFactory& operator=(const BackendFactory&) = delete;
    virtual ~BackendFactory() = default;
    // Opens a connection from the setting's part that the engine reads; throws on failure.
    virtual std::unique_ptr<Backend> open(const std::string& connect) const = 0;
};

// A plugin's factory of back ends that open from the connection text.
template <typename OwnBackend>
class FactoryOf final : public BackendFactory {
public:
    std::unique_ptr<Backend> open(const std::string& connect) const override {
        return std::make_unique<OwnBackend>(connect);
    }
};

// The one symbol each server plugin exports, found by this name; a new
// version of the interface takes a new name.
inline constexpr const char* factory_symbol = "extranges_backend_factory_v2";

}  // namespace db::detail

extern "C" __attribute__((visibility("default"))) const db::detail::BackendFactory* extranges_backend_factory_v2();
