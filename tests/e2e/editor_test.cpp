// The range editor from the main menu to the rows stored.
#include <gtest/gtest.h>
#include <signal.h>

#include "db/database.h"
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

class Editor : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        SKIP_UNLESS_CONFIGURED(GetParam());
        db_ = std::make_unique<testdb::Scratch>(GetParam(), true);
    }
    // Starts the program and opens the editor for a site through the menu.
    std::unique_ptr<PtyTerminal> open(int site, std::map<std::string, std::string> env = {}) {
        auto t = harness::start_program(db_->setting(), std::move(env));
        EXPECT_TRUE(t->settle()) << t->error_output();
        open_editor(*t, site);
        EXPECT_TRUE(t->settle()) << t->error_output();
        return t;
    }
    static void keys(PtyTerminal& t, std::initializer_list<std::string> typed_then_tab) {
        for (const std::string& s : typed_then_tab) {
            if (!s.empty()) t.type(s);
            t.press(Key::tab);
        }
    }
    long long rows(int site) const {
        return db_->count("SELECT count(*) FROM extranges WHERE siteid = " + std::to_string(site));
    }
    std::unique_ptr<testdb::Scratch> db_;
};
// What the screen shows, where the engine takes no part: on the embedded
// engine only.
using EditorScreen = Editor;

TEST_P(Editor, TypicalEditFromStartToChangesSaved) {
    auto t = open(1, {{"EXTR_CODE_HDR", "Kood: TLN"}});
    EXPECT_EQ(t->text(title_row, title_col, 17), " Extension Range ");
    EXPECT_TRUE(t->cell(7, 5).reverse);
    EXPECT_EQ(t->text(title_row, 33, 13), "Insert Ctrl-O");
    EXPECT_EQ(t->text(title_row, 49, 13), "Delete Ctrl-U");
    EXPECT_EQ(t->text(site_row, header_col, 9), "Kood: TLN");
    // The ranges in lorange order, then empty rows; the cursor in row 1's low bound.
    EXPECT_EQ(t->text(array_row(1), hirange_col, 11), "       1099");
    EXPECT_EQ(t->text(array_row(4), hirange_col, 11), "       3000");
    EXPECT_EQ(t->text(array_row(5), lorange_col, 11), "           ");
    EXPECT_EQ(t->cursor().first, array_row(1));
    // Row 1 has both bounds: they are highlighted, the low one with emphasis.
    EXPECT_TRUE(t->cell(array_row(1), lorange_col).reverse);
    EXPECT_TRUE(t->cell(array_row(1), lorange_col).bold);
    EXPECT_TRUE(t->cell(array_row(1), hirange_col).reverse);
    EXPECT_FALSE(t->cell(array_row(1), hirange_col).bold);

    for (int i = 0; i < 4; ++i) t->press(Key::down);
    ASSERT_TRUE(t->settle());
    // An empty row: no highlight in the low bound; the high bound highlights the pair anyway.
    EXPECT_FALSE(t->cell(array_row(5), lorange_col + 5).reverse);
    EXPECT_FALSE(t->cell(array_row(1), lorange_col).reverse);  // the row left is shown plain again
    t->press(Key::tab);
    ASSERT_TRUE(t->settle());
    EXPECT_TRUE(t->cell(array_row(5), lorange_col + 5).reverse);
    EXPECT_FALSE(t->cell(array_row(5), lorange_col + 5).bold);
    EXPECT_TRUE(t->cell(array_row(5), hirange_col + 5).reverse);
    EXPECT_TRUE(t->cell(array_row(5), hirange_col + 5).bold);
    t->press(Key::back_tab);
    keys(*t, {"4000", "4010", "ABC", "XY"});
    t->type("Uus vahemik");
    t->press(Key::escape);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(16, 6, 24), "  Option: Continue  Exit");
    EXPECT_EQ(t->text(17, 6, 27), "  Continue from current row");
    t->type("e");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(prompt_row, window_col, 33), "Extranges - Save Changes {Y/N} : ");
    t->type("y");
    ASSERT_TRUE(t->settle());
    EXPECT_NE(t->row(message_row).find("Changes Saved"), std::string::npos) << t->screen_dump();
    EXPECT_EQ(t->text(1, 1, 15), "Extension Range");  // the menu again
    EXPECT_EQ(rows(1), 5);
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 1 AND lorange = 4000 AND hirange = 4010 AND "
                         "code1 = 'ABC' AND code2 = 'XY' AND codedesc = 'Uus vahemik'"),
              1);
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
}

