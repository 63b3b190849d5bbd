// The site picker (F6 in the site entry) on 500 and 5000 sites: the median
// time from the key to the drawn list, beside the floor's query of the same
// list on the engine's own C client.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.h"

using bench::Clock;
using harness::Key;
using harness::PtyTerminal;
using testdb::Kind;

namespace {

bool picker_open(const PtyTerminal& p) {
    return p.text(5, 35, 1) == "┌" && p.text(7, 38, 6).find('1') != std::string::npos;
}

void bench_engine(Kind kind, int sites, int runs) {
    testdb::Scratch db(kind);
    {
        auto conn = db.connect();
        db::Transaction tx(*conn);
        db::BatchInsert insert(*conn, "INSERT INTO site VALUES ( ? , ? )");
        for (int i = 1; i <= sites; ++i)
            insert.add(
                {values::SmallInt(static_cast<std::int16_t>(i)), values::CharN<20>("Sait " + std::to_string(i))});
        insert.finish();
        tx.commit();
    }
    auto t = bench::start(db.setting());
    t->settle();
    t->type("s");
    t->settle();
    std::vector<double> shown;
    std::vector<double> floor;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        t->press(Key::f6);
        t->wait_for_screen(picker_open);
        shown.push_back(bench::ms_since(t0));
        t->settle();
        t->press(Key::escape);  // takes the first site; the entry goes on
        t->settle();
        // The floor between the program's runs, so that both meet the same load of a shared machine.
        floor.push_back(bench::floor_figures(db, 50, 0, 1)["sites"]);
    }
    t->control('C');
    t->settle();
    t->type("e");
    t->wait_exit();

    std::printf("%-10s %5d sites  picker %7.2f ms  floor %6.2f  %5.2fx  (%d runs)\n", testdb::name(kind).c_str(), sites,
                bench::median(shown), bench::median(floor), bench::median(shown) / bench::median(floor), runs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 21;
    std::printf("the site picker from F6 to the drawn list, medians; the list holds the first 500 sites\n");
    for (const int sites : {500, 5000})
        for (const Kind kind : {Kind::sqlite, Kind::postgresql})
            if (testdb::configured(kind)) bench_engine(kind, sites, runs);
    return 0;
}
