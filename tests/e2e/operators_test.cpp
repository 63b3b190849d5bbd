// Several operators on one database, and edits that must survive what ends
// them: the lost-update guard, the site lock, the recovery files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/database.h"
#include "editor_screen.h"
#include "engine_name.h"
#include "program.h"
#include "small_mount.h"
#include "term/screen_size.h"
#include "test_db.h"

using harness::Key;
using harness::PtyTerminal;
using testdb::Kind;
namespace fs = std::filesystem;

namespace {

using namespace editor_screen;

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Operators : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        SKIP_UNLESS_CONFIGURED(GetParam());
        db_ = std::make_unique<testdb::Scratch>(GetParam(), true);
        // Short, so that the error line shows a recovery file's whole path.
        static int n = 0;
        state_ = fs::temp_directory_path() / ("xs" + std::to_string(getpid()) + "-" + std::to_string(++n));
        fs::remove_all(state_);
        fs::create_directories(state_);
        fs::permissions(state_, fs::perms::all);  // also for a program run as another user
    }
    void TearDown() override {
        if (!state_.empty()) fs::remove_all(state_);
    }
    std::map<std::string, std::string> env() const { return {{"XDG_STATE_HOME", state_.string()}}; }
    std::unique_ptr<PtyTerminal> start() const { return harness::start_program(db_->setting(), env()); }
    // The program with the editor open on a site, through the menu.
    std::unique_ptr<PtyTerminal> open(int site) const {
        auto t = start();
        EXPECT_TRUE(t->settle()) << t->error_output();
        open_editor(*t, site);
        EXPECT_TRUE(t->settle()) << t->error_output();
        return t;
    }
    // Types into code1 of the cursor's row (from its low bound) and leaves it.
    static void type_code1(PtyTerminal& t, const std::string& code) {
        t.press(Key::tab);
        t.press(Key::tab);
        t.type(code);
        t.press(Key::tab);
    }
    // Types both bounds into the cursor's row, from its low bound.
    static void type_range(PtyTerminal& t, const std::string& low, const std::string& high) {
        t.type(low);
        t.press(Key::tab);
        t.type(high);
    }
    // An operator changes code1 of a row of site 1, and the terminal hangs up: a recovery file.
    void kept_at_hang_up(int row, const std::string& code) const {
        auto t = open(1);
        for (int i = 1; i < row; ++i) t->press(Key::down);
        type_code1(*t, code);
        ASSERT_TRUE(t->settle());
        t->send_signal(SIGHUP);
        EXPECT_EQ(t->wait_exit(), 128 + SIGHUP);
    }
    // Leaves an editor that holds no change, and the program.
    static void leave_unchanged(PtyTerminal& t) {
        t.press(Key::escape);
        t.type("e");
        t.type("e");
        EXPECT_EQ(t.wait_exit(), 0);
    }
    long long count(const std::string& where) const {
        return db_->count("SELECT count(*) FROM extranges WHERE " + where);
    }
    // The recovery files written so far.
    std::vector<fs::path> recovery_files() const {
        std::vector<fs::path> out;
        const fs::path dir = state_ / "extranges";
        if (!fs::exists(dir)) return out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() != ".base") out.push_back(e.path());  // each file's companion apart
        return out;
    }
    // The one recovery file, checked for its name and mode.
    std::string only_recovery_file(int site) const {
        const std::vector<fs::path> files = recovery_files();
        EXPECT_EQ(files.size(), 1U);
        if (files.size() != 1) return {};
        const std::string name = files[0].filename().string();
        EXPECT_EQ(name.rfind("site-" + std::to_string(site) + "-", 0), 0U) << name;
        EXPECT_EQ(name.size(), std::string("site--20261218T120000.csv").size() + std::to_string(site).size()) << name;
        struct stat st {};
        EXPECT_EQ(::stat(files[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600U);
        return read_file(files[0]);
    }
    std::unique_ptr<testdb::Scratch> db_;
    fs::path state_;
};

// Site 1 of the demo as a recovery file holds it, code1 of one row (1 to 4) set to NEW.
std::string site1_csv(int new_row) {
    const char* const code1[] = {"VAS", "RAA", "IT", "DIR"};
    const char* const rest[] = {"1000,1099,%,KL,Vastuvõtt", "1100,1199,%,KL,Raamatupidamine",
                                "2000,2049,%,KL,IT-osakond", "3000,3000,%,,Direktor"};
    std::string out = "lorange,hirange,code1,code2,codedesc\r\n";
    for (int i = 0; i < 4; ++i) {
        std::string line = rest[i];
        line.replace(line.find('%'), 1, i + 1 == new_row ? "NEW" : code1[i]);
        out += line + "\r\n";
    }
    return out;
}

const char* const site1_rows =
    "DELETE FROM extranges WHERE siteid = 1;\n"
    "INSERT INTO extranges VALUES (1, 1000, 1099, 'VAS', 'KL', 'Vastuvõtt');\n"
    "INSERT INTO extranges VALUES (1, 1100, 1199, 'RAA', 'KL', 'Raamatupidamine');\n"
    "INSERT INTO extranges VALUES (1, 2000, 2049, 'IT', 'KL', 'IT-osakond');\n"
    "INSERT INTO extranges VALUES (1, 3000, 3000, 'DIR', NULL, 'Direktor');\n";

// Both change row 2, each another way: the clash is named and asked about.
TEST_P(Operators, AnotherOperatorsClashingSaveBetweenLoadAndSaveIsAskedAbout) {
    for (const char* reply : {"n", "y"}) {
        SCOPED_TRACE(reply);
        db_->exec(site1_rows);
        fs::remove_all(state_ / "extranges");
        auto a = open(1);
        auto b = open(1);
        b->press(Key::down);
        type_code1(*b, "OTH");  // B changes row 2 and saves first
        exit_and_save(*b);
        ASSERT_TRUE(b->settle());
        EXPECT_NE(b->row(message_row).find("Changes Saved"), std::string::npos) << b->screen_dump();

        a->press(Key::down);
        type_code1(*a, "NEW");
        exit_and_save(*a);
        ASSERT_TRUE(a->settle());
        EXPECT_EQ(a->row(error_row), "Another operator has changed these ranges") << a->screen_dump();
        const std::string clash = "Clash 1 of 1: theirs 1100 to 1199 'OTH', yours 1100 to 1199 'NEW'";
        EXPECT_EQ(a->text(message_row, window_col, static_cast<int>(clash.size()) + 4), clash + "    ");
        EXPECT_EQ(a->text(prompt_row, window_col, 44), "Extranges - Overwrite their changes {Y/N} : ");
        a->type(reply);
        ASSERT_TRUE(a->settle());
        if (std::string(reply) == "n") {
            EXPECT_NE(a->row(message_row).find("Changes Not Saved"), std::string::npos) << a->screen_dump();
            EXPECT_EQ(a->row(error_row).rfind("Ranges kept in " + (state_ / "extranges").string(), 0), 0U)
                << a->screen_dump();
            EXPECT_EQ(count("code1 = 'OTH'"), 1);
            EXPECT_EQ(count("code1 = 'NEW'"), 0);
            EXPECT_EQ(only_recovery_file(1), site1_csv(2));
        } else {
            EXPECT_NE(a->row(message_row).find("Changes Saved"), std::string::npos) << a->screen_dump();
            EXPECT_EQ(count("code1 = 'OTH'"), 0);
            EXPECT_EQ(count("code1 = 'NEW'"), 1);
            EXPECT_TRUE(recovery_files().empty());
        }
        EXPECT_EQ(count("siteid = 1"), 4);
        for (PtyTerminal* t : {a.get(), b.get()}) {
            t->type("e");
            EXPECT_EQ(t->wait_exit(), 0);
        }
        // Each operator's word after the end says what became of the save;
        // rows kept in a file, on standard error, with the file.
        if (std::string(reply) == "n") {
            EXPECT_EQ(a->error_output().rfind("Site 1 Tallinn Kesklinn: Changes Not Saved; ranges kept in " +
                                                  (state_ / "extranges" / "site-1-").string(),
                                              0),
                      0U)
                << a->error_output();
        } else {
            EXPECT_EQ(a->row(0), "Site 1 Tallinn Kesklinn: Changes Saved (4 ranges)");
        }
        EXPECT_EQ(b->row(0), "Site 1 Tallinn Kesklinn: Changes Saved (4 ranges)");
    }
}

// B edits row 2 and adds a range, A adds another: A's save merges and shows
// the rows as a load would; once checked and saved again both stand. The
// visit leaves one outcome line, for how it ended.
TEST_P(Operators, AnotherOperatorsSaveOfOtherRowsIsMergedAndSavedAgain) {
    for (const bool save_again : {true, false}) {
        SCOPED_TRACE(save_again ? "saved again" : "left without saving");
        db_->exec(site1_rows);
        auto a = open(1);
        auto b = open(1);
        b->press(Key::down);
        type_code1(*b, "OTH");
        for (int i = 0; i < 3; ++i) b->press(Key::down);  // code2 of row 5, the first empty one
        for (int i = 0; i < 3; ++i) b->press(Key::back_tab);
        type_range(*b, "5000", "5099");
        exit_and_save(*b);
        ASSERT_TRUE(b->settle());
        EXPECT_NE(b->row(message_row).find("Changes Saved"), std::string::npos) << b->screen_dump();

        for (int i = 0; i < 4; ++i) a->press(Key::down);
        type_range(*a, "4000", "4099");
        exit_and_save(*a);
        ASSERT_TRUE(a->settle());
        EXPECT_EQ(a->row(error_row), "Merged with another operator's changes: check and save again")
            << a->screen_dump();
        EXPECT_EQ(a->text(prompt_row, 4, 30), std::string(30, ' '));  // no question
        const char* const shown[] = {"1000", "1100", "2000", "3000", "4000", "5000", ""};
        for (int line = 1; line <= 7; ++line) {
            std::string low = a->text(array_row(line), 6, 11);
            std::erase(low, ' ');
            EXPECT_EQ(low, shown[line - 1]) << a->screen_dump();
        }
        EXPECT_EQ(a->text(array_row(2), code1_col, 3), "OTH");
        EXPECT_EQ(a->cursor().first, array_row(1));
        EXPECT_EQ(count("siteid = 1"), 5);  // nothing of A's stored yet

        if (save_again) {
            exit_and_save(*a);
        } else {
            a->control('C');
            a->type("y");
        }
        ASSERT_TRUE(a->settle());
        EXPECT_EQ(count("siteid = 1"), save_again ? 6 : 5);
        EXPECT_EQ(count("siteid = 1 AND lorange = 4000 AND hirange = 4099"), save_again ? 1 : 0);
        EXPECT_EQ(count("siteid = 1 AND lorange = 5000 AND hirange = 5099"), 1);
        EXPECT_EQ(count("siteid = 1 AND lorange = 1100 AND code1 = 'OTH'"), 1);
        EXPECT_TRUE(recovery_files().empty());
        for (PtyTerminal* t : {a.get(), b.get()}) {
            t->type("e");
            EXPECT_EQ(t->wait_exit(), 0);
        }
        EXPECT_EQ(a->row(0), save_again ? "Site 1 Tallinn Kesklinn: Changes Saved (6 ranges)"
                                        : "Site 1 Tallinn Kesklinn: Changes Not Saved");
        EXPECT_EQ(a->row(1), "");
    }
}

// Undoing a merge puts back the operator's rows and the rows the save
// compares with: the next save merges again instead of overwriting the
// other operator's rows.
TEST_P(Operators, AnUndoneMergeIsMergedAgainAtTheNextSave) {
    db_->exec(site1_rows);
    auto a = open(1);
    auto b = open(1);
    b->press(Key::down);
    type_code1(*b, "OTH");
    exit_and_save(*b);
    ASSERT_TRUE(b->settle());
    for (int i = 0; i < 4; ++i) a->press(Key::down);
    type_range(*a, "4000", "4099");
    exit_and_save(*a);
    ASSERT_TRUE(a->settle());
    ASSERT_EQ(a->row(error_row), "Merged with another operator's changes: check and save again") << a->screen_dump();
    ASSERT_EQ(a->text(array_row(2), code1_col, 3), "OTH");
    a->send("\x1f");  // Control-_
    ASSERT_TRUE(a->settle());
    EXPECT_EQ(a->text(message_row, window_col, 45), "Undone: merge with another operator's changes");
    EXPECT_EQ(a->text(array_row(2), code1_col, 3), "RAA");  // A's rows as A left them
    EXPECT_EQ(a->text(array_row(5), 6, 11), "       4000");
    exit_and_save(*a);
    ASSERT_TRUE(a->settle());
    EXPECT_EQ(a->row(error_row), "Merged with another operator's changes: check and save again") << a->screen_dump();
    exit_and_save(*a);
    ASSERT_TRUE(a->settle());
    EXPECT_EQ(count("siteid = 1 AND lorange = 1100 AND code1 = 'OTH'"), 1);
    EXPECT_EQ(count("siteid = 1 AND lorange = 4000 AND hirange = 4099"), 1);
    EXPECT_EQ(count("siteid = 1"), 5);
}

// On a full array, A deletes row 2 and changes row 1; another save changes
// row 1 too and adds a row. Y stores the merge whole: 10000 rows, the last
// of them in the array's last row, which A's dialog no longer counted.
TEST_P(Operators, YAtAClashOnAFullArrayStoresEveryMergedRow) {
    constexpr int pa_rows = 10000;  // the rows the editor's array holds
    db_->exec("INSERT INTO site VALUES (31, 'Täis');\n");
    testdb::add_ranges(*db_->connect(), 31, pa_rows);  // 10 to 15, ..., 100000 to 100005
    auto a = open(31);
    db_->exec(
        "UPDATE extranges SET code1 = 'OTH' WHERE siteid = 31 AND lorange = 10;\n"
        "INSERT INTO extranges VALUES (31, 200000, 200000, 'ADD', NULL, NULL);\n");
    type_code1(*a, "NEW");
    a->press(Key::down);
    a->control('U');  // 20 to 25
    exit_and_save(*a);
    ASSERT_TRUE(a->settle());
    const std::string clash = "Clash 1 of 1: theirs 10 to 15 'OTH', yours 10 to 15 'NEW'";
    EXPECT_EQ(a->text(message_row, window_col, static_cast<int>(clash.size())), clash) << a->screen_dump();
    a->type("y");
    ASSERT_TRUE(a->settle());
    EXPECT_NE(a->row(message_row).find("Changes Saved"), std::string::npos) << a->screen_dump();
    EXPECT_EQ(count("siteid = 31"), pa_rows);
    EXPECT_EQ(count("siteid = 31 AND lorange = 10 AND code1 = 'NEW'"), 1);
    EXPECT_EQ(count("siteid = 31 AND lorange = 20"), 0);
    EXPECT_EQ(count("siteid = 31 AND lorange = 200000 AND code1 = 'ADD'"), 1);
    a->type("e");
    EXPECT_EQ(a->wait_exit(), 0);
}

// A deletes row 2 (alone, or marked with row 3, which A changed) and undoes
// it; B changes row 2 meanwhile. The undone delete gives the rows back the
// loaded rows they stood on, so A's save merges B's change of row 2 in
// rather than calling it a clash with a deleted row.
TEST_P(Operators, AnUndoneDeleteStandsOnItsLoadedRowAtTheMerge) {
    for (const bool block : {false, true}) {
        SCOPED_TRACE(block ? "rows 2 and 3 marked and deleted" : "row 2 deleted");
        db_->exec(site1_rows);
        auto a = open(1);
        auto b = open(1);
        b->press(Key::down);
        type_code1(*b, "OTH");
        exit_and_save(*b);
        ASSERT_TRUE(b->settle());
        EXPECT_NE(b->row(message_row).find("Changes Saved"), std::string::npos) << b->screen_dump();

        a->press(Key::down);
        a->press(Key::down);
        type_code1(*a, "A3");
        a->press(Key::up);
        if (block) {
            a->control('X');
            a->press(Key::down);
        }
        a->control('U');
        ASSERT_TRUE(a->settle());
        EXPECT_EQ(a->text(array_row(2), 6, 11), block ? "       3000" : "       2000") << a->screen_dump();
        a->send("\x1f");  // Control-_
        ASSERT_TRUE(a->settle());
        const std::string undone = block ? "Undone: delete of rows 2 to 3" : "Undone: delete of row 2, 1100 to 1199";
        EXPECT_EQ(a->text(message_row, window_col, static_cast<int>(undone.size())), undone) << a->screen_dump();
        EXPECT_EQ(a->text(array_row(2), code1_col, 3), "RAA");
        EXPECT_EQ(a->text(array_row(3), code1_col, 3), "A3 ");

        exit_and_save(*a);
        ASSERT_TRUE(a->settle());
        EXPECT_EQ(a->row(error_row), "Merged with another operator's changes: check and save again")
            << a->screen_dump();
        EXPECT_EQ(a->text(array_row(2), code1_col, 3), "OTH");
        EXPECT_EQ(a->text(array_row(3), code1_col, 3), "A3 ");
        exit_and_save(*a);
        ASSERT_TRUE(a->settle());
        EXPECT_NE(a->row(message_row).find("Changes Saved"), std::string::npos) << a->screen_dump();
        EXPECT_EQ(count("siteid = 1"), 4);
        EXPECT_EQ(count("siteid = 1 AND lorange = 1100 AND hirange = 1199 AND code1 = 'OTH'"), 1);
        EXPECT_EQ(count("siteid = 1 AND lorange = 2000 AND hirange = 2049 AND code1 = 'A3'"), 1);
        for (PtyTerminal* t : {a.get(), b.get()}) {
            t->type("e");
            EXPECT_EQ(t->wait_exit(), 0);
        }
    }
}

// Undoing F8 gives back the rows it replaced, and a save then leaves the
// kept file offered; redo loads them again.
TEST_P(Operators, LoadedKeptRangesAreUndoneAndRedone) {
    const fs::path dir = state_ / "extranges";
    const fs::path kept = dir / "site-1-20261218T120000.csv";
    for (const bool redo : {false, true}) {
        SCOPED_TRACE(redo ? "redone" : "undone");
        fs::create_directories(dir);
        write_file(kept, site1_csv(2));
        auto t = open(1);
        t->press(Key::f8);
        t->type("y");
        ASSERT_TRUE(t->settle());
        ASSERT_EQ(t->text(array_row(2), code1_col, 3), "NEW") << t->screen_dump();
        t->send("\x1f");
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(t->text(array_row(2), code1_col, 3), "RAA") << t->screen_dump();
        EXPECT_EQ(t->text(message_row, window_col, 59), "Undone: load of the ranges kept on 2026-12-18 12:00        ");
        if (redo) {
            t->send("\x19");  // Control-Y
            ASSERT_TRUE(t->settle());
            EXPECT_EQ(t->text(array_row(2), code1_col, 3), "NEW");
        }
        exit_and_save(*t);
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(count("siteid = 1 AND code1 = 'NEW' AND lorange = 1100"), redo ? 1 : 0);
        EXPECT_EQ(fs::exists(kept), !redo);  // restored only once its rows are saved
        t->type("e");
        t->wait_exit();
    }
}

// Both change or move row 2 (1100 to 1199) another way, B saving first: A's
// save names the clash by what differs, a move as a change, and Y
// overwrites only that row, B's change of another row staying.
TEST_P(Operators, YAtAClashOverwritesOnlyTheRowThatClashed) {
    using Edit = void (*)(PtyTerminal&);
    struct Case {
        const char* why;
        Edit b_edits;
        Edit a_edits;
        std::string clash;
        std::vector<std::string> stored;  // every row after A's Y: lorange, hirange, code1
    };
    const auto code1_of_rows_1_and_2 = [](PtyTerminal& t) {
        type_code1(t, "B1");
        t.press(Key::down);  // to code2 of row 2, and back to its low bound
        for (int i = 0; i < 3; ++i) t.press(Key::back_tab);
        type_code1(t, "B2");
    };
    const auto code1_of_rows_2_and_3 = [](PtyTerminal& t) {
        t.press(Key::down);
        type_code1(t, "A2");
        t.press(Key::down);
        for (int i = 0; i < 3; ++i) t.press(Key::back_tab);
        type_code1(t, "A3");
    };
    const auto row_2_to_1200 = [](PtyTerminal& t) {
        t.press(Key::down);
        type_range(t, "1200", "1299");
    };
    const auto row_2_to_1300 = [](PtyTerminal& t) {
        t.press(Key::down);
        type_range(t, "1300", "1399");
    };
    const auto delete_row_2 = [](PtyTerminal& t) {
        t.press(Key::down);
        t.control('U');
    };
    const Case cases[] = {
        {"changes of rows 1 and 2 against 2 and 3",
         code1_of_rows_1_and_2,
         code1_of_rows_2_and_3,
         "Clash 1 of 1: theirs 1100 to 1199 'B2', yours 1100 to 1199 'A2'",
         {"1000 1099 B1", "1100 1199 A2", "2000 2049 A3", "3000 3000 DIR"}},
        {"both moved row 2",
         row_2_to_1200,
         row_2_to_1300,
         "Clash 1 of 1: theirs 1200 to 1299, yours 1300 to 1399",
         {"1000 1099 VAS", "1300 1399 RAA", "2000 2049 IT", "3000 3000 DIR"}},
        {"their delete against my move",
         delete_row_2,
         row_2_to_1300,
         "Clash 1 of 1: theirs deleted, yours 1300 to 1399",
         {"1000 1099 VAS", "1300 1399 RAA", "2000 2049 IT", "3000 3000 DIR"}},
        {"their move against my delete",
         row_2_to_1200,
         delete_row_2,
         "Clash 1 of 1: theirs 1200 to 1299, yours deleted",
         {"1000 1099 VAS", "2000 2049 IT", "3000 3000 DIR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        db_->exec(site1_rows);
        auto a = open(1);
        auto b = open(1);
        c.b_edits(*b);
        exit_and_save(*b);
        ASSERT_TRUE(b->settle());
        EXPECT_NE(b->row(message_row).find("Changes Saved"), std::string::npos) << b->screen_dump();

        c.a_edits(*a);
        exit_and_save(*a);
        ASSERT_TRUE(a->settle());
        EXPECT_EQ(a->row(error_row), "Another operator has changed these ranges") << a->screen_dump();
        EXPECT_EQ(a->text(message_row, window_col, static_cast<int>(c.clash.size()) + 2), c.clash + "  ");
        EXPECT_EQ(a->text(prompt_row, window_col, 44), "Extranges - Overwrite their changes {Y/N} : ");
        a->type("y");
        ASSERT_TRUE(a->settle());
        EXPECT_NE(a->row(message_row).find("Changes Saved"), std::string::npos) << a->screen_dump();
        EXPECT_EQ(count("siteid = 1"), static_cast<long long>(c.stored.size()));
        for (const std::string& r : c.stored) {
            std::istringstream in(r);
            std::string lo;
            std::string hi;
            std::string code1;
            in >> lo >> hi >> code1;
            std::string where = "siteid = 1 AND lorange = ";
            where += lo;
            where += " AND hirange = ";
            where += hi;
            where += " AND code1 = '";
            where += code1;
            where += "'";
            EXPECT_EQ(count(where), 1) << r;
        }
        EXPECT_TRUE(recovery_files().empty());
        for (PtyTerminal* t : {a.get(), b.get()}) {
            t->type("e");
            EXPECT_EQ(t->wait_exit(), 0);
        }
    }
}

// The newest recovery file of the site is offered as the editor opens; F8
// (or Control-R) asks, and loads its rows, half rows too, as changes to save.
TEST_P(Operators, RangesKeptForTheSiteAreOfferedAndF8LoadsThem) {
    const fs::path dir = state_ / "extranges";
    fs::create_directories(dir);
    const fs::path older = dir / "site-1-20261218T115900.csv";
    const fs::path newest = dir / "site-1-20261218T120000.csv";
    write_file(older, site1_csv(1));
    write_file(newest, site1_csv(2) + "5000,,,,pool\r\n");
    auto t = open(1);
    EXPECT_EQ(t->text(message_row, 4, 62), "Ranges kept for this site on 2026-12-18 12:00: F8 loads them  ")
        << t->screen_dump();
    const std::string question = "Extranges - Load the 5 rows kept on 2026-12-18 12:00 {Y/N} : ";
    t->press(Key::f8);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(prompt_row, 4, static_cast<int>(question.size())), question) << t->screen_dump();
    t->type("n");
    t->type("n");  // nor put aside
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(array_row(2), code1_col, 3), "RAA");
    t->control('R');
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(prompt_row, 4, static_cast<int>(question.size())), question) << t->screen_dump();
    t->type("y");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(array_row(2), code1_col, 3), "NEW") << t->screen_dump();
    EXPECT_EQ(t->text(array_row(5), 6, 23), "       5000|           ");
    EXPECT_EQ(t->cursor().first, array_row(1));
    exit_and_save(*t);
    ASSERT_TRUE(t->settle());
    EXPECT_NE(t->row(message_row).find("Changes Saved"), std::string::npos) << t->screen_dump();
    EXPECT_EQ(count("siteid = 1"), 5);
    EXPECT_EQ(count("siteid = 1 AND code1 = 'NEW' AND lorange = 1100"), 1);
    EXPECT_EQ(count("siteid = 1 AND lorange = 5000 AND hirange IS NULL AND codedesc = 'pool'"), 1);
    // Offered no more; the older file stays.
    EXPECT_FALSE(fs::exists(newest));
    EXPECT_TRUE(fs::exists(newest.string() + ".restored"));
    EXPECT_TRUE(fs::exists(older));
    EXPECT_EQ(recovery_files().size(), 2U);
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
}