TEST_P(Editor, RangesBeforeAnySiteIsRefused) {
    auto t = harness::start_program(db_->setting());
    ASSERT_TRUE(t->settle());
    t->type("r");
    ASSERT_TRUE(t->wait_for_screen([](const PtyTerminal& p) {
        return p.row(menu_message_row).find("A particular site must be selected first") != std::string::npos;
    }));
    EXPECT_TRUE(t->cell(menu_message_row, 1).reverse);
    ASSERT_TRUE(t->settle());  // after the pause the message line is empty again
    EXPECT_EQ(t->text(menu_message_row, 1, 40), std::string(40, ' '));
    EXPECT_EQ(t->text(title_row, title_col, 17), "                 ");  // no editor window
}

TEST_P(Editor, RefusalsAndTheirMessages) {
    struct Case {
        const char* name;
        std::vector<std::string> fields;
        const char* message;
        int cursor_col;
    };
    const Case cases[] = {
        {"low bound inside another range", {"1050"}, "Cannot enter range that already exists", lorange_col},
        {"high bound missing", {"5000", ""}, "Value is required in this field", hirange_col},
        {"high bound lower", {"5000", "4000"}, "Cannot Enter a hirange lower than the lorange", hirange_col},
        {"high bound inside another range", {"900", "1050"}, "Cannot enter range that already exists", hirange_col},
        {"equal bounds pass", {"5000", "5000"}, nullptr, 0},
        {"a range enclosing another", {"300", "2500"}, "Cannot enter range that already exists", hirange_col},
        {"zero passes", {"0", "0"}, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = open(1);
        for (int i = 0; i < 4; ++i) t->press(Key::down);
        for (const std::string& f : c.fields) {
            t->type(f);
            t->press(Key::tab);
        }
        ASSERT_TRUE(t->settle());
        if (c.message != nullptr) {
            EXPECT_EQ(t->row(error_row), c.message);
            EXPECT_EQ(t->cursor().first, array_row(5));
            EXPECT_GE(t->cursor().second, c.cursor_col);
            EXPECT_LT(t->cursor().second, c.cursor_col + 11);
        } else {
            EXPECT_EQ(t->text(error_row, 0, 1), "└");  // no error line over the border
            EXPECT_EQ(t->cursor().first, array_row(5));
            EXPECT_EQ(t->cursor().second, 30);  // on to code1
        }
    }
}

TEST_P(Editor, AbortWithoutChangesAsksNothing) {
    auto t = open(1);
    t->control('C');
    ASSERT_TRUE(t->settle());
    EXPECT_NE(t->row(message_row).find("Aborting..."), std::string::npos) << t->screen_dump();
    EXPECT_EQ(t->text(1, 1, 15), "Extension Range");
    EXPECT_EQ(t->text(title_row, title_col, 17).find("Extension"), std::string::npos);
}

TEST_P(Editor, AbortWithChangesAsksAndNoOrInterruptGoesOn) {
    auto t = open(1);
    t->press(Key::tab);
    t->press(Key::tab);
    t->type("NEW");
    t->press(Key::tab);  // a change counted
    t->control('C');
    ASSERT_TRUE(t->settle());
    EXPECT_NE(t->row(prompt_row).find("Extranges - All changes will be lost, Continue with Abort {Y/N} :"),
              std::string::npos)
        << t->screen_dump();
    t->type("n");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->cursor().first, array_row(1));  // back in code2, where it was
    EXPECT_GE(t->cursor().second, 34);
    EXPECT_LE(t->cursor().second, 35);
    t->control('C');
    ASSERT_TRUE(t->settle());
    t->control('C');  // interrupting the question counts as no
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->cursor().first, array_row(1));
    t->control('C');
    ASSERT_TRUE(t->settle());
    t->type("Y");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(1, 1, 15), "Extension Range");
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE code1 = 'NEW'"), 0);
    EXPECT_EQ(rows(1), 4);
}

// Continue goes back to the row of the Escape (the option's own words), not
// to the first row.
TEST_P(Editor, ContinueGoesOnFromTheCurrentRowWithTheEditedValues) {
    auto t = open(1);
    t->press(Key::down);
    t->press(Key::tab);
    t->type("1150");
    t->press(Key::tab);
    t->press(Key::escape);
    t->type("c");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->cursor().first, array_row(2));
    EXPECT_EQ(t->text(array_row(2), hirange_col, 11), "       1150");
    EXPECT_EQ(t->text(16, 6, 10), "          ");  // the menu window is gone
    t->press(Key::escape);
    t->type("e");
    ASSERT_TRUE(t->settle());
    t->type("n");
    ASSERT_TRUE(t->settle());
    EXPECT_NE(t->row(message_row).find("Changes Not Saved"), std::string::npos) << t->screen_dump();
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE hirange = 1199"), 1);  // untouched
}

