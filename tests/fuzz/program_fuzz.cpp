// The whole program in-process on a scratch SQLite database (the demo
// sites), with the fuzz input as the operator's keys. Whatever is typed, the
// program never reaches the error stop: a FatalError is reported as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "db/database.h"
#include "extranges/start_up.h"
#include "fatal/fatal.h"
#include "scripted_terminal.h"
#include "test_db.h"

namespace {

using term::Key;
using term::KeyCode;

// One byte, one key: the keys an operator has, weighted towards those that
// move between the program's screens.
Key key_of(std::uint8_t b) {
    static const Key table[] = {
        Key::of(KeyCode::enter),     Key::of(KeyCode::tab),  Key::of(KeyCode::back_tab),  Key::of(KeyCode::escape),
        Key::of(KeyCode::up),        Key::of(KeyCode::down), Key::of(KeyCode::left),      Key::of(KeyCode::right),
        Key::of(KeyCode::home),      Key::of(KeyCode::end),  Key::of(KeyCode::backspace), Key::of(KeyCode::delete_char),
        Key::of(KeyCode::interrupt), Key::of(KeyCode::quit), Key::of(KeyCode::resize),    Key::of(KeyCode::page_up),
        Key::of(KeyCode::page_down), Key::function(6),       Key::control('O'),           Key::control('U'),
        Key::control('N'),           Key::control('P'),      Key::control('F'),           Key::control('C'),
        Key::character(U's'),        Key::character(U'r'),   Key::character(U'e'),        Key::character(U'c'),
        Key::character(U'y'),        Key::character(U'n'),   Key::character(U'-'),        Key::character(U'+'),
        Key::character(U' '),        Key::character(U'õ'),   Key::character(U'\u4e2d'),
    };
    constexpr std::size_t n = std::size(table);
    if (b < 10) return Key::character(static_cast<char32_t>(U'0' + b));  // digits, most often
    if (b < 10 + n) return table[b - 10];
    if (b < 10 + 2 * n) return table[b - 10 - n];
    return Key::character(static_cast<char32_t>(U'0' + b % 10));
}

// The demo database once, as bytes, so that every input starts from it.
struct Template {
    std::string path;
    std::string bytes;
    Template() {
        setenv("EXTRANGES_FORMS", EXTRANGES_FORMS_DIR, 1);
        const testdb::Scratch demo(testdb::Kind::sqlite, true);
        const std::string file = demo.setting().substr(7);
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        path = file + ".fuzz";
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Template demo;
    std::ofstream(demo.path, std::ios::binary | std::ios::trunc) << demo.bytes;

    testterm::ScriptedTerminal terminal;
    for (std::size_t i = 0; i < size; ++i) terminal.keys.push_back(key_of(data[i]));
    try {
        auto database = db::Database::open("sqlite:" + demo.path);
        db::set_connection(database.get());
        {
            extranges::ScreenProgram program(terminal);
            try {
                program.run();
            } catch (const testterm::ScriptEnded&) {
                // the keys ran out: the operator walked away
            }
        }
        database->close();
        db::set_connection(nullptr);
    } catch (const fatal::FatalError& e) {
        std::fputs(e.report().c_str(), stderr);
        std::abort();
    }
    return 0;
}