// A kept file loads what the editor can hold; the accept then points at the
// first kept row that breaks a rule. Only a file that is no recovery file at
// all is refused, said once and renamed so that it is offered no more.
TEST_P(Operators, KeptRowsLoadAsTypedAndTheAcceptPointsAtTheFirstThatBreaksARule) {
    const fs::path dir = state_ / "extranges";
    fs::create_directories(dir);
    const std::string header = "lorange,hirange,code1,code2,codedesc\r\n";
    struct Case {
        const char* name;
        std::string file;
        std::string error;       // on the error line after Y, empty for none
        std::string accept;      // on the error line at the accept
        int row;                 // where the accept puts the cursor
        bool with_base = false;  // the site's rows as stored as the file's base
    };
    const Case cases[] = {
        {"a half-typed row", site1_csv(0) + "5000,,,,pool\r\n", "",
         "Kept row 5 has no high range: type one, or delete the row with Ctrl-U", 5, true},
        {"an overlap", header + "1000,1004,,,\r\n2000,2099,,,\r\n2050,2060,NEW,,\r\n", "",
         "Kept row 3: rows 2000 to 2099 and 2050 to 2060 overlap", 3},
        {"99 typed over a low bound", header + "2000,2004,,,\r\n1000,1004,,,\r\n99,1127,,,\r\n", "",
         "Kept row 3: rows 99 to 1127 and 1000 to 1004 overlap", 3},
        {"a text no field holds", header + "1000,1004,,,\r\n12x,2004,,,\r\n",
         "Row 2: kept text '12x' fits no field there: loaded empty",
         "Row 2 has no low range: type one, or delete the row with Ctrl-U", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        write_file(dir / "site-1-20261218T120000.csv", c.file);
        if (c.with_base)
            write_file(dir / "site-1-20261218T120000.csv.base",
                       "extranges recovery base 1\ndatabase=" + db_->connect()->identity() +
                           "\nsaves=\nfrom=1,2,3,4\n\n" + site1_csv(0));
        auto t = open(1);
        t->press(Key::f8);
        t->type("y");
        ASSERT_TRUE(t->settle());
        if (!c.error.empty()) {
            EXPECT_EQ(t->row(error_row), c.error) << t->screen_dump();
        }
        t->press(Key::escape);
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(t->row(error_row), c.accept) << t->screen_dump();
        EXPECT_EQ(t->cursor().first, array_row(c.row)) << t->screen_dump();
        EXPECT_EQ(t->text(prompt_row, 4, 30), std::string(30, ' ')) << t->screen_dump();  // no end-of-input menu
        t->control('C');
        t->type("y");
        t->type("e");
        EXPECT_EQ(t->wait_exit(), 0);
        EXPECT_EQ(count("siteid = 1"), 4);
    }

    // No recovery file at all: said once, renamed, not offered again.
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_file(dir / "site-1-20261218T120000.csv", "100,199,,,\r\n");
    auto t = open(1);
    EXPECT_NE(t->row(message_row).find("F8 loads them"), std::string::npos) << t->screen_dump();
    t->press(Key::f8);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->row(error_row), "Not a recovery file: line 1: not the header lorange,hirange,code1,code2,codedesc")
        << t->screen_dump();
    EXPECT_EQ(t->text(message_row, 4, 46), "Renamed site-1-20261218T120000.csv.unreadable ") << t->screen_dump();
    EXPECT_EQ(t->text(prompt_row, 4, 30), std::string(30, ' '));  // no question
    EXPECT_EQ(t->text(array_row(1), code1_col, 3), "VAS");
    EXPECT_TRUE(fs::exists(dir / "site-1-20261218T120000.csv.unreadable"));
    t->press(Key::f8);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->row(error_row), "No ranges kept for this site") << t->screen_dump();
    // Nothing changed: leaving asks nothing.
    t->press(Key::escape);
    t->type("e");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(prompt_row, 4, 30), std::string(30, ' ')) << t->screen_dump();
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
}

