// The database client: one connection, chosen by the setting
// EXTRANGES_DATABASE, running the program's statements with '?' placeholders
// on SQLite, PostgreSQL or any server with an ODBC driver.
//
// Every statement sets status() (fatal/status.h): 0 success, no_row for no
// row or no more rows, negative an error. An error is never returned: it ends
// the program through the error stop (fatal::FatalError) with the caller's
// module and line.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fatal/fatal.h"
#include "fatal/source_location.h"
#include "fatal/status.h"
#include "values/values.h"

namespace db {

enum class Engine { sqlite, postgresql, odbc };

// Who holds the write lock that a writer found taken.
enum class LockHolder {
    extranges,        // another connection of this program, in a write transaction
    another_program,  // anything else: sqlite3's BEGIN EXCLUSIVE, a restore, ...
};

// An input value, bound together with its NULL indicator.
class Param {
public:
    Param(const values::SmallInt& v) : ref_(&v) {}  // NOLINT(google-explicit-constructor)
    Param(const values::Integer& v) : ref_(&v) {}   // NOLINT(google-explicit-constructor)
    Param(const values::Char& v) : ref_(&v) {}      // NOLINT(google-explicit-constructor)
    using Ref = std::variant<const values::SmallInt*, const values::Integer*, const values::Char*>;
    const Ref& ref() const { return ref_; }

private:
    Ref ref_;
};

// An output variable; a NULL column makes it NULL.
class Target {
public:
    Target(values::SmallInt& v) : ref_(&v) {}  // NOLINT(google-explicit-constructor)
    Target(values::Integer& v) : ref_(&v) {}   // NOLINT(google-explicit-constructor)
    Target(values::Char& v) : ref_(&v) {}      // NOLINT(google-explicit-constructor)
    using Ref = std::variant<values::SmallInt*, values::Integer*, values::Char*>;
    const Ref& ref() const { return ref_; }

private:
    Ref ref_;
};

using Params = std::initializer_list<Param>;
using Targets = std::initializer_list<Target>;
using Here = fatal::SourceLocation;

// A query of one row into out, read beside another read (fetch_all_marked).
struct OneRow {
    std::string_view sql;
    Params in;
    Targets out;
};

class Database;

// A stored value that its variable cannot hold as it is: a number outside the
// variable's range or with a fraction, text where a number belongs, a text
// longer than its CHAR(n). column counts from 0.
struct Unfit {
    std::size_t column = 0;
    std::string why;
};

// What a face of the program does while a statement waits for a lock that
// another program holds on the database (SQLite: another process's write or
// exclusive lock), so that the operator hears of it and may give up.
class LockWait {
public:
    LockWait() = default;
    LockWait(const LockWait&) = delete;
    LockWait& operator=(const LockWait&) = delete;
    virtual ~LockWait() = default;
    // Called about every lock_wait_step while the wait lasts, first at once,
    // with the time waited so far; it may itself take up to a step (reading
    // keys, say). False gives the wait up.
    virtual bool waiting(std::chrono::milliseconds waited) = 0;
    // The wait is over: the statement has its lock, or has given up.
    virtual void over() = 0;
};
inline constexpr std::chrono::milliseconds lock_wait_step{20};
// A statement gives up waiting for another program's lock after this long.
inline constexpr std::chrono::seconds lock_wait_limit{10};
// What the program says while it waits for another program's lock.
inline constexpr const char* lock_wait_message = "Waiting for the database (locked by another program) ...";
// Who hears of lock waits from now on (nullptr: nobody, a wait just waits);
// the one who heard before. The object must outlive its use.
LockWait* set_lock_wait(LockWait* wait);

// The error stop of a statement that gave up waiting for another program's
// lock: the operator asked to, or lock_wait_limit passed.
class GaveUpWaiting : public fatal::FatalError {
public:
    using FatalError::FatalError;
};

// The error stop of a statement whose connection was lost: the server went
// away or is shutting down, or the link to it broke. Whoever can redo the
// work on a new connection catches it and calls Database::reconnect().
class ConnectionLost : public fatal::FatalError {
public:
    using FatalError::FatalError;
};

// Called now and then while a long read or write runs, with the rows done so
// far, or -1 while the server has not answered yet.
using Progress = std::function<void(long long rows)>;

// What Database::change_mark returns: compared whole, never read.
using ChangeMark = std::string;

// One row of a result that Database::fetch_all is reading; valid only during
// the call that receives it.
class FetchedRow {
public:
    FetchedRow() = default;
    FetchedRow(const FetchedRow&) = delete;
    FetchedRow& operator=(const FetchedRow&) = delete;
    virtual ~FetchedRow() = default;
    // The row's columns, in order, into the targets; a NULL column makes a NULL.
    virtual void into(Targets out) const = 0;
    // The same without converting: a value its variable cannot hold as it is
    // comes back as the unfit column, and the targets are then unspecified.
    virtual std::optional<Unfit> into_exact(Targets out) const = 0;
};

// A cursor over one SELECT: declare, open with its inputs, fetch row by row
// (status 0, or 100 when no row is left), close.
class Cursor {
public:
    Cursor(Database& db, std::string sql);
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor();

