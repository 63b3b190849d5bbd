// The application's functions on the forms runtime, driven by scripted keys
// on a real database of every engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "db/database.h"
#include "extranges.h"
#include "fatal/fatal.h"
#include "fglwinyn.h"
#include "forms/runtime.h"
#include "globals.h"
#include "operator_aids.h"
#include "screen_options.h"
#include "scripted_terminal.h"
#include "siteid.h"
#include "test_db.h"

using namespace extranges;
using term::KeyCode;
using testdb::Kind;

namespace {

// The forms runtime on a scripted terminal, with the program's screen options.
class Screen {
public:
    Screen() : session_(t) {
        setenv("EXTRANGES_FORMS", EXTRANGES_FORMS_DIR, 1);
        testterm::set_program_screen_options();
        init_globals();
    }
    testterm::ScriptedTerminal t;

private:
    forms::Session session_;
};

TEST(ValidRange, CaseTable) {
    init_globals();
    const RangeRecord rows[] = {
        {100, 200, {}, {}, {}},
        {-10, -5, {}, {}, {}},
        {50, Integer(), {}, {}, {}},
        {300, 250, {}, {}, {}},
        {Integer(), Integer(), {}, {}, {}},
        {-5, 5, {}, {}, {}},
    };
    for (int i = 0; i < 6; ++i) pa_extranges(i + 1) = rows[i];
    struct Case {
        Integer value;
        SmallInt current;
        SmallInt total;
        int expected;
        const char* why;
    };
    const Case cases[] = {
        {100, 9, 6, FALSE, "a lower bound is inside"},
        {200, 9, 6, FALSE, "an upper bound is inside"},
        {99, 9, 6, TRUE, "just below"},
        {201, 9, 6, TRUE, "just above"},
        {150, 1, 6, TRUE, "the row itself is skipped"},
        {0, 9, 6, TRUE, "0 is always accepted, even inside -5 to 5"},
        {2, 9, 6, FALSE, "inside -5 to 5"},
        {-7, 9, 6, FALSE, "negative values compare as signed"},
        {50, 9, 6, TRUE, "a row with a NULL high bound matches nothing"},
        {Integer(), 9, 6, TRUE, "a NULL value matches no row"},
        {275, 9, 6, TRUE, "a row whose bounds are reversed matches nothing"},
        {150, 9, 0, TRUE, "no rows to scan"},
        {150, 99, 6, FALSE, "a current row outside the scan skips nothing"},
        {150, SmallInt(), 6, FALSE, "a NULL current row skips nothing"},
        {2, 9, 5, TRUE, "rows after total_idx are not looked at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(valid_range(c.value, c.current, c.total) == c.expected);
    }
}

TEST(FindExtension, CaseTable) {
    init_globals();
    // Array order after editing: not sorted by the low bound.
    const RangeRecord rows[] = {
        {500, 599, {}, {}, {}},       {100, 199, {}, {}, {}}, {Integer(), Integer(), {}, {}, {}},
        {300, Integer(), {}, {}, {}}, {150, 160, {}, {}, {}}, {Integer(), Integer(), {}, {}, {}},
    };
    for (int i = 0; i < 6; ++i) pa_extranges(i + 1) = rows[i];
    struct Case {
        Integer extension;
        int count;
        int row;
        bool holds;
        const char* why;
    };
    const Case cases[] = {
        {550, 6, 1, true, "inside a range"},
        {155, 6, 2, true, "two ranges hold it: the first row"},
        {199, 6, 2, true, "the bounds are inclusive"},
        {250, 6, 4, false, "between: the lowest low bound above, a half-typed row included"},
        {320, 6, 1, false, "a half-typed row holds nothing"},
        {50, 6, 2, false, "below all"},
        {900, 6, 5, false, "above all: the last filled row"},
        {550, 0, 0, false, "no rows"},
        {900, 3, 2, false, "rows past the count are not looked at"},
        {Integer(), 6, 5, false, "NULL is above nothing: the last filled row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ExtensionRow found = find_extension(c.extension, c.count);
        EXPECT_EQ(found.row, c.row);
        EXPECT_EQ(found.holds, c.holds);
    }
}

// The README's key table is printed from the same rows as the help window.
TEST(KeyTable, ReadmeHoldsTheKeyTable) {
    std::ifstream in(EXTRANGES_README);
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string table = key_table();
    EXPECT_NE(readme.find("\n\n" + table + "\n"), std::string::npos)
        << "scripts/key_table.sh writes this table into README.md:\n"
        << table;
}

TEST(ChangeCount, StopsAtTheSmallintMaximum) {
    init_globals();
    changes_made = std::numeric_limits<std::int16_t>::max() - 1;
    count_change();
    count_change();
    EXPECT_TRUE(changes_made == std::numeric_limits<std::int16_t>::max());
    EXPECT_TRUE(changes_made > 0);
}

TEST(Fglwinyn, InsistsOnYOrN) {
    Screen s;
    forms::open_window("w", 8, 5, 15, 70, {.border = true});
    struct Case {
        const char* name;
        std::function<void(testterm::ScriptedTerminal&)> keys;
        const char* answer;
        int errors;
        bool int_after;
        bool quit_after;
    };
    const Case cases[] = {
        {"y", [](auto& t) { t.type("y"); }, "Y", 0, false, false},
        {"n", [](auto& t) { t.type("n"); }, "N", 0, false, false},
        {"Y as typed", [](auto& t) { t.type("Y"); }, "Y", 0, false, false},
        {"other keys first", [](auto& t) { t.type("x").type(" ").press(KeyCode::up).type("N"); }, "N", 2, false, false},
        {"interrupt", [](auto& t) { t.press(KeyCode::interrupt); }, "N", 0, true, false},
        {"quit", [](auto& t) { t.press(KeyCode::quit); }, "N", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forms::int_flag = false;
        forms::quit_flag = false;
        const int beeps = s.t.beeps;
        c.keys(s.t);
        EXPECT_EQ(fglwinyn::fglwinyn("Extranges", "Save Changes").clipped(), c.answer);
        EXPECT_EQ(s.t.beeps - beeps, c.errors);
        EXPECT_EQ(forms::int_flag, c.int_after);
        EXPECT_EQ(forms::quit_flag, c.quit_after);
        EXPECT_TRUE(s.t.keys.empty());
    }
    // A flag already set turns even a Y into N, after insisting on Y or N.
    forms::int_flag = true;
    s.t.type("q").type("y");
    EXPECT_EQ(fglwinyn::fglwinyn("Extranges", "Save Changes").clipped(), "N");
    EXPECT_TRUE(forms::int_flag);
}

TEST(Fglwinyn, PromptTextIsBuiltFromClippedArguments) {
    Screen s;
    forms::open_window("w", 8, 5, 15, 70, {.border = true});
    s.t.type("n");
    fglwinyn::fglwinyn("Extranges" + std::string(71, ' '), "Save Changes" + std::string(68, ' '));
    // The prompt line is the window's last line (screen row 22, from column 5).
    EXPECT_EQ(s.t.screen.text(21, 4, 33), "Extranges - Save Changes {Y/N} : ");
    EXPECT_EQ(s.t.cursor, (term::Position{21, 4 + 33}));

    const std::string long_question(100, 'q');
    s.t.type("n");
    fglwinyn::fglwinyn("T", long_question);
    EXPECT_EQ(s.t.screen.text(21, 4, 4 + 80 > 70 ? 70 : 84), "T - " + std::string(66, 'q'));
}

class Editor : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        SKIP_UNLESS_CONFIGURED(GetParam());
        db_ = std::make_unique<testdb::Scratch>(GetParam(), true);
        conn_ = db_->connect();
        db::set_connection(conn_.get());
        screen_ = std::make_unique<Screen>();
        forms::open_window("menuwin", 2, 2, 22, 78, {.border = true, .form_line = 3});
    }
    void TearDown() override {
        screen_.reset();
        db::set_connection(nullptr);
    }
    // Runs the editor for a site with the scripted keys; the global the save uses is set too.
    void edit(int site) {
        input_siteid = SmallInt(static_cast<std::int16_t>(site));
        input_range_array(input_siteid);
        EXPECT_TRUE(screen_->t.keys.empty()) << screen_->t.keys.size() << " keys left";
    }
    testterm::ScriptedTerminal& t() { return screen_->t; }
    long long rows_of(int site) const {
        return db_->count("SELECT count(*) FROM extranges WHERE siteid = " + std::to_string(site));
    }
    std::unique_ptr<testdb::Scratch> db_;
    std::unique_ptr<db::Database> conn_;
    std::unique_ptr<Screen> screen_;
};

TEST_P(Editor, ChangeCountingRules) {
    struct Case {
        const char* name;
        std::function<void(testterm::ScriptedTerminal&)> keys;
        int changes;
    };
    using T = testterm::ScriptedTerminal;
    // Accept, choose Exit; with changes counted the save question follows: no.
    const auto exit_menu = [](T& t) { t.press(KeyCode::escape).type("e"); };
    const auto exit_unsaved = [](T& t) { t.press(KeyCode::escape).type("e").type("n"); };
    const Case cases[] = {
        {"passing through fields",
         [&](T& t) {
             t.press(KeyCode::tab, 4);
             exit_menu(t);
         },
         0},
        {"changed and set back",
         [&](T& t) {
             t.type("5").press(KeyCode::backspace).type("1000").press(KeyCode::tab);
             exit_menu(t);
         },
         0},
        {"a code changed",
         [&](T& t) {
             t.press(KeyCode::tab, 2).type("ZZ").press(KeyCode::tab);
             exit_unsaved(t);
         },
         1},
        {"a value emptied",
         [&](T& t) {
             t.press(KeyCode::tab, 4).press(KeyCode::backspace, 20);
             exit_unsaved(t);
         },
         1},
        {"a refused value corrected back",
         [&](T& t) {
             // 1100 lies in row 2's range: refused; typing 1000 again counts, as the refused value was saved on
             // re-entry.
             t.type("1100").press(KeyCode::tab).type("1000").press(KeyCode::tab);
             exit_unsaved(t);
         },
         1},
        {"an empty row deleted",
         [&](T& t) { t.press(KeyCode::down, 6).control('U').type("").press(KeyCode::escape).type("e").type("n"); }, 1},
        {"a row deleted and one inserted",
         [&](T& t) { t.press(KeyCode::down, 6).control('U').control('O').press(KeyCode::escape).type("e").type("n"); },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.keys(t());
        edit(1);
        EXPECT_TRUE(changes_made == c.changes) << changes_made.value();
    }
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 1"), 4);
}

TEST_P(Editor, RandomKeysNeverStopTheEditor) {
    const term::Key keys[] = {
        term::Key::character(U'1'),        term::Key::character(U'0'),        term::Key::character(U'5'),
        term::Key::character(U'-'),        term::Key::character(U'y'),        term::Key::character(U'n'),
        term::Key::character(U'c'),        term::Key::character(U'e'),        term::Key::of(KeyCode::tab),
        term::Key::of(KeyCode::back_tab),  term::Key::of(KeyCode::enter),     term::Key::of(KeyCode::up),
        term::Key::of(KeyCode::down),      term::Key::of(KeyCode::backspace), term::Key::of(KeyCode::escape),
        term::Key::of(KeyCode::interrupt), term::Key::control('O'),           term::Key::control('U'),
        term::Key::control('N'),           term::Key::control('P'),
    };
    for (unsigned seed = 1; seed <= (GetParam() == Kind::sqlite ? 12U : 4U); ++seed) {
        SCOPED_TRACE(seed);
        unsigned state = seed;
        for (int i = 0; i < 300; ++i) {
            state = state * 1103515245U + 12345U;
            t().keys.push_back(keys[(state >> 16) % (sizeof keys / sizeof keys[0])]);
        }
        // The editor is opened again each time it closes, until the keys run
        // out; nothing may have stopped it: no subscript out of range, no SQL error.
        input_siteid = 1;
        try {
            while (!t().keys.empty()) input_range_array(input_siteid);
        } catch (const testterm::ScriptEnded&) {
        }
        screen_.reset();
        screen_ = std::make_unique<Screen>();
        forms::open_window("menuwin", 2, 2, 22, 78, {.border = true, .form_line = 3});
        EXPECT_GE(rows_of(1), 0);
    }
}

TEST_P(Editor, SaveThatFailsPartWayLeavesTheRowsAsTheyWere) {
    {
        db::Transaction tx(*conn_);
        for (int i = 1; i <= 6000; ++i)
            conn_->execute(
                "INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )",
                {SmallInt(20), Integer(10 * i), Integer(10 * i + 5), CharN<3>("A"), CharN<2>(), CharN<20>("rida")});
        tx.commit();
    }
    db_->exec(
        "INSERT INTO site VALUES (20, 'Suur');\nCREATE TABLE insert_count (n INTEGER);\nINSERT INTO insert_count "
        "VALUES (0);\n");
    if (GetParam() == Kind::sqlite) {
        db_->exec(
            "CREATE TRIGGER fail_5000 BEFORE INSERT ON extranges BEGIN UPDATE insert_count SET n = n + 1; "
            "SELECT RAISE(ABORT, 'refused by the test trigger') WHERE (SELECT n FROM insert_count) >= 5000; END;\n");
    } else {
        db_->exec(
            "CREATE FUNCTION fail_5000() RETURNS trigger AS $$ BEGIN UPDATE insert_count SET n = n + 1; IF (SELECT n "
            "FROM "
            "insert_count) >= 5000 THEN RAISE EXCEPTION 'refused by the test trigger'; END IF; RETURN NEW; END $$ "
            "LANGUAGE plpgsql;\n"
            "CREATE TRIGGER fail_5000 BEFORE INSERT ON extranges FOR EACH ROW EXECUTE FUNCTION fail_5000();\n");
    }
    // Delete the first row (announced with a pause), accept, Exit, answer Y.
    t().control('U').press(KeyCode::escape).type("e").type("y");
    try {
        edit(20);
        FAIL() << "the save did not stop";
    } catch (const fatal::FatalError& e) {
        EXPECT_EQ(e.where().module, "save_changes");
        EXPECT_NE(e.detail().find("refused by the test trigger"), std::string::npos) << e.detail();
    }
    EXPECT_EQ(t().sleeps, (std::vector<int>{1}));
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 20"), 6000);
    EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 20 AND lorange = 10"), 1);
}

class Lookups : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        SKIP_UNLESS_CONFIGURED(GetParam());
        db_ = std::make_unique<testdb::Scratch>(GetParam());
        db_->exec(
            "INSERT INTO site VALUES (1, 'Põlva');\nINSERT INTO site VALUES (2, NULL);\n"
            "INSERT INTO site VALUES (3, 'Üks');\nINSERT INTO site VALUES (3, 'Kaks');\n");
        conn_ = db_->connect();
        db::set_connection(conn_.get());
    }
    void TearDown() override { db::set_connection(nullptr); }
    std::unique_ptr<testdb::Scratch> db_;
    std::unique_ptr<db::Database> conn_;
};

TEST_P(Lookups, ExistenceAndNameWithTheNullCases) {
    struct Case {
        SmallInt id;
        int exists;
        const char* name;
    };  // name nullptr: NULL
    const Case cases[] = {
        {1, TRUE, "Põlva               "},
        {99, FALSE, nullptr},
        {SmallInt(), FALSE, nullptr},  // a NULL id matches no row, without an error
        {2, TRUE, nullptr},            // a site whose name is NULL exists
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.is_null() ? std::string("NULL") : std::to_string(c.id.value()));
        const SmallInt exists = siteid::siteid_exist(c.id);
        EXPECT_TRUE(exists.is_not_null());
        EXPECT_TRUE(exists == c.exists);
        const CharN<20> name = siteid::get_sitename(c.id);
        if (c.name == nullptr) {
            EXPECT_TRUE(name.is_null());
        } else {
            EXPECT_EQ(name.padded(), c.name);
        }
    }
}

TEST_P(Lookups, TwoRowsWithOneIdAreTheErrorStop) {
    EXPECT_THROW(siteid::get_sitename(3), fatal::FatalError);
    try {
        siteid::siteid_exist(3);
        FAIL();
    } catch (const fatal::FatalError& e) {
        EXPECT_EQ(e.where().module, "siteid");
    }
}

std::string engine_name(const ::testing::TestParamInfo<Kind>& info) { return testdb::name(info.param); }
INSTANTIATE_TEST_SUITE_P(Engines, Lookups, ::testing::ValuesIn(testdb::all_kinds()), engine_name);
INSTANTIATE_TEST_SUITE_P(Engines, Editor, ::testing::ValuesIn(testdb::all_kinds()), engine_name);

}  // namespace