// Operator A's edits are kept at a hang-up, operator B saves the site, A
// loads the kept rows: they are merged with B's save as a save would merge
// them, and nothing of B's is lost without A's word: at a clash the file's
// version of the clashing row stands, the clash is named, and the next save
// compares with the rows read at F8.
TEST_P(Operators, KeptRowsLoadedAfterAnotherSaveAreMergedWithIt) {
    struct Case {
        const char* name;
        int a_row;          // the row whose code1 A changes to A
        int b_row;          // the row whose code1 B changes to B and saves; 0: no save
        std::string error;  // on the error line after F8, Y
        bool saved;         // the save after it stores the rows without a question
        std::string named;  // how the message line starts after F8, Y
    };
    const Case cases[] = {
        {"nothing saved since", 1, 0, "", true, ""},
        {"another row saved since", 1, 3, "Merged with another operator's changes: check and save again", true, ""},
        {"the same row saved since", 3, 3, "Another operator has changed these ranges", true,
         "Clash 1 of 1: theirs 2000 to 2049 'B', yours 2000 to 2049 'A'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db_->exec(site1_rows);
        fs::remove_all(state_ / "extranges");
        kept_at_hang_up(c.a_row, "A");
        ASSERT_EQ(recovery_files().size(), 1U);
        if (c.b_row > 0) {
            auto b = open(1);
            for (int i = 1; i < c.b_row; ++i) b->press(Key::down);
            type_code1(*b, "B");
            exit_and_save(*b);
            ASSERT_TRUE(b->settle());
            ASSERT_NE(b->row(message_row).find("Changes Saved"), std::string::npos) << b->screen_dump();
            b->type("e");
            EXPECT_EQ(b->wait_exit(), 0);
        }
        auto a = open(1);
        const bool since = c.b_row > 0;
        EXPECT_EQ(a->row(message_row).find("F8 loads them (saved since on "), since ? 34U : std::string::npos)
            << a->screen_dump();
        a->press(Key::f8);
        ASSERT_TRUE(a->settle());
        EXPECT_EQ(a->text(prompt_row, 4, 25), since ? "Extranges - Saved since: " : "Extranges - Load the 4 ro")
            << a->screen_dump();
        a->type("y");
        ASSERT_TRUE(a->settle());
        if (c.error.empty()) {
            EXPECT_EQ(a->row(error_row).find("operator"), std::string::npos) << a->screen_dump();
        } else {
            EXPECT_EQ(a->row(error_row), c.error) << a->screen_dump();
        }
        if (!c.named.empty()) EXPECT_NE(a->screen_dump().find(c.named), std::string::npos) << a->screen_dump();
        EXPECT_EQ(a->text(array_row(c.a_row), code1_col, 3), "A  ") << a->screen_dump();
        if (c.b_row > 0 && c.b_row != c.a_row) {
            EXPECT_EQ(a->text(array_row(c.b_row), code1_col, 3), "B  ");
        }
        exit_and_save(*a);
        ASSERT_TRUE(a->settle());
        if (c.saved) {
            EXPECT_NE(a->row(message_row).find("Changes Saved"), std::string::npos) << a->screen_dump();
            EXPECT_EQ(count("siteid = 1 AND code1 = 'A'"), 1);
            EXPECT_EQ(count("siteid = 1 AND code1 = 'B'"), c.b_row > 0 && c.b_row != c.a_row ? 1 : 0);
            EXPECT_EQ(count("siteid = 1"), 4);
        } else {
            // The clash is asked about again, and no means B's row stays.
            EXPECT_EQ(a->text(prompt_row, 4, 36), "Extranges - Overwrite their changes ") << a->screen_dump();
            a->type("n");
            ASSERT_TRUE(a->settle());
            EXPECT_EQ(count("siteid = 1 AND code1 = 'B'"), 1);
            EXPECT_EQ(count("siteid = 1 AND code1 = 'A'"), 0);
        }
        a->type("e");
        EXPECT_EQ(a->wait_exit(), 0);
    }
}

// A recovery file is offered, and loads, only in the database it was kept from.
TEST_P(Operators, AFileKeptFromAnotherDatabaseIsNotOffered) {
    kept_at_hang_up(1, "A");
    ASSERT_EQ(recovery_files().size(), 1U);
    const testdb::Scratch other(GetParam(), true);
    auto b = harness::start_program(other.setting(), env());
    ASSERT_TRUE(b->settle()) << b->error_output();
    open_editor(*b, 1);
    ASSERT_TRUE(b->settle());
    EXPECT_EQ(b->row(message_row).find("F8 loads them"), std::string::npos) << b->screen_dump();
    b->press(Key::f8);
    ASSERT_TRUE(b->settle());
    EXPECT_EQ(b->row(error_row), "No ranges kept for this site") << b->screen_dump();
    leave_unchanged(*b);
    auto a = open(1);
    EXPECT_NE(a->row(message_row).find("F8 loads them"), std::string::npos) << a->screen_dump();
    leave_unchanged(*a);
}

// An offer says when the site was saved after its file was written, and the
// operator may put the file aside: its rows stay on disk, it is offered no more.
TEST_P(Operators, AStaleOfferSaysSoAndTheFileCanBePutAside) {
    const fs::path dir = state_ / "extranges";
    fs::create_directories(dir);
    const fs::path file = dir / "site-1-20261218T120000.csv";
    write_file(file, site1_csv(2));  // as an older version wrote it: no companion
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(2));
    {
        auto t = open(1);
        EXPECT_EQ(t->text(message_row, 4, 62), "Ranges kept for this site on 2026-12-18 12:00: F8 loads them  ")
            << t->screen_dump();
        t->press(Key::tab);
        t->press(Key::tab);
        t->type("NEW");
        exit_and_save(*t);
        ASSERT_TRUE(t->settle());
        ASSERT_NE(t->row(message_row).find("Changes Saved"), std::string::npos) << t->screen_dump();
        t->type("e");
        EXPECT_EQ(t->wait_exit(), 0);
    }
    auto t = open(1);
    const std::string offer = "Kept on 2026-12-18 12:00: F8 loads them (saved since on ";
    EXPECT_EQ(t->text(message_row, 4, static_cast<int>(offer.size())), offer) << t->screen_dump();
    t->press(Key::f8);
    ASSERT_TRUE(t->settle());
    const std::string question = "Extranges - Saved since: load the 4 rows of 12-18 12:00 {Y/N} : ";
    EXPECT_EQ(t->text(prompt_row, 4, static_cast<int>(question.size())), question) << t->screen_dump();
    t->type("n");
    ASSERT_TRUE(t->settle());
    const std::string aside = "Extranges - Put the kept rows aside, offered no more {Y/N} : ";
    EXPECT_EQ(t->text(prompt_row, 4, static_cast<int>(aside.size())), aside) << t->screen_dump();
    t->type("y");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(read_file(file.string() + ".discarded"), site1_csv(2));
    EXPECT_FALSE(fs::exists(file));
    t->press(Key::f8);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->row(error_row), "No ranges kept for this site") << t->screen_dump();
    leave_unchanged(*t);
    auto again = open(1);
    EXPECT_EQ(again->row(message_row).find("F8 loads them"), std::string::npos) << again->screen_dump();
    leave_unchanged(*again);
}

