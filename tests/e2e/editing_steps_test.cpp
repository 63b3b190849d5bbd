// The operator's steps in the range editor beyond typing: undo and redo of
// each kind of step, a block of rows deleted at once, rows pasted, the keys
// to the first and last row, the row kept on Continue, and the site's size.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "db/database.h"
#include "editor_screen.h"
#include "engine_name.h"
#include "program.h"
#include "test_db.h"

using harness::Key;
using harness::PtyTerminal;
using testdb::Kind;

namespace {

using namespace editor_screen;

// Control-_ and Control-Y as a terminal sends them.
constexpr const char* undo_key = "\x1f";
constexpr const char* redo_key = "\x19";

class EditingSteps : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        SKIP_UNLESS_CONFIGURED(GetParam());
        db_ = std::make_unique<testdb::Scratch>(GetParam(), true);
    }
    std::unique_ptr<PtyTerminal> open(int site) {
        auto t = harness::start_program(db_->setting());
        EXPECT_TRUE(t->settle()) << t->error_output();
        open_editor(*t, site);
        EXPECT_TRUE(t->settle()) << t->error_output();
        return t;
    }
    // The low bounds of the lines shown, blank lines as "-".
    static std::string lows(const PtyTerminal& t) {
        std::string out;
        for (int line = 1; line <= 10; ++line) {
            std::string low = t.text(array_row(line), lorange_col, 11);
            low.erase(0, low.find_first_not_of(' '));
            low.erase(low.find_last_not_of(' ') + 1);  // as typed, in the cursor's field
            out += (line > 1 ? "," : "") + (low.empty() ? std::string("-") : low);
        }
        return out;
    }
    static std::string message(const PtyTerminal& t) {
        std::string line = t.text(message_row, window_col, 70);
        return line.erase(line.find_last_not_of(' ') + 1);
    }
    static std::string position(const PtyTerminal& t) { return t.text(position_row, position_col, 11); }
    static void keys(PtyTerminal& t, const char* bytes) {
        t.send(bytes);
        ASSERT_TRUE(t.settle());
    }
    static void save(PtyTerminal& t) {
        exit_and_save(t);
        ASSERT_TRUE(t.settle());
    }
    // The site's stored rows, "lo-hi desc" in lorange order.
    std::string stored(int site) const {
        auto conn = db_->connect();
        std::ostringstream out;
        db::Cursor c(*conn, "SELECT lorange , hirange , codedesc FROM extranges WHERE siteid = ? ORDER BY lorange ASC");
        c.open({values::SmallInt(static_cast<std::int16_t>(site))});
        values::Integer lo;
        values::Integer hi;
        values::CharN<20> desc;
        while (c.fetch({lo, hi, desc}))
            out << lo.value() << "-" << (hi.is_null() ? -1 : hi.value()) << " " << desc.clipped() << ";";
        return out.str();
    }
    std::unique_ptr<testdb::Scratch> db_;
};

// Site 1: 1000-1099, 1100-1199, 2000-2049, 3000-3000.
constexpr const char* site1 = "1000,1100,2000,3000,-,-,-,-,-,-";

