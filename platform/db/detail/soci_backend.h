// What the back ends built on SOCI share: the program's values bound to a
// statement, SOCI's generic row read as the cursor reads, the connection's
// prepared statements, and the batch that runs one of them per row.
#pragma once

#ifndef EXTRANGES_DB_SOURCE
#error "db/detail/ belongs to the database client: include db/database.h"
#endif

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/detail/backend.h"
#include "db/detail/conversion.h"
#include "db/detail/soci_core_include.h"

namespace db::detail {

// Storage that SOCI binds by reference: sized once, so the references stay valid.
struct Bound {
    std::vector<int> ints;
    std::vector<std::string> strings;
    std::vector<soci::indicator> indicators;

    // Binds a statement's inputs, named :p1, :p2, ..., and gives them in's values.
    void bind(soci::statement& st, Params in);
    // New values of the same types.
    void fill(Params in);
};

// The types of a row's values, one character each; a statement prepared for
// one row binds another of the same signature.
std::string signature_of(Params in);

// A column of SOCI's generic row as SOCI typed it; the column is not NULL.
Cell read_cell(const soci::row& row, std::size_t i);

class SociBackend;

// The rows of a SELECT through SOCI's generic row; the object is also the
// row at hand.
class SociRows : public Rows, public Row {
public:
    SociRows(SociBackend& backend, std::string_view sql, Params in, FirstRow first);
    const Row* next() override;
    void assign(std::span<const Target> out) const override;
    std::optional<Unfit> assign_exact(std::span<const Target> out) const override;

protected:
    // A column that is not NULL as an exact read takes it: by default as SOCI typed it.
    virtual Cell exact_cell(std::size_t column, bool as_text) const;
    soci::statement& statement() { return st_; }

private:
    soci::statement st_;
    soci::row row_;
    Bound bound_;
    // The first row when it was read with the execution: not yet handed out.
    enum class First { handed_out, found, none } first_ = First::handed_out;
};

// An error's text for the report: a SOCI error's message without SOCI's
// context (the core's report names the statement).
std::string error_text(const std::exception& e);

// A connection through a SOCI back end.
class SociBackend : public Backend {
public:
    Dialect dialect() const override { return dialect_; }
    ErrorReport describe(const std::exception& e) const override { return {-1, error_text(e)}; }
    void execute(std::string_view sql, Params in) override;
    std::unique_ptr<Rows> query(std::string_view sql, Params in, FirstRow first) override;
    // One execution per row of the connection's prepared statement.
    std::unique_ptr<Batch> batch_insert(std::string sql) override;
    void begin_write() override { session_.begin(); }
    bool try_begin_write() override {
        begin_write();
        return true;
    }
    void commit() override { session_.commit(); }
    void rollback() override { session_.rollback(); }
    void close() noexcept override;

    // A statement of the connection's own, prepared once per text and input
    // types, bound to in's values.
    struct Prepared {
        explicit Prepared(soci::session& s) : st(s) {}
        soci::statement st;
        Bound bound;
    };
    Prepared& prepared(std::string_view sql, Params in);

    // Binds, prepares and defines a statement of the program's text; its
    // outputs, if any, are exchanged before.
    void prepare(soci::statement& st, Bound& bound, std::string_view sql, Params in) const;
    // The text for this engine; its placeholders must be as many as the inputs.
    std::string sql_for(std::string_view text, std::size_t params) const;
    soci::session& session() { return session_; }

protected:
    explicit SociBackend(Dialect dialect) : dialect_(dialect) {}
    void set_dialect(Dialect dialect) { dialect_ = dialect; }

private:
    soci::session session_;
    Dialect dialect_;
    std::unordered_map<std::string, std::unique_ptr<Prepared>> cache_;
};

}  // namespace db::detail