// Writes elsewhere meanwhile (another site's rows, this site's changed and
// put back) leave this site's rows as they were loaded: no question.
TEST_P(Operators, WritesThatLeaveTheseRangesAsLoadedAreNoConflict) {
    db_->exec(site1_rows);
    auto a = open(1);
    db_->exec(
        "INSERT INTO extranges VALUES (2, 10, 19, 'X', NULL, 'Mujal');\n"
        "UPDATE extranges SET code1 = 'TMP' WHERE siteid = 1 AND lorange = 1000;\n"
        "UPDATE extranges SET code1 = 'VAS' WHERE siteid = 1 AND lorange = 1000;\n");
    a->press(Key::down);
    type_code1(*a, "NEW");
    exit_and_save(*a);
    ASSERT_TRUE(a->settle());
    EXPECT_NE(a->row(message_row).find("Changes Saved"), std::string::npos) << a->screen_dump();
    EXPECT_EQ(a->row(error_row).find("Another operator"), std::string::npos) << a->screen_dump();
    EXPECT_EQ(count("siteid = 1 AND code1 = 'NEW'"), 1);
    EXPECT_EQ(count("siteid = 1"), 4);
    EXPECT_EQ(count("siteid = 2 AND codedesc = 'Mujal'"), 1);
    a->type("e");
    EXPECT_EQ(a->wait_exit(), 0);
}

