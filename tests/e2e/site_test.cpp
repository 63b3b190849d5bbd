// Choosing a site: typed id, the picker, and the lookups behind them.
#include <gtest/gtest.h>

#include "db/database.h"
#include "engine_name.h"
#include "program.h"
#include "term/screen_size.h"
#include "test_db.h"

using harness::Key;
using testdb::Kind;

namespace {

// Where the screens stand: the site entry form in the main window, the
// picker's window at row 7, column 37 (0-based 6, 36).
constexpr int site_row = 4;
constexpr int siteid_col = 12;
constexpr int sitename_col = 23;
int picker_row(int line) { return 6 + line; }
constexpr int picker_id_col = 38;
constexpr int picker_name_col = 45;
constexpr int error_row = 23;

// Characters, not bytes: as many Backspaces take them back.
std::size_t characters(std::string_view utf8) {
    std::size_t n = 0;
    for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

class Site : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override { SKIP_UNLESS_CONFIGURED(GetParam()); }
    std::unique_ptr<harness::PtyTerminal> start(const testdb::Scratch& db) {
        auto t = harness::start_program(db.setting());
        EXPECT_TRUE(t->settle()) << t->error_output();
        return t;
    }
    // Chooses "Site" in the main menu.
    static void site(harness::PtyTerminal& t) {
        t.type("s");
        ASSERT_TRUE(t.settle());
    }
    // The id as typed or shown: numbers stand right, or left while being edited.
    static std::string siteid_field(const harness::PtyTerminal& t) {
        std::string s = t.text(site_row, siteid_col, 6);
        s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    static std::string sitename_field(const harness::PtyTerminal& t) { return t.text(site_row, sitename_col, 20); }
    static bool picker_open(const harness::PtyTerminal& t) { return t.text(5, 35, 1) == "┌"; }
    // Sites n down to 1, named "Koht <id>".
    static void add_numbered_sites(const testdb::Scratch& db, int n) {
        auto conn = db.connect();
        db::Transaction tx(*conn);
        for (int i = n; i >= 1; --i)
            conn->execute("INSERT INTO site VALUES ( ? , ? )", {values::SmallInt(static_cast<std::int16_t>(i)),
                                                                values::CharN<20>("Koht " + std::to_string(i))});
        tx.commit();
    }
    // The picker's borders: the filter on the top one, the cursor's place
    // among the matches at the right of the bottom one.
    static std::string filter_line(const harness::PtyTerminal& t) {
        const std::string top = t.text(5, 36, 31);
        return top.substr(0, top.find("─"));
    }
    static std::string place(const harness::PtyTerminal& t) {
        std::string bottom = t.text(20, 36, 31);
        return bottom.substr(bottom.rfind("─") + std::string("─").size());
    }
    // The ids the list shows, top to bottom.
    static std::vector<std::string> listed(const harness::PtyTerminal& t) {
        std::vector<std::string> ids;
        for (int line = 1; line <= 12; ++line) {
            std::string id = t.text(picker_row(line), picker_id_col, 6);
            id.erase(0, id.find_first_not_of(' ') == std::string::npos ? id.size() : id.find_first_not_of(' '));
            if (!id.empty()) ids.push_back(id);
        }
        return ids;
    }
};
// What the screen shows, where the engine takes no part: on the embedded
// engine only.
using SiteScreen = Site;

TEST_P(Site, TypedIdShowsItsNameAndBecomesTheSiteToEdit) {
    testdb::Scratch db(GetParam(), true);
    auto t = start(db);
    site(*t);
    EXPECT_EQ(t->cursor(), std::make_pair(site_row, siteid_col));
    t->type("4");
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(siteid_field(*t), "4");
    // Letters beyond ASCII take one column each, so the closing bracket stands in place.
    EXPECT_EQ(t->text(site_row, sitename_col - 1, 22), "[Põlva Keskväljak    ]");
    // Back in the menu with "Ranges" highlighted; it edits site 4.
    EXPECT_TRUE(t->cell(1, 24).reverse);
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_NE(t->row(10).find("400"), std::string::npos) << t->screen_dump();
    t->control('C');
    ASSERT_TRUE(t->settle());
    // "Ranges" again edits the same site: only "Site" changes it.
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_NE(t->row(10).find("400"), std::string::npos) << t->screen_dump();
    t->control('C');
    ASSERT_TRUE(t->settle());
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
}

TEST_P(Site, MissingIdOpensThePickerAndComesBackToTheField) {
    testdb::Scratch db(GetParam(), true);
    auto t = start(db);
    site(*t);
    t->type("99");
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    ASSERT_TRUE(picker_open(*t)) << t->screen_dump();
    EXPECT_EQ(t->row(error_row), "No site 99: choose one from the list");
    EXPECT_EQ(t->text(picker_row(1), picker_id_col, 6), "     1");
    EXPECT_TRUE(t->cell(picker_row(1), picker_id_col).reverse);
    t->press(Key::down);  // the error goes with the first key
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(error_row, 0, 1), "└");
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_FALSE(picker_open(*t));
    // The cursor is back in the field, which holds the chosen id; Return takes it.
    EXPECT_EQ(t->cursor().first, site_row);
    EXPECT_EQ(siteid_field(*t), "2");
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(sitename_field(*t), "Tartu Ülikool       ");
    EXPECT_TRUE(t->cell(1, 24).reverse);
    // A blank id opens the picker without a word.
    t->type("s");
    t->press(Key::home);
    t->control('K');
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    ASSERT_TRUE(picker_open(*t)) << t->screen_dump();
    EXPECT_EQ(t->text(error_row, 0, 1), "└") << t->screen_dump();
}

TEST_P(Site, F6ChoosesFromTheListAndTheDialogGoesOn) {
    testdb::Scratch db(GetParam(), true);
    auto t = start(db);
    site(*t);
    t->press(Key::f6);
    ASSERT_TRUE(t->settle());
    ASSERT_TRUE(picker_open(*t));
    t->press(Key::down);
    t->press(Key::down);
    t->press(Key::escape);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(siteid_field(*t), "3");
    EXPECT_EQ(sitename_field(*t), "Pärnu Rannahotell   ");
    EXPECT_EQ(t->cursor().first, site_row);  // still in the field
    // Control-F does the same for terminals without function keys.
    t->control('F');
    ASSERT_TRUE(t->settle());
    EXPECT_TRUE(picker_open(*t));
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(siteid_field(*t), "1");
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_TRUE(t->cell(1, 24).reverse);
}

TEST_P(Site, InterruptedPickerTakesTheTypedTextAgain) {
    testdb::Scratch db(GetParam(), true);
    auto t = start(db);
    site(*t);
    t->type("5");
    t->press(Key::f6);
    ASSERT_TRUE(t->settle());
    t->press(Key::down);
    t->control('C');
    ASSERT_TRUE(t->settle());
    EXPECT_FALSE(picker_open(*t));
    EXPECT_EQ(siteid_field(*t), "5");
    EXPECT_EQ(sitename_field(*t), "Võru Haigla         ");
    // Text that is no number converts to NULL: blank id, blank name, no crash.
    t->type("x");
    t->press(Key::f6);
    ASSERT_TRUE(t->settle());
    t->control('C');
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(siteid_field(*t), "");
    EXPECT_EQ(sitename_field(*t), std::string(20, ' '));
}

TEST_P(Site, InterruptInTheFieldEndsAtOnceAndRangesIsNext) {
    testdb::Scratch db(GetParam(), true);
    auto t = start(db);
    site(*t);
    t->type("77");
    t->control('C');
    ASSERT_TRUE(t->settle());
    EXPECT_FALSE(picker_open(*t));
    EXPECT_TRUE(t->cell(1, 24).reverse);
    // The interrupted entry chose no site.
    t->press(Key::enter);
    EXPECT_TRUE(t->wait_for_screen([](const harness::PtyTerminal& p) {
        return p.row(21).find("A particular site must be selected first") != std::string::npos;
    }));
}

TEST_P(Site, ListIsInIdOrderAndStopsAt500) {
    testdb::Scratch db(GetParam());
    db.exec(
        "INSERT INTO site VALUES (7, 'Seitse');\nINSERT INTO site VALUES (2, 'Kaks');\nINSERT INTO site VALUES (5, "
        "'Viis');\n");
    auto t = start(db);
    site(*t);
    t->press(Key::f6);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(picker_row(1), picker_id_col, 6), "     2");
    EXPECT_EQ(t->text(picker_row(2), picker_id_col, 6), "     5");
    EXPECT_EQ(t->text(picker_row(3), picker_id_col, 6), "     7");
    EXPECT_EQ(t->text(picker_row(4), picker_id_col, 6), "      ");
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());

    testdb::Scratch many(GetParam());
    add_numbered_sites(many, 501);
    auto u = start(many);
    site(*u);
    u->press(Key::f6);
    ASSERT_TRUE(u->settle());
    for (int i = 0; i < 45; ++i) u->control('N');
    ASSERT_TRUE(u->settle());
    EXPECT_EQ(u->text(picker_row(12), picker_id_col, 6), "   500") << u->screen_dump();
    EXPECT_EQ(u->text(picker_row(12), picker_name_col, 8), "Koht 500");
    EXPECT_TRUE(u->cell(picker_row(12), picker_id_col).reverse);
    u->press(Key::enter);
    ASSERT_TRUE(u->settle());
    EXPECT_EQ(siteid_field(*u), "500");
}

