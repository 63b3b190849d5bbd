// The real program when the database fails under a save. A server backend
// terminated at each step of the save, a server restarted or stopped while
// the editor is open: the connection is lost, the table holds what it held,
// the rows the operator typed are in a recovery file and still in the
// editor, and the next save, once the server is back, stores them. An SQLite
// disk that fills up is the error stop (status 1), the rows kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "editor_screen.h"
#include "program.h"
#include "small_mount.h"
#include "test_db.h"
#include "values/utf8.h"

using harness::Key;
using harness::PtyTerminal;
using testdb::Kind;
using values::Integer;
namespace fs = std::filesystem;

namespace {

constexpr int site = 50;
constexpr int site_rows = 600;  // more than one batch of the multi-row INSERT

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The site's rows as add_ranges wrote them, as a recovery file holds them,
// the first row's description changed.
std::string typed_rows_csv(int rows, const std::string& first_desc) {
    std::string out = "lorange,hirange,code1,code2,codedesc\r\n";
    for (int i = 1; i <= rows; ++i)
        out += std::to_string(10 * i) + "," + std::to_string(10 * i + 5) + ",,," +
               (i == 1 ? first_desc : "r" + std::to_string(i)) + "\r\n";
    return out;
}

// A folder of recovery files of the test's own.
class StateFolder {
public:
    StateFolder() : path_(fs::temp_directory_path() / ("xl" + std::to_string(getpid()) + "-" + std::to_string(++n_))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~StateFolder() { fs::remove_all(path_); }
    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;
    const fs::path& path() const { return path_; }
    // The one recovery file's text (its companion apart).
    std::string only_file() const {
        const std::vector<fs::path> all = files();
        EXPECT_EQ(all.size(), 1U);
        return all.size() == 1 ? read_file(all[0]) : std::string();
    }
    // The recovery files, their companions (.base, also once restored) apart.
    std::vector<fs::path> files() const {
        std::vector<fs::path> all;
        if (fs::exists(path_ / "extranges"))
            for (const auto& e : fs::directory_iterator(path_ / "extranges"))
                if (e.path().string().find(".base") == std::string::npos) all.push_back(e.path());
        std::sort(all.begin(), all.end());
        return all;
    }

private:
    static inline int n_ = 0;
    fs::path path_;
};

// The editor on the site with its first description changed, the save
// question asked; y starts the save.
std::unique_ptr<PtyTerminal> ready_to_save(const std::string& setting, const StateFolder& state,
                                           const std::string& desc) {
    auto t = harness::start_program(setting, {{"KORVA_SITE", "Lost"}, {"XDG_STATE_HOME", state.path().string()}});
    EXPECT_TRUE(t->settle()) << t->error_output();
    editor_screen::change_first_description_and_exit(*t, desc);
    EXPECT_TRUE(t->settle()) << t->screen_dump();
    EXPECT_NE(t->row(21).find("Save Changes {Y/N}"), std::string::npos) << t->screen_dump();
    return t;
}

// The editor back in its dialog after a save that lost the connection.
void expect_connection_lost(PtyTerminal& t) {
    EXPECT_TRUE(t.wait_for_screen(editor_screen::shows_connection_lost, std::chrono::seconds(60)))
        << t.screen_dump() << t.error_output();
}

// The report of the error stop: its cause first, on one screen.
void expect_error_stop_report(const std::string& err, std::initializer_list<const char*> causes) {
    EXPECT_EQ(err.rfind("extranges: error stop in module ", 0), 0U) << err;
    const auto second = err.find('\n') + 1;
    const std::string cause_line = err.substr(second, err.find('\n', second) - second);
    EXPECT_TRUE(std::any_of(causes.begin(), causes.end(), [&](const char* c) {
        return cause_line.find(c) != std::string::npos;
    })) << err;
    std::size_t screen_rows = 0;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) screen_rows += 1 + values::utf8::to_u32(line).size() / 80;
    EXPECT_LE(screen_rows, 20U) << err;
    EXPECT_NE(err.find("Ranges kept in "), std::string::npos) << err;
}

class BackendTerminated : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        SKIP_UNLESS_CONFIGURED(GetParam());
        db_ = std::make_unique<testdb::Scratch>(GetParam());
        db_->exec("INSERT INTO site VALUES (" + std::to_string(site) + ", 'Lost connection');\n");
        testdb::add_ranges(*db_->connect(), site, site_rows, {.codedesc = "r", .numbered = true});
    }
    std::unique_ptr<testdb::Scratch> db_;
};

