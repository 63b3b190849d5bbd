// The database client's core: the program's statements, status and error
// stop, the same on every engine. What differs between engines is each
// engine's Backend (detail/backend.h, backends/).
#include "db/database.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>
#include <variant>

#include "db/detail/backend.h"
#include "db/detail/connection_setting.h"
#include "db/detail/engines.h"
#include "fatal/fatal.h"
#include "values/utf8.h"

namespace db {

namespace {

Database* g_connection = nullptr;
LockWait* g_lock_wait = nullptr;

// A client library's text as the report's lines: each line end a line of its
// own, indented as the error stop indents the first, the blanks and tabs
// that start a line (libpq's hints) dropped and any other tab a blank, empty
// lines left out.
std::string report_lines(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        start = end + 1;
        const std::size_t first = line.find_first_not_of("\t ");
        line.erase(0, first == std::string::npos ? line.size() : first);
        std::replace(line.begin(), line.end(), '\t', ' ');
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        out += (out.empty() ? "" : "\n  ") + line;
    }
    return out;
}

// Progress hears -1 while the server has not answered yet.
detail::Waiting waiting_for(const Progress& progress) {
    return [&progress] {
        if (progress) progress(-1);
    };
}

}  // namespace

struct Database::Impl {
    std::unique_ptr<detail::Backend> backend;
    std::string setting;  // what it was opened from, for reconnect()
    // Which database the connection reaches, asked once: it cannot change
    // while the connection lasts, and every open of an editor wants it.
    std::optional<std::string> identity;
};

namespace {

std::optional<ChangeMark> own_mark(const detail::Backend& backend, std::optional<std::string> mark) {
    if (!mark) return std::nullopt;
    return std::to_string(backend.connection_number()) + "/" + *mark;
}

}  // namespace

struct Cursor::Impl {
    Database& db;
    std::string text;
    std::string values;  // the inputs of the last open, as an error's report shows them
    std::unique_ptr<detail::Rows> rows;
    const detail::Row* row = nullptr;  // the row fetched
};

struct BatchInsert::Impl {
    Database& db;
    std::string sql;
    Progress progress;
    std::unique_ptr<detail::Batch> batch;
};

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Database::~Database() { close(); }

Engine Database::engine() const { return impl_->backend->engine(); }

std::unique_ptr<Database> Database::open(std::string_view setting_in, Here here) {
    const std::string setting(setting_in.empty() ? "sqlite:vormid.db" : setting_in);
    auto impl = std::make_unique<Impl>();
    try {
        const std::optional<detail::EngineSetting> named = detail::engine_setting(setting);
        if (!named) {
            fatal::stop(here, fatal::status::failed,
                        "cannot open database: EXTRANGES_DATABASE must be a file, sqlite:FILE, postgresql:// or "
                        "odbc: (it starts with \"" +
                            setting.substr(0, std::min<std::size_t>(detail::uri_scheme_end(setting), 16)) + "://\")");
        }
        // The one choice between engines: the back end. Each says in full
        // what failed and where it looked, with no secret of the setting.
        if (named->engine == Engine::sqlite)
            impl->backend = detail::open_sqlite(named->connect, here);
        else
            impl->backend = detail::server_plugin(named->engine).open(named->connect);
    } catch (const fatal::FatalError&) {
        throw;
    } catch (const std::exception& e) {
        fatal::stop(here, fatal::status::failed, report_lines(e.what()));
    }
    impl->setting = setting;
    return std::unique_ptr<Database>(new Database(std::move(impl)));
}

// What an error stop names besides the engine's message: the statement as
// the program wrote it, a '?' for each input, and the values of one row.
struct Database::Statement {
    Statement() = default;
    Statement(std::string_view sql_in, Params in_in, std::string_view values_in = {})
        : sql(sql_in), in(in_in), values(values_in) {}
    std::string_view sql;     // none: the report names no statement
    Params in;                // valid while the call lasts
    std::string_view values;  // or the inputs as text already (a cursor's fetch)
};

