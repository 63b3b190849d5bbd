// A program of the tests' own: an input_array over 10000 rows on the
// range form, for end-to-end tests and benchmarks of the forms runtime.
// Row i starts with lorange i. Ends on accept or interrupt and reports the
// row count and row 1's lorange on standard error.
#include <clocale>
#include <cstdio>
#include <memory>
#include <vector>

#include "extranges/screen_options.h"
#include "fatal/fatal.h"
#include "forms/dialog.h"
#include "forms/runtime.h"
#include "term/terminal.h"
#include "values/values.h"

namespace {

struct Row {
    values::Integer lorange;
    values::Integer hirange;
    values::CharN<3> code1;
    values::CharN<2> code2;
    values::CharN<20> codedesc;
};

}  // namespace

int main() {
    std::setlocale(LC_ALL, "");
    constexpr int size = 10000;
    std::vector<Row> rows(size);
    for (int i = 0; i < size; ++i) rows[static_cast<std::size_t>(i)].lorange = i + 1;
    int count = 0;
    values::Integer first;
    try {
        auto terminal = term::open_curses_terminal();
        forms::Session session(*terminal);
        extranges::set_screen_options();
        forms::open_window("w", 8, 5, 15, 70, {.border = true});
        forms::open_form("extrng", "extrng");
        forms::display_form("extrng");
        forms::set_count(size);
        forms::InputArray(
            forms::bind_array(
                rows.data(), size,
                [](Row& r) {
                    return std::vector<forms::VarRef>{&r.lorange, &r.hirange, &r.code1, &r.code2, &r.codedesc};
                }),
            "sa_extranges")
            .run();
        count = forms::arr_count();
        first = rows[0].lorange;
    } catch (const fatal::FatalError& e) {
        std::fputs(e.report().c_str(), stderr);
        return 1;
    }
    std::fprintf(stderr, "count %d first %s\n", count,
                 first.is_null() ? "NULL" : std::to_string(first.value()).c_str());
    return 0;
}
