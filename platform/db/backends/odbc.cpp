// Any server with an ODBC driver, in a plugin of its own, through SOCI's
// ODBC back end; rows are read through ODBC itself, a block at a time into
// bound arrays where the driver allows, every value whole.
#include <soci/odbc/soci-odbc.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <memory>
#include <variant>
#include <vector>

#include "db/detail/connection_setting.h"
#include "db/detail/postgresql_catalog.h"
#include "db/detail/soci_backend.h"

namespace db::detail {

namespace {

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

void check(SQLRETURN rc, SQLHSTMT st, const char* what) {
    if (!SQL_SUCCEEDED(rc)) throw soci::odbc_soci_error(SQL_HANDLE_STMT, st, what);
}

// A statement attribute of a number, which ODBC takes in its pointer argument.
SQLRETURN set_number(SQLHSTMT st, SQLINTEGER attribute, SQLULEN value) {
    return SQLSetStmtAttr(st, attribute, reinterpret_cast<SQLPOINTER>(value), 0);  // NOLINT(performance-no-int-to-ptr)
}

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
void read_text(SQLHSTMT st, SQLUSMALLINT column, Column& out) {
    char piece[1024];
    out.text.clear();
    for (;;) {
        SQLLEN length = 0;
        const SQLRETURN rc = SQLGetData(st, column, SQL_C_CHAR, piece, sizeof piece, &length);
        if (rc == SQL_NO_DATA) return;
        check(rc, st, "reading a column");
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
bool read_fixed(SQLHSTMT st, SQLUSMALLINT column, SQLSMALLINT c_type, T& value) {
    SQLLEN length = 0;
    check(SQLGetData(st, column, c_type, &value, sizeof value, &length), st, "reading a column");
    return length != SQL_NULL_DATA;
}

// The result's columns and their types, before the first row. Only the
// type and the length are asked for: PostgreSQL's driver answers them from
// the result itself, where SQLDescribeCol sends a catalog query for each
// table a connection reads (a round trip).
std::vector<Column> describe_result(SQLHSTMT st) {
    SQLSMALLINT columns = 0;
    check(SQLNumResultCols(st, &columns), st, "describing the result");
    std::vector<Column> row(static_cast<std::size_t>(columns));
    for (SQLSMALLINT i = 0; i < columns; ++i) {
        const auto column = static_cast<SQLUSMALLINT>(i + 1);
        SQLLEN type = 0;
        SQLLEN size = 0;
        check(SQLColAttribute(st, column, SQL_DESC_TYPE, nullptr, 0, nullptr, &type), st, "describing a column");
        check(SQLColAttribute(st, column, SQL_DESC_LENGTH, nullptr, 0, nullptr, &size), st, "describing a column");
        row[static_cast<std::size_t>(i)].sql_type = static_cast<short>(type);
        row[static_cast<std::size_t>(i)].size = size > 0 ? static_cast<SQLULEN>(size) : 0;
    }
    return row;
}

// The current row's columns, each read whole by its type.
void read_row(SQLHSTMT st, std::vector<Column>& row) {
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
bool fetch_row(SQLHSTMT st, std::vector<Column>& row) {
    const SQLRETURN rc = SQLFetch(st);
    if (rc == SQL_NO_DATA) return false;
    check(rc, st, "fetching a row");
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

// The rows of a statement executed without output variables, each value
// read to its end by SQLGetData (SOCI's own rows read a CHAR(n) into n
// bytes, which cuts text of more bytes than characters).
class ValueByValueRows final : public Rows {
public:
    ValueByValueRows(SociBackend& backend, std::string_view sql, Params in) : st_(backend.session()) {
        backend.prepare(st_, bound_, sql, in);
        st_.execute(false);
    }

    const Row* next() override {
        // The statement was prepared with this plugin's ODBC back end.
        SQLHSTMT st = static_cast<soci::odbc_statement_backend*>(st_.get_backend())->hstmt_;
        if (columns_.empty()) columns_ = describe_result(st);
        return fetch_row(st, columns_) ? &row_ : nullptr;
    }

private:
    soci::statement st_;
    Bound bound_;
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
    BlockRows(SociBackend& backend, std::string_view sql, Params in, SQLULEN block)
        : st_(backend.session()), block_(block), statuses_(std::make_unique_for_overwrite<SQLUSMALLINT[]>(block)) {
        backend.prepare(st_, bound_, sql, in);
        hstmt_ = static_cast<soci::odbc_statement_backend*>(st_.get_backend())->hstmt_;
        // Set before the execution: a driver that fetches with it (PostgreSQL's
        // declares its cursor and fetches the first block at once) reads a
        // whole block then.
        check(set_number(hstmt_, SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN), hstmt_, "binding by column");
        check(set_number(hstmt_, SQL_ATTR_ROW_ARRAY_SIZE, block_), hstmt_, "setting the block size");
        check(SQLSetStmtAttr(hstmt_, SQL_ATTR_ROW_STATUS_PTR, statuses_.get(), 0), hstmt_, "binding row statuses");
        check(SQLSetStmtAttr(hstmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0), hstmt_, "binding the row count");
        st_.execute(false);
        whole_ = describe_result(hstmt_);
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
        if (status != SQL_ROW_SUCCESS && status != SQL_ROW_SUCCESS_WITH_INFO)
            throw soci::odbc_soci_error(SQL_HANDLE_STMT, hstmt_, "fetching a row");
        read_whole_ = status == SQL_ROW_SUCCESS_WITH_INFO || cut_text_in_row();
        if (read_whole_) {
            // Positioned on the row, SQLGetData reads each of its values from the start.
            check(SQLSetPos(hstmt_, static_cast<SQLSETPOSIROW>(at_ + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE), hstmt_,
                  "positioning on a row");
            read_row(hstmt_, whole_);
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
            check(set_number(hstmt_, SQL_ATTR_ROW_ARRAY_SIZE, block_), hstmt_, "setting the block size");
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
            check(rc, hstmt_, "binding a column");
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
        check(rc, hstmt_, "fetching rows");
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

    soci::statement st_;
    Bound bound_;
    SQLHSTMT hstmt_ = nullptr;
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
    out += "\\\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.append(3, '\\');
        out += c;
    }
    out += "\\\"";
}

// The rows of an INSERT of placeholders only, for a PostgreSQL server: many
// rows a statement, all in its one input, an array of the table's row type
// in text form that the server reads column by column as COPY does.
// (PostgreSQL's driver runs an array of parameter sets one set at a time, a
// round trip each, and INSERTs of many value lists cost the server more
// than this: both take two to seven times as long as COPY.)
class RowArrayBatch final : public Batch {
public:
    RowArrayBatch(SociBackend& backend, InsertShape shape) : backend_(backend), shape_(std::move(shape)) {}

    bool add(Params row) override {
        if (static_cast<int>(row.size()) != shape_.columns)
            throw std::invalid_argument("the statement has " + std::to_string(shape_.columns) + " placeholders but " +
                                        std::to_string(row.size()) + " input values");
        // "( value , ... )": NULL is nothing, a text is quoted; the row is
        // quoted itself as an item of the array.
        rows_ += held_ == 0 ? '{' : ',';
        rows_ += "\"(";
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
        rows_ += ")\"";
        // The first statement is short, so that a save the server is slow to
        // take tells its progress soon; the next take four times as many rows
        // (a statement costs the driver and the server about as much as 60 rows).
        return ++held_ == (sent_ == 0 ? 1 : 4) * BatchInsert::rows_per_batch && flush();
    }

    bool flush() override {
        if (held_ == 0) return false;
        rows_ += '}';
        if (!statement_) {
            statement_ = std::make_unique<soci::statement>(backend_.session());
            statement_->exchange(soci::use(rows_, "p1"));
            statement_->alloc();
            statement_->prepare(backend_.sql_for(
                "INSERT INTO " + shape_.table + " SELECT * FROM unnest ( CAST ( ? AS " + shape_.table + " [ ] ) )", 1));
            statement_->define_and_bind();
        }
        statement_->execute(true);
        rows_.clear();
        sent_ += held_;
        held_ = 0;
        return true;
    }

    void finish(const Waiting& /*waiting*/) override {}
    long long sent() const override { return sent_; }

private:
    SociBackend& backend_;
    InsertShape shape_;
    std::string rows_;  // the array's text so far, bound by reference
    std::unique_ptr<soci::statement> statement_;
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
    static std::unique_ptr<Batch> open(SQLHDBC hdbc, const std::string& sql, int columns) {
        auto batch = std::unique_ptr<ParamArrayBatch>(new ParamArrayBatch(columns));
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &batch->st_))) return nullptr;
        if (!SQL_SUCCEEDED(set_number(batch->st_, SQL_ATTR_PARAMSET_SIZE, BatchInsert::rows_per_batch))) return nullptr;
        SQLHSTMT st = batch->st_;
        check(SQLPrepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS), st,
              "preparing a batch");
        check(set_number(st, SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN), st, "binding by column");
        check(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, batch->statuses_.data(), 0), st, "binding statuses");
        check(SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &batch->processed_, 0), st, "binding the count");
        return batch;
    }
    ~ParamArrayBatch() override {
        if (st_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, st_);
    }
    ParamArrayBatch(const ParamArrayBatch&) = delete;
    ParamArrayBatch& operator=(const ParamArrayBatch&) = delete;

    bool add(Params row) override {
        if (row.size() != columns_.size())
            throw std::invalid_argument("the statement has " + std::to_string(columns_.size()) + " placeholders but " +
                                        std::to_string(row.size()) + " input values");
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
        check(set_number(st_, SQL_ATTR_PARAMSET_SIZE, sets), st_, "sizing a batch");
        // A driver may leave them as they are: then they say nothing.
        statuses_.fill(SQL_PARAM_SUCCESS);
        processed_ = not_told;
        const SQLRETURN rc = SQLExecute(st_);
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            throw soci::odbc_soci_error(SQL_HANDLE_STMT, st_, "inserting rows");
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

    explicit ParamArrayBatch(int columns) : columns_(static_cast<std::size_t>(columns)) {}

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
                rc = SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size, 0, c.texts.data(),
                                      c.width, c.lengths.data());
            } else {
                c.numbers.assign(sets, 0);
                rc = SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, c.numbers.data(), 0,
                                      c.lengths.data());
            }
            check(rc, st_, "binding a batch's values");
        }
        bound_ = true;
    }

    SQLHSTMT st_ = nullptr;
    std::vector<Values> columns_;
    std::array<SQLUSMALLINT, BatchInsert::rows_per_batch> statuses_{};
    SQLULEN processed_ = 0;
    bool bound_ = false;
    int held_ = 0;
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