void Database::fail(const Here& here, const std::exception& e, const Statement& statement) {
    const detail::ErrorReport r = impl_->backend->describe(e);
    status_ = r.status < 0 ? r.status : fatal::status::failed;
    if (r.gave_up_waiting) detail::give_up_waiting(here, status_);
    std::string report = report_lines(r.detail);
    // A back end that named this very statement with the row that failed has said more.
    const bool named =
        r.names_statement && r.detail.find("\"" + std::string(statement.sql) + "\"") != std::string::npos;
    if (!statement.sql.empty() && !named) {
        const std::string values =
            statement.values.empty() ? detail::shown_values(statement.in) : std::string(statement.values);
        report += "\n  " + report_lines(detail::statement_shown("executing", statement.sql, values));
    }
    if (impl_->backend->connection_lost(e)) throw ConnectionLost(fatal::Location::of(here), status_, report);
    fatal::stop(here, status_, report);
}

void Database::reconnect(Here here) {
    std::unique_ptr<Database> fresh;
    try {
        fresh = open(impl_->setting, here);
    } catch (const GaveUpWaiting&) {
        throw;
    } catch (const fatal::FatalError& e) {
        throw ConnectionLost(e.where(), e.status(), e.detail());
    }
    // The old connection goes with fresh, which closes it.
    rollback();
    std::swap(impl_->backend, fresh->impl_->backend);
    impl_->identity.reset();
    status_ = 0;
}

template <typename Call>
auto Database::guarded(const Here& here, const Statement& statement, Call&& call) {
    try {
        return call();
    } catch (const fatal::FatalError&) {
        throw;
    } catch (const std::exception& e) {
        fail(here, e, statement);
    }
}

void Database::select_one(std::string_view sql, Params in, Targets out, Here here) {
    const detail::Found found = guarded(here, {sql, in}, [&] {
        return detail::select_row(*impl_->backend, sql, in, {out.begin(), out.size()});
    });
    if (found == detail::Found::several) {
        status_ = fatal::status::more_than_one_row;
        fatal::stop(here, status_, "a single-row query returned more than one row");
    }
    status_ = found == detail::Found::one ? 0 : fatal::status::no_row;
}

void Database::execute(std::string_view sql, Params in, Here here) { execute(sql, in, Progress(), here); }

void Database::execute(std::string_view sql, Params in, const Progress& progress, Here here) {
    guarded(here, {sql, in}, [&] { impl_->backend->execute_waiting(sql, in, waiting_for(progress)); });
    status_ = 0;
}

void Database::begin_write(Here here) {
    guarded(here, {}, [&] { impl_->backend->begin_write(); });
    in_transaction_ = true;
    status_ = 0;
}

bool Database::try_begin_write(Here here) {
    const bool begun = guarded(here, {}, [&] { return impl_->backend->try_begin_write(); });
    in_transaction_ = begun;
    status_ = 0;
    return begun;
}

LockHolder Database::write_lock_holder(Here here) {
    return guarded(here, {}, [&] { return impl_->backend->write_lock_holder(); });
}

void Database::lock_rows(std::string_view sql, Params in, Here here) {
    guarded(here, {sql, in}, [&] { impl_->backend->lock_rows(sql, in); });
    status_ = 0;
}

bool Database::has_advisory_locks() const { return impl_->backend->has_advisory_locks(); }

bool Database::try_advisory_lock(std::string_view table, int key, Here here) {
    const bool locked = guarded(here, {}, [&] { return impl_->backend->try_advisory_lock(table, key); });
    status_ = 0;
    return locked;
}

// Each connection's marks begin with its own number, so that no mark of one
// connection equals a mark of another: a reconnect drops every mark.
std::optional<ChangeMark> Database::change_mark(Here here) {
    return guarded(here, {}, [&] { return own_mark(*impl_->backend, impl_->backend->change_mark()); });
}

std::optional<ChangeMark> Database::fetch_all_marked(std::string_view sql, Params in,
                                                     const std::function<void(const FetchedRow&)>& row,
                                                     const Progress& progress, Here here) {
    return fetch(sql, in, row, progress, here, true);
}