TEST_P(EditingSteps, EachKindOfStepIsUndoneAndRedone) {
    struct Case {
        const char* step;
        std::function<void(PtyTerminal&)> make;
        const char* after;   // the low bounds once the step is made
        const char* undone;  // the message line after Control-_
        int cursor_line;     // where the undo puts the cursor
    };
    const Case cases[] = {
        {"a value stored",
         [](PtyTerminal& t) {
             t.press(Key::down);
             t.type("1150");  // over 1100, and entered
             t.press(Key::tab);
         },
         "1000,1150,2000,3000,-,-,-,-,-,-", "Undone: change of row 2, 1150 to 1199", 2},
        {"an insert",
         [](PtyTerminal& t) {
             t.press(Key::down);
             t.control('O');
         },
         "1000,-,1100,2000,3000,-,-,-,-,-", "Undone: insert of row 2", 2},
        {"a delete",
         [](PtyTerminal& t) {
             t.press(Key::down);
             t.press(Key::down);
             t.control('U');
         },
         "1000,1100,3000,-,-,-,-,-,-,-", "Undone: delete of row 3, 2000 to 2049", 3},
        {"a block delete",
         [](PtyTerminal& t) {
             t.press(Key::down);
             t.control('X');
             t.press(Key::down);
             t.press(Key::down);
             t.control('U');
         },
         "1000,-,-,-,-,-,-,-,-,-", "Undone: delete of rows 2 to 4", 2},
        {"a free block",
         [](PtyTerminal& t) {
             t.press(Key::f5);
             t.type("10");
             t.press(Key::enter);
         },
         "1200,1000,1100,2000,3000,-,-,-,-,-", "Undone: free block of row 1, 1200 to 1209", 1},
        {"a paste",
         [](PtyTerminal& t) {
             t.press(Key::down);
             t.press(Key::down);
             t.paste("5000\t5009\n6000\t6009\tAB\n");
         },
         "1000,1100,5000,6000,2000,3000,-,-,-,-", "Undone: paste of rows 3 to 4", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        auto t = open(1);
        ASSERT_EQ(lows(*t), site1);
        c.make(*t);
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(lows(*t), c.after) << t->screen_dump();
        keys(*t, undo_key);
        EXPECT_EQ(lows(*t), site1) << t->screen_dump();
        EXPECT_EQ(message(*t), c.undone);
        EXPECT_EQ(t->cursor().first, array_row(c.cursor_line));
        keys(*t, redo_key);
        EXPECT_EQ(lows(*t), c.after) << t->screen_dump();
        EXPECT_EQ(message(*t), "Redone: " + std::string(c.undone).substr(8));
        keys(*t, undo_key);
        keys(*t, undo_key);
        EXPECT_EQ(message(*t), "Nothing to undo");
        EXPECT_EQ(lows(*t), site1);
        t->control('C');
        t->type("y");
        t->control('C');
        t->type("e");
        t->wait_exit();
    }
}

// Steps of every kind, then as many undos: the rows as loaded, and a save
// of them stores what was stored.
TEST_P(EditingSteps, UndoOfEveryStepGivesTheLoadedRows) {
    const std::string before = stored(1);
    auto t = open(1);
    const std::string screen_rows = lows(*t);
    t->press(Key::down);
    t->type("1150");
    t->press(Key::tab);  // a value stored
    t->press(Key::tab);
    t->type("Q");
    t->press(Key::tab);  // and another
    t->control('O');     // an insert
    t->press(Key::down);
    t->press(Key::down);
    t->control('U');  // a delete
    t->control('X');
    t->press(Key::down);
    t->control('U');  // a block
    t->paste("7000,7009,,,seitse\n8000,8009\n");
    t->press(Key::f5);
    t->type("5");
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    ASSERT_NE(lows(*t), screen_rows);
    for (int i = 0; i < 7; ++i) t->send(undo_key);
    ASSERT_TRUE(t->settle());
    EXPECT_NE(message(*t), "Nothing to undo") << t->screen_dump();
    keys(*t, undo_key);
    EXPECT_EQ(message(*t), "Nothing to undo");
    EXPECT_EQ(lows(*t), screen_rows) << t->screen_dump();
    EXPECT_EQ(t->text(array_row(2), code1_col, 3), "RAA") << t->screen_dump();
    save(*t);
    EXPECT_EQ(stored(1), before);
}

// Rows put back by an undo are checked at the accept as typed rows are,
// wherever the cursor is then.
TEST_P(EditingSteps, RowsAnUndoPutsBackAreCheckedAtTheAccept) {
    auto t = open(1);
    t->press(Key::down);
    t->press(Key::tab);
    t->type("1050");  // refused, but stored: a step
    t->press(Key::tab);
    ASSERT_TRUE(t->settle());
    ASSERT_EQ(t->row(error_row), "Cannot Enter a hirange lower than the lorange");
    t->type("1199");
    t->press(Key::tab);
    t->press(Key::down);  // row 3's code1, row 2 left as it was loaded
    ASSERT_TRUE(t->settle());
    keys(*t, undo_key);  // 1050 again
    EXPECT_EQ(message(*t), "Undone: change of row 2, 1100 to 1199");
    keys(*t, "\x1b[1;5F");  // to row 4, leaving row 2 unchecked
    EXPECT_EQ(position(*t), "    Row 4/4");
    t->press(Key::escape);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->row(error_row), "Cannot Enter a hirange lower than the lorange") << t->screen_dump();
    EXPECT_EQ(position(*t), "    Row 2/4");
    EXPECT_EQ(t->cursor().first, array_row(2));
    EXPECT_GT(t->cursor().second, hirange_col);  // in the high bound
    EXPECT_LT(t->cursor().second, code1_col);
    keys(*t, redo_key);  // 1199 back: the accept goes on to the menu
    t->press(Key::escape);
    t->type("e");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(prompt_row, window_col, 33), "Extranges - Save Changes {Y/N} : ") << t->screen_dump();
    t->type("n");
    t->type("e");
    t->wait_exit();
}

