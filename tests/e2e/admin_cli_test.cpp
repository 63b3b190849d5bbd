// The real binary's command line, as an administrator's shell runs it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "command.h"
#include "db/database.h"
#include "editor_screen.h"
#include "engine_name.h"
#include "program.h"
#include "site_ranges/site_lock.h"
#include "test_db.h"

using harness::Finished;
using harness::Key;
using harness::run_command;
using testdb::Kind;

namespace {

// Puts the program's own path first, so the result is a whole argv: args({"export", "1"}) gives
// three entries, with the command at index 1. The trace labels below count on that.
std::vector<std::string> args(std::initializer_list<std::string> rest) {
    std::vector<std::string> v = {harness::program_path()};
    v.insert(v.end(), rest);
    return v;
}

// Cuts the seven characters of "sqlite:" off the setting, so it suits only a Scratch of
// Kind::sqlite.
std::string sqlite_path(const testdb::Scratch& db) { return db.setting().substr(std::string("sqlite:").size()); }

// The process id in the name keeps test programs running side by side apart; the same name used
// twice in one process overwrites the file. The stream is a temporary, closed at the end of its
// statement, so the text is on disk before the path is returned. The caller removes the file.
std::string temp_file(const std::string& name, const std::string& text) {
    const auto path = std::filesystem::temp_directory_path() / (name + std::to_string(getpid()) + ".csv");
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

const std::string hint = "Try 'extranges --help' for more information.\n";

// The cases share one database and run in order. "history 12" expects exactly one save, the import
// of the good file a few rows earlier, so the refused import and the dry run must leave none
// behind. A new case that writes can change what later ones should see.
TEST(CommandLine, EachCommandItsStatusAndStreams) {
    testdb::Scratch db(Kind::sqlite, true);
    const std::string good = temp_file("good", "lorange,hirange,code1,code2,codedesc\n1,2,,,\n");
    const std::string bad = temp_file("bad", "lorange,hirange,code1,code2,codedesc\n2,1,,,\n");
    // How an expected text is compared: whole, from the start where more may follow, or anywhere
    // in the output. An empty text says something only with exact, since every string starts with
    // it and contains it.
    enum class Match { exact, prefix, contains };
    struct Case {
        std::vector<std::string> argv;
        int status;
        Match how_out;
        std::string out;
        Match how_err;
        std::string err;
    };
    // An export ends its lines with CR LF, while the files this test imports use a bare LF; import
    // has to take both.
    const std::string header = "lorange,hirange,code1,code2,codedesc\r\n";
    const Case cases[] = {
        {args({"--help"}), 0, Match::contains, "export", Match::exact, ""},
        {args({"--version"}), 0, Match::exact, EXTRANGES_VERSION_TEXT "\n", Match::exact, ""},
        {args({"-x", "foo"}), 2, Match::exact, "", Match::contains, "were not expected"},
        {args({"frobnicate"}), 2, Match::exact, "", Match::contains, hint},
        {args({"import", "1"}), 2, Match::exact, "", Match::contains, "FILE is required"},
        {args({"export", "1"}), 0, Match::prefix, header + "1000,1099,VAS,KL,Vastuvõtt\r\n", Match::exact, ""},
        {args({"export", "Tall"}), 0, Match::prefix, header, Match::exact, ""},
        {args({"export", "99"}), 1, Match::exact, "", Match::prefix, "extranges: no site 99"},
        {args({"import", "12", good}), 0, Match::prefix, "Site 12 Narva Kindlus: 1 ranges imported\n", Match::exact,
         ""},
        {args({"import", "12", bad}), 1, Match::exact, "", Match::prefix, bad + ":2: lorange 2 is above hirange 1\n"},
        {args({"import", "--dry-run", "1", good}), 0, Match::prefix,
         "Site 1 Tallinn Kesklinn: 1 ranges checked, nothing written (dry run)\n", Match::exact, ""},
        {args({"check"}), 0, Match::exact, "12 sites checked: no problems\n", Match::exact, ""},
        {args({"history", "12"}), 0, Match::prefix, "Site 12 Narva Kindlus: 1 save, newest first\n", Match::exact, ""},
        {args({"export", "--all"}), 0, Match::prefix, "siteid,lorange,hirange,code1,code2,codedesc\r\n1,1000,1099,",
         Match::exact, ""},
        {args({"export", "--all", "a", "b"}), 2, Match::exact, "", Match::contains, "with --all, give FILE alone"},
        {args({"import", "--all"}), 2, Match::exact, "", Match::contains, "FILE is required"},
        {args({"import", "--format=json", "1", good}), 2, Match::exact, "", Match::contains,
         "--format=json goes with --dry-run"},
        {args({"history", "12", "--format=xml"}), 2, Match::exact, "", Match::contains, "xml"},
        {args({"revert", "12"}), 2, Match::exact, "", Match::contains, "ID is required"},
        {args({"revert", "12", "5"}), 1, Match::exact, "", Match::exact,
         "extranges: site 12 has no save 5 (history shows its saves)\n"},
        {args({"check", "--format=json"}), 0, Match::prefix, "{\n  \"problems\": [],\n  \"sites_checked\": 12\n}",
         Match::exact, ""},
    };
    for (const Case& c : cases) {
        // Index 0 is the program's path, so the label starts at index 1: "import 12" for an
        // import, and "--help" alone when nothing follows.
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] + (c.argv.size() > 2 ? " " + c.argv[2] : "") : "");
        // A plain path names the SQLite file.
        const Finished f = run_command(c.argv, {{"EXTRANGES_DATABASE", sqlite_path(db)}});
        EXPECT_EQ(f.status, c.status) << f.err;
        // The expectations in here record a failure and go on, so one run reports the status and
        // both streams of each case.
        const auto check = [](Match how, const std::string& have, const std::string& want) {
            switch (how) {
                case Match::exact:
                    EXPECT_EQ(have, want);
                    break;
                case Match::prefix:
                    EXPECT_TRUE(have.starts_with(want)) << have;
                    break;
                case Match::contains:
                    EXPECT_NE(have.find(want), std::string::npos) << have;
                    break;
            }
        };
        check(c.how_out, f.out, c.out);
        check(c.how_err, f.err, c.err);
        // A usage error is one line and the hint.
        if (c.status == 2) {
            EXPECT_TRUE(f.err.ends_with(hint)) << f.err;
            // The hint ends in a newline of its own, so two newlines in all leave exactly one line
            // for the message.
            EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 2) << f.err;
        }
    }
    // Reached also after failed cases, because the loop uses only EXPECT checks, which don't leave
    // the test.
    for (const std::string& file : {good, bad}) std::filesystem::remove(file);
}

