// The aids an operator has beside the menu and the editor: the site and row
// the editor is on, going to an extension, the keys on F1, the legend, and
// the outcome lines left after the program ends.
#include <gtest/gtest.h>

#include "editor_screen.h"
#include "engine_name.h"
#include "program.h"
#include "term/screen_size.h"
#include "test_db.h"

using harness::Key;
using harness::PtyTerminal;
using testdb::Kind;

namespace {

using namespace editor_screen;

constexpr const char* legend = "F1 keys  Esc finish  Ctrl-C abandon  Ctrl-G go to  F5 free block";

// Text and attributes of every cell, and the cursor: the screen exactly.
std::string exact_screen(const PtyTerminal& t) {
    std::string out;
    for (int r = 0; r < term::screen_rows; ++r) {
        for (int c = 0; c < term::screen_cols; ++c) {
            const harness::CellView v = t.cell(r, c);
            out += v.text.empty() ? " " : v.text;
            if (v.reverse) out += "\x01";
            if (v.bold) out += "\x02";
        }
        out += '\n';
    }
    const auto [row, col] = t.cursor();
    return out + std::to_string(row) + "," + std::to_string(col);
}

class OperatorAids : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        SKIP_UNLESS_CONFIGURED(GetParam());
        db_ = std::make_unique<testdb::Scratch>(GetParam(), true);
    }
    std::unique_ptr<PtyTerminal> start(std::map<std::string, std::string> env = {}) {
        auto t = harness::start_program(db_->setting(), std::move(env));
        EXPECT_TRUE(t->settle()) << t->error_output();
        return t;
    }
    // The editor for a site through the menu.
    std::unique_ptr<PtyTerminal> open(int site, std::map<std::string, std::string> env = {}) {
        auto t = start(std::move(env));
        open_editor(*t, site);
        EXPECT_TRUE(t->settle()) << t->error_output();
        return t;
    }
    static void go_to(PtyTerminal& t, const std::string& extension) {
        t.control('G');
        t.type(extension);
        t.press(Key::enter);
        ASSERT_TRUE(t.settle());
    }
    // The row cell's row, "      Row 4" (of "    Row 4/4"); editing_steps_test reads the cell whole.
    static std::string position(const PtyTerminal& t) {
        std::string cell = t.text(position_row, position_col, 11);
        cell.erase(0, cell.find_first_not_of(' '));
        std::string row =
            "Row " + cell.substr(cell.starts_with("Row ") ? 4 : 0, cell.find('/') - (cell.starts_with("Row ") ? 4 : 0));
        return std::string(11 - std::min<std::size_t>(11, row.size()), ' ') + row;
    }
    // The message line's text, from its first column (4) to the window's edge.
    static std::string message(const PtyTerminal& t) {
        std::string line = t.text(message_row, 4, 70);
        return line.erase(line.find_last_not_of(' ') + 1);
    }
    std::unique_ptr<testdb::Scratch> db_;
};

TEST_P(OperatorAids, EditorNamesItsSiteLeftOfTheHeader) {
    db_->exec("INSERT INTO site VALUES (32767, 'Abcdefghijklmnopqrst');\n");
    struct Case {
        std::map<std::string, std::string> env;
        const char* site_line;  // 31 columns from window column 2, the last blank
        const char* header;
    };
    const Case cases[] = {
        {{{"KORVA_SITE", "Tall"}}, "Site 1 Tallinn Kesklinn        ", "                                "},
        // The longest id and name are cut short of the header's column.
        {{{"KORVA_SITE", "Abcd"}, {"EXTR_CODE_HDR", "H2345678901234567890123456789012"}},
         "Site 32767 Abcdefghijklmnopqrs ",
         "H2345678901234567890123456789012"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site_line);
        auto t = start(c.env);
        EXPECT_EQ(t->text(site_row, site_col, 31), c.site_line) << t->screen_dump();
        EXPECT_EQ(t->text(site_row, header_col, 32), c.header);
        t->control('C');
        EXPECT_EQ(t->wait_exit(), 0);
    }
}

