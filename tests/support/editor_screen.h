// Where the range editor puts things on the 24x80 screen (rows and columns
// from 0), for the end-to-end tests that read them, and the keys that open
// it through the main menu. The inside of the editor's window starts at
// screen row 7, column 4.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pty_terminal.h"
#include "term/screen_size.h"

namespace editor_screen {

constexpr int window_col = 4;  // where the message and prompt lines start
// Window row 1: the title " Extension Range ", the keys to insert and delete,
// the row counter in columns 59 to 69.
constexpr int title_row = 7;
constexpr int title_col = 5;
constexpr int position_row = title_row;
constexpr int position_col = 62;
constexpr int site_row = 8;  // window row 2: the site line, then the header
constexpr int site_col = 5;
constexpr int header_col = 36;
// Line L (from 1) of the array sa_extranges; the form's headings are on row 9.
constexpr int array_row(int line) { return 9 + line; }
constexpr int lorange_col = 6;
constexpr int hirange_col = 18;
constexpr int code1_col = 30;
constexpr int codedesc_col = 37;
constexpr int message_row = 20;            // the editor window's message line
constexpr int prompt_row = 21;             // and its prompt line
constexpr int menu_message_row = 21;       // the main menu's message line
constexpr int error_row = term::last_row;  // the screen's last line

// Chooses "Site" in the main menu, enters the site's id and takes "Ranges",
// which the menu highlights next. Only the keys: the caller settles.
inline void open_editor(harness::PtyTerminal& t, int site) {
    t.type("s" + std::to_string(site));
    t.press(harness::Key::enter);
    t.press(harness::Key::enter);  // "Ranges"
}

// From row 1's low bound: types a new description for row 1, accepts and
// chooses Exit, so that the save question comes. Only the keys: the caller settles.
inline void change_first_description_and_exit(harness::PtyTerminal& t, const std::string& desc) {
    for (int i = 0; i < 4; ++i) t.press(harness::Key::tab);
    t.type(desc);
    t.press(harness::Key::tab);
    t.press(harness::Key::escape);
    t.type("e");
}

// From the editor: accepts, chooses Exit and answers the save question Y.
// Only the keys and the question: the caller settles.
inline void exit_and_save(harness::PtyTerminal& t) {
    t.press(harness::Key::escape);
    t.type("e");
    ASSERT_TRUE(t.settle());
    ASSERT_EQ(t.text(prompt_row, window_col, 33), "Extranges - Save Changes {Y/N} : ") << t.screen_dump();
    t.type("y");
}

}  // namespace editor_screen