// The settings the README's table lists, by name.
std::vector<std::string> readme_settings() {
    // A README that can't be opened gives an empty list, not an error; the caller guards against
    // that with a minimum count.
    std::ifstream in(EXTRANGES_README);
    std::vector<std::string> names;
    bool in_settings = false;
    for (std::string line; std::getline(in, line);) {
        // Each second-level heading sets the flag afresh, so the section ends at the next one. A
        // "### " heading doesn't match "## " and leaves the flag as it is.
        if (line.starts_with("## ")) in_settings = line == "## Settings";
        // The name lies between the first two backticks. In "| `ABC` | text" it starts at 3 and
        // the closing backtick is at 6, so three characters are taken. The table's title and dash
        // rows have no backtick there and are passed over.
        if (in_settings && line.starts_with("| `")) names.push_back(line.substr(3, line.find('`', 3) - 3));
    }
    return names;
}

// The edges an administrator's shell reaches: input that never ends, output
// that cannot be written, SITE arguments a code cannot come from.
TEST(CommandLine, EdgesOfInputOutputAndSite) {
    testdb::Scratch db(Kind::sqlite, true);
    const std::map<std::string, std::string> env = {{"EXTRANGES_DATABASE", db.setting()}};
    // Standard output sent elsewhere by a shell, as an administrator types it.
    const auto shell = [](const std::string& redirect, std::initializer_list<std::string> rest) {
        // After -c, sh takes the next argument as $0 and the rest as "$@", so the program's path
        // and its arguments stay quoted, while the redirection is part of the script and takes
        // effect. With exec the program replaces the shell, and the status is its own.
        std::vector<std::string> v = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirect, harness::program_path()};
        v.insert(v.end(), rest);
        return v;
    };
    // The complete error text, the same for each bad SITE below: it doesn't repeat the argument,
    // so the control character isn't sent back to the terminal.
    const std::string no_control =
        "extranges: SITE: a site code holds no control character (give a site id or the first four characters of a "
        "site's "
        "name)\n" +
        hint;
    // Here err is always compared whole; out_starts is a prefix, and when empty it means that
    // nothing at all may be printed.
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string out_starts;
        std::string err;
    };
    const std::string header = "lorange,hirange,code1,code2,codedesc\r\n";
    // /dev/zero never yields a line end, so the import can finish only by giving up at its record
    // limit. /dev/full accepts the open and fails the write, which shows that write errors are
    // noticed. /dev/stdout, given as FILE, must give the same text as an export without FILE.
    const Case cases[] = {
        {args({"import", "1", "/dev/zero"}), 1, "",
         "/dev/zero:1: a record longer than 64 KiB\nextranges: 1 problem; nothing imported\n"},
        {args({"import", "1", "/"}), 1, "", "extranges: cannot read /: it is a directory\n"},
        {shell(">/dev/full", {"export", "1"}), 1, "",
         "extranges: cannot write standard output: No space left on device\n"},
        {args({"export", "1", "/dev/full"}), 1, "", "extranges: cannot write /dev/full: No space left on device\n"},
        {args({"export", "3", "/no/dir/x.csv"}), 1, "",
         "extranges: cannot write /no/dir/x.csv: No such file or directory\n"},
        {args({"export", "1", "/dev/stdout"}), 0, header + "1000,1099,VAS,KL,Vastuvõtt\r\n", ""},
        {args({"export", "Tall\n"}), 2, "", no_control},
        {args({"import", "\x1b[2J", "/dev/null"}), 2, "", no_control},
        {args({"check", "Ta\tl"}), 2, "", no_control},
        {args({"history", "\rTall"}), 2, "", no_control},
        {args({"export", "Tallinn Kesklinn"}), 0, header + "1000,1099,VAS,KL,Vastuvõtt\r\n", ""},
    };
    for (const Case& c : cases) {
        // Labels a case by its last two arguments, which suits the shell cases too, where index 1
        // is "-c". Each argv here has at least three entries, so the index can't run below zero.
        SCOPED_TRACE(c.argv[c.argv.size() - 2] + " " + c.argv.back());
        const Finished f = run_command(c.argv, env);
        EXPECT_EQ(f.status, c.status);
        EXPECT_TRUE(f.out.starts_with(c.out_starts)) << f.out;
        // Every string starts with the empty one, so the prefix check above can't notice unwanted
        // output; this one does.
        if (c.out_starts.empty()) {
            EXPECT_EQ(f.out, "");
        }
        EXPECT_EQ(f.err, c.err);
    }
}

