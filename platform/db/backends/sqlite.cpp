// SQLite, through SOCI's back end linked into the program, and through
// SQLite's own API where SOCI's row would convert what is stored.
#include <soci/sqlite3/soci-sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <variant>

#include "db/detail/connection_setting.h"
#include "db/detail/engines.h"
#include "db/detail/soci_backend.h"
#include "fatal/fatal.h"

namespace db::detail {

namespace {

// What to set when no SQLite file is where the setting says.
constexpr const char* what_to_set = "set EXTRANGES_DATABASE to a file, sqlite:FILE, postgresql://... or odbc:...";

// The file a setting names as the reports say it: its name and the folder
// it was looked for in, with no password of a URI typed wrong.
std::string where(const std::string& path) {
    std::error_code ec;
    std::filesystem::path file = std::filesystem::absolute(path, ec);
    if (ec) file = path;
    file = file.lexically_normal();
    // Hidden before it is cut in two: a password may hold a '/'.
    std::string shown = password_hidden(file.string());
    const std::size_t slash = shown.rfind('/');
    if (!file.has_filename() || slash == std::string::npos) return shown;
    return shown.substr(slash + 1) + " in " + (slash == 0 ? std::string("/") : shown.substr(0, slash));
}

// The schema file that makes a new database: where the package installs
// it beside the program's folder, or in the build tree's copy of that layout.
std::string schema_file() {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    const std::filesystem::path installed = (dir / EXTRANGES_SCHEMA_FROM_BINDIR).lexically_normal();
    const std::filesystem::path built = dir / EXTRANGES_DATA_SUBDIR / "db" / "schema.sql";
    return (!std::filesystem::exists(installed, ec) && std::filesystem::exists(built, ec) ? built : installed).string();
}

// A word for a shell: as it is when it holds nothing a shell reads.
std::string shell_word(const std::string& word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+:,=", c) != nullptr;
    });
    if (plain) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What the report of a missing file adds: the URI it may have been meant as,
// else what to set and how to make a new database there.
std::string no_file_hint(const std::string& path) {
    const std::string meant = meant_uri_scheme(path);
    if (!meant.empty()) return "EXTRANGES_DATABASE is not a URI: did you mean " + meant + "...?";
    return std::string(what_to_set) + "; to make a new database: sqlite3 " + shell_word(password_hidden(path)) + " < " +
           shell_word(schema_file());
}

// The value as text (a number as SQLite writes it); NULL as empty.
std::string_view text_of(sqlite_api::sqlite3_value* v) {
    const auto* text = reinterpret_cast<const char*>(sqlite_api::sqlite3_value_text(v));
    return {text != nullptr ? text : "", static_cast<std::size_t>(sqlite_api::sqlite3_value_bytes(v))};
}

// SQLite keeps any value in any column, and SOCI's row has already converted
// it by the column's declared type; an exact fetch reads what is stored.
Cell stored_cell(sqlite_api::sqlite3_stmt* st, int i, bool as_text) {
    Cell c;
    const int type = sqlite_api::sqlite3_column_type(st, i);
    if (type == SQLITE_BLOB) {
        c.unfit = "holds binary data";
    } else if (as_text || type == SQLITE_TEXT) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite_api::sqlite3_column_text(st, i));
        c.text.assign(bytes != nullptr ? bytes : "", static_cast<std::size_t>(sqlite_api::sqlite3_column_bytes(st, i)));
    } else if (type == SQLITE_INTEGER) {
        c.number = sqlite_api::sqlite3_column_int64(st, i);
    } else {
        const double d = sqlite_api::sqlite3_column_double(st, i);
        if (!whole_number(d))
            c.unfit = "is not an integer";
        else
            c.number = static_cast<long long>(d);
    }
    return c;
}