TEST_P(EditingSteps, BlockDeleteAcrossAPageIsOneStep) {
    db_->exec("INSERT INTO site VALUES (40, 'Plokk');\n");
    testdb::add_ranges(*db_->connect(), 40, 30);  // 10 to 15, 20 to 25, ... 300 to 305
    auto t = open(40);
    for (int i = 0; i < 4; ++i) t->press(Key::down);
    t->control('X');  // from row 5
    t->control('N');  // a page on: row 15
    t->press(Key::down);
    t->press(Key::down);  // to row 17
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(position(*t), "  Row 17/30");
    // The rows marked on the page shown, from its top (row 11) to the cursor's.
    for (int line = 1; line <= 10; ++line)
        EXPECT_EQ(t->cell(array_row(line), code1_col).reverse, line <= 7) << line << "\n" << t->screen_dump();
    t->control('U');
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(message(*t), "Deleting 13 Records ...");
    EXPECT_EQ(position(*t), "   Row 5/17");
    // Row 5 at the top: it holds what row 18 held.
    EXPECT_EQ(lows(*t), "180,190,200,210,220,230,240,250,260,270") << t->screen_dump();
    for (int line = 1; line <= 10; ++line) EXPECT_FALSE(t->cell(array_row(line), code1_col).reverse) << line;
    keys(*t, undo_key);
    EXPECT_EQ(message(*t), "Undone: delete of rows 5 to 17");
    EXPECT_EQ(position(*t), "   Row 5/30");
    EXPECT_EQ(lows(*t), "50,60,70,80,90,100,110,120,130,140") << t->screen_dump();
    keys(*t, redo_key);
    // Control-X again drops the mark (Control-Space starts one too); a
    // single Control-U deletes one row.
    t->send(std::string_view("\0", 1));
    t->press(Key::down);
    ASSERT_TRUE(t->settle());
    EXPECT_TRUE(t->cell(array_row(1), code1_col).reverse) << t->screen_dump();
    t->control('X');
    ASSERT_TRUE(t->settle());
    EXPECT_FALSE(t->cell(array_row(1), code1_col).reverse);
    t->control('U');
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(lows(*t), "180,200,210,220,230,240,250,260,270,280") << t->screen_dump();
    save(*t);
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 40"), 16);
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 40 AND lorange BETWEEN 50 AND 170"), 0);
}