// Stored text with bidirectional and zero-width characters: on a terminal
// each shows as U+FFFD, so nothing there turns or hides what is written;
// through a pipe the export gives the stored bytes.
TEST(CommandLine, InvisibleFormattingReachesNoTerminal) {
    testdb::Scratch db(Kind::sqlite, true);
    db.exec(
        "INSERT INTO extranges VALUES (12, 1, 2, NULL, NULL, 'ab\u202Ecd\u202Cef\u2066gh\u2069');\n"
        "INSERT INTO extranges_audit (siteid, saved_at, saved_by, rows_before, rows_after, source) VALUES (12, "
        "CURRENT_TIMESTAMP, 'mari\u202Egnp.exe', 0, 1, 'import');");
    const std::map<std::string, std::string> env = {{"EXTRANGES_DATABASE", db.setting()}};
    const Finished piped = run_command(args({"export", "12"}), env);
    EXPECT_EQ(piped.out, "lorange,hirange,code1,code2,codedesc\r\n1,2,,,ab\u202Ecd\u202Cef\u2066gh\u2069\r\n");
    struct Case {
        std::vector<std::string> argv;
        // Counted from 0: row 0 holds the CSV header or the history's title, so the first record
        // is on row 1.
        int row;
        std::string shown;
    };
    const Case cases[] = {
        {args({"export", "12"}), 1, "1,2,,,ab\uFFFDcd\uFFFDef\uFFFDgh\uFFFD"},
        {args({"history", "12"}), 1, "mari\uFFFDgnp.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[1]);
        harness::PtyTerminal::Options o;
        o.argv = c.argv;
        o.env = env;
        o.alt_screen = false;
        harness::PtyTerminal t(o);
        EXPECT_EQ(t.wait_exit(), 0) << t.error_output();
        EXPECT_NE(t.row(c.row).find(c.shown), std::string::npos) << t.screen_dump();
    }
}

TEST(CommandLine, HelpNamesCommandsSettingsKeysAndExitStatuses) {
    const Finished f = run_command(args({"--help"}));
    EXPECT_EQ(f.status, 0);
    for (const char* part : {"Usage: extranges", "export", "import", "check", "history", "Control-C", "F1",
                             "Exit status", "2 a usage error"})
        EXPECT_NE(f.out.find(part), std::string::npos) << part;
    const std::vector<std::string> settings = readme_settings();
    // Keeps the loop below from passing on nothing, for instance when the README's heading or
    // table layout has changed and no name is found.
    EXPECT_GE(settings.size(), 6U);
    // The two spaces before and the one after make it a match of the whole name: a help text that
    // lists only ABCD doesn't satisfy ABC.
    for (const std::string& name : settings) EXPECT_NE(f.out.find("  " + name + " "), std::string::npos) << name;
}

// The commit is the one checked out where the program was built, as git
// names it; a tree that git does not know says "unknown".
TEST(CommandLine, VersionNamesTheCommitItWasBuiltFrom) {
    const std::string source = std::filesystem::path(EXTRANGES_README).parent_path().string();
    // Here $0 is the source folder, passed as an argument so that a path with spaces needs no
    // quoting in the script. A failed cd or git gives a status other than 0, which leads to the
    // "unknown" branch below.
    const Finished head = run_command({"/bin/sh", "-c", "cd \"$0\" && git rev-parse HEAD", source});
    const Finished f = run_command(args({"--version"}));
    EXPECT_EQ(f.status, 0);
    ASSERT_TRUE(f.out.starts_with("extranges ")) << f.out;
    // The full hash and its newline are longer than 12 characters, so the length check also rules
    // out an empty answer. Only the first 12 digits are compared, with the parenthesis left open,
    // so more text may follow them.
    if (head.status == 0 && head.out.size() > 12)
        EXPECT_NE(f.out.find(" (commit " + head.out.substr(0, 12)), std::string::npos) << f.out << head.out;
    else
        EXPECT_NE(f.out.find(" (commit unknown)\n"), std::string::npos) << f.out;
}

TEST(CommandLine, ACommandsHelpIsItsOwnUsageAndOptions) {
    for (const char* command : {"export", "import", "check", "history"}) {
        SCOPED_TRACE(command);
        const Finished f = run_command(args({command, "--help"}));
        EXPECT_EQ(f.status, 0);
        EXPECT_EQ(f.err, "");
        EXPECT_NE(f.out.find(std::string("Usage: extranges ") + command), std::string::npos) << f.out;
        // These two section titles belong to the general help; finding either would mean that the
        // command's help printed that text as well.
        EXPECT_EQ(f.out.find("Settings (environment)"), std::string::npos) << f.out;
        EXPECT_EQ(f.out.find("Exit status"), std::string::npos) << f.out;
    }
}

TEST(CommandLine, UnknownOptionDrawsNothingOnATerminal) {
    // A pseudo-terminal is needed here, since only there could the program draw a screen. Error
    // output is collected apart from the screen, so the message can be present while the screen is
    // blank.
    harness::PtyTerminal::Options o;
    o.argv = args({"-x", "foo"});
    harness::PtyTerminal t(o);
    EXPECT_EQ(t.wait_exit(), 2);
    EXPECT_NE(t.error_output().find("were not expected"), std::string::npos) << t.error_output();
    EXPECT_TRUE(t.screen_blank()) << t.screen_dump();
}

TEST(CommandLine, ImportFromStandardInputCopiesASite) {
    testdb::Scratch db(Kind::sqlite, true);
    const std::map<std::string, std::string> env = {{"EXTRANGES_DATABASE", db.setting()}};
    const Finished exported = run_command(args({"export", "1"}), env);
    // Stops here because an empty or partial export would make the import below fail for a reason
    // of its own.
    ASSERT_EQ(exported.status, 0);
    const Finished imported = run_command(args({"import", "12", "-"}), env, exported.out);
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_TRUE(imported.out.starts_with("Site 12 Narva Kindlus: 4 ranges imported\n")) << imported.out;
    // The single-site format has no siteid column, so the copy in site 12 must export to the same
    // bytes as site 1 did.
    EXPECT_EQ(run_command(args({"export", "12"}), env).out, exported.out);
}

// Holds no database: each test makes a Scratch of its own, because some drop tables or change rows
// that another test counts on.
class EditorAndCommands : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override { SKIP_UNLESS_CONFIGURED(GetParam()); }
};