// Each step of the save is held up by a lock that the test holds; once the
// program's backend waits there, another connection terminates it.
TEST_P(BackendTerminated, AtEachStepOfASaveTheTableStaysAndTheRowsAreKept) {
    struct Step {
        const char* name;
        const char* hold;     // run by the holding connection in its transaction
        const char* waiting;  // in the text of the statement that waits
    };
    const bool copy = GetParam() == Kind::postgresql;
    const Step steps[] = {
        {"the read of the stored rows", "LOCK TABLE extranges IN ACCESS EXCLUSIVE MODE", "FROM extranges"},
        {"the delete", "UPDATE extranges SET codedesc = codedesc WHERE siteid = 50", "DELETE FROM extranges"},
        // A trigger of the test's own waits for a lock the test holds.
        {copy ? "the COPY" : "the INSERTs", "SELECT pg_advisory_lock ( 4242 )",
         copy ? "COPY extranges" : "INSERT INTO extranges"},
    };
    db_->exec(
        "CREATE FUNCTION wait_for_test() RETURNS trigger AS $$ BEGIN PERFORM pg_advisory_lock_shared(4242); "
        "PERFORM pg_advisory_unlock_shared(4242); RETURN NULL; END $$ LANGUAGE plpgsql;\n"
        "CREATE TRIGGER wait_for_test BEFORE INSERT ON extranges FOR EACH STATEMENT EXECUTE FUNCTION "
        "wait_for_test();\n");
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        StateFolder state;
        auto t = ready_to_save(db_->setting(), state, "uus");
        auto holder = db_->connect();
        Integer holder_pid;
        holder->select_one("SELECT pg_backend_pid ( )", {}, {holder_pid});
        auto tx = std::make_unique<db::Transaction>(*holder);
        holder->execute(s.hold);
        t->type("y");
        // The program's backend, once it waits on the holder.
        auto admin = db_->connect();
        Integer waiting_pid;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            db::Cursor c(
                *admin, "SELECT pid FROM pg_stat_activity WHERE ? = ANY ( pg_blocking_pids ( pid ) ) AND query LIKE ?");
            c.open({holder_pid, values::CharN<80>("%" + std::string(s.waiting) + "%")});
            const bool found = c.fetch({waiting_pid});
            c.close();
            if (found) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(waiting_pid.is_not_null()) << "the save never waited at " << s.name << "\n" << t->screen_dump();
        Integer terminated;
        admin->select_one("SELECT CASE WHEN pg_terminate_backend ( ? ) THEN 1 ELSE 0 END", {waiting_pid}, {terminated});
        EXPECT_TRUE(terminated == 1);
        expect_connection_lost(*t);
        // The holder lets go; its advisory lock goes with its connection.
        tx.reset();
        holder.reset();

        EXPECT_EQ(state.only_file(), typed_rows_csv(site_rows, "uus"));
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 50"), site_rows);
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 50 AND codedesc = 'r1'"), 1);
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges_audit"), 0);

        // On a connection of its own, the save stores the rows, and the file
        // is offered no more.
        editor_screen::exit_and_save(*t);
        EXPECT_EQ(t->wait_exit(std::chrono::seconds(60)), 0) << t->error_output();
        EXPECT_EQ(t->row(0), "Site 50 Lost connection: Changes Saved (600 ranges)");
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 50"), site_rows);
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 50 AND codedesc = 'uus'"), 1);
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges_audit"), 1);
        const std::vector<fs::path> files = state.files();
        ASSERT_EQ(files.size(), 1U);
        EXPECT_EQ(files[0].extension(), ".restored") << files[0];
        db_->exec("DELETE FROM extranges_audit;\nUPDATE extranges SET codedesc = 'r1' WHERE codedesc = 'uus';\n");
    }
}