TEST_P(Site, NoSitesAtAllStillLetsTheOperatorLeave) {
    testdb::Scratch db(GetParam());
    auto t = start(db);
    site(*t);
    t->press(Key::f6);
    ASSERT_TRUE(t->settle());
    EXPECT_TRUE(picker_open(*t));
    EXPECT_EQ(place(*t), " 0 of 0 ");
    t->press(Key::down);
    t->press(Key::enter);  // nothing to choose: the list stays
    ASSERT_TRUE(t->settle());
    EXPECT_TRUE(picker_open(*t));
    t->control('C');
    ASSERT_TRUE(t->settle());
    EXPECT_FALSE(picker_open(*t));
    t->type("3");
    t->press(Key::enter);  // no such site: the empty picker again
    ASSERT_TRUE(t->settle());
    EXPECT_TRUE(picker_open(*t));
    EXPECT_EQ(t->row(error_row), "No site 3: choose one from the list");
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_TRUE(picker_open(*t));
    t->control('C');
    t->control('C');
    ASSERT_TRUE(t->settle());
    EXPECT_TRUE(t->cell(1, 24).reverse);
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
}

// The sites a filter finds: what the list shows, and the cursor's place on
// the border beside the number of matches.
TEST_P(Site, TypingFiltersThePickerAsASearchBoxDoes) {
    testdb::Scratch db(GetParam());
    db.exec(
        "INSERT INTO site VALUES (7, 'Seitse');\n"
        "INSERT INTO site VALUES (12, 'Tallinn Kesklinn');\n"
        "INSERT INTO site VALUES (120, 'Mõisaküla');\n"
        "INSERT INTO site VALUES (212, 'TALLINNA Sadam');\n"
        "INSERT INTO site VALUES (1200, 'Keila');\n"
        "INSERT INTO site VALUES (33, '100% Kohvik');\n"
        "INSERT INTO site VALUES (34, 'A_B keskus');\n"
        "INSERT INTO site VALUES (35, 'Aab keskus');\n"
        "INSERT INTO site VALUES (36, 'C:\\tee');\n"
        "INSERT INTO site VALUES (37, 'Õismäe');\n"
        "INSERT INTO site VALUES (38, 'õismäe väike');\n"
        "INSERT INTO site VALUES (39, NULL);\n");
    const std::vector<std::string> every = {"7", "12", "33", "34", "35", "36", "37", "38", "39", "120", "212", "1200"};
    struct Case {
        const char* typed;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"12", {"12", "120", "1200"}},  // ids from their start, never names
        {"2", {"212"}},
        {"tallinn", {"12", "212"}},  // names anywhere, A to Z in either case
        {"LINN", {"12", "212"}},
        {"n k", {"12"}},
        {"%", {"33"}},  // LIKE's own characters are plain ones
        {"_", {"34"}},
        {"a_b", {"34"}},
        {"\\", {"36"}},
        {"õis", {"37", "38", "120"}},  // letters beyond ASCII in either case too
        {"ÕIS", {"37", "38", "120"}},
        {"mäe", {"37", "38"}},
        {"zzz", {}},
    };
    auto t = start(db);
    site(*t);
    t->press(Key::f6);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(filter_line(*t), " Type an id or a name ");
    EXPECT_EQ(place(*t), " 1 of 12 ");
    EXPECT_EQ(listed(*t), every);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        t->type(c.typed);
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(listed(*t), c.ids) << t->screen_dump();
        EXPECT_EQ(filter_line(*t), std::string(" Filter: ") + c.typed + " ");
        const std::string n = std::to_string(c.ids.size());
        EXPECT_EQ(place(*t), c.ids.empty() ? " 0 of 0 " : " 1 of " + n + " ");
        if (!c.ids.empty()) {
            EXPECT_TRUE(t->cell(picker_row(1), picker_id_col + 5).reverse);
        }
        // Backspace widens the filter again, down to every site.
        for (std::size_t i = 0; i < characters(c.typed); ++i) t->press(Key::backspace);
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(listed(*t), every);
        EXPECT_EQ(filter_line(*t), " Type an id or a name ");
    }
    t->type("zzz");
    t->press(Key::enter);  // an empty list: nothing to choose
    ASSERT_TRUE(t->settle());
    EXPECT_TRUE(picker_open(*t));
    t->press(Key::backspace);
    t->press(Key::backspace);
    t->press(Key::backspace);
    t->type("sadam");
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_FALSE(picker_open(*t));
    EXPECT_EQ(siteid_field(*t), "212");
    EXPECT_EQ(sitename_field(*t), "TALLINNA Sadam      ");
}