TEST_P(EditorScreen, HeaderFromTheEnvironment) {
    struct Case {
        const char* value;
        const char* shown;
    };
    const Case cases[] = {
        {"", "                                "},
        {"      ", "                                "},
        {"Koodid: 1234567890123456789012345678", "Koodid: 123456789012345678901234"},  // the first 32 characters
        {"A\x1b[2JB", "A\uFFFD[2JB"},  // control characters are made harmless
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto t = open(1, {{"EXTR_CODE_HDR", c.value}});
        EXPECT_EQ(t->text(site_row, header_col, 32).substr(0, std::string(c.shown).size()), c.shown);
        EXPECT_EQ(t->text(site_row, header_col + 32, 1), " ");
    }
}

TEST_P(EditorScreen, ChoiceMenuLeftWithoutAChoiceGoesOnAsContinue) {
    auto t = open(1);
    t->press(Key::down);
    t->press(Key::escape);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(16, 6, 24), "  Option: Continue  Exit");
    t->control('C');  // the menu's leave action: no choice
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(16, 6, 10), "          ");
    EXPECT_EQ(t->cursor().first, array_row(2));
    EXPECT_EQ(t->text(title_row, title_col, 17), " Extension Range ");
}

TEST_P(Editor, ExitWithoutChangesAsksNothing) {
    auto t = open(1);
    t->press(Key::escape);
    t->type("e");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(1, 1, 15), "Extension Range");
    EXPECT_EQ(t->row(prompt_row).find("Save Changes"), std::string::npos);
}

TEST_P(Editor, DeletingRowsCountsAndAnnouncesFilledOnes) {
    auto t = open(1);
    // An empty row: no message, no pause, but a change.
    for (int i = 0; i < 6; ++i) t->press(Key::down);
    t->control('U');
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->row(message_row).find("Deleting"), std::string::npos);
    // A filled row: shown in reverse with the message during a pause.
    for (int i = 0; i < 6; ++i) t->press(Key::up);
    t->control('U');
    ASSERT_TRUE(t->wait_for_screen(
        [](const PtyTerminal& p) { return p.row(message_row).find("Deleting Record ...") != std::string::npos; }));
    EXPECT_TRUE(t->cell(array_row(1), 40).reverse);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(array_row(1), hirange_col, 11), "       1199");
    EXPECT_EQ(t->row(message_row).find("Deleting"), std::string::npos);  // done: said no more
    t->press(Key::escape);
    t->type("e");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(prompt_row, window_col, 33), "Extranges - Save Changes {Y/N} : ");
    t->type("y");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(rows(1), 3);
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 1 AND lorange = 1000"), 0);
}

TEST_P(Editor, ExactlyTenThousandRangesAndOneMore) {
    const auto fill = [&](int site, int n) {
        testdb::add_ranges(*db_->connect(), site, n, {.codedesc = "r", .numbered = true});
    };
    db_->exec("INSERT INTO site VALUES (30, 'Kümme tuhat');\nINSERT INTO site VALUES (31, 'Üks rohkem');\n");
    fill(30, 10000);
    fill(31, 10001);

    auto t = open(30);
    EXPECT_EQ(t->text(error_row, 0, 1), "└");
    t->control('C');
    ASSERT_TRUE(t->settle());

    auto u = open(31);
    EXPECT_EQ(u->row(error_row), "Could Not Display All Extension Ranges");
    u->control('U');  // delete row 1 (with its pause), then save
    u->press(Key::escape);
    u->type("e");
    ASSERT_TRUE(u->settle());
    u->type("y");
    ASSERT_TRUE(u->settle());
    EXPECT_EQ(rows(31), 10000);
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 31 AND lorange = 100010"),
              1);  // never shown, kept
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 31 AND lorange = 10"), 0);
}

TEST_P(Editor, TwoOperatorsSavingTheSameSiteLeaveOneOperatorsRows) {
    testdb::add_ranges(*db_->connect(), 12, 3000);
    auto a = open(12);
    auto b = open(12);
    a->control('U');  // A deletes the range at 10
    b->press(Key::down);
    b->control('U');  // B the one at 20
    for (PtyTerminal* t : {a.get(), b.get()}) {
        t->press(Key::escape);
        t->type("e");
        ASSERT_TRUE(t->settle());
    }
    a->type("y");
    b->type("y");
    ASSERT_TRUE(a->settle());
    ASSERT_TRUE(b->settle());
    EXPECT_EQ(rows(12), 2999);
    const long long without_10 = db_->count("SELECT count(*) FROM extranges WHERE siteid = 12 AND lorange = 10");
    const long long without_20 = db_->count("SELECT count(*) FROM extranges WHERE siteid = 12 AND lorange = 20");
    EXPECT_EQ(without_10 + without_20, 1);  // one operator's rows, not a mix
}

