// The program on a server, beside its floors: the round trips of start-up,
// of opening an empty site and of checking every site (counted by a socket
// of the bench's own between the program and the server), start-up against
// a libpq connection that draws the same screen, and on every engine the
// time of `check` over 500 sites of 1000 ranges against one process running
// one query over every range in index order (the overlaps found by a window
// function, or by the floor from the rows) and how soon the progress notice
// shows at 200000 rows.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "command.h"
#include "db/sql_dialect.h"
#include "site_ranges/schema.h"
#include "term/screen_size.h"

using bench::Clock;
using harness::Key;
using harness::PtyTerminal;
using testdb::Kind;

namespace {

// The folder of the server's socket, from the host= of EXTRANGES_TEST_PG.
std::string server_socket_dir() {
    const char* uri = std::getenv("EXTRANGES_TEST_PG");
    const std::string s = uri != nullptr ? uri : "";
    const auto at = s.find("host=");
    if (at == std::string::npos) return {};
    return s.substr(at + 5, s.find('&', at) == std::string::npos ? std::string::npos : s.find('&', at) - at - 5);
}

// A socket in front of the server's that passes every byte on and counts
// round trips: each time a client sends after the server last spoke to it
// (or for the first time) is one.
class CountingProxy {
public:
    explicit CountingProxy(const std::string& server_dir)
        : dir_(std::filesystem::temp_directory_path() / ("extranges-proxy-" + std::to_string(getpid()))),
          server_(server_dir + "/.s.PGSQL.5432") {
        std::filesystem::create_directories(dir_);
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un a = address((dir_ / ".s.PGSQL.5432").string());
        if (bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 16) != 0)
            std::perror("proxy");
        thread_ = std::thread([this] { run(); });
    }
    ~CountingProxy() {
        stop_ = true;
        thread_.join();
        close(listener_);
        std::filesystem::remove_all(dir_);
    }
    CountingProxy(const CountingProxy&) = delete;
    CountingProxy& operator=(const CountingProxy&) = delete;

    // The setting with the server's folder replaced by the proxy's.
    std::string through(std::string setting, const std::string& server_dir) const {
        for (auto at = setting.find(server_dir); at != std::string::npos; at = setting.find(server_dir, at + 1))
            setting.replace(at, server_dir.size(), dir_.string());
        return setting;
    }
    long long round_trips() const { return round_trips_; }

private:
    struct Pair {
        int client;
        int server;
        bool server_spoke_last = true;
    };
    static sockaddr_un address(const std::string& path) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        return a;
    }
    static bool pass(int from, int to) {
        char buffer[65536];
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n <= 0) return false;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (w <= 0) return false;
            done += w;
        }
        return true;
    }
    void run() {
        std::vector<Pair> pairs;
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const Pair& p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                Pair& p = pairs[i];
                bool open = true;
                if ((fds[1 + 2 * i].revents & (POLLIN | POLLHUP)) != 0) {
                    if (p.server_spoke_last) ++round_trips_;
                    p.server_spoke_last = false;
                    open = pass(p.client, p.server);
                }
                if (open && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP)) != 0) {
                    p.server_spoke_last = true;
                    open = pass(p.server, p.client);
                }
                if (!open) {
                    close(p.client);
                    close(p.server);
                    p.client = -1;
                }
            }
            std::erase_if(pairs, [](const Pair& p) { return p.client < 0; });
            if ((fds[0].revents & POLLIN) != 0) {
                const int client = accept(listener_, nullptr, nullptr);
                const int server = socket(AF_UNIX, SOCK_STREAM, 0);
                const sockaddr_un a = address(server_);
                if (connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
                    pairs.push_back({client, server});
                } else {
                    close(client);
                    close(server);
                }
            }
        }
        for (const Pair& p : pairs) {
            close(p.client);
            close(p.server);
        }
    }

    std::filesystem::path dir_;
    std::string server_;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> round_trips_{0};
};

constexpr int empty_site = 51;
constexpr int sites = 500;
constexpr int ranges_per_site = 20;          // where round trips are counted
constexpr int check_ranges_per_site = 1000;  // where check is timed

