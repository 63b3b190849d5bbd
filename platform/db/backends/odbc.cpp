// Servers through ODBC, in a plugin of its own, on the ODBC API alone: a
// statement is prepared once per text and kept for the connection, its
// inputs bound by SQLBindParameter (odbc_statement.h); rows are read a block
// at a time into bound arrays where the driver allows, every value whole.
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "db/detail/backend.h"
#include "db/detail/connection_setting.h"
#include "db/detail/conversion.h"
#include "db/detail/odbc_statement.h"
#include "db/detail/postgresql_catalog.h"

namespace db::detail {

namespace {

using odbc::Connection;
using odbc::diagnostics;
using odbc::Diagnostics;
using odbc::fail_on;
using odbc::Lease;
using odbc::OdbcError;
using odbc::set_number;
using odbc::Statement;
using odbc::StatementCache;

// One column of a row read whole: NULL, a whole number, a real, or a text in
// the driver's encoding; sql_type is the column's type.
struct Column {
    enum class Kind { null, number, real, text } kind = Kind::null;
    long long number = 0;
    double real = 0;
    std::string text;
    short sql_type = 0;
    SQLULEN size = 0;  // its declared size: characters for a text
};

// How a column's values are read: as whole numbers, as reals, or as text.
enum class ReadAs { whole, real, text };

ReadAs read_as(short sql_type) {
    switch (sql_type) {
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
            return ReadAs::whole;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            return ReadAs::real;
        default:
            return ReadAs::text;
    }
}

// A column as text, piece by piece: the driver says how much is left, or
// SQL_NO_TOTAL, after each piece that did not fit.
void read_text(const Statement& st, SQLUSMALLINT column, Column& out) {
    char piece[1024];
    out.text.clear();
    for (;;) {
        SQLLEN length = 0;
        const SQLRETURN rc = SQLGetData(st.handle(), column, SQL_C_CHAR, piece, sizeof piece, &length);
        if (rc == SQL_NO_DATA) return;
        st.check(rc, "reading a column of");
        if (length == SQL_NULL_DATA) {
            out.kind = Column::Kind::null;
            return;
        }
        out.kind = Column::Kind::text;
        if (length != SQL_NO_TOTAL && length < static_cast<SQLLEN>(sizeof piece)) {
            out.text.append(piece, static_cast<std::size_t>(length));
            return;
        }
        out.text.append(piece, sizeof piece - 1);  // the rest follows; the last byte is the terminator
    }
}

// A column's value of a fixed size in its C type; false for NULL.
template <typename T>
bool read_fixed(const Statement& st, SQLUSMALLINT column, SQLSMALLINT c_type, T& value) {
    SQLLEN length = 0;
    st.check(SQLGetData(st.handle(), column, c_type, &value, sizeof value, &length), "reading a column of");
    return length != SQL_NULL_DATA;
}

// The result's columns and their types, before the first row. Only the
// type and the length are asked for: PostgreSQL's driver answers them from
// the result itself, where SQLDescribeCol sends a catalog query for each
// table a connection reads (a round trip).
std::vector<Column> describe_result(const Statement& st) {
    SQLSMALLINT columns = 0;
    st.check(SQLNumResultCols(st.handle(), &columns), "describing the result of");
    std::vector<Column> row(static_cast<std::size_t>(columns));
    for (SQLSMALLINT i = 0; i < columns; ++i) {
        const auto column = static_cast<SQLUSMALLINT>(i + 1);
        SQLLEN type = 0;
        SQLLEN size = 0;
        st.check(SQLColAttribute(st.handle(), column, SQL_DESC_TYPE, nullptr, 0, nullptr, &type),
                 "describing a column of");
        st.check(SQLColAttribute(st.handle(), column, SQL_DESC_LENGTH, nullptr, 0, nullptr, &size),
                 "describing a column of");
        row[static_cast<std::size_t>(i)].sql_type = static_cast<short>(type);
        row[static_cast<std::size_t>(i)].size = size > 0 ? static_cast<SQLULEN>(size) : 0;
    }
    return row;
}

// The current row's columns, each read whole by its type.
void read_row(const Statement& st, std::vector<Column>& row) {
    SQLUSMALLINT column = 0;
    for (Column& c : row) {
        ++column;
        switch (read_as(c.sql_type)) {
            case ReadAs::whole: {
                SQLBIGINT n = 0;
                c.kind = read_fixed(st, column, SQL_C_SBIGINT, n) ? Column::Kind::number : Column::Kind::null;
                c.number = n;
                break;
            }
            case ReadAs::real: {
                double d = 0;
                c.kind = read_fixed(st, column, SQL_C_DOUBLE, d) ? Column::Kind::real : Column::Kind::null;
                c.real = d;
                break;
            }
            case ReadAs::text:
                read_text(st, column, c);
        }
    }
}

// The next row into row, each column by its type; false after the last.
bool fetch_row(const Statement& st, std::vector<Column>& row) {
    const SQLRETURN rc = SQLFetch(st.handle());
    if (rc == SQL_NO_DATA) return false;
    st.check(rc, "fetching a row of");
    read_row(st, row);
    return true;
}

// One value of a row as the rows below hand it out; the text is valid while the row is.
struct Cell {
    Column::Kind kind = Column::Kind::null;
    long long number = 0;
    double real = 0;
    std::string_view text;
};

// A row of values, converted as the cursor converts.
class OdbcRow : public Row {
public:
    void assign(std::span<const Target> out) const override {
        check_targets(out.size(), columns());
        std::size_t i = 0;
        for (const Target& t : out) {
            const Cell c = cell(i++);
            switch (c.kind) {
                case Column::Kind::null:
                    assign_value({}, t);
                    break;
                case Column::Kind::number:
                    assign_value({Value::Kind::number, c.number, 0, {}}, t);
                    break;
                case Column::Kind::real:
                    assign_value({Value::Kind::real, 0, c.real, {}}, t);
                    break;
                case Column::Kind::text:
                    assign_value({Value::Kind::text, 0, 0, c.text}, t);
                    break;
            }
        }
    }

