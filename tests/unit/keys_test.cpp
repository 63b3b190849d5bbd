#include "term/keys.h"

#include <gtest/gtest.h>
#include <ncurses.h>

#include "term/curses_keys.h"

using term::Key;
using term::KeyCode;

namespace {

TEST(KeyTable, TerminalKeysBecomeOurKeys) {
    struct Case {
        int status;
        unsigned wch;
        Key key;
    };
    const Case cases[] = {
        {KEY_CODE_YES, KEY_UP, Key::of(KeyCode::up)},
        {KEY_CODE_YES, KEY_NPAGE, Key::of(KeyCode::page_down)},
        {KEY_CODE_YES, KEY_BTAB, Key::of(KeyCode::back_tab)},
        {KEY_CODE_YES, KEY_DC, Key::of(KeyCode::delete_char)},
        {KEY_CODE_YES, KEY_BACKSPACE, Key::of(KeyCode::backspace)},
        {KEY_CODE_YES, KEY_F(6), Key::function(6)},
        {KEY_CODE_YES, KEY_RESIZE, Key::of(KeyCode::resize)},
        {KEY_CODE_YES, KEY_MOUSE, Key{}},
        {OK, 3, Key::of(KeyCode::interrupt)},
        {OK, 28, Key::of(KeyCode::quit)},
        {OK, 27, Key::of(KeyCode::escape)},
        {OK, 13, Key::of(KeyCode::enter)},
        {OK, 10, Key::of(KeyCode::enter)},
        {OK, 9, Key::of(KeyCode::tab)},
        {OK, 127, Key::of(KeyCode::backspace)},
        {OK, 8, Key::of(KeyCode::backspace)},
        {OK, 15, Key::control('O')},
        {OK, 21, Key::control('U')},
        {OK, 6, Key::control('F')},
        {OK, 'y', Key::character(U'y')},
        {OK, 0xF5, Key::character(U'õ')},
        {OK, 0x9B, Key{}},  // a C1 control is no key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wch);
        EXPECT_EQ(term::translate_curses_key(c.status, c.wch), c.key);
    }
}

TEST(KeyNames, AsTheProgramWritesThem) {
    EXPECT_EQ(term::key_from_name("CONTROL - O"), Key::control('O'));
    EXPECT_EQ(term::key_from_name("control-f"), Key::control('F'));
    EXPECT_EQ(term::key_from_name("F6"), Key::function(6));
    EXPECT_EQ(term::key_from_name("INTERRUPT"), Key::of(KeyCode::interrupt));
    EXPECT_EQ(term::key_from_name("nonsense").code, KeyCode::none);
}

}  // namespace
