// A primary with a streaming standby, servers of the test's own: a URI that
// names both with target_session_attrs=read-write reaches the one that takes
// writes, before and after the standby is promoted; an editor opened on the
// standby says at once that it cannot save, and the commands that write
// refuse there as the editor does; a failover while an operator edits ends in a save on the
// new primary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "command.h"
#include "editor_screen.h"
#include "program.h"
#include "pty_terminal.h"
#include "test_db.h"

namespace fs = std::filesystem;
using harness::Finished;

namespace {

const std::map<std::string, std::string> system_path = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};

Finished throwaway(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {std::string(EXTRANGES_SOURCE_DIR) + "/scripts/pg_throwaway.sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return harness::run_command(argv, system_path);
}

// A server's socket folder as the host of a URI.
std::string host_of(const fs::path& dir) {
    std::string host = dir.string();
    for (std::size_t p = host.find('/'); p != std::string::npos; p = host.find('/', p)) host.replace(p, 1, "%2F");
    return host;
}

class Standby : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_UNLESS_CONFIGURED(testdb::Kind::postgresql);  // a run with the server's programs
        dir_ = fs::temp_directory_path() / ("xsb" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        const Finished primary = throwaway({"start", primary_dir().string()});
        ASSERT_EQ(primary.status, 0) << primary.err;
        ASSERT_EQ(psql(primary_dir(),
                       "-f " + testdb::source_dir() + "/db/schema.sql -f " + testdb::source_dir() + "/db/demo.sql")
                      .status,
                  0);
        const Finished standby = throwaway({"standby", standby_dir().string(), primary_dir().string()});
        ASSERT_EQ(standby.status, 0) << standby.err;
    }
    void TearDown() override {
        if (dir_.empty()) return;
        throwaway({"stop", standby_dir().string()});
        throwaway({"stop", primary_dir().string()});
        fs::remove_all(dir_);
    }
    fs::path primary_dir() const { return dir_ / "primary"; }
    fs::path standby_dir() const { return dir_ / "standby"; }
    static Finished psql(const fs::path& server, const std::string& args) {
        return harness::run_command(
            {"/bin/sh", "-c",
             "psql -X -q -At -v ON_ERROR_STOP=1 -h '" + server.string() + "' -U postgres -d vormid " + args},
            system_path);
    }
    static std::string ranges_of_site_1(const fs::path& server) {
        return psql(server, "-c 'SELECT count(*) FROM extranges WHERE siteid = 1'").out;
    }
    // The editor of site 1 on the setting: its first row deleted and saved.
    static void delete_first_range(const std::string& setting) {
        auto t = harness::start_program(setting, {{"KORVA_SITE", "Tall"}});
        ASSERT_TRUE(t->settle()) << t->error_output();
        EXPECT_EQ(t->text(editor_screen::error_row, 0, 1), "└") << t->screen_dump();  // nothing refused
        t->control('U');
        ASSERT_TRUE(t->settle());
        t->press(harness::Key::escape);
        ASSERT_TRUE(t->settle());
        t->type("e");
        ASSERT_TRUE(t->settle());
        t->type("y");
        EXPECT_EQ(t->wait_exit(), 0) << t->error_output();
    }
    fs::path dir_;
};

TEST_F(Standby, BothNamedTheOneThatTakesWritesIsReachedBeforeAndAfterAPromotion) {
    // The standby first: libpq passes over it while it is read-only.
    const std::string both = "postgresql://postgres@" + host_of(standby_dir()) + "," + host_of(primary_dir()) +
                             "/vormid?target_session_attrs=read-write";
    ASSERT_EQ(ranges_of_site_1(primary_dir()), "4\n");
    delete_first_range(both);
    EXPECT_EQ(ranges_of_site_1(primary_dir()), "3\n");

    // On the standby alone the editor opens, and says that it cannot save.
    auto t = harness::start_program("postgresql://postgres@" + host_of(standby_dir()) + "/vormid");
    ASSERT_TRUE(t->settle()) << t->error_output();
    editor_screen::open_editor(*t, 1);
    ASSERT_TRUE(t->settle()) << t->error_output();
    EXPECT_EQ(t->row(editor_screen::error_row), "The ranges cannot be saved: the database server is read-only")
        << t->screen_dump();
    t->control('C');
    ASSERT_TRUE(t->settle());
    t->type("e");
    EXPECT_EQ(t->wait_exit(), 0);

    // The primary goes away and the standby takes its place: the same URI
    // now saves there.
    // Once the standby has replayed the save.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ranges_of_site_1(standby_dir()) != "3\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(ranges_of_site_1(standby_dir()), "3\n");
    ASSERT_EQ(psql(standby_dir(), "-c 'SELECT pg_promote()'").out, "t\n");
    throwaway({"stop", primary_dir().string()});
    delete_first_range(both);
    EXPECT_EQ(ranges_of_site_1(standby_dir()), "2\n");
}