std::string engine_name(const ::testing::TestParamInfo<Kind>& info) { return testdb::name(info.param); }
INSTANTIATE_TEST_SUITE_P(Servers, BackendTerminated, ::testing::Values(Kind::postgresql, Kind::odbc), engine_name);

// The SQLite file on a file system with no room left for the save's journal.
TEST(SqliteDiskFull, TheSaveStopsTheTableStaysAndTheRowsAreKept) {
    testmount::SmallMount disk(fs::temp_directory_path() / ("xd" + std::to_string(getpid())), std::size_t{1024} * 1024);
    if (disk.skip_reason()) GTEST_SKIP() << *disk.skip_reason();
    const fs::path file = disk.folder() / "vormid.db";
    {
        testdb::Scratch db(Kind::sqlite);
        db.exec("INSERT INTO site VALUES (" + std::to_string(site) + ", 'Lost space');\n");
        testdb::add_ranges(*db.connect(), site, site_rows, {.codedesc = "r", .numbered = true});
        fs::copy_file(db.setting().substr(7), file);
    }
    fs::permissions(file, fs::perms::all);
    const std::string setting = "sqlite:" + file.string();
    StateFolder state;
    auto t = ready_to_save(setting, state, "uus");
    disk.fill(0);
    t->type("y");
    EXPECT_EQ(t->wait_exit(std::chrono::seconds(60)), 1);
    expect_error_stop_report(t->error_output(), {"full"});
    EXPECT_EQ(state.only_file(), typed_rows_csv(site_rows, "uus"));

    fs::remove(disk.folder() / "filler");
    auto conn = db::Database::open(setting);
    values::CharN<20> check;
    conn->select_one("PRAGMA integrity_check", {}, {check});
    EXPECT_EQ(check.clipped(), "ok");
    Integer rows;
    conn->select_one("SELECT count(*) FROM extranges WHERE siteid = 50 AND codedesc LIKE 'r%'", {}, {rows});
    EXPECT_TRUE(rows == site_rows) << rows.value();
}

// A PostgreSQL server of the test's own, restarted while the editor is
// open: the program's connection is gone when it saves.
class ServerRestart : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        SKIP_UNLESS_CONFIGURED(GetParam());
        dir_ = fs::temp_directory_path() / ("xr" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms::all);
        uri_ = script("start");
        ASSERT_FALSE(uri_.empty());
        // Scratch and connect() reach the server EXTRANGES_TEST_PG names: ours, in this process.
        const char* shared = std::getenv("EXTRANGES_TEST_PG");
        shared_pg_ = shared != nullptr ? shared : "";
        setenv("EXTRANGES_TEST_PG", uri_.c_str(), 1);
        if (const char* odbc = std::getenv("EXTRANGES_TEST_ODBC"); odbc != nullptr) {
            shared_odbc_ = odbc;
            std::string ours = odbc;
            const auto at = ours.find("Servername=");
            if (at != std::string::npos) ours.replace(at + 11, ours.find(';', at) - at - 11, (dir_ / "pg").string());
            setenv("EXTRANGES_TEST_ODBC", ours.c_str(), 1);
        }
        db_ = std::make_unique<testdb::Scratch>(GetParam(), true);
    }
    void TearDown() override {
        db_.reset();
        if (!dir_.empty()) {
            script("stop");
            fs::remove_all(dir_);
        }
        if (!shared_pg_.empty()) setenv("EXTRANGES_TEST_PG", shared_pg_.c_str(), 1);
        if (!shared_odbc_.empty()) setenv("EXTRANGES_TEST_ODBC", shared_odbc_.c_str(), 1);
    }
    // scripts/pg_throwaway.sh on our server; what it printed.
    std::string script(const std::string& command) const {
        const std::string line =
            testdb::source_dir() + "/scripts/pg_throwaway.sh " + command + " " + (dir_ / "pg").string();
        std::FILE* p = ::popen(line.c_str(), "r");
        if (p == nullptr) return {};
        std::string out;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
        EXPECT_EQ(::pclose(p), 0) << line;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // The editor of site 1 with NEW typed over its first row's code1.
    std::unique_ptr<PtyTerminal> new_code_typed(const StateFolder& state) const {
        auto t =
            harness::start_program(db_->setting(), {{"KORVA_SITE", "Tall"}, {"XDG_STATE_HOME", state.path().string()}});
        EXPECT_TRUE(t->settle()) << t->error_output();
        t->press(Key::tab);
        t->press(Key::tab);
        t->type("NEW");
        t->press(Key::tab);
        return t;
    }
    fs::path dir_;
    std::string uri_;
    std::string shared_pg_;
    std::string shared_odbc_;
    std::unique_ptr<testdb::Scratch> db_;
};

