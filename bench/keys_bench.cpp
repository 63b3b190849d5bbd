// Per key, in the range editor on a site of 10005 ranges (SQLite; 10000 in
// the array, the rest past it), on a 24x80 pseudo-terminal: the bytes written
// to the terminal and the CPU time the program spent, beside the floor
// (bench/floors/keys_floor.c), a plain ncursesw program that shows the same
// screen and answers each key with the same changes. The two get each key in
// turn, so both meet the same load; after a key's first and last time their
// screens are compared cell by cell, attributes and cursor too.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_common.h"

using harness::Key;
using harness::PtyTerminal;

namespace {

constexpr int site = 50;
constexpr const char* site_name = "Suur sait";
constexpr int site_rows = 10005;

using Action = std::function<void(PtyTerminal&)>;

struct Side {
    PtyTerminal& t;
    std::vector<double> bytes;
    std::vector<double> cpu_us;

    void measure(const Action& key) {
        const std::size_t b0 = t.bytes_written();
        const long long c0 = bench::cpu_ns(t.pid());
        key(t);
        t.settle();
        bytes.push_back(static_cast<double>(t.bytes_written() - b0));
        cpu_us.push_back(static_cast<double>(bench::cpu_ns(t.pid()) - c0) / 1000.0);
    }
};

struct Result {
    std::string name;
    int reps;
    double bytes, floor_bytes, cpu_us, floor_cpu_us;
    std::string difference;  // empty when the screens were alike
};

class Run {
public:
    Run(PtyTerminal& program, PtyTerminal& floor) : program_(program), floor_(floor) {}

    // Moves between the measured keys, on both.
    void move(const Action& keys) {
        for (PtyTerminal* t : {&program_, &floor_}) {
            keys(*t);
            t->settle();
        }
    }

    // A key reps times on both, measured; undo (when given) after each, not measured.
    void key(const std::string& name, int reps, const Action& key, const Action& undo = nullptr) {
        Side program{program_, {}, {}};
        Side floor{floor_, {}, {}};
        std::string difference;
        for (int i = 0; i < reps; ++i) {
            floor.measure(key);
            program.measure(key);
            if ((i == 0 || i == reps - 1) && difference.empty())
                difference = bench::picture_difference(bench::picture(program_), bench::picture(floor_));
            if (undo) move(undo);
        }
        results_.push_back({name, reps, bench::median(program.bytes), bench::median(floor.bytes),
                            bench::median(program.cpu_us), bench::median(floor.cpu_us), difference});
    }