TEST_P(OperatorAids, SiteLineComesFromTheSiteTableNotFromTheEntryScreen) {
    auto t = start();
    t->type("s2");
    t->press(Key::enter);  // Tartu shown beside the id
    t->type("s99");
    t->press(Key::enter);  // no such site: the picker
    t->press(Key::down);
    t->press(Key::down);
    t->control('C');  // the picker interrupted on site 3: the id is 3, nothing shown
    t->control('C');  // and the entry left with it
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(4, 23, 13), "Tartu Ülikool");
    t->press(Key::enter);  // "Ranges"
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(site_row, site_col, 25), "Site 3 Pärnu Rannahotell ") << t->screen_dump();
    EXPECT_NE(t->row(array_row(1)).find("5000"), std::string::npos);
}

TEST_P(OperatorAids, RowFollowsTheCursorAndControlGGoesToAnExtension) {
    auto t = open(1);  // 1000-1099, 1100-1199, 2000-2049, 3000-3000
    EXPECT_EQ(position(*t), "      Row 1");
    EXPECT_EQ(t->text(message_row, window_col, 64), std::string(legend));
    t->press(Key::down);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(position(*t), "      Row 2");
    t->control('N');
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(position(*t), "     Row 12");

    struct Case {
        const char* extension;
        const char* row;
        const char* low_bound;  // of the row under the cursor
        const char* message;
    };
    const Case cases[] = {
        {"2010", "      Row 3", "2000", nullptr},                // inside a range
        {"1500", "      Row 3", "2000", "No range holds 1500"},  // between: the next range above
        {"3000", "      Row 4", "3000", nullptr},                // a range of one value
        {"5000", "      Row 4", "3000", "No range holds 5000"},  // above all: the last range
        {"-7", "      Row 1", "1000", "No range holds -7"},      // below all: the first
        {"1199", "      Row 2", "1100", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        t->control('G');
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(t->text(prompt_row, window_col, 17), "Go to extension: ");
        t->type(c.extension);
        t->press(Key::enter);
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(position(*t), c.row);
        EXPECT_EQ(t->text(t->cursor().first, lorange_col, 11).find(c.low_bound), 0U) << t->screen_dump();
        EXPECT_EQ(t->text(prompt_row, window_col, 70), std::string(70, ' '));
        const std::string message = c.message != nullptr ? c.message : "";
        EXPECT_EQ(t->text(message_row, window_col, 20), message + std::string(20 - message.size(), ' '));
    }
    // Backspace takes back a typed digit; text that is no number moves nothing.
    t->control('G');
    t->type("30009");
    t->press(Key::backspace);
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(position(*t), "      Row 4");
    go_to(*t, "12a");
    EXPECT_EQ(t->row(error_row), "An extension is a whole number");
    EXPECT_EQ(position(*t), "      Row 4");
    go_to(*t, "1100");
    EXPECT_EQ(position(*t), "      Row 2");
    // Interrupt leaves the prompt, and nothing else: the editor goes on.
    t->control('G');
    t->type("12");
    t->control('C');
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(position(*t), "      Row 2");
    EXPECT_EQ(t->text(prompt_row, window_col, 17), "                 ");
    EXPECT_EQ(t->text(title_row, title_col, 17), " Extension Range ");
}

TEST_P(OperatorAids, ControlGIsAnOrdinaryMoveThatTheRowsChecksCanRefuse) {
    auto t = open(1);
    for (int i = 0; i < 4; ++i) t->press(Key::down);
    t->type("4000");
    t->press(Key::tab);  // into the high bound, left empty
    go_to(*t, "1000");
    EXPECT_EQ(t->row(error_row), "Value is required in this field");
    EXPECT_EQ(position(*t), "      Row 5");
    EXPECT_EQ(t->cursor().first, array_row(5));
    EXPECT_GE(t->cursor().second, hirange_col);
    t->type("4010");
    go_to(*t, "1000");
    EXPECT_EQ(position(*t), "      Row 1");
    EXPECT_EQ(t->cursor().first, array_row(1));
    EXPECT_GE(t->cursor().second, hirange_col);  // the same field of the row gone to
    EXPECT_LT(t->cursor().second, hirange_col + 11);
    go_to(*t, "4005");  // the range just typed holds it
    EXPECT_EQ(position(*t), "      Row 5");
}

TEST_P(OperatorAids, ControlGSearchesCodesAndDescriptionsRoundFromTheCursor) {
    auto t = open(1);  // VAS KL Vastuvõtt, RAA KL Raamatupidamine, IT KL IT-osakond, DIR - Direktor
    struct Case {
        const char* typed;
        const char* row;
        const char* message;
    };
    const Case cases[] = {
        {"/kl", "      Row 2", nullptr},  // code2 KL, in either case, after the cursor
        {"/kl", "      Row 3", nullptr},
        {"/kl", "      Row 1", nullptr},      // round past row 4, which has none
        {"  /OSAK", "      Row 3", nullptr},  // a description; blanks before the slash
        {"/dir", "      Row 4", nullptr},     // code1 and the description of the same row
        {"/õtt", "      Row 1", nullptr},     // letters beyond ASCII
        {"/ÕTT", "      Row 1", nullptr},     // in either case too
        {"/ÖÖ", "      Row 1", "No range holds ÖÖ"},
        {"/zzz", "      Row 1", "No range holds zzz"},
        {"/ir", "      Row 4", nullptr},  // Direktor alone
        {"/ir", "      Row 4", nullptr},  // and from itself, round to itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        go_to(*t, c.typed);
        EXPECT_EQ(position(*t), c.row) << t->screen_dump();
        EXPECT_EQ(message(*t), c.message != nullptr ? c.message : "");
    }
    // A slash alone searches for nothing.
    go_to(*t, "/");
    EXPECT_EQ(position(*t), "      Row 4");
}

TEST_P(OperatorAids, RefusedBoundNamesTheRowItClashesWith) {
    auto t = open(1);  // 1000-1099, 1100-1199, 2000-2049, 3000-3000
    for (int i = 0; i < 4; ++i) t->press(Key::down);
    t->type("1050");
    t->press(Key::tab);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->row(error_row), "Cannot enter range that already exists");
    EXPECT_EQ(message(*t), "Clashes with row 1: 1000 to 1099");
    EXPECT_LT(t->cursor().second, hirange_col);  // back in the low bound
    t->type("2500");
    t->press(Key::tab);
    ASSERT_TRUE(t->settle());
    // The bound taken, the clash is no longer so: the legend is back.
    EXPECT_EQ(message(*t), legend);
    t->type("3500");  // around row 4's range
    t->press(Key::tab);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->row(error_row), "Cannot enter range that already exists");
    EXPECT_EQ(message(*t), "Clashes with row 4: 3000 to 3000");
    EXPECT_GE(t->cursor().second, hirange_col);
    t->type("2600");
    t->press(Key::escape);  // the editor left, the row saved: nothing said of row 4
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(message(*t), legend);
}