TEST_P(Operators, ASaveWaitsForAnotherOnesLockAndTheInterruptKeyGivesUp) {
    auto a = open(1);
    type_code1(*a, "NEW");
    // Another operator's save in progress: it holds the site's lock.
    auto other = db_->connect();
    db::Transaction holding(*other);
    if (other->has_advisory_locks()) {
        ASSERT_TRUE(other->try_advisory_lock("extranges", 1));
    }
    exit_and_save(*a);
    ASSERT_TRUE(a->wait_for_screen([](const PtyTerminal& t) {
        return t.row(message_row).find("Waiting for another operator's save ...") != std::string::npos;
    })) << a->screen_dump();
    a->control('C');
    ASSERT_TRUE(a->settle());
    EXPECT_NE(a->row(message_row).find("Changes Not Saved"), std::string::npos) << a->screen_dump();
    EXPECT_EQ(only_recovery_file(1), site1_csv(1));
    EXPECT_EQ(count("code1 = 'NEW'"), 0);
    holding.commit();
}

TEST_P(Operators, ASaveThatFailsPartWayKeepsTheRowsAndTheReportNamesTheFile) {
    if (GetParam() == Kind::sqlite) {
        db_->exec(
            "CREATE TRIGGER refuse_3000 BEFORE INSERT ON extranges WHEN NEW.lorange = 3000 BEGIN "
            "SELECT RAISE(ABORT, 'refused by the test trigger'); END;\n");
    } else if (GetParam() == Kind::mariadb) {
        db_->exec(
            "CREATE TRIGGER refuse_3000 BEFORE INSERT ON extranges FOR EACH ROW BEGIN IF NEW.lorange = 3000 THEN "
            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test trigger'; END IF; END;\n");
    } else {
        db_->exec(
            "CREATE FUNCTION refuse_3000() RETURNS trigger AS $$ BEGIN IF NEW.lorange = 3000 THEN RAISE EXCEPTION "
            "'refused by the test trigger'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql;\n"
            "CREATE TRIGGER refuse_3000 BEFORE INSERT ON extranges FOR EACH ROW EXECUTE FUNCTION refuse_3000();\n");
    }
    auto t = open(1);
    t->press(Key::down);
    type_code1(*t, "NEW");
    exit_and_save(*t);
    EXPECT_EQ(t->wait_exit(), 1);
    const std::string err = t->error_output();
    EXPECT_NE(err.find("refused by the test trigger"), std::string::npos) << err;
    EXPECT_NE(err.find("Ranges kept in " + (state_ / "extranges" / "site-1-").string()), std::string::npos) << err;
    EXPECT_EQ(only_recovery_file(1), site1_csv(2));
    EXPECT_EQ(count("siteid = 1 AND code1 = 'RAA'"), 1);  // the stored rows as they were
}

TEST_P(Operators, HangupOrTerminateInTheEditorKeepsItsChangesOnly) {
    struct Case {
        int signal;
        bool changed;
    };
    for (const Case c : {Case{SIGHUP, false}, Case{SIGHUP, true}, Case{SIGTERM, true}}) {
        SCOPED_TRACE(std::to_string(c.signal) + (c.changed ? " with changes" : " without"));
        fs::remove_all(state_ / "extranges");
        auto t = open(1);
        if (c.changed) type_code1(*t, "NEW");
        ASSERT_TRUE(t->settle());
        t->send_signal(c.signal);
        EXPECT_EQ(t->wait_exit(), 128 + c.signal);
        if (c.changed)
            EXPECT_EQ(only_recovery_file(1), site1_csv(1));
        else
            EXPECT_TRUE(recovery_files().empty());
    }
    EXPECT_EQ(count("code1 = 'NEW'"), 0);
}

// What the screen shows is what a recovery file holds: the text typed into
// the cursor's field counts as if the field were left, even when it is the
// only change and even when it is no number.
TEST_P(Operators, TheRecoveryFileHoldsTheTextTypedAndNotYetLeft) {
    struct Case {
        const char* name;
        std::function<void(PtyTerminal&)> keys;
        bool hang_up;      // else SIGTERM
        std::string file;  // empty: no file
    };
    const auto row5 = [](PtyTerminal& t, std::initializer_list<const char*> fields) {
        for (int i = 0; i < 4; ++i) t.press(Key::down);
        bool first = true;
        for (const char* f : fields) {
            if (!first) t.press(Key::tab);
            first = false;
            t.type(f);
        }
    };
    const Case cases[] = {
        {"a low bound typed, not left", [&](PtyTerminal& t) { row5(t, {"7000"}); }, true,
         site1_csv(0) + "7000,,,,\r\n"},
        {"bounds left, a code typed",
         [&](PtyTerminal& t) {
             row5(t, {"7000", "7099", "QWE"});
         },
         true, site1_csv(0) + "7000,7099,QWE,,\r\n"},
        {"a stored code typed over",
         [](PtyTerminal& t) {
             t.press(Key::tab);
             t.press(Key::tab);
             t.type("NEW");
         },
         false, site1_csv(1)},
        {"no number, refused on leaving",
         [&](PtyTerminal& t) {
             row5(t, {"12x"});
             t.press(Key::tab);
         },
         false, site1_csv(0) + "12x,,,,\r\n"},
        {"a stored code typed again as it was",
         [](PtyTerminal& t) {
             t.press(Key::tab);
             t.press(Key::tab);
             t.type("VAS");
         },
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(state_ / "extranges");
        auto env_site = env();
        env_site["KORVA_SITE"] = "Tall";
        auto t = harness::start_program(db_->setting(), env_site);
        ASSERT_TRUE(t->settle()) << t->error_output();
        c.keys(*t);
        ASSERT_TRUE(t->settle());
        if (c.hang_up) {
            t->hang_up();
            EXPECT_EQ(t->wait_exit(), 128 + SIGHUP);
        } else {
            t->send_signal(SIGTERM);
            EXPECT_EQ(t->wait_exit(), 128 + SIGTERM);
        }
        if (c.file.empty()) {
            EXPECT_TRUE(recovery_files().empty());
            EXPECT_EQ(t->error_output(), "");
        } else {
            EXPECT_EQ(only_recovery_file(1), c.file);
        }
    }
    EXPECT_EQ(count("siteid = 1"), 4);
}

// With KORVA_SITE the screen goes with the editor: what its error line said
// of rows not saved is said again on standard error after the end, and rows
// that could not be kept either make the status 1.
TEST_P(Operators, WithKorvaSiteRowsNotSavedAreSaidAfterTheEnd) {
    struct Case {
        const char* name;
        bool wait;  // else another operator's change, declined
        bool link;  // the recovery folder is a symbolic link
        int status;
        std::string said;
    };
    const std::string site = "Site 1 Tallinn Kesklinn: Changes Not Saved; ";
    const std::string folder = (state_ / "extranges").string();
    const Case cases[] = {
        {"a conflict declined", false, false, 0, site + "ranges kept in " + folder + "/site-1-"},
        {"a wait given up", true, false, 0, site + "ranges kept in " + folder + "/site-1-"},
        {"a conflict declined, the folder a link", false, true, 1,
         site + "ranges not kept: " + folder + " is a symbolic link, not a folder: no file is written there\n"},
    };
    const fs::path elsewhere = state_ / "elsewhere";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db_->exec(site1_rows);
        fs::remove_all(state_ / "extranges");
        fs::remove_all(elsewhere);
        if (c.link) {
            fs::create_directories(elsewhere);
            fs::permissions(elsewhere, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
            fs::create_directory_symlink(elsewhere, state_ / "extranges");
        }
        auto env_site = env();
        env_site["KORVA_SITE"] = "Tall";
        auto t = harness::start_program(db_->setting(), env_site);
        ASSERT_TRUE(t->settle()) << t->error_output();
        type_code1(*t, "NEW");
        auto other = db_->connect();
        std::unique_ptr<db::Transaction> holding;
        if (c.wait) {
            holding = std::make_unique<db::Transaction>(*other);
            if (other->has_advisory_locks()) {
                ASSERT_TRUE(other->try_advisory_lock("extranges", 1));
            }
        } else {
            db_->exec("UPDATE extranges SET code1 = 'OTH' WHERE siteid = 1 AND lorange = 1000;\n");
        }
        exit_and_save(*t);
        if (c.wait) {
            ASSERT_TRUE(t->wait_for_screen([](const PtyTerminal& p) {
                return p.row(message_row).find("Waiting for another operator's save ...") != std::string::npos;
            })) << t->screen_dump();
            t->control('C');
        } else {
            ASSERT_TRUE(t->settle());
            ASSERT_EQ(t->row(error_row), "Another operator has changed these ranges") << t->screen_dump();
            t->type("n");
        }
        EXPECT_EQ(t->wait_exit(), c.status);
        if (holding) holding->commit();
        const std::string err = t->error_output();
        EXPECT_EQ(err.rfind(c.said, 0), 0U) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        if (c.link) {
            EXPECT_TRUE(fs::is_empty(elsewhere));
            EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all,
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec);
        } else {
            EXPECT_EQ(only_recovery_file(1), site1_csv(1));
        }
        EXPECT_EQ(count("code1 = 'NEW'"), 0);
    }
}

TEST_P(Operators, ARecoveryFolderThatIsFullIsSaidAndTheStatusIsOne) {
    testmount::SmallMount full(state_ / "full", std::size_t{64} * 1024);
    if (full.skip_reason()) GTEST_SKIP() << *full.skip_reason();
    fs::create_directories(full.folder() / "extranges");
    full.fill(0);
    auto t =
        harness::start_program(db_->setting(), {{"XDG_STATE_HOME", full.folder().string()}, {"KORVA_SITE", "Tall"}});
    ASSERT_TRUE(t->settle()) << t->error_output();
    type_code1(*t, "NEW");
    db_->exec("UPDATE extranges SET code1 = 'OTH' WHERE siteid = 1 AND lorange = 1000;\n");
    exit_and_save(*t);
    ASSERT_TRUE(t->settle());
    t->type("n");
    EXPECT_EQ(t->wait_exit(), 1);
    const std::string err = t->error_output();
    EXPECT_EQ(err.rfind("Site 1 Tallinn Kesklinn: Changes Not Saved; ranges not kept: cannot write ", 0), 0U) << err;
    EXPECT_NE(err.find("No space left on device\n"), std::string::npos) << err;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(full.folder() / "extranges")) left.push_back(e.path().string());
    EXPECT_TRUE(left.empty()) << left[0];  // no half-written file
}