    void open(Params in = {}, Here here = Here::current());
    // True when a row was fetched into the targets.
    bool fetch(Targets out, Here here = Here::current());
    // Like fetch, but a value its variable cannot hold as it is is not
    // converted: unfit says which, and the targets are then unspecified.
    bool fetch_exact(Targets out, std::optional<Unfit>& unfit, Here here = Here::current());
    void close();

private:
    // Fetches the next row and lets assign read it; errors are the error stop.
    bool fetch_row(const Here& here, const std::function<void()>& assign);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A table's columns as the catalog names them, in lower case, and those of
// them that this connection may not read (the server's SELECT right).
struct TableColumns {
    std::vector<std::string> names;
    std::vector<std::string> unreadable;
};

class Database {
public:
    // Opens the database that a setting names: an SQLite file (a path, or
    // sqlite:PATH; empty means sqlite:vormid.db), a postgresql:// or
    // postgres:// URI, or odbc: and an ODBC connection string (see
    // database_setting()). A failure is the error stop, saying what failed
    // and where the program looked, never with a password: an SQLite file
    // that does not exist is a failed open, and so is a server whose engine
    // is not installed; a wait for another program's lock given up is
    // GaveUpWaiting.
    static std::unique_ptr<Database> open(std::string_view setting, Here here = Here::current());
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Engine engine() const;
    int status() const { return status_; }

    // A SELECT that may find at most one row; with no row the targets keep
    // their values and status is 100. More than one row is an error.
    void select_one(std::string_view sql, Params in, Targets out, Here here = Here::current());
    // A statement that returns no rows (INSERT, DELETE, ...).
    void execute(std::string_view sql, Params in = {}, Here here = Here::current());
    // The same for a statement that may take long (a DELETE of many rows):
    // progress hears -1 now and then while the server works, where the
    // engine tells (PostgreSQL).
    void execute(std::string_view sql, Params in, const Progress& progress, Here here = Here::current());

    // Every row of a SELECT, in order, handed to row() as it is read: the
    // engine's own row access where there is one, with no generic row between,
    // and no more of the result held than the row at hand. row() must not use
    // this connection: the read is still under way. Status is 0 afterwards
    // (100 is not set: the caller counts its rows).
    void fetch_all(std::string_view sql, Params in, const std::function<void(const FetchedRow&)>& row,
                   const Progress& progress = {}, Here here = Here::current());

