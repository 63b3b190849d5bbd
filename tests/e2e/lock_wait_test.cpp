// A database that another program holds locked (an SQLite file under
// another connection's BEGIN EXCLUSIVE), as the operator meets it: after a
// moment the program says that it waits, Control-C or the time limit gives
// up, and the keys typed meanwhile never reach the shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "editor_screen.h"
#include "program.h"
#include "pty_terminal.h"
#include "test_db.h"

using harness::Key;
using harness::PtyTerminal;
using namespace std::chrono_literals;

namespace {

constexpr const char* waiting_line = "extranges: Waiting for the database (locked by another program) ...\n";
constexpr const char* gave_up_line = "extranges: gave up waiting for the database\n";

class LockedDatabase : public ::testing::Test {
protected:
    LockedDatabase() : db_(testdb::Kind::sqlite, true) {}
    // Another program's connection takes the lock that keeps every other
    // connection out, readers too.
    void lock() {
        holder_ = db_.connect();
        holder_->execute("BEGIN EXCLUSIVE");
    }
    void release() {
        holder_->execute("ROLLBACK");
        holder_.reset();
    }
    std::unique_ptr<PtyTerminal> command(const std::string& name) const {
        PtyTerminal::Options o;
        o.argv = {harness::program_path(), name, "1"};
        o.env = {{"EXTRANGES_DATABASE", db_.setting()}};
        return std::make_unique<PtyTerminal>(o);
    }
    testdb::Scratch db_;
    std::unique_ptr<db::Database> holder_;
};

TEST_F(LockedDatabase, ACommandSaysItWaitsAndControlCGivesUp) {
    lock();
    auto t = command("export");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(t->wait_for_error_output(waiting_line)) << t->error_output();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);  // a short wait goes unsaid
    t->control('C');
    EXPECT_EQ(t->wait_exit(), 1);
    EXPECT_EQ(t->error_output(), std::string(waiting_line) + gave_up_line);
}

TEST_F(LockedDatabase, KeysTypedWhileACommandWaitsNeverReachTheShell) {
    lock();
    for (const bool by_signal : {true, false}) {
        SCOPED_TRACE(by_signal ? "SIGINT" : "the time limit");
        auto t = command("history");
        ASSERT_TRUE(t->wait_for_error_output(waiting_line)) << t->error_output();
        t->type("rm -rf ~\r");
        t->wait_for_screen([](const PtyTerminal& p) { return p.unread_input() > 0; });
        ASSERT_GT(t->unread_input(), 0);
        // From outside, as kill -INT: the terminal itself flushes nothing.
        if (by_signal) t->send_signal(SIGINT);
        EXPECT_EQ(t->wait_exit(15s), 1);
        EXPECT_EQ(t->error_output(), std::string(waiting_line) + gave_up_line);
        EXPECT_EQ(t->unread_input(), 0);
    }
}

TEST_F(LockedDatabase, TheScreenStartsOnceTheLockIsGoneWithTheKeysTypedMeanwhileDropped) {
    lock();
    auto t = harness::start_program(db_.setting());
    ASSERT_TRUE(t->wait_for_error_output(waiting_line)) << t->error_output();
    EXPECT_EQ(t->bytes_written(), 0U);
    t->type("e");  // Exit, were it read by the menu
    release();
    ASSERT_TRUE(t->wait_for_screen([](const PtyTerminal& p) { return p.text(1, 1, 15) == "Extension Range"; }))
        << t->screen_dump();
    t->forget_typed();
    ASSERT_TRUE(t->settle()) << t->error_output();
    EXPECT_EQ(t->text(1, 1, 35), "Extension Range: Site  Ranges  Exit");
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
    EXPECT_EQ(t->error_output(), waiting_line);
}

TEST_F(LockedDatabase, AtStartControlCGivesUpBeforeAnythingIsDrawn) {
    lock();
    auto t = harness::start_program(db_.setting());
    ASSERT_TRUE(t->wait_for_error_output(waiting_line)) << t->error_output();
    t->control('C');
    EXPECT_EQ(t->wait_exit(), 1);
    EXPECT_EQ(t->row(0), "^C");  // the terminal's own echo of the key, nothing drawn
    EXPECT_EQ(t->bytes_written(), 2U);
    EXPECT_EQ(t->error_output(), std::string(waiting_line) + gave_up_line);
}

