// Start-up to the drawn main menu, then Exit: median wall time and bytes
// written to the terminal, beside a minimal ncurses program (the floor).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "program.h"
#include "pty_terminal.h"
#include "test_db.h"

namespace {

struct Figures {
    double drawn_ms;
    double total_ms;
    std::size_t bytes;
};

Figures run_once(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    const auto start = std::chrono::steady_clock::now();
    harness::PtyTerminal t({argv, env, 24, 80, true});
    const bool drawn = t.wait_for_screen([](const harness::PtyTerminal& p) {
        return p.text(1, 1, 35) == "Extension Range: Site  Ranges  Exit" && p.text(23, 79, 1) != " ";
    });
    const auto shown = std::chrono::steady_clock::now();
    t.type("e");
    const auto status = t.wait_exit();
    const auto end = std::chrono::steady_clock::now();
    if (!drawn || status != 0) std::fprintf(stderr, "run failed (drawn %d, status %d)\n", drawn, status.value_or(-99));
    using ms = std::chrono::duration<double, std::milli>;
    return {ms(shown - start).count(), ms(end - start).count(), t.bytes_written()};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* name, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int runs) {
    std::vector<double> drawn;
    std::vector<double> total;
    std::vector<double> bytes;
    for (int i = 0; i < runs; ++i) {
        const Figures f = run_once(argv, env);
        drawn.push_back(f.drawn_ms);
        total.push_back(f.total_ms);
        bytes.push_back(static_cast<double>(f.bytes));
    }
    std::printf("%-22s median to drawn menu %7.2f ms   to exit %7.2f ms   bytes %6.0f   (%d runs)\n", name,
                median(drawn), median(total), median(bytes), runs);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 21;
    testdb::Scratch db(testdb::Kind::sqlite, true);
    report("ncurses floor", {NCURSES_FLOOR_BINARY}, {}, runs);
    report("extranges (SQLite)", {harness::program_path()}, {{"EXTRANGES_DATABASE", db.setting()}}, runs);
    if (testdb::configured(testdb::Kind::postgresql)) {
        testdb::Scratch pg(testdb::Kind::postgresql, true);
        report("extranges (PostgreSQL)", {harness::program_path()}, {{"EXTRANGES_DATABASE", pg.setting()}}, runs);
    }
    return 0;
}