// The filter folds case as Unicode does, whatever the engine and its
// locale, and it sees a site that another program added or renamed at the
// next F6.
TEST_P(Site, PickerFoldsCaseBeyondAsciiAndSeesChangesAtTheNextF6) {
    testdb::Scratch db(GetParam());
    db.exec(
        "INSERT INTO site VALUES (40, 'Ülikool');\n"
        "INSERT INTO site VALUES (41, 'ŠOKOLAADI');\n"
        "INSERT INTO site VALUES (42, 'Kelvin \xe2\x84\xaa');\n"  // the Kelvin sign, which folds to k
        "INSERT INTO site VALUES (43, 'STRASSE');\n");
    struct Case {
        const char* typed;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"ülikool", {"40"}}, {"ÜLIKOOL", {"40"}}, {"šokolaad", {"41"}}, {"vin k", {"42"}},
        {"kk", {}},          {"strasse", {"43"}}, {"straße", {}},  // simple folding: ß stays one letter
    };
    auto t = start(db);
    site(*t);
    t->press(Key::f6);
    ASSERT_TRUE(t->settle());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        t->type(c.typed);
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(listed(*t), c.ids) << t->screen_dump();
        for (std::size_t i = 0; i < characters(c.typed); ++i) t->press(Key::backspace);
        ASSERT_TRUE(t->settle());
    }
    t->type("kool");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(listed(*t), std::vector<std::string>{"40"});
    t->control('C');
    ASSERT_TRUE(t->settle());
    ASSERT_FALSE(picker_open(*t));
    // Another program adds a site and renames one while the picker is closed.
    db.exec(
        "INSERT INTO site VALUES (44, 'Kooli tee');\n"
        "UPDATE site SET sitenm1 = 'Gümnaasium' WHERE siteid = 40;\n");
    t->press(Key::f6);
    ASSERT_TRUE(t->settle());
    t->type("KOOL");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(listed(*t), std::vector<std::string>{"44"}) << t->screen_dump();
    t->control('C');
    t->control('C');
    ASSERT_TRUE(t->settle());
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
}

