// What the benchmarks share: medians, the floor programs' figures, the
// program under test (EXTRANGES_BENCH_PROGRAM may name another build of it,
// to measure an older version with the same benchmark) and sites of many rows.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "program.h"
#include "pty_terminal.h"
#include "term/screen_size.h"
#include "test_db.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline std::string program() {
    const char* other = std::getenv("EXTRANGES_BENCH_PROGRAM");
    return other != nullptr && *other != '\0' ? std::string(other) : harness::program_path();
}

inline std::unique_ptr<harness::PtyTerminal> start(const std::string& setting,
                                                   std::map<std::string, std::string> env = {}) {
    harness::PtyTerminal::Options o;
    o.argv = {program()};
    env.emplace("EXTRANGES_DATABASE", setting);
    o.env = std::move(env);
    return std::make_unique<harness::PtyTerminal>(o);
}

// A floor program's figures: lines "name milliseconds".
inline std::map<std::string, double> run_floor(const std::string& command) {
    std::map<std::string, double> out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char name[64];
    double ms = 0;
    while (std::fscanf(p, "%63s %lf", name, &ms) == 2) out[name] = ms;
    if (pclose(p) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return out;
}

inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The floor for a database: SQLite's C API on the file, or libpq on the
// server (a database reached through ODBC has its floor on a native one).
// typed: what the site list's floor takes as typed into the picker.
inline std::map<std::string, double> floor_figures(const testdb::Scratch& db, int site, int rows, int runs,
                                                   const std::string& typed = "") {
    std::string args = " " + std::to_string(site) + " " + std::to_string(rows) + " " + std::to_string(runs);
    if (!typed.empty()) args += " " + quoted(typed);
    if (db.kind() == testdb::Kind::sqlite) return run_floor(SQLITE_FLOOR " " + quoted(db.setting().substr(7)) + args);
    return run_floor(LIBPQ_FLOOR " " + quoted(db.setting()) + args);
}

// Rows 10*i to 10*i+5, as the floors write them.
inline void fill_site(db::Database& conn, int site, int rows) {
    testdb::add_ranges(conn, site, rows, {.code1 = "ABC", .code2 = "XY", .codedesc = "vahemik ", .numbered = true});
}

// The screen as the operator sees it: each row's text, then its cells'
// attributes (R reverse, B reverse and bold, b bold), then the cursor. Two
// programs with the same picture have drawn the same cells.
inline std::string picture(const harness::PtyTerminal& t) {
    std::string out;
    for (int r = 0; r < term::screen_rows; ++r) {
        std::string attrs;
        for (int c = 0; c < term::screen_cols; ++c) {
            const harness::CellView cell = t.cell(r, c);
            out += cell.text;
            attrs += cell.reverse ? (cell.bold ? 'B' : 'R') : (cell.bold ? 'b' : '.');
        }
        out += "  " + attrs + "\n";
    }
    const auto [row, col] = t.cursor();
    return out + "cursor at " + std::to_string(row) + "," + std::to_string(col) + "\n";
}

// Empty when the two pictures are alike; else their first differing lines.
inline std::string picture_difference(const std::string& program, const std::string& floor) {
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < program.size() && b < floor.size()) {
        const std::size_t ea = program.find('\n', a);
        const std::size_t eb = floor.find('\n', b);
        const std::string la = program.substr(a, ea - a);
        const std::string lb = floor.substr(b, eb - b);
        if (la != lb) {
            std::string out = "  program: ";
            out.append(la).append("\n  floor:   ").append(lb).append("\n");
            return out;
        }
        a = ea + 1;
        b = eb + 1;
    }
    return a < program.size() || b < floor.size() ? "  the pictures differ in length\n" : "";
}

// The CPU time the process has used, in nanoseconds.
inline long long cpu_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = 0;
    in >> ns;
    return ns;
}

// The most memory the process has held, in MB.
inline double peak_mb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
    }
    return 0;
}

}  // namespace bench
