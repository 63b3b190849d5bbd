// The range editor on sites of 1000, 10000 and 50000 ranges: the median time
// to open it (load and first screen drawn) and to save all rows, on each
// engine of the run, beside the floors: the same work on the engine's own C
// client (bench/floors). Through ODBC the floor is libpq on the same server.
// A server's save is set beside pipelined inserts and COPY, through ODBC
// beside the program's own INSERT of many rows as one array parameter (sent
// by libpq) and COPY; the one-row loop's time is printed as a figure only.
// Also the time from Escape to the choice menu drawn, with the program's
// default escape delay (goal: under 40 ms).
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"
#include "term/screen_size.h"

using bench::Clock;
using harness::Key;
using harness::PtyTerminal;
using testdb::Kind;

namespace {

constexpr int site = 50;
constexpr int empty_site = 51;

bool choice_menu_shown(const PtyTerminal& p) { return p.text(16, 6, 24) == "  Option: Continue  Exit"; }

bool editor_shown(const PtyTerminal& p) {
    return p.text(7, 5, 17) == " Extension Range " && p.text(10, 6, 11).find("10") != std::string::npos &&
           p.text(19, 6, 11).find("100") != std::string::npos;
}

struct Figures {
    double open_ms;
    double save_ms;
    double peak_mb;        // the whole run's, saves included
    double open_peak_mb;   // just after the first open: what the load holds
    double empty_open_ms;  // the editor on a site with no ranges: window, form, first screen
    double escape_ms;      // Escape to the choice menu drawn
};

// between_runs runs after each open and save, while the program waits: the
// floors run then, so that both meet the same load of a shared machine.
Figures measure_program(const testdb::Scratch& db, int runs, const std::function<void()>& between_runs) {
    // An empty ESCDELAY is the program's default.
    auto t = bench::start(db.setting(), {{"ESCDELAY", ""}});
    t->settle();
    t->type("s");
    t->type(std::to_string(site));
    t->press(Key::enter);
    t->settle();
    std::vector<double> open;
    std::vector<double> save;
    std::vector<double> escape;
    double open_peak = 0;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        t->type("r");
        if (!t->wait_for_screen(editor_shown, std::chrono::seconds(60)))
            std::fprintf(stderr, "the editor did not open:\n%s\n", t->screen_dump().c_str());
        open.push_back(bench::ms_since(t0));
        t->settle();
        if (i == 0) open_peak = bench::peak_mb(t->pid());
        // A change, then Exit and yes: every row is written.
        t->press(Key::tab);
        t->press(Key::tab);
        // unlike what the last save or the floors (ABC) left there
        t->type("Q" + std::to_string(10 + i % 90));
        t->press(Key::tab);
        t->settle();
        const auto te = Clock::now();
        t->press(Key::escape);
        t->wait_for_screen(choice_menu_shown);
        escape.push_back(bench::ms_since(te));
        t->settle();
        t->type("e");
        t->settle();
        const auto t1 = Clock::now();
        t->type("y");
        if (!t->wait_for_screen(
                [](const PtyTerminal& p) { return p.row(20).find("Changes Saved") != std::string::npos; },
                std::chrono::seconds(120)))
            std::fprintf(stderr, "the save did not end:\n%s\n", t->screen_dump().c_str());
        save.push_back(bench::ms_since(t1));
        t->settle();
        between_runs();
    }
    const double peak = bench::peak_mb(t->pid());
    t->type("s");
    t->type(std::to_string(empty_site));
    t->press(Key::enter);
    t->settle();
    std::vector<double> empty;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        t->type("r");
        t->wait_for_screen([](const PtyTerminal& p) {
            return p.text(7, 5, 17) == " Extension Range " && p.text(10, 5, 1) == "[" &&
                   p.text(term::last_row, 0, 1) == "└";
        });
        empty.push_back(bench::ms_since(t0));
        t->settle();
        t->control('C');
        t->settle();
    }
    t->type("e");
    t->wait_exit();
    return {bench::median(open), bench::median(save), peak, open_peak, bench::median(empty), bench::median(escape)};
}