TEST_P(Site, EverySiteCanBeReachedPastTheFirst500) {
    testdb::Scratch db(GetParam());
    add_numbered_sites(db, 600);
    auto t = start(db);
    site(*t);
    t->press(Key::f6);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(place(*t), " 1 of 600 ");  // every match counted, 500 listed
    t->press(Key::end);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(place(*t), " 500 of 600 ");
    EXPECT_EQ(t->text(picker_row(12), picker_id_col, 6), "   500");
    EXPECT_TRUE(t->cell(picker_row(12), picker_id_col).reverse);
    t->press(Key::home);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(place(*t), " 1 of 600 ");
    EXPECT_EQ(t->text(picker_row(1), picker_id_col, 6), "     1");
    EXPECT_TRUE(t->cell(picker_row(1), picker_id_col).reverse);
    t->type("koht");  // a filter that still finds them all
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(place(*t), " 1 of 600 ");
    t->press(Key::end);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(place(*t), " 500 of 600 ");
    t->type(" 59");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(place(*t), " 1 of 11 ");  // Koht 59, 590 to 599
    t->press(Key::end);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(place(*t), " 11 of 11 ");
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(siteid_field(*t), "599");
    t->press(Key::f6);
    t->type("55");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(listed(*t),
              (std::vector<std::string>{"55", "550", "551", "552", "553", "554", "555", "556", "557", "558", "559"}));
    t->press(Key::end);
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(siteid_field(*t), "559");
}

TEST_P(SiteScreen, ControlCharactersInANameNeverReachTheTerminal) {
    testdb::Scratch db(GetParam());
    db.connect()->execute("INSERT INTO site VALUES ( ? , ? )",
                          {values::SmallInt(30), values::CharN<20>("Bad\x1b[2J\x07name")});
    auto t = start(db);
    site(*t);
    t->type("30");
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(site_row, sitename_col, 3), "Bad");
    EXPECT_EQ(t->text(site_row, sitename_col + 3, 1), "\uFFFD");
    EXPECT_EQ(t->text(1, 1, 15), "Extension Range");  // the screen was not cleared
}

TEST_P(SiteScreen, WideCharactersKeepTheFieldsAndBorderInPlace) {
    testdb::Scratch db(GetParam());
    db.connect()->execute("INSERT INTO site VALUES ( ? , ? )", {values::SmallInt(31), values::CharN<20>("東京 Tokyo")});
    auto t = start(db);
    site(*t);
    t->type("31");
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(site_row, sitename_col + 2, 6), " Tokyo");
    EXPECT_EQ(t->text(site_row, sitename_col + 20, 1), "]");
    EXPECT_EQ(t->text(site_row, term::last_col, 1), "│");
}

INSTANTIATE_TEST_SUITE_P(Engines, Site, ::testing::ValuesIn(testdb::all_kinds()), testdb::engine_name);
INSTANTIATE_TEST_SUITE_P(Embedded, SiteScreen, ::testing::Values(Kind::sqlite), testdb::engine_name);

}  // namespace
