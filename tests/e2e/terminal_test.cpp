// The terminal as operators have it: no terminal, unusable terminal types,
// keys in every encoding, repaint, suspend and resume, hang-up, the yes/no
// prompt, typing in the locale's character set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "editor_screen.h"
#include "program.h"
#include "term/screen_size.h"
#include "test_db.h"

using harness::Key;
using harness::PtyTerminal;
using testdb::Kind;

namespace {

using namespace editor_screen;

// From the editor: accepts, chooses Exit, saves, and leaves the program.
void save_and_exit(PtyTerminal& t) {
    t.press(Key::escape);
    t.type("e");
    t.type("y");
    ASSERT_TRUE(t.settle());  // "Changes Saved", back in the menu
    t.type("e");
    EXPECT_EQ(t.wait_exit(), 0) << t.error_output();
}

struct Outcome {
    int status = -1;
    std::string err;
    std::size_t terminal_bytes = 0;
};

// The program with standard input or output not a terminal; the other one is
// the slave side of a pseudo-terminal whose output is counted.
Outcome run_without_terminal(const std::string& database, bool stdin_terminal, bool stdout_terminal) {
    int master = -1;
    int slave = -1;
    int err_pipe[2];
    int out_pipe[2];
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(err_pipe) != 0 || pipe(out_pipe) != 0)
        throw std::runtime_error("cannot set up the program's files");
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(stdin_terminal ? slave : null, 0);
        dup2(stdout_terminal ? slave : out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        const std::string db = "EXTRANGES_DATABASE=" + database;
        char* envp[] = {const_cast<char*>("TERM=xterm-256color"), const_cast<char*>("LANG=C.UTF-8"),
                        const_cast<char*>(db.c_str()), nullptr};
        const std::string path = harness::program_path();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        execve(argv[0], argv, envp);
        _exit(127);
    }
    close(slave);
    close(err_pipe[1]);
    close(out_pipe[1]);
    Outcome run;
    // Read until the program has ended and its files are closed; a program
    // that spins is killed at the time limit and fails the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[3] = {{err_pipe[0], POLLIN, 0}, {out_pipe[0], POLLIN, 0}, {master, POLLIN, 0}};
        poll(fds, 3, 20);
        char buf[4096];
        if ((fds[0].revents & POLLIN) != 0) {
            const ssize_t n = read(err_pipe[0], buf, sizeof buf);
            if (n > 0) run.err.append(buf, static_cast<std::size_t>(n));
        }
        for (int fd : {out_pipe[0], master}) {
            const pollfd& f = fd == master ? fds[2] : fds[1];
            if ((f.revents & POLLIN) == 0) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) run.terminal_bytes += static_cast<std::size_t>(n);
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            ended = true;
        }
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (int fd : {master, err_pipe[0], out_pipe[0]}) close(fd);
    return run;
}

TEST(NoTerminal, StandardInputOrOutputNotATerminalEndsWithAOneLineError) {
    testdb::Scratch db(Kind::sqlite, true);
    struct Case {
        bool stdin_terminal;
        bool stdout_terminal;
        const char* message;
    };
    for (const Case& c : {Case{false, true, "extranges: standard input is not a terminal\n"},
                          Case{true, false, "extranges: standard output is not a terminal\n"},
                          Case{false, false, "extranges: standard input is not a terminal\n"}}) {
        SCOPED_TRACE(c.message);
        const Outcome run = run_without_terminal(db.setting(), c.stdin_terminal, c.stdout_terminal);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.terminal_bytes, 0U);  // nothing drawn
    }
}

