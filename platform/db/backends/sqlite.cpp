// SQLite, inside the program, through SQLite's own API alone: each statement
// prepared once per connection and kept, its inputs bound by one binder,
// its rows read as they are stored.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "db/detail/connection_setting.h"
#include "db/detail/conversion.h"
#include "db/detail/engines.h"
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

// An error SQLite reported: its extended result code and its message.
class SqliteError final : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// The value as text (a number as SQLite writes it); NULL as empty.
std::string_view text_of(sqlite3_value* v) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return {text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(v))};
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

// This program's writers mark the database file while they hold its write
// lock, so that a writer kept waiting can tell another operator's save from
// another program's lock: a read lock on a byte after the ones SQLite locks,
// held by a file description of the connection's own (an OFD lock, which no
// other descriptor's close releases).
//
// Closing any descriptor of a file drops every POSIX lock that the process
// holds on it, SQLite's among them. So, as SQLite itself does, a mark's
// descriptor is closed only when the process has no connection to the file
// left; until then it waits for the next connection to take it.
class WriterMark {
public:
    explicit WriterMark(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0) ::close(fd);
            return;  // no mark: this program's writers look like another program's
        }
        file_ = {st.st_dev, st.st_ino};
        const std::lock_guard<std::mutex> lock(mutex());
        Users& u = users()[file_];
        ++u.connections;
        if (u.idle.empty()) {
            fd_ = fd;
            return;
        }
        fd_ = u.idle.back();  // the same file: a descriptor it already has will do
        u.idle.pop_back();
        u.idle.push_back(fd);
    }
    WriterMark(const WriterMark&) = delete;
    WriterMark& operator=(const WriterMark&) = delete;

    // After the connection's own close.
    ~WriterMark() {
        if (fd_ < 0) return;
        hold(false);
        const std::lock_guard<std::mutex> lock(mutex());
        auto it = users().find(file_);
        it->second.idle.push_back(fd_);
        if (--it->second.connections > 0) return;
        for (const int fd : it->second.idle) ::close(fd);
        users().erase(it);
    }

    void hold(bool on) {
        if (fd_ < 0 || held_ == on) return;
        struct flock l = region(on ? F_RDLCK : F_UNLCK);
        held_ = ::fcntl(fd_, F_OFD_SETLK, &l) == 0 && on;
    }

    // Whether another connection of this program holds its mark.
    bool held_elsewhere() const {
        if (fd_ < 0) return false;
        struct flock l = region(F_WRLCK);
        return ::fcntl(fd_, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
    }

private:
    // SQLite locks the bytes from 2^30 to 2^30 + 511 (its pending, reserved
    // and shared bytes), and no page holds data there.
    static constexpr off_t mark_byte = 0x40000000 + 512;
    static struct flock region(short type) {
        struct flock l {};
        l.l_type = type;
        l.l_whence = SEEK_SET;
        l.l_start = mark_byte;
        l.l_len = 1;
        return l;
    }

    struct Users {
        int connections = 0;
        std::vector<int> idle;  // descriptors no connection uses now
    };
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::pair<dev_t, ino_t>, Users>& users() {
        static std::map<std::pair<dev_t, ino_t>, Users> u;
        return u;
    }

    std::pair<dev_t, ino_t> file_{};
    int fd_ = -1;
    bool held_ = false;
};

// The row a statement stands on, read as it is stored: SQLite keeps any
// value in any column, whatever the column's declared type.
class SqliteRow final : public Row {
public:
    explicit SqliteRow(sqlite3_stmt* st) : st_(st), columns_(st != nullptr ? sqlite3_column_count(st) : 0) {}