// Waits for another connection's lock, through SQLite's busy handler in
// place of its own timeout: the face that listens (set_lock_wait) hears of
// the wait every step and may give it up; the limit ends it in any case.
class LockWaits {
public:
    // SQLite's busy handler, count being the calls before for the same
    // lock; 0 gives up (the statement fails with SQLITE_BUSY).
    static int on_busy(void* self, int count) {
        auto& w = *static_cast<LockWaits*>(self);
        if (w.no_wait) return 0;
        using Clock = std::chrono::steady_clock;
        const Clock::time_point now = Clock::now();
        if (count == 0 || !w.waiting_) {
            w.waiting_ = true;
            w.started_ = now;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - w.started_);
        LockWait* listener = lock_wait();
        if (waited >= lock_wait_limit || (listener != nullptr && !listener->waiting(waited))) {
            w.gave_up_ = true;
            return 0;
        }
        std::this_thread::sleep_until(now + lock_wait_step);
        return 1;
    }

    // The statement that waited has returned, with its lock or without.
    void end() noexcept {
        if (!waiting_) return;
        waiting_ = false;
        if (LockWait* listener = lock_wait()) listener->over();
    }

    // Whether the last wait was given up; told once.
    bool gave_up() { return std::exchange(gave_up_, false); }

    bool no_wait = false;  // the lock now or not at all (try_begin_write)

private:
    bool waiting_ = false;
    bool gave_up_ = false;
    std::chrono::steady_clock::time_point started_;
};

// Ends a wait when the statement that waited returns: SQLite itself says
// only while a wait goes on.
class WaitOver {
public:
    explicit WaitOver(LockWaits& waits) : waits_(waits) {}
    WaitOver(const WaitOver&) = delete;
    WaitOver& operator=(const WaitOver&) = delete;
    ~WaitOver() { waits_.end(); }

private:
    LockWaits& waits_;
};

// A cursor's rows: SOCI's row, but exact reads of what is stored.
class SqliteCursorRows final : public SociRows {
public:
    SqliteCursorRows(SociBackend& backend, LockWaits& waits, std::string_view sql, Params in, FirstRow first)
        : SociRows(backend, sql, in, first),
          raw_(static_cast<soci::sqlite3_statement_backend*>(statement().get_backend())->stmt_),
          waits_(waits) {}

    // A row read may be the first step, which takes the lock.
    const Row* next() override {
        const WaitOver over(waits_);
        return SociRows::next();
    }

private:
    Cell exact_cell(std::size_t column, bool as_text) const override {
        return stored_cell(raw_, static_cast<int>(column), as_text);
    }
    sqlite_api::sqlite3_stmt* raw_;  // prepared once, with the statement
    LockWaits& waits_;
};

// fetch_all's row, read through SQLite's own API.
class SqliteRow final : public Row {
public:
    explicit SqliteRow(sqlite_api::sqlite3_stmt* st) : st_(st), columns_(sqlite_api::sqlite3_column_count(st)) {}

    void assign(std::span<const Target> out) const override {
        check_targets(out.size(), static_cast<std::size_t>(columns_));
        int i = 0;
        for (const Target& t : out) {
            // One call into the statement per column; the value is read on this thread only.
            sqlite_api::sqlite3_value* v = sqlite_api::sqlite3_column_value(st_, i++);
            std::visit(
                [&](auto* target) {
                    using V = std::decay_t<decltype(*target)>;
                    if constexpr (std::is_same_v<V, values::Char>) {
                        // NULL has no text; a number comes as SQLite writes it.
                        const auto* text = reinterpret_cast<const char*>(sqlite_api::sqlite3_value_text(v));
                        if (text == nullptr)
                            target->set_null();
                        else
                            target->assign(
                                std::string_view(text, static_cast<std::size_t>(sqlite_api::sqlite3_value_bytes(v))));
                    } else {
                        switch (sqlite_api::sqlite3_value_type(v)) {
                            case SQLITE_NULL:
                                target->set_null();
                                break;
                            case SQLITE_INTEGER:
                                assign_int(*target, sqlite_api::sqlite3_value_int64(v));
                                break;
                            case SQLITE_FLOAT:
                                assign_value({Value::Kind::real, 0, sqlite_api::sqlite3_value_double(v), {}}, t);
                                break;
                            default:
                                assign_value({Value::Kind::text, 0, 0, text_of(v)}, t);
                        }
                    }
                },
                t.ref());
        }
    }