TEST_P(Operators, ASiteWithNoRowInSiteIsRefusedLikeNoSite) {
    auto t = start();
    ASSERT_TRUE(t->settle());
    // 99 typed, the picker opened and left, the entry left: the menu has site 99.
    t->type("s99");
    t->press(Key::f6);
    ASSERT_TRUE(t->settle());
    t->control('C');
    ASSERT_TRUE(t->settle());
    t->control('C');
    ASSERT_TRUE(t->settle());
    t->type("r");
    ASSERT_TRUE(t->wait_for_screen([](const PtyTerminal& p) {
        return p.row(menu_message_row).find("A particular site must be selected first") != std::string::npos;
    })) << t->screen_dump();
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(title_row, title_col, 17), "                 ");  // no editor window
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
}

TEST_P(Operators, ARowWhoseBoundsWereTypedCannotBeLeftHalfDone) {
    struct Case {
        const char* name;
        int site;
        int downs;
        const char* low;
        const char* message;
    };
    const Case cases[] = {
        {"a low bound in an empty row", 1, 4, "5000", "Value is required in this field"},
        {"a low bound over a stored one, above the high bound", 3, 1, "5300",
         "Cannot Enter a hirange lower than the lorange"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long long before = count("siteid = " + std::to_string(c.site));
        auto t = open(c.site);
        for (int i = 0; i < c.downs; ++i) t->press(Key::down);
        t->type(c.low);
        t->press(Key::up);
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(t->row(error_row), c.message);
        EXPECT_EQ(t->cursor().first, array_row(c.downs + 1));  // still in that row, in its high bound
        EXPECT_GE(t->cursor().second, hirange_col);
        EXPECT_LT(t->cursor().second, hirange_col + 11);
        t->press(Key::escape);  // the accept refuses it too
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(t->row(error_row), c.message);
        t->control('C');
        t->type("y");
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(count("siteid = " + std::to_string(c.site)), before);
        EXPECT_EQ(count("siteid = " + std::to_string(c.site) + " AND lorange = " + c.low), 0);
    }
    // Rows only passed through are not checked: a stored half row does not trap the cursor.
    db_->exec("INSERT INTO extranges VALUES (12, 700, NULL, NULL, NULL, 'pool');\n");
    auto t = open(12);
    t->press(Key::down);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->cursor().first, array_row(2));
}