TEST_P(EditingSteps, ContinueReturnsToTheRowAndFieldOfTheEscape) {
    for (const bool choose : {true, false}) {
        SCOPED_TRACE(choose ? "Continue" : "no choice");
        db_ = std::make_unique<testdb::Scratch>(GetParam(), true);
        db_->exec("INSERT INTO site VALUES (40, 'Pikk');\n");
        testdb::add_ranges(*db_->connect(), 40, 300);
        auto t = open(40);
        t->control('G');
        t->type("2640");
        t->press(Key::enter);
        t->press(Key::tab);
        t->press(Key::tab);  // in code1 of row 264
        ASSERT_TRUE(t->settle());
        const std::string shown = lows(*t);
        const auto cursor = t->cursor();
        EXPECT_EQ(position(*t), "    264/300");
        t->press(Key::escape);
        ASSERT_TRUE(t->settle());
        if (choose)
            t->type("c");
        else
            t->control('C');  // the menu left without a choice
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(position(*t), "    264/300") << t->screen_dump();
        EXPECT_EQ(lows(*t), shown);
        EXPECT_EQ(t->cursor(), cursor);
        t->type("ABC");
        t->press(Key::tab);
        save(*t);
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 40 AND lorange = 2640 AND code1 = 'ABC'"),
                  1);
        t->type("e");
        t->wait_exit();
    }
}

TEST_P(EditingSteps, FirstAndLastRowKeysAndControlGCaretAndDollar) {
    db_->exec("INSERT INTO site VALUES (40, 'Pikk');\n");
    testdb::add_ranges(*db_->connect(), 40, 25);
    auto t = open(40);
    struct Case {
        const char* keys;  // as sent; Control-G's text after it
        const char* position;
    };
    const Case cases[] = {
        {"\x1b[1;5F", " Row 25/25"},                                                          // Control-End
        {"\x1b[1;5H", "  Row 1/25"},                                                          // Control-Home
        {"\x07$\r", " Row 25/25"},   {"\x07^\r", "  Row 1/25"}, {"\x07 $ \r", " Row 25/25"},  // blanks round it
        {"\x1b[H", " Row 25/25"},  // Home stays within the field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        keys(*t, c.keys);
        EXPECT_EQ(position(*t), std::string(" ") + c.position) << t->screen_dump();
    }
    keys(*t, "\x1b[1;5F");
    EXPECT_EQ(t->text(t->cursor().first, lorange_col, 11), "250        ");  // being edited
}

TEST_P(EditingSteps, PastedRowsGoInWholeOrNotAtAll) {
    struct Case {
        const char* text;
        const char* rows;   // the low bounds after the paste
        const char* error;  // the error line, if refused
    };
    const Case cases[] = {
        {"lorange\thirange\tcode1\tcode2\tcodedesc\n5000\t5009\tAB\tC\tUus\n6000\t6009\n",
         "1000,5000,6000,1100,2000,3000,-,-,-,-", nullptr},
        {"lorange,hirange,code1,code2,codedesc\r\n5000,5009,,,\"Valve, north\"\r\n",
         "1000,5000,1100,2000,3000,-,-,-,-,-", nullptr},
        {"5000\t5009\n1150\t1160\n", site1, "Pasted line 2: Clashes with row 2: 1100 to 1199"},
        {"5000\t5009\n4000\t3000\n", site1, "Pasted line 2: lorange 4000 is above hirange 3000"},
        {"5000\t5009\n5005\t5020\n", site1, "Pasted line 2: rows 5000 to 5009 and 5005 to 5020 overlap"},
        {"5000\t\n", site1, "Pasted line 1: hirange is missing"},
        {"5000\t5009\tABCD\n", site1, "Pasted line 1: code1 \"ABCD\" is longer than 3 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        db_ = std::make_unique<testdb::Scratch>(GetParam(), true);
        auto t = open(1);
        t->press(Key::down);
        ASSERT_TRUE(t->settle());
        t->paste(c.text);
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(lows(*t), c.rows) << t->screen_dump();
        if (c.error) {
            EXPECT_EQ(t->row(error_row), c.error);
        } else {
            keys(*t, undo_key);
            EXPECT_EQ(lows(*t), site1);
            keys(*t, redo_key);
            save(*t);
            EXPECT_EQ(
                db_->count("SELECT count(*) FROM extranges WHERE siteid = 1 AND lorange = 5000 AND hirange = 5009"), 1);
        }
        t->control('C');
        t->type("y");
        t->control('C');
        t->type("e");
        t->wait_exit();
    }
    // Text with no tab and no line end is typed into the field, comma and all.
    auto t = open(1);
    for (int i = 0; i < 4; ++i) t->press(Key::tab);
    t->paste("Valve, north");
    t->press(Key::tab);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(array_row(1), codedesc_col, 20), "Valve, north        ");
    EXPECT_EQ(lows(*t), site1);
}