TEST(TerminalType, UnusableOrUnknownTypesAreAClearErrorNamingTerm) {
    testdb::Scratch db(Kind::sqlite, true);
    struct Case {
        const char* term;
        const char* message;
    };
    const Case cases[] = {
        {"dumb", "extranges: the terminal type \"dumb\" (TERM) cannot move the cursor or clear the screen"},
        {"nonexistent", "extranges: unknown terminal type \"nonexistent\" (TERM)"},
        {"", "extranges: TERM is not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        auto t = harness::start_program(db.setting(), {{"TERM", c.term}});
        EXPECT_EQ(t->wait_exit(), 1);
        EXPECT_EQ(t->error_output().rfind(c.message, 0), 0U) << t->error_output();
        EXPECT_EQ(t->error_output().find('\n'), t->error_output().size() - 1);  // one line
        EXPECT_EQ(t->bytes_written(), 0U);
    }
}

class Terminal : public ::testing::Test {
protected:
    Terminal() : db_(Kind::sqlite, true) {}
    std::unique_ptr<PtyTerminal> start(std::map<std::string, std::string> env = {}) {
        auto t = harness::start_program(db_.setting(), std::move(env));
        EXPECT_TRUE(t->settle()) << t->error_output();
        return t;
    }
    // The program with the editor open on site 1.
    std::unique_ptr<PtyTerminal> editor(std::map<std::string, std::string> env = {}) {
        auto t = start(std::move(env));
        open_editor(*t, 1);
        EXPECT_TRUE(t->settle()) << t->error_output();
        EXPECT_EQ(t->cursor().first, array_row(1)) << t->screen_dump();
        return t;
    }
    // The program as under a shell with job control, so that Control-Z stops it.
    std::unique_ptr<PtyTerminal> as_job() {
        PtyTerminal::Options o;
        o.argv = {harness::program_path()};
        o.env = {{"EXTRANGES_DATABASE", db_.setting()}};
        o.job_control = true;
        auto t = std::make_unique<PtyTerminal>(o);
        EXPECT_TRUE(t->settle()) << t->error_output();
        return t;
    }
    testdb::Scratch db_;
};

TEST_F(Terminal, CursorKeysInEveryEncodingWhateverTheKeypadMode) {
    auto t = editor();
    // The program has asked for keypad mode, so the terminal sends SS3 for
    // the cursor keys; a terminal that ignores the mode sends CSI.
    t->press(Key::down);
    EXPECT_EQ(t->last_sent(), "\x1bOB");
    t->press(Key::up);
    ASSERT_TRUE(t->settle());
    struct Step {
        const char* bytes;
        int row;
    };
    const Step steps[] = {
        {"\x1b[B", 2},     {"\x1bOB", 3},   {"\x1b[1;5B", 4},
        {"\x1b[A", 3},     {"\x1b[99~", 3},  // unknown: dropped whole, no Escape (which would open the choice menu)
        {"\x1b[?1;2c", 3},                   // a terminal's reply: dropped
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.bytes + 1);
        t->send(s.bytes);
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(t->cursor().first, array_row(s.row)) << t->screen_dump();
        EXPECT_EQ(t->text(error_row, 0, 1), "└") << t->screen_dump();  // the border, no error
    }
    // Page Down and Page Up do what Control-N and Control-P do.
    const std::string top = t->screen_dump();
    t->send("\x1b[6~");
    ASSERT_TRUE(t->settle());
    const std::string paged = t->screen_dump();
    EXPECT_NE(paged, top);
    t->send("\x1b[5~");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->screen_dump(), top);
    t->control('N');
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->screen_dump(), paged);
}

TEST_F(Terminal, EditingKeysInTheSiteFieldInVt220AndLinuxForms) {
    auto t = start();
    t->type("s12");
    t->send("\x1b[D");   // Left, CSI
    t->send("\x1b[3~");  // Delete: the 2 goes
    t->send("\x1b[1~");  // Home, vt220 and Linux console
    t->send("\x1b[4~");  // End
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_NE(t->row(4).find("Tallinn Kesklinn"), std::string::npos) << t->screen_dump();
    EXPECT_EQ(t->row(4).find("[B"), std::string::npos);
}

TEST_F(Terminal, ControlLRedrawsTheScreenAfterOtherOutput) {
    auto t = editor();
    t->type("12");
    ASSERT_TRUE(t->settle());
    const std::string before = t->screen_dump();
    const auto cursor = t->cursor();
    t->write_to_screen("\x1b[H\x1b[2JBroadcast message from root: the system is going down\r\n");
    EXPECT_NE(t->screen_dump(), before);
    t->control('L');
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->screen_dump(), before);
    EXPECT_EQ(t->cursor(), cursor);
    // Typing goes on where it was.
    t->type("3");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(array_row(1), lorange_col, 3), "123");
}

TEST_F(Terminal, ControlZStopsTheProgramAndSigcontRedrawsEverything) {
    const auto job = as_job();
    PtyTerminal& t = *job;
    t.type("s");
    ASSERT_TRUE(t.settle());
    const std::string before = t.screen_dump();
    t.control('Z');
    ASSERT_TRUE(t.wait_stopped());
    EXPECT_TRUE(t.screen_blank()) << t.screen_dump();  // the terminal's own screen is back
    t.write_to_screen("$ ls\r\n");                     // the shell meanwhile
    t.send_signal(SIGCONT);
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(t.screen_dump(), before);
    t.type("1");
    t.press(Key::enter);
    ASSERT_TRUE(t.settle());
    EXPECT_NE(t.row(4).find("Tallinn Kesklinn"), std::string::npos) << t.screen_dump();
}