    std::optional<Unfit> assign_exact(std::span<const Target> out) const override {
        check_targets(out.size(), static_cast<std::size_t>(columns_));
        std::size_t i = 0;
        for (const Target& t : out) {
            sqlite_api::sqlite3_value* v = sqlite_api::sqlite3_column_value(st_, static_cast<int>(i));
            const int type = sqlite_api::sqlite3_value_type(v);
            // The usual cases first, with nothing to convert or describe:
            // a whole number that fits, a text no longer than its CHAR.
            if (type == SQLITE_INTEGER) {
                if (values::Integer* const* n = std::get_if<values::Integer*>(&t.ref())) {
                    const sqlite_api::sqlite3_int64 x = sqlite_api::sqlite3_value_int64(v);
                    if (values::Integer::fits(x)) {
                        **n = values::Integer(static_cast<std::int32_t>(x));
                        ++i;
                        continue;
                    }
                }
            } else if (type == SQLITE_TEXT) {
                const auto* text = reinterpret_cast<const char*>(sqlite_api::sqlite3_value_text(v));
                if (text != nullptr &&
                    assign_plainly({text, static_cast<std::size_t>(sqlite_api::sqlite3_value_bytes(v))}, t)) {
                    ++i;
                    continue;
                }
            }
            std::optional<std::string> why;
            if (type == SQLITE_NULL) {
                set_null(t);
            } else if (type == SQLITE_BLOB) {
                why = "holds binary data";
            } else if (type == SQLITE_TEXT || std::holds_alternative<values::Char*>(t.ref())) {
                // What is stored, as text (a number as SQLite writes it)
                why = detail::assign_exact(std::nullopt, text_of(v), t);
            } else if (type == SQLITE_INTEGER) {
                why = detail::assign_exact(sqlite_api::sqlite3_value_int64(v), {}, t);
            } else {
                const double d = sqlite_api::sqlite3_value_double(v);
                if (!whole_number(d))
                    why = "is not an integer";
                else
                    why = detail::assign_exact(static_cast<long long>(d), {}, t);
            }
            if (why) return Unfit{i, std::move(*why)};
            ++i;
        }
        return std::nullopt;
    }

private:
    sqlite_api::sqlite3_stmt* st_;
    int columns_;
};

// The values into an SQLite statement of the engine's own, in order, each
// text bound where it is held: the values must outlive the statement's next
// step. check() hears each call's result.
template <typename Check>
void bind_sqlite(sqlite_api::sqlite3_stmt* st, Params in, const Check& check) {
    int k = 0;
    for (const Param& p : in) {
        ++k;
        std::visit(
            [&](const auto* v) {
                using V = std::decay_t<decltype(*v)>;
                if (v->is_null())
                    check(sqlite_api::sqlite3_bind_null(st, k));
                else if constexpr (std::is_same_v<V, values::Char>)
                    check(sqlite_api::sqlite3_bind_text(st, k, v->clipped().data(),
                                                        static_cast<int>(v->clipped().size()), SQLITE_STATIC));
                else
                    check(sqlite_api::sqlite3_bind_int(st, k, v->value()));
            },
            p.ref());
    }
}

// A batch on SQLite: the engine's own statement, bound and stepped per row,
// so that no value goes through text on its way in.
class SqliteBatch final : public Batch {
public:
    SqliteBatch(sqlite_api::sqlite3* conn, std::function<std::string(std::size_t)> sql_for)
        : conn_(conn), sql_for_(std::move(sql_for)) {}