    // A mark that changes whenever another connection commits a change to
    // the database, where the engine keeps one (SQLite's data version; on
    // PostgreSQL the snapshot, beside the cluster's identity and timeline);
    // none elsewhere. Two equal marks mean that nobody else wrote in between.
    // On SQLite this connection's own writes leave it as it is; on a server
    // they may move it. A mark belongs to one connection: marks of two
    // connections (another one after a reconnect) are never equal.
    std::optional<ChangeMark> change_mark(Here here = Here::current());
    // fetch_all, and the change mark of the rows read: where the engine can,
    // taken in the same snapshot as the rows, else just before them.
    std::optional<ChangeMark> fetch_all_marked(std::string_view sql, Params in,
                                               const std::function<void(const FetchedRow&)>& row,
                                               const Progress& progress = {}, Here here = Here::current());
    // The same, and first the row of first into its targets (left as they
    // are when it finds none; more than one is the error stop, as for
    // select_one): where the engine can, in the snapshot of the mark and the
    // rows, else just before the mark, so that a write between them moves it.
    std::optional<ChangeMark> fetch_all_marked(const OneRow& first, std::string_view sql, Params in,
                                               const std::function<void(const FetchedRow&)>& row,
                                               const Progress& progress = {}, Here here = Here::current());

    // A write transaction: on SQLite it takes the write lock at once, so two
    // writers queue instead of failing half-way.
    void begin_write(Here here = Here::current());
    void commit(Here here = Here::current());
    void rollback() noexcept;
    bool in_transaction() const { return in_transaction_; }
    // As begin_write, without waiting: false (and no transaction) when
    // another connection holds SQLite's write lock.
    bool try_begin_write(Here here = Here::current());
    // Who holds the write lock that try_begin_write found taken.
    LockHolder write_lock_holder(Here here = Here::current());
    // Inside a write transaction: locks the rows that a SELECT ... FOR UPDATE
    // finds until the transaction ends, where the engine locks rows; SQLite's
    // write transaction holds the whole database already, and nothing is sent.
    void lock_rows(std::string_view sql, Params in, Here here = Here::current());

    // Transaction-scoped advisory locks, where the server offers them
    // (PostgreSQL, also through ODBC). try_advisory_lock takes the lock of a
    // key of a table (the table as the search path finds it, so that two
    // schemas lock apart) inside the current transaction, or answers false at
    // once when another session holds it; commit or rollback releases it.
    bool has_advisory_locks() const;
    bool try_advisory_lock(std::string_view table, int key, Here here = Here::current());

    // Why the program could not write rows into table here (a read-only
    // SQLite file or folder, a read-only server session, a role without
    // INSERT or DELETE on it); nullopt when nothing says it cannot.
    std::optional<std::string> write_refusal(std::string_view table, Here here = Here::current());
    // False only where the server says this connection may not add rows to
    // the table (PostgreSQL). Tables: one name, or several joined by commas,
    // asked in one statement: true when every one of them takes rows.
    bool may_insert(std::string_view tables, Here here = Here::current());
    // Why a save to one of the tables could not be rolled back (a storage
    // engine without transactions), with what to do; nullopt where each can.
    std::optional<std::string> rollback_refusal(const std::vector<std::string>& tables, Here here = Here::current());

    // Whether a SELECT runs on this connection, its rows left unread: false
    // when the engine refuses it (a table or a column it does not find, a
    // right the role lacks). Outside a transaction only, since on PostgreSQL
    // a failed statement spoils the transaction it runs in; a lock wait
    // given up is GaveUpWaiting, as for any statement.
    bool runs(std::string_view sql, Here here = Here::current());

    // The columns of the tables the connection's statements would find, by
    // table; a table that is not there has no entry.
    std::map<std::string, TableColumns> columns(const std::vector<std::string>& tables, Here here = Here::current());
    // The columns of one table; none when there is no such table.
    std::vector<std::string> column_names(std::string_view table, Here here = Here::current());
    // The user the server knows this connection by; empty where the engine has none (SQLite).
    std::string user_name(Here here = Here::current());
    // Which database this connection reaches, as a text that names it alike
    // from every connection to it and from no other database, never with a
    // password: files the program keeps for one database are known by it.
    // Empty where the engine cannot tell.
    std::string identity(Here here = Here::current());