std::optional<ChangeMark> Database::fetch_all_marked(const OneRow& first, std::string_view sql, Params in,
                                                     const std::function<void(const FetchedRow&)>& row,
                                                     const Progress& progress, Here here) {
    return fetch(sql, in, row, progress, here, true, &first);
}

std::optional<std::string> Database::write_refusal(std::string_view table, Here here) {
    return guarded(here, {}, [&] { return impl_->backend->write_refusal(table); });
}

bool Database::may_insert(std::string_view table, Here here) {
    return guarded(here, {}, [&] { return impl_->backend->may_insert(table); });
}

std::optional<std::string> Database::rollback_refusal(const std::vector<std::string>& tables, Here here) {
    return guarded(here, {}, [&] { return impl_->backend->rollback_refusal(tables); });
}

void Database::commit(Here here) {
    guarded(here, {}, [&] { impl_->backend->commit(); });
    in_transaction_ = false;
    status_ = 0;
}

void Database::rollback() noexcept {
    if (!in_transaction_) return;
    in_transaction_ = false;
    try {
        impl_->backend->rollback();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the connection may be gone; the rows are safe either way
    }
}

bool Database::runs(std::string_view sql, Here here) {
    if (in_transaction_) throw std::logic_error("Database::runs inside a transaction");
    try {
        impl_->backend->query(sql, {}, detail::FirstRow::with_execution);
        status_ = 0;
        return true;
    } catch (const std::exception& e) {
        const detail::ErrorReport r = impl_->backend->describe(e);
        if (r.gave_up_waiting) detail::give_up_waiting(here, r.status < 0 ? r.status : fatal::status::failed);
        return false;
    }
}

std::map<std::string, TableColumns> Database::columns(const std::vector<std::string>& tables, Here here) {
    // Read from the catalog, never by trying a table: on PostgreSQL a failed
    // statement would spoil the transaction it runs in. One statement for all
    // the tables, the names joined by commas, since on a server each
    // statement costs round trips.
    std::string joined;
    for (const std::string& t : tables) joined += (joined.empty() ? "" : ",") + t;
    const values::Char names(joined.size(), joined);
    const auto lower = [](std::string_view from) {
        std::string text(from);
        for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return text;
    };
    values::Char table(128);
    values::Char column(128);
    values::Integer readable;
    std::map<std::string, TableColumns> out;
    Cursor c(*this, columns_query(impl_->backend->dialect()));
    c.open({names}, here);
    while (c.fetch({table, column, readable}, here)) {
        TableColumns& t = out[lower(table.clipped())];
        t.names.push_back(lower(column.clipped()));
        if (readable != 1) t.unreadable.push_back(t.names.back());
    }
    c.close();
    return out;
}

std::vector<std::string> Database::column_names(std::string_view table, Here here) {
    auto found = columns({std::string(table)}, here);
    return found.empty() ? std::vector<std::string>() : std::move(found.begin()->second.names);
}

std::string Database::user_name(Here here) {
    return guarded(here, {}, [&] { return impl_->backend->user_name(); });
}

std::string Database::identity(Here here) {
    if (!impl_->identity) impl_->identity = guarded(here, {}, [&] { return impl_->backend->identity(); });
    return *impl_->identity;
}

void Database::close() noexcept {
    rollback();
    impl_->backend->close();
}

void Database::fetch_all(std::string_view sql, Params in, const std::function<void(const FetchedRow&)>& row,
                         const Progress& progress, Here here) {
    fetch(sql, in, row, progress, here, false);
}