    std::optional<Unfit> assign_exact(std::span<const Target> out) const override {
        check_targets(out.size(), columns());
        std::size_t i = 0;
        for (const Target& t : out) {
            const Cell c = cell(i);
            std::optional<std::string> why;
            if (c.kind == Column::Kind::null)
                set_null(t);
            else if (c.kind == Column::Kind::real && !whole_number(c.real))
                why = "is not an integer";
            else if (c.kind == Column::Kind::text)
                why = assign_plainly(c.text, t) ? std::nullopt : detail::assign_exact(std::nullopt, c.text, t);
            else
                why = detail::assign_exact(c.kind == Column::Kind::real ? static_cast<long long>(c.real) : c.number, {},
                                           t);
            if (why) return Unfit{i, std::move(*why)};
            ++i;
        }
        return std::nullopt;
    }

protected:
    virtual std::size_t columns() const = 0;
    virtual Cell cell(std::size_t column) const = 0;
};

// A row read whole, value by value.
class WholeRow final : public OdbcRow {
public:
    explicit WholeRow(const std::vector<Column>& row) : row_(row) {}

private:
    std::size_t columns() const override { return row_.size(); }
    Cell cell(std::size_t column) const override {
        const Column& c = row_[column];
        return {c.kind, c.number, c.real, c.text};
    }
    const std::vector<Column>& row_;
};

// The rows of a statement where the driver reads no blocks: each value read
// to its end by SQLGetData.
class ValueByValueRows final : public Rows {
public:
    explicit ValueByValueRows(Lease st) : st_(std::move(st)) { st_->execute(); }