bool menu_drawn(const PtyTerminal& p) {
    return p.text(1, 1, 35) == "Extension Range: Site  Ranges  Exit" &&
           p.text(term::last_row, term::last_col, 1) != " ";
}

// 500 sites of n ranges each, five of them with two overlapping ranges, and
// a site without ranges.
void fill_sites(const testdb::Scratch& db, int n = ranges_per_site) {
    std::string sql;
    for (int s = 1; s <= sites; ++s)
        sql += "INSERT INTO site VALUES (" + std::to_string(s) + ", 'Sait " + std::to_string(s) + "');\n";
    sql += "INSERT INTO site VALUES (" + std::to_string(empty_site + sites) + ", 'Tühi');\n";
    db.exec(sql);
    auto conn = db.connect();
    db::Transaction tx(*conn);
    db::BatchInsert insert(*conn, "INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )");
    for (int s = 1; s <= sites; ++s)
        for (int i = 1; i <= n; ++i)
            insert.add({values::SmallInt(static_cast<std::int16_t>(s)), values::Integer(10 * i),
                        values::Integer(s % 100 == 0 && i == 2 ? 10 * i + 15 : 10 * i + 5), values::CharN<3>("ABC"),
                        values::CharN<2>("XY"), values::CharN<20>("vahemik " + std::to_string(i))});
    insert.finish();
    tx.commit();
}

// The round trips of start-up, of opening an empty site and of check.
void count_round_trips(Kind kind, const testdb::Scratch& db) {
    const std::string server_dir = server_socket_dir();
    CountingProxy proxy(server_dir);
    const std::string setting = proxy.through(db.setting(), server_dir);
    auto t = bench::start(setting);
    t->wait_for_screen(menu_drawn);
    t->settle();
    const long long started = proxy.round_trips();
    t->type("s");
    t->type(std::to_string(empty_site + sites));
    t->press(Key::enter);
    t->settle();
    const long long site_chosen = proxy.round_trips();
    t->type("r");
    t->wait_for_screen([](const PtyTerminal& p) { return p.text(7, 5, 17) == " Extension Range "; });
    t->settle();
    const long long opened = proxy.round_trips();
    t->control('C');
    t->settle();
    t->type("e");
    t->wait_exit();
    const long long before_check = proxy.round_trips();
    harness::run_command({bench::program(), "check"}, {{"EXTRANGES_DATABASE", setting}});
    const long long checked = proxy.round_trips() - before_check;
    std::printf(
        "%-10s round trips: start-up %lld (the connection's own included)   open an empty site %lld (goal: 6)   "
        "check of %d sites %lld\n",
        testdb::name(kind).c_str(), started, opened - site_chosen, sites, checked);
}

// A whole process's wall time, from its start to its end, and what it printed.
double process_ms(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  std::string* out = nullptr) {
    const auto t0 = Clock::now();
    const harness::Finished f = harness::run_command(argv, env);
    const double ms = bench::ms_since(t0);
    // check ends 1 when it finds problems, as it does here
    if (f.status != 0 && f.status != 1) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), f.err.c_str());
    if (out != nullptr) *out = f.out;
    return ms;
}