// The dialect of the server behind the session.
Dialect dialect_of(soci::session& session) {
    // The session was opened with this plugin's ODBC back end.
    switch (static_cast<soci::odbc_session_backend*>(session.get_backend())->get_database_product()) {
        case soci::odbc_session_backend::prod_postgresql:
            return Dialect::postgresql;
        case soci::odbc_session_backend::prod_sqlite:
            return Dialect::sqlite;
        default:
            return Dialect::other;
    }
}

// The server and database that a connection string names (a DSN names
// them in its own settings), as written, and the search path it sets; no
// user, no password.
std::string server_and_database(std::string_view connect) {
    std::string out = "odbc:";
    for (const OdbcAttribute& a : odbc_attributes(connect)) {
        std::string key = a.keyword;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key == "dsn" || key == "server" || key == "servername" || key == "host" || key == "port" ||
            key == "database" || key == "db")
            out += a.text + ";";
    }
    return out;
}

class OdbcBackend final : public SociBackend {
public:
    explicit OdbcBackend(const std::string& connect) : SociBackend(Dialect::other) {
        try {
            session().open(soci::odbc, connect);
        } catch (const soci::soci_error& e) {
            // Where it looked, as the connection string says, without its password.
            throw std::runtime_error("cannot connect through ODBC to " + odbc_shown(connect) + ": " + e.what());
        }
        identity_ = server_and_database(connect);
        set_dialect(dialect_of(session()));
        block_fetch_ = reads_blocks(connection());
    }

