// Per key, in an input_array of 10000 rows on a 24x80 pseudo-terminal: the
// bytes written to the terminal and the CPU time the program spent.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pty_terminal.h"

using harness::Key;
using harness::PtyTerminal;

namespace {

long long cpu_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = 0;
    in >> ns;
    return ns;
}

struct Sample {
    std::size_t bytes;
    double cpu_us;
};

void report(const char* name, const std::vector<Sample>& s) {
    std::vector<std::size_t> bytes;
    std::vector<double> cpu;
    for (const Sample& x : s) {
        bytes.push_back(x.bytes);
        cpu.push_back(x.cpu_us);
    }
    std::sort(bytes.begin(), bytes.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("%-26s bytes median %5zu max %5zu   CPU median %7.1f us  max %7.1f us   (%zu keys)\n", name,
                bytes[bytes.size() / 2], bytes.back(), cpu[cpu.size() / 2], cpu.back(), s.size());
}

std::vector<Sample> measure(PtyTerminal& t, int reps, const std::function<void()>& key,
                            const std::function<void()>& undo) {
    std::vector<Sample> out;
    for (int i = 0; i < reps; ++i) {
        const std::size_t b0 = t.bytes_written();
        const long long c0 = cpu_ns(t.pid());
        key();
        t.settle();
        out.push_back({t.bytes_written() - b0, static_cast<double>(cpu_ns(t.pid()) - c0) / 1000.0});
        if (undo) {
            undo();
            t.settle();
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::stoi(argv[1]) : 200;
    PtyTerminal::Options o;
    o.argv = {ARRAY_PROGRAM};
    o.env = {{"EXTRANGES_FORMS", EXTRANGES_FORMS_DIR}};
    PtyTerminal t(o);
    t.settle();
    std::printf("input_array of 10000 rows, 10 lines on screen; one redraw of the screen array writes its 540 cells\n");

    t.type("5");  // the first character replaces the field's text; the rest insert
    t.settle();
    report("type a digit", measure(
                               t, reps, [&] { t.type("3"); }, [&] { t.press(Key::backspace); }));
    report("next field", measure(
                             t, reps, [&] { t.press(Key::tab); }, [&] { t.press(Key::back_tab); }));
    report("down, same screen", measure(
                                    t, reps, [&] { t.press(Key::down); }, [&] { t.press(Key::up); }));
    for (int i = 0; i < 9; ++i) t.press(Key::down);
    t.settle();
    report("down, scrolling one row", measure(
                                          t, reps, [&] { t.press(Key::down); }, nullptr));
    report("next page", measure(
                            t, std::min(reps, 900), [&] { t.control('N'); }, nullptr));
    t.press(Key::escape);
    t.wait_exit();
    return 0;
}