TEST_P(EditorAndCommands, MissingTableOrColumnStopsBeforeTheTerminal) {
    struct Case {
        const char* sql;
        const char* named;
    };
    // The second case makes the table again with its first two columns only, so the table is found
    // and hirange is the first column missing.
    const Case cases[] = {
        {"DROP TABLE site", "the database has no table site; create it with "},
        {"DROP TABLE extranges;\nCREATE TABLE extranges (siteid SMALLINT, lorange INTEGER);",
         "the table extranges has no column hirange; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // A fresh database for each case, since the one before has lost a table.
        testdb::Scratch db(GetParam(), true);
        db.exec(c.sql);
        auto t = harness::start_program(db.setting());
        EXPECT_EQ(t->wait_exit(), 1);
        const std::string err = t->error_output();
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
        EXPECT_NE(err.find("share/extranges/db/schema.sql"), std::string::npos) << err;
        EXPECT_TRUE(t->screen_blank()) << t->screen_dump();
        // The commands stop the same way.
        const Finished f = run_command(args({"export", "1"}), {{"EXTRANGES_DATABASE", db.setting()}});
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.err.find(c.named), std::string::npos) << f.err;
    }
}

TEST_P(EditorAndCommands, EditorSaveAndImportEachLeaveAnAuditRow) {
    testdb::Scratch db(GetParam(), true);
    const std::map<std::string, std::string> env = {{"EXTRANGES_DATABASE", db.setting()}};
    auto t = harness::start_program(db.setting());
    ASSERT_TRUE(t->settle()) << t->error_output();
    editor_screen::open_editor(*t, 1);
    t->control('U');  // the range at 1000 goes
    t->press(Key::escape);
    t->type("e");
    t->type("y");
    ASSERT_TRUE(t->settle()) << t->error_output();
    // Started without KORVA_SITE, the program is still running after the save, so it takes a
    // second e to end it before its status can be read.
    t->type("e");
    ASSERT_EQ(t->wait_exit(), 0) << t->error_output();
    EXPECT_EQ(db.count("SELECT count(*) FROM extranges WHERE siteid = 1"), 3);
    EXPECT_EQ(db.count("SELECT count(*) FROM extranges_audit WHERE siteid = 1 AND source = 'editor' AND "
                       "rows_before = 4 AND rows_after = 3"),
              1);

    const std::string file = temp_file("one", "lorange,hirange,code1,code2,codedesc\n1,2,,,\n");
    ASSERT_EQ(run_command(args({"import", "1", file}), env).status, 0);
    std::filesystem::remove(file);
    const Finished h = run_command(args({"history", "1"}), env);
    EXPECT_EQ(h.status, 0) << h.err;
    const std::string login = getpwuid(getuid())->pw_name;
    // The import replaces all the site's rows: the editor left 3 of the 4, and the file holds one,
    // hence "3 -> 1". The login is the operating system's, whichever engine is used.
    const auto import_at = h.out.find("  import  3 -> 1 ranges  " + login);
    const auto editor_at = h.out.find("  editor  4 -> 3 ranges  " + login);
    EXPECT_TRUE(h.out.starts_with("Site 1 Tallinn Kesklinn: 2 saves, newest first\n")) << h.out;
    EXPECT_NE(import_at, std::string::npos) << h.out;
    EXPECT_NE(editor_at, std::string::npos) << h.out;
    // Positions in the text stand for order. The two checks against npos matter here: npos is the
    // largest value, so a missing editor line would otherwise count as coming later.
    EXPECT_LT(import_at, editor_at) << "newest first:\n" << h.out;
    // Each with the rows it removed and added, the editor's save as the import's.
    const Finished v = run_command(args({"history", "1", "-v"}), env);
    EXPECT_EQ(v.status, 0) << v.err;
    // The search begins at the editor's own entry, so a row listed under the import above it can't
    // match. Should that entry be missing, the search starts at npos and finds nothing.
    const auto editor_rows = v.out.find("\n    - 1000,1099,VAS,KL,Vastuvõtt\n", v.out.find("  editor  4 -> 3"));
    EXPECT_NE(editor_rows, std::string::npos) << v.out;
    // One unbroken block: the three rows the import removed, in order of lorange, then the row it
    // added. The row at 1000 isn't among them, as the editor's save had already removed it.
    EXPECT_NE(v.out.find("    - 1100,1199,RAA,KL,Raamatupidamine\n    - 2000,2049,IT,KL,IT-osakond\n    - "
                         "3000,3000,DIR,,Direktor\n    + 1,2,,,\n"),
              std::string::npos)
        << v.out;
    EXPECT_EQ(db.count("SELECT count(*) FROM extranges_audit WHERE save_id IS NULL"), 0);
}