std::optional<ChangeMark> Database::fetch(std::string_view sql, Params in,
                                          const std::function<void(const FetchedRow&)>& row, const Progress& progress,
                                          Here here, bool marked, const OneRow* first) {
    long long rows = 0;
    // Every 1024 rows, progress hears how far the read has come.
    const auto counted = [&](const FetchedRow& r) {
        row(r);
        if ((++rows & 1023) == 0 && progress) progress(rows);
    };
    std::optional<ChangeMark> mark;
    detail::Found found = detail::Found::one;
    guarded(here, {sql, in}, [&] {
        detail::Backend& b = *impl_->backend;
        if (first != nullptr) {
            detail::MarkedRead read = b.fetch_all_marked_after(*first, sql, in, counted, waiting_for(progress));
            found = read.first;
            mark = own_mark(b, std::move(read.mark));
        } else if (marked) {
            mark = own_mark(b, b.fetch_all_marked(sql, in, counted, waiting_for(progress)));
        } else {
            b.fetch_all(sql, in, counted, waiting_for(progress));
        }
    });
    if (found == detail::Found::several) {
        status_ = fatal::status::more_than_one_row;
        fatal::stop(here, status_, "a single-row query returned more than one row");
    }
    status_ = 0;
    return mark;
}

Cursor::Cursor(Database& db, std::string sql) : impl_(new Impl{db, std::move(sql), {}, nullptr, nullptr}) {}

Cursor::~Cursor() = default;

void Cursor::open(Params in, Here here) {
    Database& db = impl_->db;
    impl_->rows.reset();
    impl_->row = nullptr;
    // Kept for the report of an error in a fetch, when the inputs are gone.
    impl_->values = detail::shown_values(in);
    impl_->rows = db.guarded(here, {impl_->text, in},
                             [&] { return db.impl_->backend->query(impl_->text, in, detail::FirstRow::on_next); });
    db.status_ = 0;
}

bool Cursor::fetch_row(const Here& here, const std::function<void()>& assign) {
    Database& db = impl_->db;
    if (!impl_->rows) throw std::logic_error("fetch from a cursor that is not open");
    return db.guarded(here, {impl_->text, {}, impl_->values}, [&] {
        impl_->row = impl_->rows->next();
        if (impl_->row == nullptr) {
            db.status_ = fatal::status::no_row;
            return false;
        }
        assign();
        db.status_ = 0;
        return true;
    });
}

bool Cursor::fetch(Targets out, Here here) {
    return fetch_row(here, [&] { impl_->row->into(out); });
}

bool Cursor::fetch_exact(Targets out, std::optional<Unfit>& unfit, Here here) {
    unfit.reset();
    return fetch_row(here, [&] { unfit = impl_->row->into_exact(out); });
}

void Cursor::close() {
    impl_->rows.reset();
    impl_->row = nullptr;
    impl_->db.status_ = 0;
}

// An engine may prepare the statement here (ODBC does), so its failure is
// the error stop's like any statement's.
BatchInsert::BatchInsert(Database& db, std::string sql, Progress progress, Here here)
    : impl_(std::make_unique<Impl>(Impl{db, sql, std::move(progress), db.guarded(here, {sql, {}}, [&] {
                                            return db.impl_->backend->batch_insert(sql);
                                        })})) {}

BatchInsert::~BatchInsert() = default;

void BatchInsert::add(Params row, Here here) {
    Impl& b = *impl_;
    const bool sent = b.db.guarded(here, {b.sql, row}, [&] { return b.batch->add(row); });
    if (sent && b.progress) b.progress(b.batch->sent());
}

void BatchInsert::finish(Here here) {
    Impl& b = *impl_;
    // Which of the rows sent the server refused, its message says (COPY's line).
    const Database::Statement statement{b.sql, {}, {}};
    const bool sent = b.db.guarded(here, statement, [&] { return b.batch->flush(); });
    if (sent && b.progress) b.progress(b.batch->sent());
    b.db.guarded(here, statement, [&] {
        b.batch->finish([&] {
            if (b.progress) b.progress(b.batch->sent());
        });
    });
    b.db.status_ = 0;
}

LockWait* set_lock_wait(LockWait* wait) { return std::exchange(g_lock_wait, wait); }

LockWait* detail::lock_wait() { return g_lock_wait; }

void detail::give_up_waiting(const Here& here, int status) {
    throw GaveUpWaiting(fatal::Location::of(here), status,
                        "gave up waiting for the database (locked by another program)");
}

Database& connection() {
    if (g_connection == nullptr) throw std::logic_error("no database connection is open");
    return *g_connection;
}

void set_connection(Database* db) { g_connection = db; }

}  // namespace db