TEST_F(LockedDatabase, AnEditorsLoadSaysItWaitsAndControlCLeavesTheEditorClosed) {
    auto t = harness::start_program(db_.setting());
    ASSERT_TRUE(t->settle()) << t->error_output();
    t->type("s1");
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    lock();
    t->press(Key::enter);  // "Ranges"
    ASSERT_TRUE(t->wait_for_screen([](const PtyTerminal& p) {
        return p.row(editor_screen::menu_message_row)
                   .find("Waiting for the database (locked by another program) ...") != std::string::npos;
    })) << t->screen_dump();
    t->type("x");  // read and dropped
    t->control('C');
    ASSERT_TRUE(t->settle()) << t->error_output();
    EXPECT_EQ(t->row(editor_screen::error_row), "Gave up waiting for the database (locked by another program)")
        << t->screen_dump();
    EXPECT_NE(t->text(editor_screen::title_row, editor_screen::title_col, 17), " Extension Range ");
    EXPECT_EQ(t->row(editor_screen::menu_message_row).find("Waiting"), std::string::npos) << t->screen_dump();

    // Once the lock is gone the editor opens as ever.
    release();
    editor_screen::open_editor(*t, 1);
    ASSERT_TRUE(t->settle()) << t->error_output();
    EXPECT_EQ(t->text(editor_screen::title_row, editor_screen::title_col, 17), " Extension Range ") << t->screen_dump();
    t->control('C');
    ASSERT_TRUE(t->settle());
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
}

// A save kept from the write lock says whose lock it is: another program's
// (sqlite3 holding the file, with readers kept out or not) or another
// operator's save; the interrupt key gives up either wait and keeps the rows.
TEST_F(LockedDatabase, ASaveSaysWhoseLockItWaitsFor) {
    struct Case {
        const char* holder;
        std::function<void(db::Database&)> take;
        const char* said;
    };
    const Case cases[] = {
        {"another program, BEGIN EXCLUSIVE", [](db::Database& d) { d.execute("BEGIN EXCLUSIVE"); },
         "Waiting for the database (locked by another program) ..."},
        {"another program, BEGIN IMMEDIATE", [](db::Database& d) { d.execute("BEGIN IMMEDIATE"); },
         "Waiting for the database (locked by another program) ..."},
        {"another operator's save", [](db::Database& d) { d.begin_write(); },
         "Waiting for another operator's save ..."},
    };
    const std::filesystem::path state = std::filesystem::temp_directory_path() / ("lw" + std::to_string(getpid()));
    std::filesystem::create_directories(state);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        auto t = harness::start_program(db_.setting(), {{"XDG_STATE_HOME", state.string()}});
        ASSERT_TRUE(t->settle()) << t->error_output();
        editor_screen::open_editor(*t, 1);
        ASSERT_TRUE(t->settle()) << t->error_output();
        editor_screen::change_first_description_and_exit(*t, "Uus");
        ASSERT_TRUE(t->settle()) << t->error_output();
        holder_ = db_.connect();
        c.take(*holder_);
        t->type("y");
        ASSERT_TRUE(t->wait_for_screen([&](const PtyTerminal& p) {
            return p.row(editor_screen::message_row).find(c.said) != std::string::npos;
        })) << t->screen_dump();
        t->control('C');
        ASSERT_TRUE(t->settle()) << t->error_output();
        EXPECT_NE(t->row(editor_screen::message_row).find("Changes Not Saved"), std::string::npos) << t->screen_dump();
        release();
        EXPECT_EQ(db_.count("SELECT count(*) FROM extranges WHERE codedesc = 'Uus'"), 0);
        t->type("e");
        EXPECT_EQ(t->wait_exit(), 0) << t->error_output();
    }
    std::filesystem::remove_all(state);
}

}  // namespace