// An import on the setting, of one row to site 1, while held (a save of
// site 1 on another connection) holds the save lock: it waits, saying so,
// and writes once that save is done.
void expect_import_to_wait_for(const testdb::Scratch& db, const std::string& setting, db::Transaction& held) {
    // The import runs in a PtyTerminal because the test has to act while it is still running;
    // run_command returns only when the command has finished.
    const std::string file = temp_file("wait", "lorange,hirange,code1,code2,codedesc\n1,2,,,\n");
    harness::PtyTerminal::Options o;
    o.argv = args({"import", "1", file});
    o.env = {{"EXTRANGES_DATABASE", setting}};
    harness::PtyTerminal t(o);
    // No status after 700 ms means that the import is still waiting. This must come before the
    // commit, which frees the lock and lets the import end.
    EXPECT_EQ(t.wait_exit(std::chrono::milliseconds(700)), std::nullopt) << t.error_output();
    held.commit();
    EXPECT_EQ(t.wait_exit(), 0) << t.error_output();
    std::filesystem::remove(file);
    EXPECT_NE(t.error_output().find("extranges: waiting for another save of site 1 ..."), std::string::npos)
        << t.error_output();
    // One row in either use of this function, whether the held save left the site's four rows
    // alone or deleted them, because the import replaces what it finds.
    EXPECT_EQ(db.count("SELECT count(*) FROM extranges WHERE siteid = 1"), 1);
}