// The last line of a text.
std::string last_line(const std::string& text) {
    const std::size_t end = text.empty() || text.back() != '\n' ? text.size() : text.size() - 1;
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// check of every site, beside its two floors on the engine's own client (a
// database reached through ODBC has them on a native one, of the same rows),
// taken in turn; the first run's findings are compared.
void time_check(Kind kind, int runs) {
    const testdb::Scratch db(kind);
    fill_sites(db, check_ranges_per_site);
    std::unique_ptr<testdb::Scratch> native;
    if (kind == Kind::odbc) {
        native = std::make_unique<testdb::Scratch>(Kind::postgresql);
        fill_sites(*native, check_ranges_per_site);
    }
    const testdb::Scratch& floor_db = native ? *native : db;
    const std::string floor_command = floor_db.kind() == Kind::sqlite ? SQLITE_CHECK_FLOOR : LIBPQ_CHECK_FLOOR;
    const std::string floor_target =
        floor_db.kind() == Kind::sqlite ? floor_db.setting().substr(std::string("sqlite:").size()) : floor_db.setting();
    std::vector<double> program;
    std::vector<double> window;
    std::vector<double> rows;
    std::string found;
    std::string window_found;
    std::string rows_found;
    for (int i = 0; i < runs; ++i) {
        program.push_back(
            process_ms({bench::program(), "check"}, {{"EXTRANGES_DATABASE", db.setting()}}, i == 0 ? &found : nullptr));
        window.push_back(process_ms({floor_command, floor_target, "window"}, {}, i == 0 ? &window_found : nullptr));
        rows.push_back(process_ms({floor_command, floor_target, "rows"}, {}, i == 0 ? &rows_found : nullptr));
    }
    // Each of the five overlaps is one problem of the program's.
    const std::string problems = std::to_string(sites + 1) + " sites checked: 5 problems";
    if (last_line(found) != problems || window_found.find("overlaps 5\n") == std::string::npos ||
        rows_found.find("overlaps 5\n") == std::string::npos)
        std::printf("check and its floors disagree: %s / %s / %s\n", last_line(found).c_str(), window_found.c_str(),
                    rows_found.c_str());
    const double p = bench::median(program);
    const double w = bench::median(window);
    const double r = bench::median(rows);
    std::printf(
        "%-10s check of %d sites (%d ranges)  %7.1f ms   floors: one window-function query %7.1f ms  %5.2fx "
        "(goal: 1.3)   the rows alone, overlaps found in C %7.1f ms  %5.2fx  (%d runs)\n",
        testdb::name(kind).c_str(), sites, sites * check_ranges_per_site, p, w, p / w, r, p / r, runs);
    std::fflush(stdout);
}

// Start to the drawn menu, on a pseudo-terminal.
double drawn_ms(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    const auto t0 = Clock::now();
    PtyTerminal t({argv, env, term::screen_rows, term::screen_cols, true});
    if (!t.wait_for_screen(menu_drawn)) std::fprintf(stderr, "not drawn: %s\n", t.screen_dump().c_str());
    const double ms = bench::ms_since(t0);
    t.type("e");
    t.wait_exit();
    return ms;
}

// Beside the ratio, the part that is the database's: the program on
// PostgreSQL less the program on SQLite, against the floor less the ncurses
// floor (the connection alone); and the floor that also sends the one
// statement of the program's schema check.
void time_start_up(const testdb::Scratch& db, int runs) {
    const testdb::Scratch sqlite(Kind::sqlite);
    const std::string schema_query =
        db::translate(site_ranges::schema_probe(), db::Dialect::postgresql, db::Placeholders::numbered).sql;
    std::vector<double> program;
    std::vector<double> floor;
    std::vector<double> floor_with_query;
    std::vector<double> on_sqlite;
    std::vector<double> ncurses;
    for (int i = 0; i < runs; ++i) {
        program.push_back(drawn_ms({bench::program()}, {{"EXTRANGES_DATABASE", db.setting()}}));
        floor.push_back(drawn_ms({LIBPQ_STARTUP_FLOOR, db.setting()}, {}));
        floor_with_query.push_back(drawn_ms({LIBPQ_STARTUP_FLOOR, db.setting(), schema_query}, {}));
        on_sqlite.push_back(drawn_ms({bench::program()}, {{"EXTRANGES_DATABASE", sqlite.setting()}}));
        ncurses.push_back(drawn_ms({STARTUP_FLOOR}, {}));
    }
    const double p = bench::median(program);
    const double f = bench::median(floor);
    const double q = bench::median(floor_with_query);
    const double server = p - bench::median(on_sqlite);
    const double connection = f - bench::median(ncurses);
    std::printf(
        "postgresql start-up to the drawn menu %7.2f ms   floor (libpq connection, the same screen) %7.2f ms  "
        "%5.2fx (goal: 1.2)   the server's part %5.2f ms against the connection's %5.2f   floor with the "
        "schema check's query %7.2f ms  %5.2fx  (%d runs)\n",
        p, f, p / f, server, connection, q, p / q, runs);
}

bool shows(const PtyTerminal& p, const char* text) {
    for (int r = 0; r < term::screen_rows; ++r)
        if (p.row(r).find(text) != std::string::npos) return true;
    return false;
}

// How long after the key the message line (of whichever window is current)
// shows a notice; -1 when the end comes first.
double notice_ms(PtyTerminal& t, const std::function<void()>& key, const char* notice, const char* end) {
    const auto t0 = Clock::now();
    key();
    t.wait_for_screen([&](const PtyTerminal& p) { return shows(p, notice) || shows(p, end); },
                      std::chrono::seconds(60));
    return shows(t, notice) ? bench::ms_since(t0) : -1;
}

void time_notices(Kind kind, int rows) {
    testdb::Scratch db(kind);
    db.exec("INSERT INTO site VALUES (50, 'Suur sait');\n");
    bench::fill_site(*db.connect(), 50, rows);
    auto t = bench::start(db.setting());
    t->settle();
    t->type("s");
    t->type("50");
    t->press(Key::enter);
    t->settle();
    const auto t0 = Clock::now();
    const double loading = notice_ms(
        *t, [&] { t->type("r"); }, "Loading ...", " Extension Range ");
    t->wait_for_screen([](const PtyTerminal& p) { return p.text(7, 5, 17) == " Extension Range "; },
                       std::chrono::seconds(60));
    const double opened = bench::ms_since(t0);
    t->settle();
    t->press(Key::tab);
    t->press(Key::tab);
    t->type("Q1");
    t->press(Key::tab);
    t->settle();
    t->press(Key::escape);
    t->settle();
    t->type("e");
    t->settle();
    const double saving = notice_ms(
        *t, [&] { t->type("y"); }, "Saving ...", "Changes Saved");
    t->wait_for_screen([](const PtyTerminal& p) { return p.row(20).find("Changes Saved") != std::string::npos; },
                       std::chrono::seconds(120));
    t->settle();
    t->type("e");
    t->wait_exit();
    // A load done within the notice's delay shows none, as it should.
    const std::string load = loading < 0 ? "none (open in " + std::to_string(static_cast<int>(opened)) + " ms)"
                                         : "after " + std::to_string(static_cast<int>(loading)) + " ms";
    std::printf("%-10s %d rows: \"Loading ...\" %s   \"Saving ...\" after %.0f ms   (goal: %lld ms)\n",
                testdb::name(kind).c_str(), rows, load.c_str(), saving,
                300LL);  // forms::ProgressNotice::delay
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 21;
    // One part alone: round_trips, check, start_up or notices.
    const std::string only = argc > 2 ? argv[2] : "";
    const auto part = [&](const char* name) { return only.empty() || only == name; };
    if (testdb::configured(Kind::postgresql) && (part("round_trips") || part("start_up"))) {
        testdb::Scratch pg(Kind::postgresql);
        fill_sites(pg);
        if (part("round_trips")) {
            count_round_trips(Kind::postgresql, pg);
            if (testdb::configured(Kind::odbc)) {
                testdb::Scratch odbc(Kind::odbc);
                fill_sites(odbc);
                count_round_trips(Kind::odbc, odbc);
            }
        }
        if (part("start_up")) time_start_up(pg, runs);
    }
    // Through ODBC a check reads its rows much slower (the driver's part): fewer runs.
    if (part("check"))
        for (const Kind kind : {Kind::sqlite, Kind::postgresql, Kind::odbc})
            if (testdb::configured(kind) && (kind != Kind::odbc || testdb::configured(Kind::postgresql)))
                time_check(kind, kind == Kind::odbc ? std::max(3, runs / 4) : runs);
    if (part("notices"))
        for (const Kind kind : testdb::all_kinds())
            if (testdb::configured(kind)) time_notices(kind, 200000);
    return 0;
}