void bench_engine(Kind kind, int rows, int runs) {
    testdb::Scratch db(kind);
    db.exec("INSERT INTO site VALUES (50, 'Suur sait');\nINSERT INTO site VALUES (51, 'Tühi sait');\n");
    bench::fill_site(*db.connect(), site, rows);
    std::unique_ptr<testdb::Scratch> native;
    const testdb::Scratch* floor_db = &db;
    if (kind == Kind::odbc) {
        native = std::make_unique<testdb::Scratch>(Kind::postgresql);
        bench::fill_site(*native->connect(), site, rows);
        floor_db = native.get();
    }
    // A server's change mark moves with any transaction of the cluster
    // that ends, the server's own automatic ANALYZE after a large write
    // among them (a VACUUM takes no transaction id): done here after the
    // fill and after each run's floors, it cannot land between the
    // program's next open and save and make that save read its rows
    // again, which a quiet server would not.
    const auto analyze = [&] {
        if (kind == Kind::sqlite) return;
        db.exec("ANALYZE extranges;");
        if (floor_db != &db) floor_db->exec("ANALYZE extranges;");
    };
    analyze();
    std::map<std::string, std::vector<double>> floors;
    const Figures f = measure_program(db, runs, [&] {
        for (const auto& [name, ms] : bench::floor_figures(*floor_db, site, rows, 1)) floors[name].push_back(ms);
        analyze();
    });
    std::map<std::string, double> floor;
    for (const auto& [name, ms] : floors) floor[name] = bench::median(ms);
    std::printf("%-10s %6d  open %8.1f ms  floor %7.1f  %5.2fx   save %8.1f ms  ", testdb::name(kind).c_str(), rows,
                f.open_ms, floor["load"], f.open_ms / floor["load"], f.save_ms);
    if (kind == Kind::sqlite) {
        std::printf("floor %7.1f  %5.2fx", floor["save"], f.save_ms / floor["save"]);
    } else if (kind == Kind::odbc) {
        // The statements a save through ODBC sends, sent by libpq; and COPY.
        std::printf("floors: unnest %6.1f  %5.2fx  COPY %6.1f  %5.2fx  (pipelined %6.1f)", floor["unnest"],
                    f.save_ms / floor["unnest"], floor["copy"], f.save_ms / floor["copy"], floor["pipelined"]);
    } else {
        // One row per round trip swings by several times from run to run on a shared machine: a figure, no ratio.
        std::printf("floors: pipelined %6.1f  %5.2fx  COPY %6.1f  %5.2fx", floor["pipelined"],
                    f.save_ms / floor["pipelined"], floor["copy"], f.save_ms / floor["copy"]);
        if (floor["save"] >= 0)
            std::printf("  (one row a round trip %7.1f, no ratio: noisy)", floor["save"]);
        else
            std::printf("  (one row a round trip: not timed at this size)");
    }
    std::printf(
        "   peak %.1f MB (after the first open %.1f MB)   open less an empty site's %.1f ms: %.2fx   Escape to the "
        "choice menu %.1f ms  (%d runs)\n",
        f.peak_mb, f.open_peak_mb, f.empty_open_ms, (f.open_ms - f.empty_open_ms) / floor["load"], f.escape_ms, runs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 9;
    const std::string only = argc > 2 ? argv[2] : "";  // one engine's name: that engine alone
    // A count of ranges: sites of that many alone (1000000, say).
    std::vector<int> sizes{1000, 10000, 50000};
    if (argc > 3) sizes = {std::stoi(argv[3])};
    std::printf("open and save of a site, medians; a ratio is the program's figure over the floor's\n");
    for (const int rows : sizes)
        for (const Kind kind : testdb::all_kinds())
            if (testdb::configured(kind) && (only.empty() || only == testdb::name(kind)))
                bench_engine(kind, rows, rows > 10000 ? std::max(3, runs / 2) : runs);
    return 0;
}