    bool add(Params row) override {
        const auto check = [&](int rc) {
            if (rc != SQLITE_OK && rc != SQLITE_DONE)
                throw soci::sqlite3_soci_error(sqlite_api::sqlite3_errmsg(conn_), rc);
        };
        if (!st_) {
            const std::string text = sql_for_(row.size());
            sqlite_api::sqlite3_stmt* raw = nullptr;
            check(sqlite_api::sqlite3_prepare_v2(conn_, text.c_str(), static_cast<int>(text.size()), &raw, nullptr));
            st_.reset(raw);
        }
        bind_sqlite(st_.get(), row, check);  // stepped before add() returns
        const int rc = sqlite_api::sqlite3_step(st_.get());
        sqlite_api::sqlite3_reset(st_.get());
        check(rc);
        return (++sent_ & 1023) == 0;
    }
    bool flush() override { return false; }
    void finish(const Waiting& /*waiting*/) override {}
    long long sent() const override { return sent_; }

private:
    sqlite_api::sqlite3* conn_;
    std::function<std::string(std::size_t)> sql_for_;
    std::unique_ptr<sqlite_api::sqlite3_stmt, int (*)(sqlite_api::sqlite3_stmt*)> st_{nullptr,
                                                                                      sqlite_api::sqlite3_finalize};
    long long sent_ = 0;
};

class SqliteBackend final : public SociBackend {
public:
    SqliteBackend(const std::string& path, const Here& here) : SociBackend(Dialect::sqlite), path_(path) {
        try {
            session().open(
                soci::sqlite3,
                "db=\"" + sqlite_open_name(path, sqlite_api::sqlite3_compileoption_used("USE_URI") != 0) + "\"");
            // In place of SQLite's own timeout, so that the program can say
            // that it waits and the operator can give up.
            sqlite_api::sqlite3_busy_handler(connection(), &LockWaits::on_busy, &waits_);
            // A file that is no database fails here, before anything is drawn.
            const WaitOver over(waits_);
            int n = 0;
            session() << "SELECT count(*) FROM sqlite_master", soci::into(n);
        } catch (const soci::sqlite3_soci_error& e) {
            const ErrorReport r = describe(e);
            if (r.gave_up_waiting) give_up_waiting(here, r.status);
            // SQLite's own words for the code; SOCI's add the statement.
            const std::string why =
                "SQLite error " + std::to_string(e.result()) + ": " + sqlite_api::sqlite3_errstr(e.result());
            if ((e.result() & 0xFF) == SQLITE_NOTADB)
                throw std::runtime_error(where(path) + " is not an SQLite database (" + why + ")");
            throw std::runtime_error("cannot open the database file " + where(path) + ": " + why);
        }
    }

    Engine engine() const override { return Engine::sqlite; }

    void execute(std::string_view sql, Params in) override {
        const WaitOver over(waits_);
        SociBackend::execute(sql, in);
    }

    std::unique_ptr<Rows> query(std::string_view sql, Params in, FirstRow first) override {
        const WaitOver over(waits_);
        return std::make_unique<SqliteCursorRows>(*this, waits_, sql, in, first);
    }

    void fetch_all(std::string_view sql, Params in, const RowReader& row, const Waiting& /*waiting*/) override {
        const WaitOver over(waits_);
        sqlite_api::sqlite3* conn = connection();
        const std::string text = sql_for(sql, in.size());
        sqlite_api::sqlite3_stmt* raw = nullptr;
        const auto check = [&](int rc) {
            if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
                throw soci::sqlite3_soci_error(sqlite_api::sqlite3_errmsg(conn), rc);
        };
        check(sqlite_api::sqlite3_prepare_v2(conn, text.c_str(), static_cast<int>(text.size()), &raw, nullptr));
        const std::unique_ptr<sqlite_api::sqlite3_stmt, int (*)(sqlite_api::sqlite3_stmt*)> st(
            raw, sqlite_api::sqlite3_finalize);
        bind_sqlite(st.get(), in, check);  // the values outlive the statement
        const SqliteRow r(st.get());
        for (int rc = sqlite_api::sqlite3_step(st.get()); rc != SQLITE_DONE; rc = sqlite_api::sqlite3_step(st.get())) {
            check(rc);
            row(r);
        }
    }

