// Start-up to the drawn main menu, then Exit: median wall time and bytes
// written to the terminal, beside the floors: a plain ncursesw program
// drawing the same menu screen (bench/floors/startup_floor.c), and on
// PostgreSQL the same after a libpq connection and one query. On SQLite two
// more floors show where the time goes: the same screen after the program's
// SQLite work (the file opened, the schema check's statement), as C and with
// the C++ runtime loaded. The first run's screens are compared with the
// floor's, cell by cell.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench_common.h"
#include "site_ranges/schema.h"
#include "term/screen_size.h"

namespace {

struct Figures {
    double drawn_ms;
    double total_ms;
    double bytes;
    std::string picture;  // the drawn menu, when asked for
};

// The screen waited for, and how it is left.
struct Stage {
    bool (*drawn)(const harness::PtyTerminal&);
    void (*leave)(harness::PtyTerminal&);
};

const Stage main_menu{[](const harness::PtyTerminal& p) {
                          return p.text(1, 1, 35) == "Extension Range: Site  Ranges  Exit" &&
                                 p.text(term::last_row, term::last_col, 1) != " ";
                      },
                      [](harness::PtyTerminal& t) { t.type("e"); }};

// The range editor open on its site, its rows shown; Control-C leaves it
// (nothing changed: nothing asked) and with it the program.
const Stage editor_open{[](const harness::PtyTerminal& p) {
                            return p.text(7, 5, 17) == " Extension Range " && p.text(10, 5, 1) == "[" &&
                                   p.text(term::last_row, 0, 1) == "\u2514";
                        },
                        [](harness::PtyTerminal& t) { t.control('C'); }};

Stage stage = main_menu;

// With look, the drawn menu is kept once the program waits for a key (that run's times then count for nothing).
Figures run_once(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 bool look = false) {
    const auto start = std::chrono::steady_clock::now();
    harness::PtyTerminal t({argv, env, term::screen_rows, term::screen_cols, true});
    const bool drawn = t.wait_for_screen(stage.drawn);
    const auto shown = std::chrono::steady_clock::now();
    std::string picture;
    if (look) {
        t.settle();
        picture = bench::picture(t);
    }
    stage.leave(t);
    const auto status = t.wait_exit();
    const auto end = std::chrono::steady_clock::now();
    if (!drawn || status != 0) std::fprintf(stderr, "run failed (drawn %d, status %d)\n", drawn, status.value_or(-99));
    using ms = std::chrono::duration<double, std::milli>;
    return {ms(shown - start).count(), ms(end - start).count(), static_cast<double>(t.bytes_written()), picture};
}

using bench::median;

struct Command {
    const char* name;
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
};

// The program's runs and the floors' in turn, so that all meet the same
// load; prints each and the ratio of the program's time to the drawn screen
// to each floor's. The first floor is the one the program is held to; the
// others show where parts of that time go.
void report(const Command& program, const std::vector<Command>& floors, int runs) {
    // A first run of each, not counted, to compare the screens (and warm the caches).
    const std::string difference = bench::picture_difference(run_once(program.argv, program.env, true).picture,
                                                             run_once(floors[0].argv, floors[0].env, true).picture);
    for (std::size_t i = 1; i < floors.size(); ++i) run_once(floors[i].argv, floors[i].env);
    std::vector<Figures> p;
    std::vector<std::vector<Figures>> f(floors.size());
    for (int i = 0; i < runs; ++i) {
        for (std::size_t k = 0; k < floors.size(); ++k) f[k].push_back(run_once(floors[k].argv, floors[k].env));
        p.push_back(run_once(program.argv, program.env));
    }
    const auto med = [](const std::vector<Figures>& v, double Figures::*field) {
        std::vector<double> x;
        x.reserve(v.size());
        for (const Figures& one : v) x.push_back(one.*field);
        return median(x);
    };
    const auto line = [&](const char* name, const std::vector<Figures>& v) {
        std::printf("%-44s median to drawn screen %7.2f ms   to exit %7.2f ms   bytes %6.0f", name,
                    med(v, &Figures::drawn_ms), med(v, &Figures::total_ms), med(v, &Figures::bytes));
    };
    for (std::size_t k = 0; k < floors.size(); ++k) {
        line(floors[k].name, f[k]);
        std::printf("   (%d runs)\n", runs);
    }
    line(program.name, p);
    for (std::size_t k = 0; k < floors.size(); ++k)
        std::printf("%s%.2fx %s", k == 0 ? "   " : ", ", med(p, &Figures::drawn_ms) / med(f[k], &Figures::drawn_ms),
                    k == 0 ? "the floor" : floors[k].name);
    std::printf("   (%d runs)\n", runs);
    if (!difference.empty()) std::printf("the drawn menu differs from the floor's:\n%s", difference.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 21;
    testdb::Scratch db(testdb::Kind::sqlite, true);
    const std::string file = db.setting().substr(std::string_view("sqlite:").size());
    const std::string probe = site_ranges::schema_probe();
    report({"extranges (SQLite)", {bench::program()}, {{"EXTRANGES_DATABASE", db.setting()}}},
           {{"ncurses floor", {STARTUP_FLOOR}, {}},
            {"ncurses + SQLite open and schema check", {SQLITE_STARTUP_FLOOR, file, probe}, {}},
            {"the same with the C++ runtime loaded", {SQLITE_STARTUP_FLOOR_CXX, file, probe}, {}}},
           runs);
    // A site of 10000 ranges opened at start (KORVA_SITE names it), beside
    // a C program that reads the same rows from the file and draws the
    // editor's screen of them.
    {
        testdb::Scratch big(testdb::Kind::sqlite);
        big.exec("INSERT INTO site VALUES (50, 'Suur sait');\n");
        bench::fill_site(*big.connect(), 50, 10000);
        const std::string big_file = big.setting().substr(std::string_view("sqlite:").size());
        stage = editor_open;
        report({"extranges, a 10000-row site at start (SQLite)",
                {bench::program()},
                {{"EXTRANGES_DATABASE", big.setting()}, {"KORVA_SITE", "Suur"}}},
               {{"ncurses + SQLite: the rows read, the editor drawn",
                 {KEYS_FLOOR, "50", "Suur sait", "10000", big_file},
                 {}}},
               runs);
        stage = main_menu;
    }
    if (testdb::configured(testdb::Kind::postgresql)) {
        testdb::Scratch pg(testdb::Kind::postgresql, true);
        report({"extranges (PostgreSQL)", {bench::program()}, {{"EXTRANGES_DATABASE", pg.setting()}}},
               {{"ncurses + libpq connect floor", {LIBPQ_STARTUP_FLOOR, pg.setting(), "SELECT 1"}, {}}}, runs);
    }
    return 0;
}