// A site of 10005 ranges, 10 i to 10 i + 5, the one at 100040 ending at
// 100044 and described: the array holds those up to 100000, the rest lie past it.
class PastTheArray : public OperatorAids {
protected:
    void SetUp() override {
        OperatorAids::SetUp();
        if (IsSkipped()) return;
        db_->exec("INSERT INTO site VALUES (30, 'Suur sait');\n");
        testdb::add_ranges(*db_->connect(), 30, 10005, {.codedesc = "r", .numbered = true});
        db_->exec(
            "UPDATE extranges SET hirange = 100044, codedesc = 'Kaugel' WHERE siteid = 30 AND lorange = 100040;\n");
    }
    long long overlapping(int lo, int hi) const {
        return db_->count("SELECT count(*) FROM extranges WHERE siteid = 30 AND lorange <= " + std::to_string(hi) +
                          " AND hirange >= " + std::to_string(lo));
    }
};

TEST_P(PastTheArray, AnEditOverlappingARowPastTheArrayIsRefusedAndNoneIsSaved) {
    auto t = open(30);
    EXPECT_EQ(t->row(error_row), "Could Not Display All Extension Ranges");
    t->control('U');  // row 1 goes: row 1 is now 20-25
    t->type("100041");
    t->press(Key::tab);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->row(error_row), "Cannot enter range that already exists");
    EXPECT_EQ(message(*t), "Clashes with a row past the 10000 shown: 100040 to 100044");
    // The high bound too: into the next row past the array.
    t->type("100046");
    t->press(Key::tab);
    t->type("100052");
    t->press(Key::tab);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->row(error_row), "Cannot enter range that already exists");
    EXPECT_EQ(message(*t), "Clashes with a row past the 10000 shown: 100050 to 100055");
    // Between them it goes, and the save keeps every row past the array.
    t->type("100049");
    t->press(Key::escape);
    t->type("e");
    ASSERT_TRUE(t->settle());
    t->type("y");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 30"), 10004);
    EXPECT_EQ(overlapping(100040, 100044), 1);
    EXPECT_EQ(overlapping(100046, 100049), 1);
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 30 AND lorange IN (10, 20)"), 0);
}