TEST_F(Terminal, BracketedPasteIsOnWhileTheScreenIsTheProgramsAndOffAtTheExit) {
    auto t = start();
    EXPECT_EQ(t->bracketed_paste(), true);
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
    EXPECT_EQ(t->bracketed_paste(), false);
}

TEST_F(Terminal, BracketedPasteIsOffWhileTheProgramIsStopped) {
    const auto job = as_job();
    PtyTerminal& t = *job;
    EXPECT_EQ(t.bracketed_paste(), true);
    t.control('Z');
    ASSERT_TRUE(t.wait_stopped());
    EXPECT_EQ(t.bracketed_paste(), false);  // the shell gets a paste as it always did
    t.send_signal(SIGCONT);
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(t.bracketed_paste(), true);
}

TEST_F(Terminal, NoBracketedPasteWhereTheTerminalTypeHasNone) {
    auto t = start({{"TERM", "xterm-r6"}});  // terminfo has no BE and BD for it
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);
    EXPECT_EQ(t->bracketed_paste(), std::nullopt);
    EXPECT_EQ(t->output().find("2004"), std::string::npos);
}

TEST_F(Terminal, APastedTextIsTypedIntoTheFieldAndNothingPastedIsAKey) {
    auto t = start();
    const std::string menu = t->screen_dump();
    t->paste("e");  // not the menu's Exit
    EXPECT_EQ(t->last_sent(), "\x1b[200~e\x1b[201~");
    ASSERT_TRUE(t->settle()) << t->error_output();
    EXPECT_EQ(t->screen_dump(), menu);
    open_editor(*t, 1);
    ASSERT_TRUE(t->settle());
    for (int i = 0; i < 4; ++i) t->press(Key::tab);
    t->paste("Valve, north");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(array_row(1), codedesc_col, 13), "Valve, north ") << t->screen_dump();
    // Rows are not a field's: they go in as rows at the cursor, after what
    // was typed is entered; nothing is typed.
    t->paste("5010\t5019\n");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(array_row(1), lorange_col, 11), "       5010") << t->screen_dump();
    EXPECT_EQ(t->text(array_row(2), codedesc_col, 13), "Valve, north ");
    save_and_exit(*t);
    EXPECT_EQ(db_.count("SELECT count(*) FROM extranges WHERE lorange = 1000 AND codedesc = 'Valve, north'"), 1);
    EXPECT_EQ(db_.count("SELECT count(*) FROM extranges WHERE lorange = 5010 AND hirange = 5019"), 1);
}

TEST_F(Terminal, ControlZWithoutJobControlGoesOn) {
    auto t = editor();
    const std::string before = t->screen_dump();
    t->control('Z');  // the harness gives no job control: the stop is ignored
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->screen_dump(), before);
}

TEST_F(Terminal, HangUpEndsTheProgramAsSighup) {
    auto t = editor();
    t->hang_up();
    EXPECT_EQ(t->wait_exit(), 128 + SIGHUP);
}

TEST_F(Terminal, YesNoPromptAsksAgainForEveryOtherKey) {
    auto t = editor();
    t->type("5");
    t->press(Key::tab);  // a change is counted
    t->control('C');
    ASSERT_TRUE(t->settle());
    const std::string question = "Extranges - All changes will be lost, Continue with Abort {Y/N} :";
    ASSERT_NE(t->row(prompt_row).find(question), std::string::npos) << t->screen_dump();
    struct Press {
        const char* name;
        std::function<void()> key;
    };
    const Press presses[] = {
        {"Return", [&] { t->press(Key::enter); }},
        {"Escape", [&] { t->press(Key::escape); }},
        {"F6", [&] { t->press(Key::f6); }},
        {"Tab", [&] { t->press(Key::tab); }},
        {"Backspace", [&] { t->press(Key::backspace); }},
        {"Up", [&] { t->press(Key::up); }},
        {"Control-F", [&] { t->control('F'); }},
        {"x", [&] { t->type("x"); }},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.name);
        p.key();
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(t->row(error_row), "Please Enter Y/N") << t->screen_dump();
        EXPECT_NE(t->row(prompt_row).find(question), std::string::npos) << t->screen_dump();
    }
    t->type("n");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->row(prompt_row).find(question), std::string::npos) << t->screen_dump();
    EXPECT_EQ(t->cursor().first, array_row(1));
}