    const Row* next() override {
        if (columns_.empty()) columns_ = describe_result(*st_);
        return fetch_row(*st_, columns_) ? &row_ : nullptr;
    }

private:
    Lease st_;
    std::vector<Column> columns_;  // the row fetched
    WholeRow row_{columns_};
};

// Rows per block of a block fetch: a few for a single-row select, more for
// a cursor, the most for a read of every row (a site, an export), where
// PostgreSQL's driver, whose cursors fetch as many rows as the block holds
// when that is more than its Fetch setting, then needs a round trip per
// 4096 rows rather than two per 1024 (a block of 256 rows took one FETCH of
// 1000 and one of 24 to fill the fourth). The most bytes a bound text value
// holds (its terminator included); a longer value is read whole.
constexpr SQLULEN single_row_block = 2;
constexpr SQLULEN cursor_block = 256;
constexpr SQLULEN whole_read_block = 4096;
constexpr SQLULEN most_text_bytes = 1024;
// The most bytes a block's arrays take (a site's rows take about 160 bytes each).
constexpr SQLULEN most_block_bytes = SQLULEN{2} << 20;

// A column bound for a block fetch: an array of values of its C type and
// one length or NULL indicator per row.
// (The arrays are left uninitialised: the driver fills what is read.)
struct BoundColumn {
    ReadAs as = ReadAs::text;
    SQLLEN width = 0;  // bytes per text value, its terminator included
    std::unique_ptr<SQLBIGINT[]> numbers;
    std::unique_ptr<double[]> reals;
    std::unique_ptr<char[]> texts;
    std::unique_ptr<SQLLEN[]> lengths;
};

// The rows of a statement fetched a block at a time into bound column
// arrays. Every row's status and every value's length are looked at: a row
// the driver fetched with a warning (a text cut to its buffer, or anything
// else) is read again whole by SQLGetData, so that nothing reaches the
// program cut or converted.
class BlockRows final : public Rows, public OdbcRow {
public:
    BlockRows(Lease st, SQLULEN block)
        : st_(std::move(st)),
          hstmt_(st_->handle()),
          block_(block),
          statuses_(std::make_unique_for_overwrite<SQLUSMALLINT[]>(block)) {
        st_->block_set();
        // Set before the execution: a driver that fetches with it (PostgreSQL's
        // declares its cursor and fetches the first block at once) reads a
        // whole block then.
        st_->check(set_number(hstmt_, SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN), "setting up the fetch of");
        st_->check(set_number(hstmt_, SQL_ATTR_ROW_ARRAY_SIZE, block_), "setting up the fetch of");
        st_->check(SQLSetStmtAttr(hstmt_, SQL_ATTR_ROW_STATUS_PTR, statuses_.get(), 0), "setting up the fetch of");
        st_->check(SQLSetStmtAttr(hstmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0), "setting up the fetch of");
        st_->execute();
        whole_ = describe_result(*st_);
        bind();
    }
    ~BlockRows() override {
        // The arrays go before the statement does: it must not write into them.
        SQLFreeStmt(hstmt_, SQL_UNBIND);
        SQLSetStmtAttr(hstmt_, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(hstmt_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    }
    BlockRows(const BlockRows&) = delete;
    BlockRows& operator=(const BlockRows&) = delete;

    const Row* next() override {
        if (++at_ >= fetched_ && !fetch_block()) return nullptr;
        const SQLUSMALLINT status = statuses_[at_];
        if (status != SQL_ROW_SUCCESS && status != SQL_ROW_SUCCESS_WITH_INFO) st_->fail("fetching a row of");
        read_whole_ = status == SQL_ROW_SUCCESS_WITH_INFO || cut_text_in_row();
        if (read_whole_) {
            // Positioned on the row, SQLGetData reads each of its values from the start.
            st_->check(SQLSetPos(hstmt_, static_cast<SQLSETPOSIROW>(at_ + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE),
                       "positioning on a row of");
            read_row(*st_, whole_);
        }
        return this;
    }

private:
    std::size_t columns() const override { return bound_columns_.size(); }

    Cell cell(std::size_t column) const override {
        if (read_whole_) {
            const Column& c = whole_[column];
            return {c.kind, c.number, c.real, c.text};
        }
        const BoundColumn& b = bound_columns_[column];
        const SQLLEN length = b.lengths[at_];
        if (length == SQL_NULL_DATA) return {};
        switch (b.as) {
            case ReadAs::whole:
                return {Column::Kind::number, b.numbers[at_], 0, {}};
            case ReadAs::real:
                return {Column::Kind::real, 0, b.reals[at_], {}};
            case ReadAs::text:
                break;
        }
        return {Column::Kind::text,
                0,
                0,
                {&b.texts[at_ * static_cast<std::size_t>(b.width)], static_cast<std::size_t>(length)}};
    }

    void bind() {
        bound_columns_.resize(whole_.size());
        std::size_t row_bytes = sizeof(SQLUSMALLINT);  // its status
        for (std::size_t i = 0; i < whole_.size(); ++i) {
            BoundColumn& b = bound_columns_[i];
            b.as = read_as(whole_[i].sql_type);
            if (b.as == ReadAs::text) {
                // Four bytes a character of its declared size (the most
                // UTF-8 takes), up to most_text_bytes.
                const SQLULEN size = whole_[i].size;
                b.width = static_cast<SQLLEN>(size > 0 && size < most_text_bytes / 4 ? 4 * size + 1 : most_text_bytes);
            }
            row_bytes +=
                sizeof(SQLLEN) + (b.as == ReadAs::text ? static_cast<std::size_t>(b.width) : sizeof(SQLBIGINT));
        }
        // Wide rows take fewer a block, so that a block's arrays stay within most_block_bytes.
        if (block_ > 1 && block_ * row_bytes > most_block_bytes) {
            block_ = std::max<SQLULEN>(1, most_block_bytes / row_bytes);
            st_->check(set_number(hstmt_, SQL_ATTR_ROW_ARRAY_SIZE, block_), "setting up the fetch of");
        }
        for (std::size_t i = 0; i < whole_.size(); ++i) {
            BoundColumn& b = bound_columns_[i];
            b.lengths = std::make_unique_for_overwrite<SQLLEN[]>(block_);
            const auto column = static_cast<SQLUSMALLINT>(i + 1);
            SQLRETURN rc = SQL_SUCCESS;
            switch (b.as) {
                case ReadAs::whole:
                    b.numbers = std::make_unique_for_overwrite<SQLBIGINT[]>(block_);
                    rc = SQLBindCol(hstmt_, column, SQL_C_SBIGINT, b.numbers.get(), sizeof(SQLBIGINT), b.lengths.get());
                    break;
                case ReadAs::real:
                    b.reals = std::make_unique_for_overwrite<double[]>(block_);
                    rc = SQLBindCol(hstmt_, column, SQL_C_DOUBLE, b.reals.get(), sizeof(double), b.lengths.get());
                    break;
                case ReadAs::text:
                    b.texts = std::make_unique_for_overwrite<char[]>(block_ * static_cast<std::size_t>(b.width));
                    rc = SQLBindCol(hstmt_, column, SQL_C_CHAR, b.texts.get(), b.width, b.lengths.get());
                    break;
            }
            st_->check(rc, "binding the columns of");
        }
    }

    bool fetch_block() {
        if (done_) return false;
        fetched_ = 0;
        at_ = 0;
        const SQLRETURN rc = SQLFetch(hstmt_);
        if (rc == SQL_NO_DATA) {
            done_ = true;
            return false;
        }
        st_->check(rc, "fetching the rows of");
        return fetched_ > 0;
    }

    // A text of the row longer than its buffer: the driver gives its whole
    // length, or SQL_NO_TOTAL.
    bool cut_text_in_row() const {
        for (const BoundColumn& b : bound_columns_) {
            if (b.as != ReadAs::text) continue;
            const SQLLEN length = b.lengths[at_];
            if (length == SQL_NO_TOTAL || length >= b.width) return true;
        }
        return false;
    }

    Lease st_;
    SQLHSTMT hstmt_;
    std::vector<Column> whole_;  // the columns' types, and a row read again whole
    std::vector<BoundColumn> bound_columns_;
    SQLULEN block_;  // rows per block
    std::unique_ptr<SQLUSMALLINT[]> statuses_;
    SQLULEN fetched_ = 0;
    SQLULEN at_ = 0;  // the row at hand in the block
    bool done_ = false;
    bool read_whole_ = false;
};

// Appends text as a double-quoted item of a row literal that is itself a
// double-quoted item of an array literal: quoted twice in one pass, so a
// quote or a backslash of the text takes three backslashes before it, and
// the row's own quotes one.
void append_quoted_twice(std::string& out, std::string_view text) {
    out.append("\\\"", 2);
    for (const char c : text) {
        if (c == '"' || c == '\\') out.append(3, '\\');
        out += c;
    }
    out.append("\\\"", 2);
}

// A batch's row gives as many values as its INSERT has placeholders.
void check_row_size(std::size_t given, std::size_t columns) {
    if (given != columns)
        throw std::invalid_argument("the statement has " + std::to_string(columns) + " placeholders but " +
                                    std::to_string(given) + " input values");
}

// The one statement of the connection that runs in a thread of its own
// while the program goes on: a batch's rows on the server while the next
// rows are made ready. Every other use of the connection waits for it
// first, so that the connection serves one thread at a time, and hears of
// its failure.
class InFlight {
public:
    InFlight() = default;
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight() { settle_quietly(); }

    void start(std::function<void()> work) {
        settle();
        // The thread takes no signal: the program's handlers run in the
        // thread that waits for keys, and a driver's read cut short by one
        // could fail the save.
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        try {
            running_ = std::async(std::launch::async, std::move(work));
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    // Waits for the statement under way, waiting() every 25 ms; throws its error.
    void settle(const Waiting& waiting = {}) {
        if (!running_.valid()) return;
        while (waiting && running_.wait_for(std::chrono::milliseconds(25)) == std::future_status::timeout) waiting();
        running_.get();
    }
    // The same where its error no longer matters (the transaction ends
    // unsaved, the connection closes, or its error is being reported).
    void settle_quietly() noexcept {
        try {
            settle();
        } catch (...) {  // NOLINT(bugprone-empty-catch): the failure reached the program another way or is moot
        }
    }

private:
    std::future<void> running_;
};

// The rows of an INSERT of placeholders only, for a PostgreSQL server: many
// rows a statement, all in its one input, an array of the table's row type
// in text form that the server reads column by column as COPY does.
// (PostgreSQL's driver runs an array of parameter sets one set at a time, a
// round trip each, and INSERTs of many value lists cost the server more
// than this: both take two to seven times as long as COPY.) Each statement
// runs while the program makes the next one's rows ready, as the program's
// part of a save (a few microseconds a row) would otherwise add to the
// server's.
class RowArrayBatch final : public Batch {
public:
    RowArrayBatch(Lease st, InsertShape shape, std::shared_ptr<InFlight> in_flight)
        : st_(std::move(st)), shape_(std::move(shape)), in_flight_(std::move(in_flight)) {}
    ~RowArrayBatch() override { in_flight_->settle_quietly(); }  // before the statement goes
    RowArrayBatch(const RowArrayBatch&) = delete;
    RowArrayBatch& operator=(const RowArrayBatch&) = delete;

    bool add(Params row) override {
        check_row_size(row.size(), static_cast<std::size_t>(shape_.columns));
        // "( value , ... )": NULL is nothing, a text is quoted; the row is
        // quoted itself as an item of the array.
        rows_ += held_ == 0 ? '{' : ',';
        const std::size_t row_start = rows_.size();
        rows_.append("\"(", 2);
        std::size_t k = 0;
        for (const Param& p : row) {
            if (k++ > 0) rows_ += ',';
            std::visit(
                [&](const auto* v) {
                    using V = std::decay_t<decltype(*v)>;
                    if (v->is_null()) return;
                    if constexpr (std::is_same_v<V, values::Char>) {
                        append_quoted_twice(rows_, v->clipped());
                    } else {
                        char digits[24];
                        rows_.append(digits, std::to_chars(digits, digits + sizeof digits, v->value()).ptr);
                    }
                },
                p.ref());
        }
        rows_.append(")\"", 2);
        if (held_ == 0) first_row_.assign(rows_, row_start);
        // The first statement is short, so that a save the server is slow to
        // take tells its progress soon; the next take four times as many rows
        // (a statement costs the driver and the server about as much as 60 rows).
        return ++held_ == (sent_ == 0 ? 1 : 4) * BatchInsert::rows_per_batch && flush();
    }

    bool flush() override {
        if (held_ == 0) return false;
        rows_ += '}';
        in_flight_->settle();  // the statement binds its input only once the last has run
        // The report shows the array's first row alone.
        st_->bind_text(std::move(rows_), "'{" + first_row_ + (held_ > 1 ? ",...}'" : "}'"));
        in_flight_->start([st = &*st_] { st->execute(); });
        rows_.clear();
        sent_ += held_;
        held_ = 0;
        return true;
    }

    void finish(const Waiting& waiting) override { in_flight_->settle(waiting); }
    long long sent() const override { return sent_; }

private:
    Lease st_;
    InsertShape shape_;
    std::shared_ptr<InFlight> in_flight_;
    std::string rows_;       // the array's text so far
    std::string first_row_;  // the array's first item
    int held_ = 0;
    long long sent_ = 0;
};

// The rows of an INSERT of placeholders only, for any other server: arrays
// of up to BatchInsert::rows_per_batch parameter sets, one execution each.
// Besides the execution's own result, a set the driver reports as failed or
// unused, or fewer sets done than sent, is an error.
class ParamArrayBatch final : public Batch {
public:
    // Null where the driver takes no arrays of parameters.
    static std::unique_ptr<Batch> open(std::unique_ptr<Statement> st, int columns) {
        SQLHSTMT h = st->handle();
        if (!SQL_SUCCEEDED(set_number(h, SQL_ATTR_PARAMSET_SIZE, BatchInsert::rows_per_batch))) return nullptr;
        auto batch = std::unique_ptr<ParamArrayBatch>(new ParamArrayBatch(std::move(st), columns));
        batch->st_->check(set_number(h, SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN), "binding the values of");
        batch->st_->check(SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, batch->statuses_.data(), 0),
                          "binding the values of");
        batch->st_->check(SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, &batch->processed_, 0),
                          "binding the values of");
        return batch;
    }

    bool add(Params row) override {
        check_row_size(row.size(), columns_.size());
        if (!bound_) bind(row);
        std::size_t k = 0;
        for (const Param& p : row) {
            Values& c = columns_[k++];
            const auto at = static_cast<std::size_t>(held_);
            std::visit(
                [&](const auto* v) {
                    using V = std::decay_t<decltype(*v)>;
                    if ((c.width > 0) != std::is_same_v<V, values::Char>)
                        throw std::invalid_argument("a batch's rows must give their values in the same types");
                    if (v->is_null()) {
                        c.lengths[at] = SQL_NULL_DATA;
                    } else if constexpr (std::is_same_v<V, values::Char>) {
                        const std::string_view text = v->clipped();
                        if (static_cast<SQLLEN>(text.size()) >= c.width)
                            throw std::invalid_argument("a batch's texts must be no longer than the first row's");
                        std::copy(text.begin(), text.end(),
                                  c.texts.begin() + static_cast<std::ptrdiff_t>(at) * c.width);
                        c.lengths[at] = static_cast<SQLLEN>(text.size());
                    } else {
                        c.numbers[at] = v->value();
                        c.lengths[at] = 0;
                    }
                },
                p.ref());
        }
        return ++held_ == BatchInsert::rows_per_batch && flush();
    }

    bool flush() override {
        if (held_ == 0) return false;
        const auto sets = static_cast<SQLULEN>(held_);
        st_->check(set_number(st_->handle(), SQL_ATTR_PARAMSET_SIZE, sets), "binding the values of");
        // A driver may leave them as they are: then they say nothing.
        statuses_.fill(SQL_PARAM_SUCCESS);
        processed_ = not_told;
        const SQLRETURN rc = SQLExecute(st_->handle());
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) st_->fail("executing", shown_row(failed_set(sets)));
        if (processed_ != not_told && processed_ != sets)
            throw std::runtime_error("the server took " + std::to_string(processed_) + " of " + std::to_string(sets) +
                                     " rows of a batch");
        for (SQLULEN i = 0; i < sets; ++i)
            if (statuses_[i] == SQL_PARAM_ERROR || statuses_[i] == SQL_PARAM_UNUSED)
                throw std::runtime_error("row " + std::to_string(sent_ + static_cast<long long>(i) + 1) +
                                         " of a batch was not stored");
        sent_ += held_;
        held_ = 0;
        return true;
    }

    void finish(const Waiting& /*waiting*/) override {}
    long long sent() const override { return sent_; }

private:
    static constexpr SQLULEN not_told = ~SQLULEN{0};

    // One parameter's values, one per set: numbers, or texts of width bytes each.
    struct Values {
        SQLLEN width = 0;  // 0 for a number
        std::vector<SQLINTEGER> numbers;
        std::vector<char> texts;
        std::vector<SQLLEN> lengths;
    };

    ParamArrayBatch(std::unique_ptr<Statement> st, int columns)
        : st_(std::move(st)), columns_(static_cast<std::size_t>(columns)) {}

    // The first row fixes each parameter's type; a text holds as many bytes as
    // four a character of its CHAR(n) (the most UTF-8 takes).
    void bind(Params row) {
        const auto sets = static_cast<std::size_t>(BatchInsert::rows_per_batch);
        SQLUSMALLINT n = 0;
        for (const Param& p : row) {
            Values& c = columns_[n++];
            c.lengths.assign(sets, 0);
            SQLRETURN rc = SQL_SUCCESS;
            if (const auto* const* text = std::get_if<const values::Char*>(&p.ref())) {
                const std::size_t size = (*text)->size();
                c.width = static_cast<SQLLEN>(4 * size + 1);
                c.texts.assign(sets * static_cast<std::size_t>(c.width), '\0');
                rc = SQLBindParameter(st_->handle(), n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size, 0,
                                      c.texts.data(), c.width, c.lengths.data());
            } else {
                c.numbers.assign(sets, 0);
                rc = SQLBindParameter(st_->handle(), n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                      c.numbers.data(), 0, c.lengths.data());
            }
            st_->check(rc, "binding the values of");
        }
        bound_ = true;
    }

    // The set the driver marks as failed, else the first.
    SQLULEN failed_set(SQLULEN sets) const {
        for (SQLULEN i = 0; i < sets; ++i)
            if (statuses_[i] == SQL_PARAM_ERROR) return i;
        return 0;
    }

    // One set's values as a report shows them.
    std::string shown_row(SQLULEN set) const {
        std::string out;
        for (const Values& c : columns_) {
            if (!out.empty()) out += ", ";
            const SQLLEN length = c.lengths[set];
            if (length == SQL_NULL_DATA) {
                out += "NULL";
            } else if (c.width == 0) {
                out += std::to_string(c.numbers[set]);
            } else {
                out += '\'';
                const char* text = &c.texts[set * static_cast<std::size_t>(c.width)];
                for (SQLLEN i = 0; i < length; ++i)
                    out += text[i] == '\'' ? std::string("''") : std::string(1, text[i]);
                out += '\'';
            }
        }
        return out;
    }

    std::unique_ptr<Statement> st_;
    std::vector<Values> columns_;
    std::array<SQLUSMALLINT, BatchInsert::rows_per_batch> statuses_{};
    SQLULEN processed_ = 0;
    bool bound_ = false;
    int held_ = 0;
    long long sent_ = 0;
};

// The rows of any other INSERT, or where the driver takes no arrays: one
// execution of the prepared statement per row.
class EachRowBatch final : public Batch {
public:
    explicit EachRowBatch(Lease st) : st_(std::move(st)) {}
    bool add(Params row) override {
        st_->bind(row);
        st_->execute();
        return (++sent_ & 1023) == 0;
    }
    bool flush() override { return false; }
    void finish(const Waiting& /*waiting*/) override {}
    long long sent() const override { return sent_; }

private:
    Lease st_;
    long long sent_ = 0;
};

// Whether the driver reads a block of rows into bound arrays and lets
// SQLGetData read a value of a row of the block whole, as a value longer
// than its buffer needs; otherwise each value is read by SQLGetData alone.
// (PostgreSQL's driver positions on a row of a forward-only block, though
// it does not list SQL_CA1_POS_POSITION; a driver that cannot is an error
// at the first value too long for its buffer, never a value cut short.)
bool reads_blocks(SQLHDBC hdbc) {
    SQLUINTEGER getdata = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(hdbc, SQL_GETDATA_EXTENSIONS, &getdata, sizeof getdata, nullptr))) return false;
    return (getdata & SQL_GD_BLOCK) != 0 && (getdata & SQL_GD_BOUND) != 0;
}

// A text the driver tells of the connection; empty where it does not.
std::string info_text(SQLHDBC hdbc, SQLUSMALLINT what) {
    std::array<char, 256> text{};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(hdbc, what, text.data(), static_cast<SQLSMALLINT>(text.size()), &length))) return {};
    return text.data();
}

