// The ODBC back end's statements on the ODBC API: the connection's handles,
// a statement prepared once and bound anew for each execution, the cache
// of those not in use, and the error that carries what the driver said.
#pragma once

#ifndef EXTRANGES_DB_SOURCE
#error "db/detail/ belongs to the database client: include db/database.h"
#endif

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/database.h"

namespace db::detail::odbc {

// An error the driver or the server reported: the first diagnostic record's
// SQLSTATE and native code, the text of every record, and where it came
// from (the statement with one row's values).
class OdbcError final : public std::runtime_error {
public:
    OdbcError(std::string sqlstate, long native, const std::string& text, bool names_statement = false)
        : std::runtime_error(text),
          sqlstate_(std::move(sqlstate)),
          native_(native),
          names_statement_(names_statement) {}
    const std::string& sqlstate() const { return sqlstate_; }
    long native() const { return native_; }
    // The text ends with the statement and the row that failed, which the
    // driver told apart (a row of an array of parameter sets).
    bool names_statement() const { return names_statement_; }

private:
    std::string sqlstate_;
    long native_;
    bool names_statement_;
};

// What a handle's diagnostic records say: the first one's SQLSTATE and
// native code, and every record's message, a line each (a record of another
// SQLSTATE than the first names its own).
struct Diagnostics {
    std::string sqlstate = "HY000";
    long native = 0;
    std::string text;
};
Diagnostics diagnostics(SQLSMALLINT type, SQLHANDLE handle);

// The handle's diagnostics as an OdbcError, context after its text.
// names_row: the context names the statement with the row that failed.
[[noreturn]] void fail_on(SQLSMALLINT type, SQLHANDLE handle, const std::string& context, bool names_row = false);

// A statement attribute of a number, which ODBC takes in its pointer argument.
SQLRETURN set_number(SQLHSTMT st, SQLINTEGER attribute, SQLULEN value);

// The connection's environment and its one connection. Statements hold it
// too, so that none outlives the handles it was made on.
struct Connection {
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    bool connected = false;
};

// A statement of the connection, prepared once; its inputs are bound anew
// for each execution, from copies of its own. Its errors name it as sent
// ('?' for each input) with the values bound.
class Statement {
public:
    Statement(std::shared_ptr<Connection> connection, std::string sql, int placeholders);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    SQLHSTMT handle() const { return st_; }

    // CHAR values travel without their trailing blanks; the servers compare
    // or pad them from there.
    void bind(Params in);
    // One text input, and how the report shows it.
    void bind_text(std::string text, std::string shown);

    // A statement that changes no row is no error. Where the statement
    // waits for locks itself (set_busy_wait), one that finds the database
    // locked runs again every 10 ms until the wait is over.
    void execute();
    // False, where it waits for locks itself, when the database is locked
    // (SQLite's SQLITE_BUSY, which its driver reports as native error 5).
    bool execute_unless_busy();
    // How long the statement waits for a lock itself; none (-1) where the
    // driver does.
    void set_busy_wait(std::chrono::milliseconds wait) { busy_wait_ = wait; }

    void check(SQLRETURN rc, const char* doing) const {
        if (!SQL_SUCCEEDED(rc)) fail(doing);
    }
    [[noreturn]] void fail(const char* doing) const { fail(doing, shown_); }
    [[noreturn]] void fail(const char* doing, const std::string& values) const;

    // Ready for its next use: no cursor open, no columns bound, a row a fetch.
    void reset() noexcept;
    // A block fetch sets the statement's row array; reset() undoes it.
    void block_set() { block_set_ = true; }

private:
    struct Input {
        bool is_text = false;
        SQLINTEGER number = 0;
        std::string text;
        SQLULEN size = 0;  // a text's column size
        SQLLEN indicator = 0;
    };
    void bind_inputs();

    std::shared_ptr<Connection> connection_;
    std::string sql_;  // as sent, with '?' for each input
    int placeholders_;
    SQLHSTMT st_ = nullptr;
    std::vector<Input> inputs_;
    std::string shown_;  // the values bound, as a report shows them
    bool block_set_ = false;
    std::chrono::milliseconds busy_wait_{-1};
};

// The connection's prepared statements not in use, by the program's text.
class StatementCache {
public:
    std::unique_ptr<Statement> take(const std::string& sql);
    // Kept unless another of the same text already is.
    void give_back(std::string sql, std::unique_ptr<Statement> st) { free_.try_emplace(std::move(sql), std::move(st)); }
    void clear() { free_.clear(); }

private:
    std::unordered_map<std::string, std::unique_ptr<Statement>> free_;
};

// A statement taken from the cache (or prepared) for one use, given back
// when the use ends; a cursor's rows hold it while they are read, so two
// cursors of one text at once each have their own.
class Lease {
public:
    Lease(std::weak_ptr<StatementCache> cache, std::string sql, std::unique_ptr<Statement> st)
        : cache_(std::move(cache)), sql_(std::move(sql)), st_(std::move(st)) {}
    ~Lease();
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    Statement& operator*() const { return *st_; }
    Statement* operator->() const { return st_.get(); }

private:
    std::weak_ptr<StatementCache> cache_;  // gone once the connection is closed
    std::string sql_;
    std::unique_ptr<Statement> st_;
};

}  // namespace db::detail::odbc