// A row with a value but no low bound would not be saved: after typing in
// it, it cannot be left for another row, and the accept sends the cursor to
// the first such row of the array. Its own fields stay free, and Control-U
// (or a low bound) is the operator's word.
TEST_P(Operators, ARowThatHoldsAnythingButALowBoundIsNotLetGo) {
    struct Case {
        const char* name;
        bool null_low_row;  // site 1 also holds (NULL, 500, 'NUL', 'NL', 'Null low')
        std::function<void(PtyTerminal&)> keys;
        const char* message;
        int line;                   // of the cursor, in the low bound
        const char* low = nullptr;  // typed there then; else Tab, then Control-U
        long long rows_after;       // site 1's, once saved
    };
    // NULL sorts first, on every engine.
    const int null_line = 1;
    const std::string no_low = "has no low range: type one, or delete the row with Ctrl-U";
    const std::string null_row = "Row " + std::to_string(null_line) + " " + no_low;
    const auto down = [](PtyTerminal& t, int n) {
        for (int i = 0; i < n; ++i) t.press(Key::down);
    };
    const auto tabs = [](PtyTerminal& t, int n) {
        for (int i = 0; i < n; ++i) t.press(Key::tab);
    };
    const std::string row5 = "Row 5 " + no_low;
    const Case cases[] = {
        {"a description typed in an empty row, then the accept", false,
         [&](PtyTerminal& t) {
             down(t, 4);
             tabs(t, 4);
             t.type("Uus");
             t.press(Key::escape);
         },
         row5.c_str(), 5, nullptr, 4},
        {"a description typed, then Up", false,
         [&](PtyTerminal& t) {
             down(t, 4);
             tabs(t, 4);
             t.type("Uus");
             t.press(Key::up);
         },
         "Value is required in this field", 5, nullptr, 4},
        {"a code typed and left, then Down", false,
         [&](PtyTerminal& t) {
             down(t, 4);
             tabs(t, 2);
             t.type("ZZ");
             t.press(Key::tab);
             t.press(Key::down);
         },
         "Value is required in this field", 5, nullptr, 4},
        {"a stored low bound erased, then Down", false,
         [&](PtyTerminal& t) {
             for (int i = 0; i < 4; ++i) t.press(Key::backspace);
             t.press(Key::down);
         },
         "Value is required in this field", 1, nullptr, 3},
        {"a stored row without a low bound, at the accept", true, [](PtyTerminal& t) { t.press(Key::escape); },
         null_row.c_str(), null_line, "400", 5},
        {"a stored row without a low bound, deleted", true, [](PtyTerminal& t) { t.press(Key::escape); },
         null_row.c_str(), null_line, nullptr, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db_->exec(site1_rows);
        if (c.null_low_row) db_->exec("INSERT INTO extranges VALUES (1, NULL, 500, 'NUL', 'NL', 'Null low');\n");
        auto t = open(1);
        c.keys(*t);
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(t->row(error_row), c.message) << t->screen_dump();
        EXPECT_EQ(t->cursor(), std::make_pair(array_row(c.line), lorange_col)) << t->screen_dump();
        if (c.low != nullptr) {
            t->type(c.low);
        } else {
            t->press(Key::tab);  // the row's own fields stay free
            ASSERT_TRUE(t->settle());
            EXPECT_EQ(t->cursor().first, array_row(c.line)) << t->screen_dump();
            EXPECT_GE(t->cursor().second, hirange_col);
            EXPECT_LT(t->cursor().second, hirange_col + 11);
            EXPECT_EQ(t->row(error_row).find(c.message), std::string::npos);
            t->control('U');
        }
        exit_and_save(*t);
        ASSERT_TRUE(t->settle());
        EXPECT_NE(t->row(message_row).find("Changes Saved"), std::string::npos) << t->screen_dump();
        EXPECT_EQ(count("siteid = 1"), c.rows_after);
        EXPECT_EQ(count("siteid = 1 AND lorange IS NULL"), 0);
        if (c.low != nullptr) {
            EXPECT_EQ(count("siteid = 1 AND lorange = 400 AND codedesc = 'Null low'"), 1);
        }
        t->type("e");
        EXPECT_EQ(t->wait_exit(), 0);
    }
    // Passed through without typing, the stored row lets the cursor by.
    db_->exec("INSERT INTO extranges VALUES (1, NULL, 500, 'NUL', 'NL', 'Null low');\n");
    auto t = open(1);
    for (int i = 0; i < 5; ++i) t->press(Key::down);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->cursor(), std::make_pair(array_row(6), lorange_col));
    EXPECT_EQ(t->row(error_row).find("Value is required"), std::string::npos) << t->screen_dump();
}

TEST_P(Operators, PassingThroughAStoredDescriptionKeepsItsBytes) {
    // An escape sequence, and on SQLite also a byte that is no UTF-8 (a server
    // database in UTF-8 cannot hold one).
    const bool sqlite = GetParam() == Kind::sqlite;
    db_->exec(sqlite ? "UPDATE extranges SET codedesc = CAST(X'1B5B324A41FF' AS TEXT) WHERE lorange = 1000;\n"
                     : "UPDATE extranges SET codedesc = chr(27) || '[2JA' WHERE lorange = 1000;\n");
    const std::string same = sqlite ? "codedesc = CAST(X'1B5B324A41FF' AS TEXT)" : "codedesc = chr(27) || '[2JA'";
    auto t = open(1);
    for (int i = 0; i < 4; ++i) t->press(Key::tab);  // through row 1's fields to its description and on
    t->press(Key::tab);
    type_code1(*t, "NEW");  // a change in row 2, so that the save happens
    exit_and_save(*t);
    ASSERT_TRUE(t->settle());
    EXPECT_NE(t->row(message_row).find("Changes Saved"), std::string::npos) << t->screen_dump();
    EXPECT_EQ(count("lorange = 1000 AND " + same), 1);
    EXPECT_EQ(count("code1 = 'NEW'"), 1);
}

// A stored value the editor cannot hold keeps the site closed; the reason
// is said again after the end, and with KORVA_SITE, which ends the program
// with the editor, the status is 1. Only SQLite stores such a value.
TEST(UnfitSite, TheRefusalIsSaidAfterTheEnd) {
    testdb::Scratch db(Kind::sqlite, true);
    db.exec(
        "INSERT INTO site VALUES (40, 'Vigane');\nINSERT INTO extranges VALUES (40, 900, 905, 'ABCD', 'B', 'x');\n");
    const std::string said = "Site 40 Vigane: not opened: Range 900: code1 is longer than 3 characters\n";
    for (const bool korva_site : {true, false}) {
        SCOPED_TRACE(korva_site ? "KORVA_SITE" : "the menu");
        auto t =
            harness::start_program(db.setting(), korva_site ? std::map<std::string, std::string>{{"KORVA_SITE", "Viga"}}
                                                            : std::map<std::string, std::string>{});
        if (!korva_site) {
            ASSERT_TRUE(t->settle());
            t->type("s40");
            t->press(Key::enter);
            t->press(Key::enter);
            ASSERT_TRUE(t->settle());
            EXPECT_EQ(t->row(error_row), "Range 900: code1 is longer than 3 characters");
            t->type("e");
        }
        EXPECT_EQ(t->wait_exit(), korva_site ? 1 : 0);
        EXPECT_EQ(t->error_output(), said);
    }
}