TEST_P(EditorAndCommands, ImportWaitsForTheEditorsSaveLock) {
    testdb::Scratch db(GetParam(), true);
    auto holder = db.connect();
    auto held = site_ranges::begin_site_save(*holder, values::SmallInt(1), [](db::LockHolder) { return false; });
    // An assertion, not an expectation, because the next line dereferences held.
    ASSERT_TRUE(held);
    expect_import_to_wait_for(db, db.setting(), *held);
}

// Through SQLite's ODBC driver too: the import is told at once that a save
// holds the write lock and waits, saying so, instead of waiting unseen for
// the driver's timeout (or both saves waiting on each other).
TEST(EditorAndCommandsOnSqliteThroughOdbc, ImportWaitsForTheSaveLockSayingSo) {
    const char* odbc = std::getenv("EXTRANGES_TEST_ODBC_SQLITE");
    if (odbc == nullptr || *odbc == '\0') {
        // A run that asks for everything fails here instead of skipping, so a forgotten setting
        // doesn't pass for coverage. An empty value counts as unset.
        if (std::getenv("EXTRANGES_TEST_REQUIRE_ALL") != nullptr) FAIL() << "EXTRANGES_TEST_ODBC_SQLITE is not set";
        GTEST_SKIP() << "no ODBC driver of SQLite is configured for this run";
    }
    testdb::Scratch db(Kind::sqlite, true);
    // The same file, with "sqlite:" cut off its setting, reached through the driver. Holder and
    // import both use this setting, so both sides of the wait go through ODBC.
    const std::string setting = std::string(odbc) + ";Database=" + db.setting().substr(7);
    auto holder = db::Database::open(setting);
    auto held = site_ranges::begin_site_save(*holder, values::SmallInt(1), [](db::LockHolder) { return false; });
    ASSERT_TRUE(held);
    // Makes the held save a real writer with an uncommitted change. The rows are gone for others
    // only after the commit inside the function called next.
    holder->execute("DELETE FROM extranges WHERE siteid = ?", {values::SmallInt(1)});
    expect_import_to_wait_for(db, setting, *held);
}