    std::unique_ptr<Batch> batch_insert(std::string sql) override {
        return std::make_unique<SqliteBatch>(connection(),
                                             [this, sql](std::size_t params) { return sql_for(sql, params); });
    }

    // The write lock at once, so that two writers queue instead of failing half-way.
    void begin_write() override {
        const WaitOver over(waits_);
        session() << "BEGIN IMMEDIATE";
    }

    bool try_begin_write() override {
        waits_.no_wait = true;
        bool begun = true;
        try {
            session() << "BEGIN IMMEDIATE";
        } catch (const soci::sqlite3_soci_error& e) {
            waits_.no_wait = false;
            if ((e.result() & 0xFF) != SQLITE_BUSY) throw;
            begun = false;
        }
        waits_.no_wait = false;
        return begun;
    }

    void commit() override {
        const WaitOver over(waits_);
        SociBackend::commit();
    }

    std::optional<long long> change_mark() override {
        const WaitOver over(waits_);
        long long version = 0;
        session() << "PRAGMA data_version", soci::into(version);
        return version;
    }

    std::optional<std::string> write_refusal(std::string_view /*table*/) override {
        if (sqlite_api::sqlite3_db_readonly(connection(), "main") == 1) return "the database file is read-only";
        // Writing also makes a journal beside the file.
        const std::filesystem::path file = std::filesystem::absolute(path_);
        if (::access(file.parent_path().c_str(), W_OK) != 0) return "the database folder is read-only";
        return std::nullopt;
    }

    ErrorReport describe(const std::exception& e) const override {
        if (const auto* s = dynamic_cast<const soci::sqlite3_soci_error*>(&e)) {
            const bool gave_up = waits_.gave_up() && (s->result() & 0xFF) == SQLITE_BUSY;
            return {-s->result(), "SQLite error " + std::to_string(s->result()) + ": " + error_text(e), gave_up};
        }
        return SociBackend::describe(e);
    }

private:
    sqlite_api::sqlite3* connection() {
        return static_cast<soci::sqlite3_session_backend*>(session().get_backend())->conn_;
    }
    std::string path_;
    mutable LockWaits waits_;
};

}  // namespace

std::unique_ptr<Backend> open_sqlite(const std::string& path, const Here& here) {
    // Each connection is used by one thread at a time, so SQLite need not
    // take its mutex on every call (a tenth of a load's time). Possible only
    // before SQLite's first use; later calls change nothing.
    static const int multithread = sqlite_api::sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    static_cast<void>(multithread);
    // The program never creates a database: a missing file is a failed open.
    if (path.empty())
        fatal::stop(
            here, fatal::status::failed,
            std::string("no database file: EXTRANGES_DATABASE is sqlite: with no file name (") + what_to_set + ")");
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        fatal::stop(here, fatal::status::failed,
                    "cannot look for the database file " + where(path) + ": " + ec.message());
    if (!std::filesystem::exists(status))
        fatal::stop(here, fatal::status::failed, "no database file " + where(path) + " (" + no_file_hint(path) + ")");
    if (!std::filesystem::is_regular_file(status))
        fatal::stop(here, fatal::status::failed,
                    "the database file " + where(path) + " is not a regular file (" + what_to_set + ")");
    if (::access(path.c_str(), R_OK) != 0)
        fatal::stop(here, fatal::status::failed,
                    "cannot read the database file " + where(path) + ": " + std::strerror(errno));
    return std::make_unique<SqliteBackend>(path, here);
}

}  // namespace db::detail