    const std::vector<Result>& results() const { return results_; }

private:
    PtyTerminal& program_;
    PtyTerminal& floor_;
    std::vector<Result> results_;
};

void go_to(PtyTerminal& t, const std::string& extension) {
    t.control('G');
    t.type(extension);
    t.press(Key::enter);
}

// The program in the range editor on the site, given rows ranges, the cursor in the first row's low bound.
std::unique_ptr<PtyTerminal> opened_editor(testdb::Scratch& db, int rows) {
    db.exec("INSERT INTO site VALUES (" + std::to_string(site) + ", '" + site_name + "');\n");
    bench::fill_site(*db.connect(), site, rows);
    auto t = bench::start(db.setting());
    t->settle();
    t->type("s");
    t->type(std::to_string(site));
    t->press(Key::enter);
    t->press(Key::enter);  // "Ranges"
    t->settle();
    return t;
}

// The CPU time of leaving the first field after an open (the first check of
// a bound against every row), beside the median of the same key later.
struct FirstField {
    int rows;
    double first_us, later_us;
};

FirstField first_field(int rows, int reps) {
    testdb::Scratch db(testdb::Kind::sqlite);
    auto t = opened_editor(db, rows);
    std::vector<double> later;
    double first = 0;
    for (int i = 0; i <= reps; ++i) {
        t->type(i == 0 ? "1" : "2");  // a bound that no row holds, checked as the field is left
        t->settle();
        const long long c0 = bench::cpu_ns(t->pid());
        t->press(Key::tab);
        t->settle();
        const double us = static_cast<double>(bench::cpu_ns(t->pid()) - c0) / 1000.0;
        if (i == 0)
            first = us;
        else
            later.push_back(us);
        t->press(Key::back_tab);
        t->settle();
    }
    return {rows, first, bench::median(later)};
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::stoi(argv[1]) : 200;

    testdb::Scratch db(testdb::Kind::sqlite);
    auto program = opened_editor(db, site_rows);
    PtyTerminal::Options o;
    o.argv = {KEYS_FLOOR, std::to_string(site), site_name, std::to_string(site_rows)};
    PtyTerminal floor(o);
    floor.settle();

    Run run(*program, floor);
    const std::string opened = bench::picture_difference(bench::picture(*program), bench::picture(floor));
    // From the first row's low bound; the first character replaces the field's text, the rest insert.
    run.move([](PtyTerminal& t) { t.type("1"); });
    run.key(
        "type a digit", reps, [](PtyTerminal& t) { t.type("2"); }, [](PtyTerminal& t) { t.press(Key::backspace); });
    run.key(
        "next field", reps, [](PtyTerminal& t) { t.press(Key::tab); }, [](PtyTerminal& t) { t.press(Key::back_tab); });
    run.key(
        "down, same screen", reps, [](PtyTerminal& t) { t.press(Key::down); },
        [](PtyTerminal& t) { t.press(Key::up); });
    run.move([](PtyTerminal& t) {
        for (int i = 0; i < 9; ++i) t.press(Key::down);
    });
    run.key("down, scrolling one row", reps, [](PtyTerminal& t) { t.press(Key::down); });
    const int pages = std::min(reps, 900);  // the rows run out at 10000
    run.key("next page", pages, [](PtyTerminal& t) { t.control('N'); });
    // From the middle line, so that the lines below move.
    run.move([](PtyTerminal& t) {
        for (int i = 0; i < 5; ++i) t.press(Key::up);
    });
    // A filled row's delete shows it for a second: fewer of them. They make room for the inserts.
    const int deletes = std::clamp(reps / 20, 3, 15);
    run.key("delete a row", deletes, [](PtyTerminal& t) { t.control('U'); });
    run.key(
        "insert a row", reps, [](PtyTerminal& t) { t.control('O'); },
        [](PtyTerminal& t) { t.control('U'); });  // the new row is empty: no pause
    run.key(
        "Control-G to a far row", reps, [](PtyTerminal& t) { go_to(t, "99990"); },
        [](PtyTerminal& t) { go_to(t, "10"); });

    std::printf(
        "per key on a site of %d ranges (10000 in the array), medians (%d keys; next page %d, delete %d); the floor "
        "is a C ncursesw program drawing the same screen; the ratio is the program's CPU over the floor's\n",
        site_rows, reps, pages, deletes);
    if (!opened.empty()) std::printf("the opened editor's screen differs from the floor's:\n%s", opened.c_str());
    for (const Result& r : run.results()) {
        std::printf("%-24s bytes %5.0f  floor %5.0f   CPU %7.1f us  floor %7.1f us  %5.2fx%s\n", r.name.c_str(),
                    r.bytes, r.floor_bytes, r.cpu_us, r.floor_cpu_us, r.cpu_us / r.floor_cpu_us,
                    r.difference.empty() ? "" : "   screens differ:");
        if (!r.difference.empty()) std::printf("%s", r.difference.c_str());
    }
    floor.control('C');
    floor.wait_exit();

    std::printf(
        "the first field left after an open (its bound checked against every row), CPU, beside the median "
        "of the same key later\n");
    for (const int rows : {10000, 200000, 1000000}) {
        const FirstField f = first_field(rows, std::clamp(reps / 10, 5, 21));
        std::printf("%7d rows  first %8.1f us  later %8.1f us  %5.2fx\n", f.rows, f.first_us, f.later_us,
                    f.first_us / f.later_us);
    }
    return 0;
}