// The dialect of the server behind the connection, by its product's name.
Dialect dialect_of(SQLHDBC hdbc) {
    const std::string product = info_text(hdbc, SQL_DBMS_NAME);
    if (product == "PostgreSQL") return Dialect::postgresql;
    if (product.starts_with("SQLite")) return Dialect::sqlite;
    if (product.starts_with("MariaDB") || product.starts_with("MySQL")) return Dialect::mysql;
    return Dialect::other;
}

// MariaDB's and MySQL's session as the program's statements take it: || the
// standard's concatenation, "" an identifier's quotes, a blank allowed
// before a function's parenthesis, a backslash in a literal itself (as LIKE's
// escape); the rest of the server's sql_mode as it is.
constexpr const char* mysql_session_mode =
    "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), "
    "'PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,NO_BACKSLASH_ESCAPES')";

// The save lock of a key of a table on MariaDB or MySQL: a named lock of the
// connection's database, taken without waiting (1 when it is taken).
constexpr const char* mysql_try_lock = "SELECT GET_LOCK ( SHA1 ( CONCAT_WS ( '.' , DATABASE ( ) , ? , ? ) ) , 0 )";

// The tables of the connection's database, of those named (joined by
// commas), whose storage engine has no transactions (MyISAM, Aria, ...).
constexpr const char* mysql_non_transactional =
    "SELECT t.table_name , t.engine FROM information_schema.tables t "
    "JOIN information_schema.engines e ON e.engine = t.engine "
    "WHERE t.table_schema = DATABASE ( ) AND COALESCE ( e.transactions , 'NO' ) <> 'YES' "
    "AND POSITION ( ',' || t.table_name || ',' IN ',' || ? || ',' ) > 0 ORDER BY t.table_name";