    // Closes the connection; errors are ignored, as at the end of the program.
    void close() noexcept;
    // Opens the connection again from the setting it was opened with (a
    // server's hosts in their order, so that a standby promoted meanwhile is
    // the one reached), after a statement ended in ConnectionLost. The old
    // connection and any transaction on it are dropped. A failure is
    // ConnectionLost too: the server is still away.
    void reconnect(Here here = Here::current());

    struct Impl;

private:
    explicit Database(std::unique_ptr<Impl> impl);
    friend class Cursor;
    friend class BatchInsert;
    // The statement that an error stop's report names, if any.
    struct Statement;
    [[noreturn]] void fail(const Here& here, const std::exception& e, const Statement& statement);
    // Runs a call into the back end: any error but the error stop itself
    // becomes the error stop at here, reported by fail().
    template <typename Call>
    auto guarded(const Here& here, const Statement& statement, Call&& call);
    // fetch_all, and with marked fetch_all_marked (after first, if any).
    std::optional<ChangeMark> fetch(std::string_view sql, Params in, const std::function<void(const FetchedRow&)>& row,
                                    const Progress& progress, Here here, bool marked, const OneRow* first = nullptr);

    std::unique_ptr<Impl> impl_;
    int status_ = 0;
    bool in_transaction_ = false;
};

// The rows of one INSERT INTO name VALUES ( ? , ... ), sent the way the engine
// takes many rows best: COPY on PostgreSQL, statements of many rows in one
// input (an array of the table's rows) on PostgreSQL through ODBC, arrays of
// parameter sets through ODBC elsewhere, one execution per row on SQLite
// (which runs a prepared statement in-process at about the cost of a batch). The table gets the same rows, NULLs and
// order as one INSERT per row would give it, in the caller's transaction; a row the server refuses is the error stop,
// at the add() or finish() that sent it.
class BatchInsert {
public:
    BatchInsert(Database& db, std::string sql, Progress progress = {}, Here here = Here::current());
    BatchInsert(const BatchInsert&) = delete;
    BatchInsert& operator=(const BatchInsert&) = delete;
    // Rows not yet sent are dropped and a COPY under way is cancelled; the
    // caller's transaction then rolls the rest back.
    ~BatchInsert();

    void add(Params row, Here here = Here::current());
    // Sends the rows still held and waits for the server to take them all.
    void finish(Here here = Here::current());

    // Rows a statement takes on the batched paths through ODBC: few enough
    // that a long save tells its progress between them (a statement under
    // way tells nothing there).
    static constexpr int rows_per_batch = 250;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Unwinds a write transaction unless it was committed: an error part-way
// through leaves the stored rows as they were.
class Transaction {
public:
    explicit Transaction(Database& db, Here here = Here::current()) : db_(db) { db_.begin_write(here); }
    // Begins without waiting for SQLite's write lock: nullptr when another
    // connection holds it.
    static std::unique_ptr<Transaction> try_begin(Database& db, Here here = Here::current()) {
        if (!db.try_begin_write(here)) return nullptr;
        return std::unique_ptr<Transaction>(new Transaction(db, Begun{}));
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (!done_) db_.rollback();
    }
    void commit(Here here = Here::current()) {
        db_.commit(here);
        done_ = true;
    }

private:
    struct Begun {};
    Transaction(Database& db, Begun) : db_(db) {}
    Database& db_;
    bool done_ = false;
};

// The setting EXTRANGES_DATABASE as the program reads it; unset means the
// SQLite file vormid.db in the current directory.
std::string database_setting();

// The program's one connection, set by main.
Database& connection();
void set_connection(Database* db);

}  // namespace db
