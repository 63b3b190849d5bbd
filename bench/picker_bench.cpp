// The site picker (F6 in the site entry): the median time from the key to
// the drawn list on 500, 5000 and 30000 sites, and from a key typed into it
// to the filtered list drawn with its count of matches on 30000 sites;
// beside the floor, the list's own statements on the engine's C client
// (libpq on the same server for ODBC): the first 500 matches read, and all
// of them counted when there are more.
#include <cstdio>
#include <memory>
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

// The filter on the picker's top border, and the cursor's place among its
// matches on the bottom one.
bool shows(const PtyTerminal& p, const std::string& filter, const std::string& place) {
    const std::string top = filter.empty() ? " Type an id or a name " : " Filter: " + filter + " ";
    return p.text(5, 36, 31).starts_with(top) && p.text(20, 36, 31).find(place) != std::string::npos;
}

void fill_sites(const testdb::Scratch& db, int sites) {
    auto conn = db.connect();
    db::Transaction tx(*conn);
    db::BatchInsert insert(*conn, "INSERT INTO site VALUES ( ? , ? )");
    for (int i = 1; i <= sites; ++i)
        insert.add({values::SmallInt(static_cast<std::int16_t>(i)), values::CharN<20>("Sait " + std::to_string(i))});
    insert.finish();
    tx.commit();
}

// Sites on the engine, and where its floor runs.
struct Sites {
    std::unique_ptr<testdb::Scratch> db;
    std::unique_ptr<testdb::Scratch> native;  // for ODBC: the floor's own, on the same server
    const testdb::Scratch& floor() const { return native ? *native : *db; }
};

Sites make_sites(Kind kind, int sites) {
    Sites s{std::make_unique<testdb::Scratch>(kind), nullptr};
    fill_sites(*s.db, sites);
    if (kind == Kind::odbc) {
        s.native = std::make_unique<testdb::Scratch>(Kind::postgresql);
        fill_sites(*s.native, sites);
    }
    return s;
}

// The picker open in the site entry.
std::unique_ptr<PtyTerminal> open_picker(const testdb::Scratch& db) {
    auto t = bench::start(db.setting());
    t->settle();
    t->type("s");
    t->settle();
    t->press(Key::f6);
    t->wait_for_screen(picker_open);
    t->settle();
    return t;
}

void leave(PtyTerminal& t) {
    t.control('C');
    t.control('C');
    t.settle();
    t.type("e");
    t.wait_exit();
}

void bench_open(Kind kind, int sites, int runs) {
    const Sites s = make_sites(kind, sites);
    auto t = bench::start(s.db->setting());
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
        floor.push_back(bench::floor_figures(s.floor(), 50, 0, 1)["sites"]);
    }
    t->control('C');
    t->settle();
    t->type("e");
    t->wait_exit();

    std::printf("%-10s %5d sites  open              %7.2f ms  floor %6.2f  %5.2fx  (%d runs)\n",
                testdb::name(kind).c_str(), sites, bench::median(shown), bench::median(floor),
                bench::median(shown) / bench::median(floor), runs);
    std::fflush(stdout);
}

// The last key of each filter, timed to the list drawn with its count.
void bench_filter(Kind kind, int runs) {
    constexpr int sites = 30000;
    const std::string every = " 1 of " + std::to_string(sites) + " ";
    struct Filter {
        const char* typed;
        const char* place;
        const char* what;
    };
    const Filter filters[] = {
        {"s", " 1 of 30000 ", "a letter every name holds: 500 listed, all counted"},
        {"299", " 1 of 111 ", "digits: ids from their start"},
        {"ait 2999", " 1 of 11 ", "text anywhere in the name"},
    };
    const Sites s = make_sites(kind, sites);
    auto t = open_picker(*s.db);
    for (const Filter& f : filters) {
        const std::string typed = f.typed;
        std::vector<double> shown;
        std::vector<double> floor;
        for (int i = 0; i < runs; ++i) {
            t->type(typed.substr(0, typed.size() - 1));
            t->settle();
            const auto t0 = Clock::now();
            t->type(typed.substr(typed.size() - 1));
            t->wait_for_screen([&](const PtyTerminal& p) { return shows(p, typed, f.place); });
            shown.push_back(bench::ms_since(t0));
            t->settle();
            for (std::size_t k = 0; k < typed.size(); ++k) t->press(Key::backspace);
            t->wait_for_screen([&](const PtyTerminal& p) { return shows(p, "", every); });
            t->settle();
            floor.push_back(bench::floor_figures(s.floor(), 50, 0, 1, typed)["sites"]);
        }
        std::printf("%-10s %5d sites  filter %-10s %7.2f ms  floor %6.2f  %5.2fx  (%s; %d runs)\n",
                    testdb::name(kind).c_str(), sites, ("\"" + typed + "\"").c_str(), bench::median(shown),
                    bench::median(floor), bench::median(shown) / bench::median(floor), f.what, runs);
        std::fflush(stdout);
    }
    leave(*t);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 21;
    std::printf(
        "the site picker, medians: from F6 to the drawn list (the first 500 sites), and from the last key of a "
        "filter to the filtered list drawn with its count; the floor runs the list's statements (500 read, all "
        "counted) on the engine's C client\n");
    for (const Kind kind : {Kind::sqlite, Kind::postgresql, Kind::odbc}) {
        if (!testdb::configured(kind)) continue;
        for (const int sites : {500, 5000, 30000}) bench_open(kind, sites, runs);
        bench_filter(kind, runs);
    }
    return 0;
}