TEST_P(PastTheArray, ControlGFindsARowPastTheArrayByNumberAndByText) {
    auto t = open(30);
    go_to(*t, "100042");
    EXPECT_EQ(message(*t), "100042 is in 100040 to 100044, past the 10000 rows shown");
    EXPECT_EQ(position(*t), "  Row 10000");  // the last row of the array, as for a number no range holds
    go_to(*t, "100045");
    EXPECT_EQ(message(*t), "No range holds 100045");
    go_to(*t, "99995");  // in the array again: the message goes
    EXPECT_EQ(position(*t), "   Row 9999");
    EXPECT_EQ(message(*t), "");
    go_to(*t, "/kaug");
    EXPECT_EQ(message(*t), "kaug is in a row past the 10000 shown: 100040 to 100044");
    EXPECT_EQ(position(*t), "   Row 9999");
    go_to(*t, "/R10000");  // the description r10000, of the array's last row
    EXPECT_EQ(position(*t), "  Row 10000");
    EXPECT_EQ(message(*t), "");
}

TEST_P(OperatorAids, LegendGivesWayToMessages) {
    auto t = open(1);
    EXPECT_EQ(t->text(message_row, window_col, 64), std::string(legend));
    t->control('U');
    // The message in its place while the delete pauses; once the row is
    // gone it says nothing true, and the legend is back.
    EXPECT_TRUE(t->wait_for_screen([](const PtyTerminal& p) {
        return p.row(message_row).find("Deleting Record ...") != std::string::npos &&
               p.row(message_row).find("F1 keys") == std::string::npos;
    })) << t->screen_dump();
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(message_row, window_col, 64), std::string(legend));
    // The legend is no message: it does not stay over the menu.
    t->control('C');
    t->type("y");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->screen_dump().find("F1 keys"), std::string::npos) << t->screen_dump();
}

// Asks for a block size at F5 (or Control-T); the prompt line is then clear.
void free_block(PtyTerminal& t, const std::string& size, bool control_t = false) {
    if (control_t)
        t.control('T');
    else
        t.press(Key::f5);
    ASSERT_TRUE(t.settle());
    ASSERT_EQ(t.text(prompt_row, 4, 35), "Free block of how many extensions: ") << t.screen_dump();
    t.type(size);
    t.press(Key::enter);
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(t.text(prompt_row, 4, 40), std::string(40, ' '));
}

std::string bounds_on(const PtyTerminal& t, int line) { return t.text(array_row(line), lorange_col, 23); }