// The server and database that a connection string names (a DSN names
// them in its own settings), as written; no user, no password.
std::string server_and_database(std::string_view connect) {
    std::string out = "odbc:";
    for (const OdbcAttribute& a : odbc_attributes(connect)) {
        std::string key = a.keyword;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key == "dsn" || key == "server" || key == "servername" || key == "host" || key == "port" ||
            key == "socket" || key == "database" || key == "db")
            out += a.text + ";";
    }
    return out;
}

class OdbcBackend final : public Backend {
public:
    explicit OdbcBackend(const std::string& connect)
        : connection_(std::make_shared<Connection>()), cache_(std::make_shared<StatementCache>()) {
        Connection& c = *connection_;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c.env)))
            throw std::runtime_error("cannot connect through ODBC: the driver manager cannot start");
        SQLSetEnvAttr(c.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, c.env, &c.dbc)))
            throw std::runtime_error("cannot connect through ODBC: " + diagnostics(SQL_HANDLE_ENV, c.env).text);
        connect_as(connect, connect);
        dialect_ = dialect_of(c.dbc);
        if (sqlite()) {
            // SQLite's driver waits for a lock itself, up to its Timeout,
            // and longer than asked (a save's lock must be asked for without
            // waiting): connected again to wait a moment alone, the back end
            // waits the rest itself.
            busy_wait_ = std::chrono::milliseconds(sqlite_busy_timeout(connect));
            SQLDisconnect(c.dbc);
            c.connected = false;
            connect_as(with_short_sqlite_timeout(connect), connect);
        }
        identity_ = server_and_database(connect);
        // MariaDB's driver reads a row of a block again, positioned on it, as
        // the block's first row: its values are read one by one.
        block_fetch_ = dialect_ != Dialect::mysql && reads_blocks(c.dbc);
        SQLUSMALLINT behaviour = SQL_CB_PRESERVE;
        if (SQL_SUCCEEDED(SQLGetInfo(c.dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr)))
            commit_drops_statements_ = behaviour == SQL_CB_DELETE;
        if (mysql()) execute(mysql_session_mode, {});
    }
    ~OdbcBackend() override { close(); }
    OdbcBackend(const OdbcBackend&) = delete;
    OdbcBackend& operator=(const OdbcBackend&) = delete;

    Engine engine() const override { return Engine::odbc; }
    Dialect dialect() const override { return dialect_; }

    void execute(std::string_view sql, Params in) override { statement(sql, in)->execute(); }

    std::unique_ptr<Rows> query(std::string_view sql, Params in, FirstRow first) override {
        return rows(sql, in, first == FirstRow::with_execution ? single_row_block : cursor_block);
    }

    void fetch_all(std::string_view sql, Params in, const RowReader& row, const Waiting& /*waiting*/) override {
        const std::unique_ptr<Rows> all = rows(sql, in, whole_read_block);
        while (const Row* r = all->next()) row(*r);
    }

    // An array of rows a statement where the server is PostgreSQL, arrays of
    // parameter sets where the driver takes them; else one execution per row.
    std::unique_ptr<Batch> batch_insert(std::string sql) override {
        const std::optional<InsertShape> shape = batchable_insert(sql);
        if (shape && postgresql()) {
            const std::string array_insert =
                "INSERT INTO " + shape->table + " SELECT * FROM unnest ( CAST ( ? AS " + shape->table + " [ ] ) )";
            return std::make_unique<RowArrayBatch>(lease(array_insert), *shape, in_flight_);
        }
        if (shape) {
            // A statement of its own: its parameter arrays stay with it.
            Translated t = translate(sql, dialect_, Placeholders::marks);
            if (std::unique_ptr<Batch> arrays = ParamArrayBatch::open(
                    std::make_unique<Statement>(connection_, std::move(t.sql), t.placeholders), shape->columns))
                return arrays;
        }
        return std::make_unique<EachRowBatch>(lease(sql));
    }

    // On SQLite a transaction takes the database's write lock as it begins
    // (BEGIN IMMEDIATE), as the program's own SQLite does: two saves that
    // each read, then write, would otherwise wait on each other until the
    // driver's timeout, and then one fails. The driver begins its
    // transactions deferred, so there they are the statements themselves.
    void begin_write() override {
        if (sqlite())
            execute("BEGIN IMMEDIATE", {});
        else
            autocommit(false);
    }
    // On SQLite the write lock is asked for without waiting: false, with
    // nothing begun, when another connection holds it.
    bool try_begin_write() override {
        if (!sqlite()) {
            begin_write();
            return true;
        }
        return statement("BEGIN IMMEDIATE", {})->execute_unless_busy();
    }
    void commit() override {
        if (sqlite())
            execute("COMMIT", {});
        else
            end_transaction(SQL_COMMIT);
    }
    void rollback() override {
        if (sqlite())
            execute("ROLLBACK", {});
        else
            end_transaction(SQL_ROLLBACK);
    }

    // PostgreSQL's rights and locks, where the server is PostgreSQL; on
    // MariaDB and MySQL, named locks that the transaction's end releases.
    bool has_advisory_locks() const override { return postgresql() || mysql(); }
    bool try_advisory_lock(std::string_view table, int key) override {
        if (!mysql()) return postgresql_catalog::try_advisory_lock(*this, table, key);
        values::Integer got;
        select_into(mysql_try_lock, {values::CharN<64>(table), values::Integer(key)}, {got});
        const bool taken = static_cast<bool>(got == 1);
        named_locks_ = named_locks_ || taken;
        return taken;
    }
    std::optional<std::string> write_refusal(std::string_view table) override {
        if (!postgresql()) return std::nullopt;
        return postgresql_catalog::write_refusal(*this, table);
    }
    bool may_insert(std::string_view table) override {
        return !postgresql() || postgresql_catalog::may_insert(*this, table);
    }
    // Elsewhere the name the driver says the connection has on the server.
    std::string user_name() override {
        return postgresql() ? postgresql_catalog::user_name(*this) : info_text(connection_->dbc, SQL_USER_NAME);
    }

    // PostgreSQL's snapshot, as libpq's back end reads it; a load reads it
    // just before its rows (Backend::fetch_all_marked), so that a write
    // between moves it. MariaDB offers none that a transaction begun before
    // the load and committed after it always moves (its transaction ids are
    // given as transactions first write, its binary log's position before
    // the engine's commit shows the rows), and SQLite's data version counts
    // the commits of other connections than the driver's own, which ODBC
    // does not promise stays one: none there, and the save reads again.
    std::optional<std::string> change_mark() override {
        if (!postgresql()) return std::nullopt;
        const Lease st = statement(postgresql_catalog::change_mark_query, {});
        st->execute();
        std::vector<Column> mark(1);  // read as text, whole
        if (!fetch_row(*st, mark) || mark[0].kind != Column::Kind::text) return std::nullopt;
        return std::move(mark[0].text);
    }

    // A PostgreSQL server names itself as it does to libpq; any other by what the setting names.
    std::string identity() override {
        return postgresql() ? postgresql_catalog::identity(*this, identity_) : identity_;
    }

    std::optional<std::string> rollback_refusal(const std::vector<std::string>& tables) override {
        if (!mysql()) return std::nullopt;
        std::string joined;
        for (const std::string& t : tables) joined += (joined.empty() ? "" : ",") + t;
        values::Char table(64);
        values::Char engine(64);
        if (select_into(mysql_non_transactional, {values::Char(joined.size(), joined)}, {table, engine}) == Found::none)
            return std::nullopt;
        const std::string name(table.clipped());
        return "the table " + name + " uses the storage engine " + std::string(engine.clipped()) +
               ", which cannot roll back a save: ALTER TABLE " + name + " ENGINE=InnoDB";
    }

    ErrorReport describe(const std::exception& e) const override {
        if (const auto* o = dynamic_cast<const OdbcError*>(&e))
            return {-1, "ODBC error " + o->sqlstate() + " (native " + std::to_string(o->native()) + "): " + e.what(),
                    false, o->names_statement()};
        return Backend::describe(e);
    }

    // The statements go first, then the connection, once no rows still read hold it.
    void close() noexcept override {
        in_flight_->settle_quietly();
        cache_.reset();
        connection_.reset();
    }

    // The driver's SQLSTATE of the error, or its word that the connection is dead.
    bool connection_lost(const std::exception& e) override {
        in_flight_->settle_quietly();
        if (const auto* o = dynamic_cast<const OdbcError*>(&e); o != nullptr && connection_lost_state(o->sqlstate()))
            return true;
        if (!connection_) return true;
        SQLUINTEGER dead = SQL_CD_FALSE;
        return SQL_SUCCEEDED(SQLGetConnectAttr(connection_->dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
               dead == SQL_CD_TRUE;
    }

private:
    // A statement of the program's text for one use, from the cache where
    // one is free.
    Lease lease(std::string_view sql) {
        in_flight_->settle();
        std::string key(sql);
        std::unique_ptr<Statement> st = cache_->take(key);
        if (!st) {
            Translated t = translate(sql, dialect_, Placeholders::marks);
            st = std::make_unique<Statement>(connection_, std::move(t.sql), t.placeholders);
            st->set_busy_wait(busy_wait_);
        }
        return {cache_, std::move(key), std::move(st)};
    }
    // The same, bound to in's values.
    Lease statement(std::string_view sql, Params in) {
        Lease st = lease(sql);
        st->bind(in);
        return st;
    }
    // A single-row select of the back end's own.
    Found select_into(std::string_view sql, Params in, Targets out) {
        return select_row(*this, sql, in, {out.begin(), out.size()});
    }

    std::unique_ptr<Rows> rows(std::string_view sql, Params in, SQLULEN block) {
        if (block_fetch_) return std::make_unique<BlockRows>(statement(sql, in), block);
        return std::make_unique<ValueByValueRows>(statement(sql, in));
    }

    void autocommit(bool on) {
        in_flight_->settle();
        const auto value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
        if (!SQL_SUCCEEDED(SQLSetConnectAttr(connection_->dbc, SQL_ATTR_AUTOCOMMIT,
                                             reinterpret_cast<SQLPOINTER>(value),  // NOLINT(performance-no-int-to-ptr)
                                             SQL_IS_UINTEGER)))
            fail_on(SQL_HANDLE_DBC, connection_->dbc,
                    on ? "\nwhile ending a transaction" : "\nwhile beginning a transaction");
    }

    // The transaction ends, and the connection commits each statement again.
    void end_transaction(SQLSMALLINT how) {
        // A rollback needs no word of a statement that failed in it.
        if (how == SQL_ROLLBACK)
            in_flight_->settle_quietly();
        else
            in_flight_->settle();
        if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, connection_->dbc, how)))
            fail_on(SQL_HANDLE_DBC, connection_->dbc,
                    how == SQL_COMMIT ? "\nwhile committing" : "\nwhile rolling back");
        if (commit_drops_statements_) cache_->clear();
        autocommit(true);
        // Named locks outlive a transaction: the save lock ends with it.
        if (named_locks_) {
            named_locks_ = false;
            execute("DO RELEASE_ALL_LOCKS()", {});
        }
    }

    bool postgresql() const { return dialect_ == Dialect::postgresql; }
    bool mysql() const { return dialect_ == Dialect::mysql; }
    bool sqlite() const { return dialect_ == Dialect::sqlite; }

    // How long SQLite's driver waits for a lock: its Timeout attribute, in
    // milliseconds (100000 unless the connection string says).
    static long sqlite_busy_timeout(const std::string& connect) {
        for (const OdbcAttribute& a : odbc_attributes(connect)) {
            std::string keyword = a.keyword;
            for (char& c : keyword) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const std::string_view value = std::string_view(a.text).substr(a.text.find('=') + 1);
            long ms = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
            if (keyword == "timeout" && error == std::errc() && end == value.data() + value.size()) return ms;
        }
        return 100000;
    }
    // The connection string with the driver's own wait for a lock cut to
    // its shortest (one millisecond: it tries for about 50).
    static std::string with_short_sqlite_timeout(const std::string& connect) {
        std::string text;
        for (const OdbcAttribute& a : odbc_attributes(connect)) {
            std::string keyword = a.keyword;
            for (char& c : keyword) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (keyword != "timeout") text += a.text + ";";
        }
        return text + "Timeout=1";
    }

    // Connects with text; a report names shown, without its password.
    void connect_as(const std::string& text, const std::string& shown) {
        std::string in = text;
        Connection& c = *connection_;
        const SQLRETURN rc = SQLDriverConnect(c.dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr,
                                              0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            // Where it looked, as the connection string says, without its password.
            const Diagnostics d = diagnostics(SQL_HANDLE_DBC, c.dbc);
            throw std::runtime_error("cannot connect through ODBC to " + odbc_shown(shown) +
                                     ": Error connecting to database: " + d.text + " (SQL state " + d.sqlstate + ")");
        }
        c.connected = true;
    }

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<StatementCache> cache_;
    std::shared_ptr<InFlight> in_flight_ = std::make_shared<InFlight>();
    Dialect dialect_ = Dialect::other;
    bool block_fetch_ = false;
    bool commit_drops_statements_ = false;
    bool named_locks_ = false;  // a named lock taken since the transaction began
    // How long a statement waits for a lock itself, where the driver's own
    // wait is cut short (SQLite); -1 elsewhere.
    std::chrono::milliseconds busy_wait_{-1};
    std::string identity_;
};

const FactoryOf<OdbcBackend> factory{};

}  // namespace

}  // namespace db::detail

extern "C" const db::detail::BackendFactory* extranges_backend_factory_v2() { return &db::detail::factory; }