TEST_F(Terminal, TypingInTheLocalesCharacterSet) {
    struct Case {
        const char* lang;
        const char* stored;
    };
    for (const Case& c : {Case{"C.UTF-8", "Ülo"}, Case{"C", "lo"}}) {
        SCOPED_TRACE(c.lang);
        // xterm-r6: see the Locale test in startup_test.cpp.
        auto t = editor({{"LANG", c.lang}, {"TERM", "xterm-r6"}});
        for (int i = 0; i < 4; ++i) t->press(Key::tab);
        t->type("Ü");
        ASSERT_TRUE(t->settle());
        const bool refused = std::string(c.lang) == "C";
        EXPECT_EQ(t->row(error_row).find("not in the terminal's character set") != std::string::npos, refused)
            << t->screen_dump();
        t->type("lo");  // the rest of the burst is kept
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(t->text(array_row(1), codedesc_col, 4), refused ? "lo  " : "Ülo ") << t->screen_dump();
        t->press(Key::escape);
        t->type("e");
        ASSERT_TRUE(t->settle());
        t->type("y");
        ASSERT_TRUE(t->settle());  // "Changes Saved", back in the menu
        t->type("e");
        EXPECT_EQ(t->wait_exit(), 0);
        EXPECT_EQ(db_.count(std::string("SELECT count(*) FROM extranges WHERE lorange = 1000 AND codedesc = '") +
                            c.stored + "'"),
                  1);
    }
}

// A Latin-1 locale of our own (LOCPATH), since the machine may have none
// installed; its folder is empty when localedef cannot make one.
struct Latin1Locale {
    Latin1Locale() {
        char name[] = "/tmp/extranges-locale.XXXXXX";
        if (mkdtemp(name) == nullptr) return;
        const std::string command =
            std::string("localedef -i et_EE -f ISO-8859-1 ") + name + "/et_EE.ISO-8859-1 >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0)
            dir = name;
        else
            std::filesystem::remove_all(name);
    }
    ~Latin1Locale() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    Latin1Locale(const Latin1Locale&) = delete;
    Latin1Locale& operator=(const Latin1Locale&) = delete;
    std::string dir;
};

TEST_F(Terminal, Latin1LocaleShowsItsLettersAsItWritesThem) {
    const Latin1Locale locale;
    const std::string& locales = locale.dir;
    if (locales.empty()) GTEST_SKIP() << "localedef cannot make the locale et_EE.ISO-8859-1 here";
    PtyTerminal::Options o;
    o.argv = {harness::program_path()};
    // xterm-r6: see the Locale test in startup_test.cpp.
    o.env = {{"EXTRANGES_DATABASE", db_.setting()},
             {"LANG", "et_EE.ISO-8859-1"},
             {"LOCPATH", locales},
             {"TERM", "xterm-r6"}};
    o.latin1 = true;
    auto t = std::make_unique<PtyTerminal>(o);
    ASSERT_TRUE(t->settle()) << t->error_output();
    EXPECT_EQ(t->text(0, 0, 2), "┌─");  // the borders still the terminal's line drawing
    t->type("s4");
    t->press(Key::enter);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(4, 23, 16), "Põlva Keskväljak") << t->screen_dump();
    t->press(Key::enter);  // "Ranges"
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(8, 5, 23), "Site 4 Põlva Keskväljak") << t->screen_dump();
    t->press(Key::down);
    for (const char* typed : {"500", "510", "", ""}) {
        t->type(typed);
        t->press(Key::tab);
    }
    t->type("Ü");
    EXPECT_EQ(t->last_sent(), "\xdc");  // one byte of Latin-1
    t->type("lo õde");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(array_row(2), codedesc_col, 7), "Ülo õde") << t->screen_dump();
    save_and_exit(*t);
    EXPECT_EQ(db_.count("SELECT count(*) FROM extranges WHERE siteid = 4 AND lorange = 500 AND codedesc = 'Ülo õde'"),
              1);
}

TEST_F(Terminal, AfterARefusalTypingReplacesTheTextAndControlKClearsToTheEnd) {
    auto t = editor();
    t->type("abc");
    t->press(Key::tab);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->row(error_row), "The text in this field is not a number") << t->screen_dump();
    EXPECT_EQ(t->cursor().first, array_row(1));
    t->type("5000");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(array_row(1), lorange_col, 11), "5000       ") << t->screen_dump();
    t->press(Key::home);
    t->press(Key::right);
    t->control('K');
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(t->text(array_row(1), lorange_col, 11), "5          ") << t->screen_dump();
    EXPECT_EQ(t->cursor(), std::make_pair(array_row(1), lorange_col + 1));
}

}  // namespace