TEST_P(Editor, TerminationDuringASaveStoresTheRowsAndEndsAsSignalled) {
    // Big enough that the save is still running when the signal comes.
    db_->exec("INSERT INTO site VALUES (30, 'Suur sait');\n");
    testdb::add_ranges(*db_->connect(), 30, 10000, {.codedesc = "r", .numbered = true});
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const long long before = rows(30);
        // The site's own editor at once: the program ends when the editor ends.
        auto t = harness::start_program(db_->setting(), {{"KORVA_SITE", "Suur"}});
        ASSERT_TRUE(t->settle()) << t->error_output();
        t->control('U');
        t->press(Key::escape);
        t->type("e");
        ASSERT_TRUE(t->settle());
        t->type("y");
        ASSERT_TRUE(t->wait_busy());
        t->send_signal(sig);
        EXPECT_EQ(t->wait_exit(), 128 + sig) << t->error_output();
        EXPECT_EQ(rows(30), before - 1);  // the save finished first
        EXPECT_EQ(t->error_output(), "");
    }
}

// On a server, where a statement can be made slow.
class SlowServer : public Editor {};

TEST_P(SlowServer, ALongLoadOrSaveSaysSoOnTheMessageLine) {
    {
        auto conn = db_->connect();
        db::Transaction tx(*conn);
        for (int i = 1; i <= 600; ++i)
            conn->execute("INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )",
                          {values::SmallInt(1), values::Integer(10000 + 10 * i), values::Integer(10000 + 10 * i + 5),
                           values::CharN<3>(), values::CharN<2>(), values::CharN<20>()});
        tx.commit();
    }
    const auto message_shows = [](const char* text) {
        return [text](const PtyTerminal& p) { return p.row(message_row).find(text) != std::string::npos; };
    };
    // A short load shows nothing.
    auto t = open(1);
    EXPECT_EQ(t->row(message_row).find("Loading"), std::string::npos);
    // Every INSERT statement sleeps half a second at its end.
    db_->exec(
        "CREATE FUNCTION slow_insert() RETURNS trigger AS $$ BEGIN PERFORM pg_sleep(0.5); RETURN NULL; END $$ "
        "LANGUAGE plpgsql;\n"
        "CREATE TRIGGER slow_insert AFTER INSERT ON extranges FOR EACH STATEMENT EXECUTE FUNCTION slow_insert();\n");
    t->control('U');
    t->press(Key::escape);
    t->type("e");
    ASSERT_TRUE(t->settle());
    t->type("y");
    EXPECT_TRUE(t->wait_for_screen(message_shows("Saving ...")));
    EXPECT_TRUE(t->wait_for_screen(message_shows("Changes Saved")));
    EXPECT_EQ(rows(1), 599 + 4);  // with the demo site's own four ranges
    ASSERT_TRUE(t->settle());

    if (GetParam() != Kind::postgresql) return;  // through ODBC a waiting query tells nothing
    // A load that waits for another session's lock on the table.
    auto other = db_->connect();
    other->begin_write();
    other->execute("LOCK TABLE extranges IN ACCESS EXCLUSIVE MODE");
    t->press(Key::enter);  // "Ranges" again
    // The load comes before the editor's window: the menu's message line says it.
    EXPECT_TRUE(t->wait_for_screen(
        [](const PtyTerminal& p) { return p.row(menu_message_row).find("Loading ...") != std::string::npos; }));
    other->commit();
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->row(menu_message_row).find("Loading"), std::string::npos);
    EXPECT_EQ(t->row(message_row).find("Loading"), std::string::npos);
    // The rows as saved: the demo's first range was deleted.
    EXPECT_NE(t->text(array_row(1), lorange_col, 11).find("1100"), std::string::npos) << t->row(array_row(1));
}

INSTANTIATE_TEST_SUITE_P(Engines, Editor, ::testing::ValuesIn(testdb::all_kinds()), testdb::engine_name);
INSTANTIATE_TEST_SUITE_P(Engines, SlowServer, ::testing::Values(Kind::postgresql, Kind::odbc), testdb::engine_name);
INSTANTIATE_TEST_SUITE_P(Embedded, EditorScreen, ::testing::Values(Kind::sqlite), testdb::engine_name);

}  // namespace