// The primary goes away while an operator edits: the save finds the
// connection lost and keeps the rows, and so does the next while only the
// standby, still read-only, answers; once the standby is promoted the save
// lands there.
TEST_F(Standby, AFailoverWhileEditingEndsInASaveOnTheNewPrimary) {
    const std::string both = "postgresql://postgres@" + host_of(primary_dir()) + "," + host_of(standby_dir()) +
                             "/vormid?target_session_attrs=read-write";
    const fs::path state = dir_ / "state";
    auto t = harness::start_program(both, {{"KORVA_SITE", "Tall"}, {"XDG_STATE_HOME", state.string()}});
    ASSERT_TRUE(t->settle()) << t->error_output();
    t->control('U');
    editor_screen::exit_to_save_question(*t);
    ASSERT_TRUE(t->settle());
    throwaway({"stop", primary_dir().string()});

    ASSERT_NE(t->row(editor_screen::prompt_row).find("Save Changes {Y/N}"), std::string::npos) << t->screen_dump();
    t->type("y");
    EXPECT_TRUE(t->wait_for_screen(editor_screen::shows_connection_lost, std::chrono::seconds(60))) << t->screen_dump();
    editor_screen::exit_and_save(*t);
    ASSERT_TRUE(t->settle());
    EXPECT_TRUE(editor_screen::shows_connection_lost(*t)) << t->screen_dump();
    std::size_t kept = 0;
    for (const auto& f : fs::directory_iterator(state / "extranges")) kept += f.path().extension() == ".csv" ? 1 : 0;
    EXPECT_EQ(kept, 2U);
    EXPECT_EQ(ranges_of_site_1(standby_dir()), "4\n");

    ASSERT_EQ(psql(standby_dir(), "-c 'SELECT pg_promote()'").out, "t\n");
    editor_screen::exit_and_save(*t);
    EXPECT_EQ(t->wait_exit(), 0) << t->error_output();
    EXPECT_EQ(t->row(0), "Site 1 Tallinn Kesklinn: Changes Saved (3 ranges)") << t->screen_dump();
    EXPECT_EQ(ranges_of_site_1(standby_dir()), "3\n");
    EXPECT_EQ(psql(standby_dir(), "-c 'SELECT count(*) FROM extranges_audit'").out, "1\n");
    for (const auto& f : fs::directory_iterator(state / "extranges"))
        EXPECT_EQ(f.path().extension(), ".restored") << f.path();
}

// What the commands do on the standby alone: the checks run, a write is
// refused with the editor's words before anything is read.
TEST_F(Standby, WritesOnTheStandbySayItIsReadOnly) {
    // A save on the primary, once the standby has it, for revert to take back.
    delete_first_range("postgresql://postgres@" + host_of(primary_dir()) + "/vormid");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ranges_of_site_1(standby_dir()) != "3\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(ranges_of_site_1(standby_dir()), "3\n");
    std::string save_id = psql(standby_dir(), "-c 'SELECT save_id FROM extranges_audit'").out;
    save_id.erase(save_id.find_last_not_of('\n') + 1);
    ASSERT_FALSE(save_id.empty());

    const std::string standby = "postgresql://postgres@" + host_of(standby_dir()) + "/vormid";
    const fs::path file = dir_ / "ranges.csv";
    std::ofstream(file) << "lorange,hirange,code1,code2,codedesc\r\n100,199,A,,uus\r\n";
    const fs::path all = dir_ / "all.csv";
    std::ofstream(all) << "siteid,lorange,hirange,code1,code2,codedesc\r\n1,100,199,A,,uus\r\n";
    const std::string read_only = "the database server is read-only";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_starts;  // what standard output begins with
        std::string err;
    };
    const Case cases[] = {
        {{"import", "--dry-run", "1", file.string()},
         0,
         "Site 1 Tallinn Kesklinn: 1 ranges checked, nothing written (dry run)\n",
         ""},
        {{"import", "1", file.string()},
         1,
         "",
         "extranges: Site 1 Tallinn Kesklinn: " + read_only + "; nothing imported\n"},
        {{"import", "1", "-"}, 1, "", "extranges: Site 1 Tallinn Kesklinn: " + read_only + "; nothing imported\n"},
        {{"import", "--all", all.string()}, 1, "", "extranges: " + read_only + "; nothing imported\n"},
        {{"revert", "1", save_id}, 1, "", "extranges: " + read_only + "; nothing written\n"},
    };
    for (const Case& c : cases) {
        std::string named;
        for (const std::string& a : c.args) named += " " + a;
        SCOPED_TRACE(named);
        std::vector<std::string> argv = {harness::program_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished f = harness::run_command(argv, {{"EXTRANGES_DATABASE", standby}}, "not,a,range,file\n");
        EXPECT_EQ(f.status, c.status) << f.err;
        EXPECT_EQ(f.out.substr(0, c.out_starts.size()), c.out_starts) << f.out;
        if (c.out_starts.empty()) EXPECT_EQ(f.out, "");
        EXPECT_EQ(f.err, c.err);
    }
    EXPECT_EQ(ranges_of_site_1(standby_dir()), "3\n");
}

}  // namespace