// Roles are a server's: on PostgreSQL only.
class Grants : public Operators {};

TEST_P(Grants, ARoleWithOnlyTheOperatorGrantsEditsAndSaves) {
    const std::string setting = db_->setting();
    const std::string schema = setting.substr(setting.rfind("%3D") + 3);
    const std::string role = "op_" + schema;
    db_->exec("CREATE ROLE " + role + " LOGIN;\nGRANT USAGE ON SCHEMA " + schema + " TO " + role +
              ";\nGRANT SELECT ON site TO " + role + ";\nGRANT SELECT, INSERT, DELETE ON extranges TO " + role +
              ";\nGRANT SELECT, INSERT ON extranges_audit TO " + role +
              ";\nGRANT SELECT, INSERT ON extranges_change TO " + role + ";\n");
    struct DropRole {
        testdb::Scratch& db;
        std::string role;
        ~DropRole() { db.exec("DROP OWNED BY " + role + ";\nDROP ROLE " + role + ";\n"); }
    } drop{*db_, role};
    std::string as_operator = setting;
    as_operator.replace(as_operator.find("postgres@"), 9, role + "@");
    auto t = harness::start_program(as_operator, env());
    ASSERT_TRUE(t->settle()) << t->error_output();
    open_editor(*t, 1);
    ASSERT_TRUE(t->settle()) << t->error_output();
    EXPECT_EQ(t->row(error_row).find("cannot be saved"), std::string::npos) << t->screen_dump();
    type_code1(*t, "NEW");
    exit_and_save(*t);
    ASSERT_TRUE(t->settle()) << t->error_output();
    EXPECT_NE(t->row(message_row).find("Changes Saved"), std::string::npos) << t->screen_dump();
    EXPECT_EQ(count("siteid = 1 AND code1 = 'NEW'"), 1);
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);

    // Without INSERT the editor says so at once, and a save keeps the rows in
    // a file, said after the end too (KORVA_SITE: the program ends with the editor).
    db_->exec("REVOKE INSERT ON extranges FROM " + role + ";\n");
    // The editor of site 1, opened as the operator.
    const auto open_as_operator = [&] {
        auto site_env = env();
        site_env["KORVA_SITE"] = "Tall";
        auto e = harness::start_program(as_operator, site_env);
        EXPECT_TRUE(e->settle());
        return e;
    };
    auto u = open_as_operator();
    EXPECT_EQ(u->row(error_row), "The ranges cannot be saved: no INSERT or DELETE right on extranges");
    type_code1(*u, "OLD");
    exit_and_save(*u);
    EXPECT_EQ(u->wait_exit(), 0);
    EXPECT_EQ(u->error_output().rfind("Site 1 Tallinn Kesklinn: Changes Not Saved; ranges kept in " +
                                          (state_ / "extranges" / "site-1-").string(),
                                      0),
              0U)
        << u->error_output();
    EXPECT_EQ(recovery_files().size(), 1U);

    // Nor without INSERT on the audit table: a save would leave no audit row.
    db_->exec("GRANT INSERT ON extranges TO " + role + ";\nREVOKE INSERT ON extranges_audit FROM " + role + ";\n");
    auto v = open_as_operator();
    EXPECT_EQ(v->row(error_row), "The ranges cannot be saved: no INSERT right on extranges_audit");
    v->control('C');
    EXPECT_EQ(v->wait_exit(), 0);

    // Nor without INSERT on the change table: a save would record no rows.
    db_->exec("GRANT INSERT ON extranges_audit TO " + role + ";\nREVOKE INSERT ON extranges_change FROM " + role +
              ";\n");
    auto w = open_as_operator();
    EXPECT_EQ(w->row(error_row), "The ranges cannot be saved: no INSERT right on extranges_change");
    w->control('C');
    EXPECT_EQ(w->wait_exit(), 0);
}

// The program and its forms copied where any user may read and run them,
// laid out as installed: bin/extranges beside share/extranges/forms.
fs::path program_for_nobody() {
    static const fs::path program = [] {
        const fs::path root = fs::temp_directory_path() / ("xp" + std::to_string(getpid()));
        const fs::path built = harness::program_path();
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        fs::create_directories(root / "share/extranges");
        fs::copy_file(built, root / "bin/extranges");
        fs::copy(built.parent_path() / "share/extranges/forms", root / "share/extranges/forms",
                 fs::copy_options::recursive);
        for (const auto& e : fs::recursive_directory_iterator(root))
            fs::permissions(e.path(), fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
        for (const fs::path& d :
             {root, root / "bin", root / "share", root / "share/extranges", root / "share/extranges/forms"})
            fs::permissions(d, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
        fs::permissions(root / "bin/extranges", fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
        return root / "bin/extranges";
    }();
    return program;
}

TEST(ReadOnly, AWriteProtectedSqliteFileOrFolderIsSaidAtOnceAndASaveKeepsTheRows) {
    using fs::perms;
    struct Case {
        perms file;
        perms folder;
        const char* message;
    };
    const perms read = perms::owner_read | perms::group_read | perms::others_read;
    const perms read_enter = read | perms::owner_exec | perms::group_exec | perms::others_exec;
    const Case cases[] = {
        {read, perms::all, "The ranges cannot be saved: the database file is read-only"},
        // SQLite writes a journal beside the file.
        {read | perms::owner_write | perms::group_write | perms::others_write, read_enter,
         "The ranges cannot be saved: the database folder is read-only"},
    };
    testdb::Scratch db(Kind::sqlite, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const fs::path dir = fs::temp_directory_path() / ("xr" + std::to_string(getpid()));
        const fs::path state = fs::temp_directory_path() / ("xs" + std::to_string(getpid()) + "-ro");
        fs::remove_all(dir);
        fs::remove_all(state);
        fs::create_directories(dir);
        fs::create_directories(state);
        fs::permissions(state, perms::all);
        const fs::path file = dir / "vormid.db";
        fs::copy_file(db.setting().substr(7), file);
        fs::permissions(file, c.file);
        fs::permissions(dir, c.folder);
        PtyTerminal::Options options;
        // Root writes anything: the program then runs as nobody, from a copy
        // of the program and its forms in a folder of its own, since the
        // build tree may lie where nobody cannot enter (under /root, say).
        if (::geteuid() == 0) options.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        options.argv.push_back(::geteuid() == 0 ? program_for_nobody().string() : harness::program_path());
        options.env = {{"EXTRANGES_DATABASE", "sqlite:" + file.string()}, {"XDG_STATE_HOME", state.string()}};
        PtyTerminal t(options);
        ASSERT_TRUE(t.settle()) << t.error_output();
        open_editor(t, 1);
        ASSERT_TRUE(t.settle()) << t.error_output();
        EXPECT_EQ(t.row(error_row), c.message) << t.screen_dump();
        t.press(Key::tab);
        t.press(Key::tab);
        t.type("NEW");
        t.press(Key::tab);
        t.press(Key::escape);
        t.type("e");
        t.type("y");
        ASSERT_TRUE(t.settle()) << t.error_output();
        EXPECT_NE(t.row(message_row).find("Changes Not Saved"), std::string::npos) << t.screen_dump();
        EXPECT_NE(t.row(error_row).find("Ranges kept in"), std::string::npos) << t.screen_dump();
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(state / "extranges"))
            if (e.path().extension() != ".base") files.push_back(e.path());  // its companion apart
        ASSERT_EQ(files.size(), 1U);
        EXPECT_NE(read_file(files[0]).find("1000,1099,NEW,KL,Vastuvõtt\r\n"), std::string::npos);
        t.type("e");
        EXPECT_EQ(t.wait_exit(), 0);
        fs::permissions(dir, perms::all);
        fs::remove_all(dir);
        fs::remove_all(state);
    }
    if (::geteuid() == 0) fs::remove_all(program_for_nobody().parent_path().parent_path());
}

INSTANTIATE_TEST_SUITE_P(Engines, Operators, ::testing::ValuesIn(testdb::all_kinds()), testdb::engine_name);
INSTANTIATE_TEST_SUITE_P(Server, Grants, ::testing::Values(Kind::postgresql), testdb::engine_name);

}  // namespace