TEST_P(OperatorAids, F5InsertsTheFirstFreeBlockAtTheCursor) {
    auto t = open(1);       // 1000-1099, 1100-1199, 2000-2049, 3000-3000
    free_block(*t, "150");  // from row 1's low bound: past 1199
    EXPECT_EQ(bounds_on(*t, 1), "       1200|       1349") << t->screen_dump();
    EXPECT_EQ(bounds_on(*t, 2), "       1000|       1099");
    EXPECT_EQ(bounds_on(*t, 5), "       3000|       3000");
    EXPECT_EQ(t->cursor(), std::pair(array_row(1), code1_col));
    t->type("NEW");
    struct Case {
        const char* typed;
        const char* error;
    };
    const Case refused[] = {
        {"0", "A block is a whole number of extensions from 1"},
        {"-3", "A block is a whole number of extensions from 1"},
        {"1.5", "A block is a whole number of extensions from 1"},
        {"x", "A block is a whole number of extensions from 1"},
        {"2147483648", "A block is a whole number of extensions from 1"},
        {"2147483647", "No free block of 2147483647 from 1200"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.typed);
        free_block(*t, c.typed);
        EXPECT_EQ(t->row(error_row), c.error);
        EXPECT_EQ(bounds_on(*t, 1), "       1200|       1349");
        EXPECT_EQ(bounds_on(*t, 2), "       1000|       1099");
    }
    // On an empty row, from the site's lowest low bound: the first gap of
    // 1000 is past 3000.
    for (int i = 0; i < 5; ++i) t->press(Key::down);
    free_block(*t, "1000", true);
    EXPECT_EQ(bounds_on(*t, 6), "       3001|       4000") << t->screen_dump();
    EXPECT_EQ(bounds_on(*t, 7), std::string(11, ' ') + "|" + std::string(11, ' '));
    EXPECT_EQ(t->cursor(), std::pair(array_row(6), code1_col));
    t->press(Key::escape);
    t->type("e");
    ASSERT_TRUE(t->settle());
    t->type("y");
    ASSERT_TRUE(t->settle());
    EXPECT_NE(t->row(message_row).find("Changes Saved"), std::string::npos) << t->screen_dump();
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 1"), 6);
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 1 AND lorange = 1200 AND hirange = 1349 AND "
                         "code1 = 'NEW'"),
              1);
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 1 AND lorange = 3001 AND hirange = 4000"), 1);
}

TEST_P(OperatorAids, InsertTakesItsRoomFromTheEmptyRowsAtTheEnd) {
    // Site 5 has three ranges: the insert opens a row at the cursor.
    auto t = open(5);
    t->press(Key::down);
    t->control('O');
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(error_row, 0, 1), "└") << t->screen_dump();  // no error
    EXPECT_EQ(t->cursor().first, array_row(2));
    EXPECT_EQ(t->text(array_row(2), lorange_col, 11), std::string(11, ' '));
    EXPECT_EQ(t->text(array_row(3), lorange_col, 11), "        200");
    EXPECT_EQ(t->text(array_row(4), lorange_col, 11), "        251");
    t->type("300");
    t->press(Key::tab);
    t->type("310");
    t->press(Key::escape);
    t->type("e");
    t->type("y");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 5"), 4);
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 5 AND lorange = 300 AND hirange = 310"), 1);
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
}