TEST_P(EditingSteps, TheRowCellAndTheMessageLineSayTheSitesSize) {
    db_->exec("INSERT INTO site VALUES (31, 'Üks rohkem');\n");
    testdb::add_ranges(*db_->connect(), 31, 10025);
    auto t = open(31);
    EXPECT_EQ(position(*t), "    1/10025");
    EXPECT_EQ(message(*t), "25 rows past the 10000 shown: kept as they are");
    EXPECT_EQ(t->row(error_row), "Could Not Display All Extension Ranges");
    keys(*t, "\x1b[1;5F");
    EXPECT_EQ(position(*t), "10000/10025");
    t->control('U');
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(position(*t), " 9999/10024") << t->screen_dump();
}

// A paste into a full array moves its last rows past it, as the rows past
// the array are kept; its undo brings them back.
TEST_P(EditingSteps, PastedRowsPushTheLastRowsPastTheArray) {
    db_->exec("INSERT INTO site VALUES (30, 'Kümme tuhat');\n");
    testdb::add_ranges(*db_->connect(), 30, 10000);  // 10 to 15, ... 100000 to 100005
    auto t = open(30);
    EXPECT_EQ(position(*t), "    1/10000");
    t->paste("16\t17\n26\t27\n");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(lows(*t), "16,26,10,20,30,40,50,60,70,80") << t->screen_dump();
    EXPECT_EQ(position(*t), "    1/10002");
    keys(*t, "\x1b[1;5F");
    EXPECT_EQ(t->text(t->cursor().first, lorange_col, 11), "99980      ");  // 99990 and 100000 past it
    keys(*t, undo_key);
    EXPECT_EQ(position(*t), "    1/10000");
    keys(*t, "\x1b[1;5F");
    EXPECT_EQ(t->text(t->cursor().first, lorange_col, 11), "100000     ");
    keys(*t, redo_key);
    save(*t);
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 30"), 10002);
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 30 AND lorange IN (16, 26, 99990, 100000)"), 4);
}

// The editor's F1 list: one page, each key named once, the new keys in it;
// Control-E opens it as F1 does.
TEST_P(EditingSteps, TheEditorsKeysFitOnePageEachNamedOnce) {
    for (const char* open_key : {"\x1bOP", "\x05"}) {
        SCOPED_TRACE(open_key[0] == '\x05' ? "Control-E" : "F1");
        auto t = open(1);
        keys(*t, open_key);
        const std::string help = t->screen_dump();
        EXPECT_NE(help.find("(any key closes this list)"), std::string::npos) << help;
        for (const char* k : {"Control-_, Control-Y", "Control-X, Control-Space", "Control-Home, Control-End",
                              "F5 or Control-T", "F1, Control-E", "^ first, $ last"})
            EXPECT_NE(help.find(k), std::string::npos) << k << "\n" << help;
        const std::size_t first = help.find("Control-C ");
        EXPECT_NE(first, std::string::npos);
        EXPECT_EQ(help.find("Control-C ", first + 1), std::string::npos) << help;
        t->type("x");
        t->control('C');
        t->control('C');
        t->type("e");
        t->wait_exit();
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, EditingSteps, ::testing::ValuesIn(testdb::all_kinds()), testdb::engine_name);

}  // namespace