    void assign(std::span<const Target> out) const override {
        check_targets(out.size(), static_cast<std::size_t>(columns_));
        int i = 0;
        for (const Target& t : out) {
            // One call into the statement per column; the value is read on this thread only.
            sqlite3_value* v = sqlite3_column_value(st_, i++);
            std::visit(
                [&](auto* target) {
                    using V = std::decay_t<decltype(*target)>;
                    if constexpr (std::is_same_v<V, values::Char>) {
                        // NULL has no text; a number comes as SQLite writes it.
                        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
                        if (text == nullptr)
                            target->set_null();
                        else
                            target->assign(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(v))));
                    } else {
                        switch (sqlite3_value_type(v)) {
                            case SQLITE_NULL:
                                target->set_null();
                                break;
                            case SQLITE_INTEGER:
                                assign_int(*target, sqlite3_value_int64(v));
                                break;
                            case SQLITE_FLOAT:
                                assign_value({Value::Kind::real, 0, sqlite3_value_double(v), {}}, t);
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
            sqlite3_value* v = sqlite3_column_value(st_, static_cast<int>(i));
            const int type = sqlite3_value_type(v);
            // The usual cases first, with nothing to convert or describe:
            // a whole number that fits, a text no longer than its CHAR.
            if (type == SQLITE_INTEGER) {
                if (values::Integer* const* n = std::get_if<values::Integer*>(&t.ref())) {
                    const sqlite3_int64 x = sqlite3_value_int64(v);
                    if (values::Integer::fits(x)) {
                        **n = values::Integer(static_cast<std::int32_t>(x));
                        ++i;
                        continue;
                    }
                }
            } else if (type == SQLITE_TEXT) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
                if (text != nullptr && assign_plainly({text, static_cast<std::size_t>(sqlite3_value_bytes(v))}, t)) {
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
                why = detail::assign_exact(sqlite3_value_int64(v), {}, t);
            } else {
                const double d = sqlite3_value_double(v);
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
    sqlite3_stmt* st_;
    int columns_;
};

// How long the text of a bound value must live: through the call that steps
// the statement (the caller's value, not copied), or until the statement is
// stepped later (a cursor's rows: SQLite keeps a copy).
enum class Lifetime { during_call, until_next_step };

// The statement's inputs, in order.
void bind(sqlite3* conn, sqlite3_stmt* st, Params in, Lifetime lifetime) {
    int k = 0;
    for (const Param& p : in) {
        ++k;
        const int rc = std::visit(
            [&](const auto* v) {
                using V = std::decay_t<decltype(*v)>;
                if (v->is_null()) return sqlite3_bind_null(st, k);
                if constexpr (std::is_same_v<V, values::Char>) {
                    // CHAR values travel without their trailing blanks; SQLite
                    // compares them from there.
                    const std::string_view text = v->clipped();
                    // A null pointer would bind NULL, not an empty text.
                    return sqlite3_bind_text(st, k, text.data() != nullptr ? text.data() : "",
                                             static_cast<int>(text.size()),
                                             lifetime == Lifetime::during_call ? SQLITE_STATIC : SQLITE_TRANSIENT);
                } else {
                    return sqlite3_bind_int(st, k, v->value());
                }
            },
            p.ref());
        if (rc != SQLITE_OK) throw SqliteError(rc, sqlite3_errmsg(conn));
    }
}

class SqliteBackend;

// A prepared statement of the connection's own, kept by its text.
struct Kept {
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    std::unique_ptr<sqlite3_stmt, Finalize> st;
    int placeholders = 0;
    bool in_use = false;
};

// A prepared statement lent for one use and given back reset: to the
// connection's cache, or finalized when it was prepared for this use alone.
// A lease outlives the cache if need be (a cursor left open at the close).
class Lease {
public:
    explicit Lease(std::shared_ptr<Kept> kept) : kept_(std::move(kept)) { kept_->in_use = true; }
    Lease(Lease&&) noexcept = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
        if (!kept_) return;
        sqlite3_reset(kept_->st.get());
        kept_->in_use = false;
    }
    sqlite3_stmt* get() const { return kept_->st.get(); }

private:
    std::shared_ptr<Kept> kept_;
};

// A cursor's rows, each step read where it stands.
class SqliteRows final : public Rows {
public:
    SqliteRows(sqlite3* conn, LockWaits& waits, Lease st, FirstRow first)
        : conn_(conn), waits_(waits), st_(std::move(st)), row_(st_.get()) {
        if (first == FirstRow::with_execution) pending_ = step();
    }

    const Row* next() override {
        if (pending_) return std::exchange(pending_, std::nullopt).value() ? &row_ : nullptr;
        return step() ? &row_ : nullptr;
    }

private:
    // A step may be the first, which takes the lock; never again after the
    // last row, where SQLite would run the statement anew.
    bool step() {
        if (done_ || st_.get() == nullptr) return false;
        const WaitOver over(waits_);
        const int rc = sqlite3_step(st_.get());
        if (rc == SQLITE_ROW) return true;
        done_ = true;
        if (rc != SQLITE_DONE) throw SqliteError(rc, sqlite3_errmsg(conn_));
        return false;
    }

    sqlite3* conn_;
    LockWaits& waits_;
    Lease st_;
    SqliteRow row_;
    std::optional<bool> pending_;  // the first row, read with the execution and not yet handed out
    bool done_ = false;
};

// A batch on SQLite: the prepared INSERT, bound and stepped per row, so that
// no value goes through text on its way in.
class SqliteBatch final : public Batch {
public:
    SqliteBatch(SqliteBackend& backend, std::string sql) : backend_(backend), sql_(std::move(sql)) {}
    bool add(Params row) override;
    bool flush() override { return false; }
    void finish(const Waiting& /*waiting*/) override {}
    long long sent() const override { return sent_; }

private:
    SqliteBackend& backend_;
    std::string sql_;
    std::optional<Lease> st_;
    long long sent_ = 0;
};

// While it lives, the connection's statements call waiting every few
// thousand steps of SQLite's machine (a fraction of a millisecond). What
// waiting throws stops the statement and is thrown again by rethrow_heard.
class StepsHeard {
public:
    StepsHeard(sqlite3* conn, const Waiting& waiting) : conn_(conn), waiting_(waiting) {
        sqlite3_progress_handler(conn_, steps_between, &StepsHeard::heard, this);
    }
    ~StepsHeard() { sqlite3_progress_handler(conn_, 0, nullptr, nullptr); }
    StepsHeard(const StepsHeard&) = delete;
    StepsHeard& operator=(const StepsHeard&) = delete;

    void rethrow_heard() const {
        if (thrown_) std::rethrow_exception(thrown_);
    }

private:
    static constexpr int steps_between = 20000;
    // Nothing may leave through SQLite's frames: a nonzero answer interrupts.
    static int heard(void* self) {
        auto* h = static_cast<StepsHeard*>(self);
        try {
            h->waiting_();
            return 0;
        } catch (...) {
            h->thrown_ = std::current_exception();
            return 1;
        }
    }
    sqlite3* conn_;
    const Waiting& waiting_;
    std::exception_ptr thrown_;
};

class SqliteBackend final : public Backend {
public:
    SqliteBackend(const std::string& path, const Here& here) : path_(path), mark_(path) {
        try {
            sqlite3* conn = nullptr;
            // As a URI with mode=rw: the open fails rather than create the
            // file, even if it went away after the program looked.
            const int rc = sqlite3_open_v2(sqlite_open_name(path, true).c_str(), &conn,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
            conn_ = conn;
            if (rc != SQLITE_OK) throw SqliteError(rc, conn != nullptr ? sqlite3_errmsg(conn) : sqlite3_errstr(rc));
            // In place of SQLite's own timeout, so that the program can say
            // that it waits and the operator can give up.
            sqlite3_busy_handler(conn_, &LockWaits::on_busy, &waits_);
            // A file that is no database fails here, before anything is drawn.
            step_to_end(statement("SELECT count(*) FROM sqlite_master", 0).get());
        } catch (const SqliteError& e) {
            const ErrorReport r = describe(e);
            close();
            if (r.gave_up_waiting) give_up_waiting(here, r.status);
            const std::string why = "SQLite error " + std::to_string(e.code()) + ": " + sqlite3_errstr(e.code());
            if ((e.code() & 0xFF) == SQLITE_NOTADB)
                throw std::runtime_error(where(path) + " is not an SQLite database (" + why + ")");
            throw std::runtime_error("cannot open the database file " + where(path) + ": " + why);
        }
    }
    ~SqliteBackend() override { close(); }
    SqliteBackend(const SqliteBackend&) = delete;
    SqliteBackend& operator=(const SqliteBackend&) = delete;

    Engine engine() const override { return Engine::sqlite; }
    Dialect dialect() const override { return Dialect::sqlite; }

    void execute(std::string_view sql, Params in) override {
        const Lease st = statement(sql, in.size());
        bind(conn_, st.get(), in, Lifetime::during_call);
        step_to_end(st.get());
    }

    // A statement that runs long in the process (the DELETE of a large
    // site's rows) hears of itself now and then, as a server's wait does,
    // so that a notice of the save shows in time.
    void execute_waiting(std::string_view sql, Params in, const Waiting& waiting) override {
        if (!waiting) return execute(sql, in);
        const StepsHeard heard(conn_, waiting);
        try {
            execute(sql, in);
        } catch (...) {
            heard.rethrow_heard();
            throw;
        }
    }

    std::unique_ptr<Rows> query(std::string_view sql, Params in, FirstRow first) override {
        Lease st = statement(sql, in.size());
        bind(conn_, st.get(), in, Lifetime::until_next_step);
        return std::make_unique<SqliteRows>(conn_, waits_, std::move(st), first);
    }

    void fetch_all(std::string_view sql, Params in, const RowReader& row, const Waiting& /*waiting*/) override {
        const Lease st = statement(sql, in.size());
        bind(conn_, st.get(), in, Lifetime::during_call);  // the values outlive the statement's steps
        if (st.get() == nullptr) return;
        const WaitOver over(waits_);
        const SqliteRow r(st.get());
        for (int rc = sqlite3_step(st.get()); rc != SQLITE_DONE; rc = sqlite3_step(st.get())) {
            if (rc != SQLITE_ROW) throw SqliteError(rc, sqlite3_errmsg(conn_));
            row(r);
        }
    }

    std::unique_ptr<Batch> batch_insert(std::string sql) override {
        return std::make_unique<SqliteBatch>(*this, std::move(sql));
    }

    // The write lock at once, so that two writers queue instead of failing half-way.
    void begin_write() override {
        execute("BEGIN IMMEDIATE", {});
        mark_.hold(true);
    }

    bool try_begin_write() override {
        waits_.no_wait = true;
        try {
            execute("BEGIN IMMEDIATE", {});
        } catch (const SqliteError& e) {
            waits_.no_wait = false;
            if ((e.code() & 0xFF) != SQLITE_BUSY) throw;
            return false;
        }
        waits_.no_wait = false;
        mark_.hold(true);
        return true;
    }

    void commit() override { end_transaction("COMMIT"); }
    void rollback() override { end_transaction("ROLLBACK"); }

    // This program's writers mark the file while they hold the lock
    // (WriterMark); a lock held without the mark is another program's.
    LockHolder write_lock_holder() override {
        return mark_.held_elsewhere() ? LockHolder::extranges : LockHolder::another_program;
    }

    // The write transaction holds the whole database already.
    void lock_rows(std::string_view /*sql*/, Params /*in*/) override {}

    std::optional<std::string> change_mark() override {
        const Lease st = statement("PRAGMA data_version", 0);
        const WaitOver over(waits_);
        const int rc = sqlite3_step(st.get());
        if (rc != SQLITE_ROW) throw SqliteError(rc, sqlite3_errmsg(conn_));
        return std::to_string(sqlite3_column_int64(st.get(), 0));
    }

    // The file's real path: the same file reached by another name or a link is the same database.
    std::string identity() override {
        std::error_code ec;
        const std::filesystem::path file = std::filesystem::canonical(path_, ec);
        return "sqlite:" + (ec ? std::filesystem::absolute(path_).lexically_normal() : file).string();
    }
    std::optional<std::string> write_refusal(std::string_view /*table*/) override {
        if (sqlite3_db_readonly(conn_, "main") == 1) return "the database file is read-only";
        // Writing also makes a journal beside the file.
        const std::filesystem::path file = std::filesystem::absolute(path_);
        if (::access(file.parent_path().c_str(), W_OK) != 0) return "the database folder is read-only";
        return std::nullopt;
    }

    ErrorReport describe(const std::exception& e) const override {
        if (const auto* s = dynamic_cast<const SqliteError*>(&e)) {
            const bool gave_up = waits_.gave_up() && (s->code() & 0xFF) == SQLITE_BUSY;
            return {-s->code(), "SQLite error " + std::to_string(s->code()) + ": " + s->what(), gave_up};
        }
        return Backend::describe(e);
    }

    void close() noexcept override {
        if (conn_ == nullptr) return;
        cache_.clear();
        sqlite3_close_v2(conn_);
        conn_ = nullptr;
    }

    // A statement of the program's text, prepared once and kept for the next
    // use; prepared for this use alone while the kept one is in use (a
    // cursor still open over the same text). in: how many inputs the caller gives.
    Lease statement(std::string_view sql, std::size_t in) {
        auto it = cache_.find(sql);
        if (it != cache_.end() && !it->second->in_use) {
            check_inputs(it->second->placeholders, in);
            return Lease(it->second);
        }
        const Translated t = translate(sql, Dialect::sqlite, Placeholders::marks);
        check_inputs(t.placeholders, in);
        const bool keep = it == cache_.end();
        auto kept = std::make_shared<Kept>();
        kept->placeholders = t.placeholders;
        sqlite3_stmt* raw = nullptr;
        {
            const WaitOver over(waits_);  // the first statement reads the schema, which takes the lock
            const int rc = sqlite3_prepare_v3(conn_, t.sql.c_str(), static_cast<int>(t.sql.size()) + 1,
                                              keep ? SQLITE_PREPARE_PERSISTENT : 0, &raw, nullptr);
            kept->st.reset(raw);
            if (rc != SQLITE_OK) throw SqliteError(rc, sqlite3_errmsg(conn_));
        }
        if (keep) cache_.emplace(std::string(sql), kept);
        return Lease(std::move(kept));
    }

    // Steps a statement of no rows (or rows left unread) to its end.
    void step_to_end(sqlite3_stmt* st) {
        if (st == nullptr) return;  // a text of no statement: only blanks or a comment
        const WaitOver over(waits_);
        int rc = sqlite3_step(st);
        while (rc == SQLITE_ROW) rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) throw SqliteError(rc, sqlite3_errmsg(conn_));
    }

    sqlite3* connection() const { return conn_; }

private:
    // The mark stays while the transaction does: a COMMIT that failed may
    // leave it open, and an error may have ended it before the ROLLBACK.
    void end_transaction(const char* sql) {
        try {
            execute(sql, {});
        } catch (...) {
            mark_.hold(sqlite3_get_autocommit(conn_) == 0);
            throw;
        }
        mark_.hold(sqlite3_get_autocommit(conn_) == 0);
    }

    static void check_inputs(int placeholders, std::size_t in) {
        if (static_cast<std::size_t>(placeholders) != in)
            throw std::invalid_argument("the statement has " + std::to_string(placeholders) + " placeholders but " +
                                        std::to_string(in) + " input values");
    }

    // Found by a string_view of the program's text, with no string made.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };

    std::string path_;
    WriterMark mark_;
    sqlite3* conn_ = nullptr;
    mutable LockWaits waits_;
    // By the program's text; emptied before the connection closes.
    std::unordered_map<std::string, std::shared_ptr<Kept>, TextHash, std::equal_to<>> cache_;
};

bool SqliteBatch::add(Params row) {
    if (!st_) st_.emplace(backend_.statement(sql_, row.size()));
    sqlite3_stmt* st = st_->get();
    bind(backend_.connection(), st, row, Lifetime::during_call);  // stepped before add() returns
    backend_.step_to_end(st);
    sqlite3_reset(st);
    return (++sent_ & 1023) == 0;
}

}  // namespace

std::unique_ptr<Backend> open_sqlite(const std::string& path, const Here& here) {
    // Each connection is used by one thread at a time, so SQLite need not
    // take its mutex on every call (a tenth of a load's time). Possible only
    // before SQLite's first use; later calls change nothing.
    static const int multithread = sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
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