// The grants the README gives an operator's role are enough for the start-up
// check, an import (the save's statements, lock and audit) and the history.
TEST(CommandGrants, AnOperatorRoleWithTheReadmeGrantsWorks) {
    SKIP_UNLESS_CONFIGURED(Kind::postgresql);
    testdb::Scratch db(Kind::postgresql, true);
    values::Char schema(64);
    db.connect()->select_one("SELECT CAST ( current_schema ( ) AS VARCHAR ( 64 ) )", {}, {schema});
    // A PostgreSQL role belongs to the whole server, not to a schema, so it takes its name from
    // the scratch schema to keep it from clashing with another run's.
    const std::string role = "op_" + std::string(schema.clipped());
    // DELETE is granted on extranges alone, since a save replaces the site's rows, while the audit
    // and change tables are only read and added to. No table gets UPDATE, so a save statement that
    // needs it would fail here.
    db.exec("CREATE ROLE " + role + " LOGIN;\nGRANT USAGE ON SCHEMA " + std::string(schema.clipped()) + " TO " + role +
            ";\nGRANT SELECT ON site TO " + role + ";\nGRANT SELECT, INSERT, DELETE ON extranges TO " + role +
            ";\nGRANT SELECT, INSERT ON extranges_audit TO " + role +
            ";\nGRANT SELECT, INSERT ON extranges_change TO " + role + ";");
    std::string setting = db.setting();
    // Swaps the user in the connection setting. The "@" in the search keeps it from matching the
    // start of a "postgresql:" scheme, and the setting must name the user postgres for this to
    // work.
    setting.replace(setting.find("postgres@"), std::string("postgres@").size(), role + "@");
    const std::map<std::string, std::string> env = {{"EXTRANGES_DATABASE", setting}};
    const std::string file = temp_file("grants", "lorange,hirange,code1,code2,codedesc\n1,2,,,\n");
    const Finished imported = run_command(args({"import", "1", file}), env);
    std::filesystem::remove(file);
    const Finished history = run_command(args({"history", "1"}), env);
    const Finished checked = run_command(args({"check"}), env);
    // DROP OWNED comes first because PostgreSQL refuses to drop a role that still holds grants.
    // Both run before the checks but after the last command that logs in as the role.
    db.exec("DROP OWNED BY " + role + ";\nDROP ROLE " + role + ";");
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(history.status, 0) << history.err;
    // The history shows the database user in parentheses, which proves that the import ran as the
    // role and not as postgres.
    EXPECT_NE(history.out.find("(" + role + ")"), std::string::npos) << history.out;
    EXPECT_EQ(checked.status, 0) << checked.err << checked.out;
}

// Only the TEST_P tests above run once for each engine; the CommandLine tests that need a database
// use SQLite alone.
INSTANTIATE_TEST_SUITE_P(Engines, EditorAndCommands, ::testing::Values(Kind::sqlite, Kind::postgresql),
                         testdb::engine_name);

}  // namespace