// Restarted, or stopped and started again, while the editor is open: each
// save while the connection is lost (also while the server is still away)
// keeps the rows and goes back to the editor; the first save once the server
// is back stores them on a new connection.
TEST_P(ServerRestart, ASaveThatLostTheConnectionKeepsTheRowsAndTheNextStoresThem) {
    struct Case {
        const char* name;
        const char* away;      // what pg_throwaway.sh does to the server before the save
        const char* back;      // and after it, to bring the server back; nullptr: it is back
        bool save_while_away;  // a second save before it is back
    };
    const Case cases[] = {
        {"restarted", "restart", nullptr, false},
        {"stopped", "halt", "resume", true},
    };
    const std::string kept =
        "lorange,hirange,code1,code2,codedesc\r\n1000,1099,NEW,KL,Vastuvõtt\r\n"
        "1100,1199,RAA,KL,Raamatupidamine\r\n2000,2049,IT,KL,IT-osakond\r\n3000,3000,DIR,,Direktor\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateFolder state;
        auto t = new_code_typed(state);
        ASSERT_TRUE(t->settle()) << t->error_output();
        script(c.away);
        editor_screen::exit_and_save(*t);
        expect_connection_lost(*t);
        EXPECT_EQ(state.only_file(), kept);
        EXPECT_NE(state.files().at(0).filename().string().find("site-1-"), std::string::npos);
        if (c.save_while_away) {
            editor_screen::exit_and_save(*t);
            expect_connection_lost(*t);
            EXPECT_EQ(state.files().size(), 2U);
        }
        if (c.back != nullptr) script(c.back);
        // The server holds the rows as they were.
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 1"), 4);
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE code1 = 'NEW'"), 0);

        editor_screen::exit_and_save(*t);
        EXPECT_EQ(t->wait_exit(std::chrono::seconds(60)), 0) << t->error_output();
        EXPECT_EQ(t->row(0), "Site 1 Tallinn Kesklinn: Changes Saved (4 ranges)") << t->screen_dump();
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 1"), 4);
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 1 AND code1 = 'NEW'"), 1);
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges_audit"), 1);
        for (const fs::path& f : state.files()) EXPECT_EQ(f.extension(), ".restored") << f;
        db_->exec("DELETE FROM extranges_audit;\nUPDATE extranges SET code1 = 'VAS' WHERE code1 = 'NEW';\n");
    }
}

// The connection lost and the operator leaving without a save: the file
// that holds the rows is named at the end.
TEST_P(ServerRestart, LeavingAfterALostConnectionNamesTheFileThatHoldsTheRows) {
    StateFolder state;
    auto t =
        harness::start_program(db_->setting(), {{"KORVA_SITE", "Tall"}, {"XDG_STATE_HOME", state.path().string()}});
    ASSERT_TRUE(t->settle()) << t->error_output();
    editor_screen::change_first_description_and_exit(*t, "uus");
    ASSERT_TRUE(t->settle());
    script("halt");
    t->type("y");
    expect_connection_lost(*t);
    editor_screen::exit_and_save(*t);
    expect_connection_lost(*t);
    ASSERT_EQ(state.files().size(), 2U);
    editor_screen::exit_and_save(*t);
    expect_connection_lost(*t);
    t->press(Key::escape);
    t->type("e");
    ASSERT_TRUE(t->settle());
    t->type("n");
    EXPECT_EQ(t->wait_exit(std::chrono::seconds(60)), 0) << t->error_output();
    const std::vector<fs::path> files = state.files();
    ASSERT_EQ(files.size(), 3U);
    const std::string err = t->error_output();
    const std::string said = "Site 1 Tallinn Kesklinn: Changes Not Saved; ranges kept in ";
    ASSERT_EQ(err.rfind(said, 0), 0U) << err;
    const fs::path named = err.substr(said.size(), err.find('\n') - said.size());
    EXPECT_NE(std::find(files.begin(), files.end(), named), files.end()) << err;
    EXPECT_NE(read_file(named).find(",uus\r\n"), std::string::npos) << read_file(named);
    script("resume");
}