    Engine engine() const override { return Engine::odbc; }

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
        std::optional<InsertShape> shape = batchable_insert(sql);
        if (shape && postgresql()) return std::make_unique<RowArrayBatch>(*this, std::move(*shape));
        // The statement as written: '?' and nothing for a dialect to change.
        if (shape)
            if (std::unique_ptr<Batch> arrays = ParamArrayBatch::open(connection(), sql, shape->columns)) return arrays;
        return SociBackend::batch_insert(std::move(sql));
    }

    // PostgreSQL's rights and locks, where the server is PostgreSQL.
    bool has_advisory_locks() const override { return postgresql(); }
    bool try_advisory_lock(std::string_view table, int key) override {
        return postgresql_catalog::try_advisory_lock(*this, table, key);
    }
    std::optional<std::string> write_refusal(std::string_view table) override {
        if (!postgresql()) return std::nullopt;
        return postgresql_catalog::write_refusal(*this, table);
    }
    bool may_insert(std::string_view table) override {
        return !postgresql() || postgresql_catalog::may_insert(*this, table);
    }
    std::string user_name() override { return postgresql() ? postgresql_catalog::user_name(*this) : std::string(); }
    // A PostgreSQL server names itself as it does to libpq; any other by what the setting names.
    std::string identity() override {
        return postgresql() ? postgresql_catalog::identity(*this, identity_) : identity_;
    }

    ErrorReport describe(const std::exception& e) const override {
        if (const auto* o = dynamic_cast<const soci::odbc_soci_error*>(&e))
            return {-1, "ODBC error " + std::string(reinterpret_cast<const char*>(o->odbc_error_code())) + " (native " +
                            std::to_string(o->native_error_code()) + "): " + error_text(e)};
        return SociBackend::describe(e);
    }

private:
    std::unique_ptr<Rows> rows(std::string_view sql, Params in, SQLULEN block) {
        if (block_fetch_) return std::make_unique<BlockRows>(*this, sql, in, block);
        return std::make_unique<ValueByValueRows>(*this, sql, in);
    }
    bool postgresql() const { return dialect() == Dialect::postgresql; }
    // The session's own ODBC connection.
    SQLHDBC connection() { return static_cast<soci::odbc_session_backend*>(session().get_backend())->hdbc_; }
    bool block_fetch_ = false;
    std::string identity_;
};

const FactoryOf<OdbcBackend> factory{};

}  // namespace

}  // namespace db::detail

extern "C" const db::detail::BackendFactory* extranges_backend_factory_v1() { return &db::detail::factory; }