// On a full array an insert (Control-O, F5) takes its room from the last
// row, which moves past the rows shown and is saved as ever; a delete brings
// the lowest row past the array back. Only the row being typed in the last
// row is not moved. Sites of ranges 10-15, 20-25, ... (10000 or 10001 rows).
TEST_P(OperatorAids, AnInsertOnAFullArrayMovesItsLastRowPastTheArray) {
    const std::string moved = "Row 10000, 100000 to 100005, moved past the 10000 shown";
    struct Case {
        const char* name;
        int rows;
        std::function<void(PtyTerminal&)> keys;
        std::string message;              // on the message line after the keys
        std::string error;                // on the error line, empty for none
        std::vector<std::string> stored;  // rows that the save stores, as "lorange hirange"
        int count;                        // rows stored after the save
    };
    const auto insert_typed = [](PtyTerminal& t) {
        t.control('O');
        ASSERT_TRUE(t.settle());
        t.type("400000");
        t.press(Key::tab);
        t.type("400049");
    };
    const Case cases[] = {
        {"Control-O and what is typed next",
         10000,
         insert_typed,
         moved,
         "",
         {"400000 400049", "10 15", "100000 100005"},
         10001},
        {"F5 and its size",
         10000,
         [](PtyTerminal& t) { free_block(t, "50"); },
         moved,
         "",
         {"100006 100055", "10 15", "100000 100005"},
         10001},
        {"a delete, then the row past comes back",
         10001,
         [](PtyTerminal& t) {
             t.control('U');
             ASSERT_TRUE(t.settle());
             go_to(t, "100010");
         },
         "",
         "",
         {"100010 100015", "20 25"},
         10000},
        {"the last row being typed",
         10000,
         [](PtyTerminal& t) {
             go_to(t, "100000");
             t.control('O');
         },
         "",
         "No room: delete a row first (the list holds 10000 rows)",
         {"100000 100005", "10 15"},
         10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db_->exec("DELETE FROM extranges WHERE siteid = 12;\n");
        testdb::add_ranges(*db_->connect(), 12, c.rows);
        auto t = open(12);
        c.keys(*t);
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(message(*t).substr(0, c.message.size()), c.message) << t->screen_dump();
        if (c.error.empty()) {
            EXPECT_EQ(t->text(error_row, 0, 1), "└") << t->screen_dump();
        } else {
            EXPECT_EQ(t->row(error_row), c.error) << t->screen_dump();
        }
        if (c.rows == 10001) {
            // Control-G finds the row that came back among the rows shown.
            EXPECT_EQ(position(*t), "  Row 10000") << t->screen_dump();
            EXPECT_EQ(bounds_on(*t, 10), "100010     |     100015") << t->screen_dump();  // the cursor in lorange
        }
        t->press(Key::escape);
        t->type("e");
        ASSERT_TRUE(t->settle());
        if (c.error.empty()) {  // else nothing changed, nothing asked
            t->type("y");
            ASSERT_TRUE(t->settle());
            EXPECT_NE(t->row(message_row).find("Changes Saved"), std::string::npos) << t->screen_dump();
        }
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 12"), c.count);
        for (const std::string& r : c.stored) {
            std::string sql = "SELECT count(*) FROM extranges WHERE siteid = 12 AND lorange = ";
            sql += r.substr(0, r.find(' '));
            sql += " AND hirange = ";
            sql += r.substr(r.find(' ') + 1);
            EXPECT_EQ(db_->count(sql), 1) << r;
        }
        t->type("e");
        EXPECT_EQ(t->wait_exit(), 0);
    }
}

TEST_P(OperatorAids, F1ListsTheKeysOfTheScreenAndAnyKeyPutsItBack) {
    struct Case {
        const char* where;
        std::function<void(PtyTerminal&)> reach;
        std::vector<const char*> listed;
        std::vector<const char*> not_listed;
    };
    const Case cases[] = {
        {"menu", [](PtyTerminal&) {}, {"first letter", "choose that option", "Control-C"}, {"Shift-Tab", "F6"}},
        {"site entry", [](PtyTerminal& t) { t.type("s"); }, {"F6 or Control-F", "Shift-Tab", "F1"}, {"Control-G"}},
        {"picker",
         [](PtyTerminal& t) {
             t.type("s");
             t.press(Key::f6);
         },
         {"choose the highlighted row", "next or previous page", "the first or last row",
          "shows only the sites whose id starts with them"},
         {"Shift-Tab", "first letter", "Control-\\"}},
        {"editor",
         [](PtyTerminal& t) {
             t.type("s1");
             t.press(Key::enter);
             t.press(Key::enter);
             t.type("10");  // text being typed stays
         },
         {"Control-G", "Control-O, Control-U", "F5 or Control-T", "F8 or Control-R",
          "the same field of the row above or below", "typing edits in place"},
         {"first letter", "F6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        auto t = start();
        c.reach(*t);
        ASSERT_TRUE(t->settle());
        const std::string before = exact_screen(*t);
        t->press(Key::f1);
        ASSERT_TRUE(t->settle());
        // Every page of the list; a key shows the next, and the last closes it.
        std::string page = t->screen_dump();
        std::string help = page;
        for (int pages = 1; page.find("; any key: the next page)") != std::string::npos && pages < 5; ++pages) {
            t->type("x");
            ASSERT_TRUE(t->settle());
            page = t->screen_dump();
            help += page;
        }
        EXPECT_NE(help.find("any key closes this list)"), std::string::npos) << help;
        for (const char* k : c.listed) EXPECT_NE(help.find(k), std::string::npos) << k << "\n" << help;
        for (const char* k : c.not_listed) EXPECT_EQ(help.find(k), std::string::npos) << k << "\n" << help;
        t->type("x");  // any key; it goes no further
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(exact_screen(*t), before) << t->screen_dump();
        t->control('C');
        t->control('C');
        t->control('C');
        t->type("e");
        t->wait_exit();
    }
}

TEST_P(OperatorAids, F1IsNoAnswerToTheYesNoQuestion) {
    auto t = open(1);
    t->press(Key::delete_char);
    t->control('U');
    t->control('C');  // a change was counted: the abort question
    ASSERT_TRUE(t->settle());
    // The question's own answer to any key but Y or N, and no help window.
    t->press(Key::f1);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->row(error_row), "Please Enter Y/N");
    EXPECT_EQ(t->screen_dump().find("any key closes this list"), std::string::npos);
    EXPECT_NE(t->row(prompt_row).find("Continue with Abort {Y/N} :"), std::string::npos) << t->screen_dump();
    t->type("n");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(title_row, title_col, 17), " Extension Range ");
}

TEST_P(OperatorAids, OutcomeLinesAfterTheEnd) {
    {
        // With KORVA_SITE the screen is cleared as the program ends; the line stays.
        auto t = start({{"KORVA_SITE", "Tall"}});
        t->control('U');
        t->press(Key::escape);
        t->type("e");
        t->type("y");
        EXPECT_EQ(t->wait_exit(), 0);
        EXPECT_EQ(t->screen_dump(),
                  "Site 1 Tallinn Kesklinn: Changes Saved (3 ranges)\n" + std::string(term::screen_rows - 1, '\n'));
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 1"), 3);
    }
    // One line per save question, in order; a visit that asked nothing leaves none.
    auto t = open(6);
    t->control('U');
    t->press(Key::escape);
    t->type("e");
    t->type("n");
    t->press(Key::enter);  // "Ranges" again, no change
    t->press(Key::escape);
    t->type("e");
    t->type("s9");
    t->press(Key::enter);
    t->press(Key::enter);
    for (int i = 0; i < 2; ++i) t->press(Key::down);
    t->type("950");
    t->press(Key::tab);
    t->type("950");
    t->press(Key::escape);
    t->type("e");
    t->type("y");
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
    EXPECT_EQ(t->screen_dump(),
              "Site 6 Jõhvi Jaam: Changes Not Saved\nSite 9 Kuressaare Linnus: Changes Saved (2 ranges)\n" +
                  std::string(term::screen_rows - 2, '\n'));
}

INSTANTIATE_TEST_SUITE_P(Engines, OperatorAids, ::testing::ValuesIn(testdb::all_kinds()), testdb::engine_name);
INSTANTIATE_TEST_SUITE_P(Engines, PastTheArray, ::testing::ValuesIn(testdb::all_kinds()), testdb::engine_name);

}  // namespace
