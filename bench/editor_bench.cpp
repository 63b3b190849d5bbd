// The range editor on a site of 10000 ranges: median time to open it (load
// and first screen drawn) and to save all rows, on SQLite and PostgreSQL,
// beside the engine's own command-line client running the same statements
// in one transaction.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "program.h"
#include "test_db.h"

using harness::Key;
using harness::PtyTerminal;
using testdb::Kind;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int rows = 10000;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void fill(const testdb::Scratch& db) {
    db.exec("INSERT INTO site VALUES (50, 'Suur sait');\n");
    testdb::add_ranges(*db.connect(), 50, rows,
                       {.code1 = "ABC", .code2 = "XY", .codedesc = "vahemik ", .numbered = true});
}

std::string write_sql_files(const std::string& dir) {
    std::ofstream save(dir + "/save.sql");
    save << "BEGIN;\nDELETE FROM extranges WHERE siteid = 50;\n";
    for (int i = 1; i <= rows; ++i)
        save << "INSERT INTO extranges VALUES (50, " << 10 * i << ", " << 10 * i + 5 << ", 'ABC', 'XY', 'vahemik " << i
             << "');\n";
    save << "COMMIT;\n";
    std::ofstream load(dir + "/load.sql");
    load << "SELECT lorange , hirange , code1 , code2 , codedesc FROM extranges WHERE siteid = 50 ORDER BY lorange "
            "ASC;\n";
    return dir;
}

double time_command(const std::string& cmd, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        t.push_back(ms_since(t0));
    }
    return median(t);
}

bool editor_shown(const PtyTerminal& p) {
    return p.text(7, 5, 17) == " Extension Range " && p.text(10, 6, 11).find("10") != std::string::npos &&
           p.text(19, 6, 11).find("100") != std::string::npos;
}

void bench(Kind kind, int runs) {
    testdb::Scratch db(kind);
    fill(db);
    auto t = harness::start_program(db.setting());
    t->settle();
    t->type("s");
    t->type("50");
    t->press(Key::enter);
    t->settle();

    std::vector<double> open;
    std::vector<double> save;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        t->type("r");
        t->wait_for_screen(editor_shown);
        open.push_back(ms_since(t0));
        t->settle();
        // A change, then Exit and yes: all 10000 rows are written.
        t->press(Key::tab);
        t->press(Key::tab);
        t->type(i % 2 == 0 ? "QQQ" : "ABC");
        t->press(Key::tab);
        t->press(Key::escape);
        t->type("e");
        t->settle();
        const auto t1 = Clock::now();
        t->type("y");
        t->wait_for_screen([](const PtyTerminal& p) { return p.row(20).find("Changes Saved") != std::string::npos; });
        save.push_back(ms_since(t1));
        t->settle();
    }
    t->type("e");
    t->wait_exit();

    const std::string dir = write_sql_files(std::filesystem::temp_directory_path().string());
    std::string client_load;
    std::string client_save;
    if (kind == Kind::sqlite) {
        const std::string file = db.setting().substr(7);
        client_load = "sqlite3 '" + file + "' < " + dir + "/load.sql > /dev/null";
        client_save = "sqlite3 '" + file + "' < " + dir + "/save.sql > /dev/null";
    } else {
        client_load = "psql -q -X '" + db.setting() + "' -f " + dir + "/load.sql > /dev/null";
        client_save = "psql -q -X '" + db.setting() + "' -f " + dir + "/save.sql > /dev/null";
    }
    const double c_load = time_command(client_load, runs);
    const double c_save = time_command(client_save, runs);
    std::printf(
        "%-10s open editor %7.1f ms (client's SELECT %6.1f ms)   save %7.1f ms (client %7.1f ms, ratio %.2f)   %d "
        "runs\n",
        testdb::name(kind).c_str(), median(open), c_load, median(save), c_save, median(save) / c_save, runs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 9;
    std::printf("site of %d ranges\n", rows);
    bench(Kind::sqlite, runs);
    if (testdb::configured(Kind::postgresql)) bench(Kind::postgresql, runs);
    return 0;
}