// A COMMIT whose reply is lost: the server commits and waits for a
// synchronous standby that never answers, and the program's session is
// ended there, so the save cannot know that it was stored. The next save
// finds its own id in the audit row: with the rows as saved it says
// "Changes Saved" and writes nothing again; rows changed since are saved
// over the stored ones, which are no other operator's.
TEST_P(ServerRestart, ASaveWhoseCommitReplyWasLostIsNotWrittenTwice) {
    struct Case {
        const char* name;
        const char* typed_after;  // a description typed into row 1 before the next save; nullptr: none
        long long audit_rows;     // after the next save
    };
    const Case cases[] = {
        {"the same rows", nullptr, 1},
        {"rows changed since", "uus", 2},
    };
    auto server = db::Database::open(uri_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateFolder state;
        auto t = new_code_typed(state);
        ASSERT_TRUE(t->settle()) << t->error_output();
        server->execute("ALTER SYSTEM SET synchronous_standby_names = 'nobody'");
        server->execute("SELECT pg_reload_conf ( )");
        editor_screen::exit_and_save(*t);
        Integer committing;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (committing.is_null() && std::chrono::steady_clock::now() < deadline) {
            db::Cursor w(*server, "SELECT pid FROM pg_stat_activity WHERE wait_event = 'SyncRep'");
            w.open();
            w.fetch({committing});
            w.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(committing.is_not_null()) << t->screen_dump();
        Integer ended;
        server->select_one("SELECT CASE WHEN pg_terminate_backend ( ? , 10000 ) THEN 1 ELSE 0 END", {committing},
                           {ended});
        server->execute("ALTER SYSTEM RESET synchronous_standby_names");
        server->execute("SELECT pg_reload_conf ( )");
        ASSERT_TRUE(ended == 1);
        expect_connection_lost(*t);
        // Stored all the same.
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 1 AND code1 = 'NEW'"), 1);
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges_audit"), 1);

        if (c.typed_after != nullptr) {
            for (int i = 0; i < 4; ++i) t->press(Key::tab);
            t->type(c.typed_after);
            t->press(Key::tab);
        }
        editor_screen::exit_and_save(*t);
        EXPECT_EQ(t->wait_exit(std::chrono::seconds(60)), 0) << t->screen_dump() << t->error_output();
        EXPECT_EQ(t->row(0), "Site 1 Tallinn Kesklinn: Changes Saved (4 ranges)") << t->screen_dump();
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 1"), 4);
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 1 AND code1 = 'NEW'"), 1);
        if (c.typed_after != nullptr) {
            EXPECT_EQ(db_->count("SELECT count(*) FROM extranges WHERE siteid = 1 AND codedesc = 'uus'"), 1);
        }
        EXPECT_EQ(db_->count("SELECT count(*) FROM extranges_audit"), c.audit_rows);
        for (const fs::path& f : state.files()) EXPECT_EQ(f.extension(), ".restored") << f;
        db_->exec(
            "DELETE FROM extranges_audit;\nUPDATE extranges SET code1 = 'VAS', codedesc = 'Vastuvõtt' WHERE code1 = "
            "'NEW';\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerRestart, ::testing::Values(Kind::postgresql, Kind::odbc), engine_name);

}  // namespace
