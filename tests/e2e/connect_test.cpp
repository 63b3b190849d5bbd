// The first contact with a database, as an admin setting one up meets it:
// every connection URI libpq takes, a failure at start that says what failed,
// where the program looked and what to set, no password in any report and
// nothing else hidden, and a role's missing read rights said before anything
// is drawn.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "command.h"
#include "program.h"
#include "pty_terminal.h"
#include "test_db.h"

namespace fs = std::filesystem;
using harness::Finished;
using testdb::Kind;

namespace {

// The throwaway server's socket folder, from the URI test.sh gives it by
// (postgresql://postgres@/vormid?host=DIR).
std::string socket_dir() {
    const std::string pg = std::getenv("EXTRANGES_TEST_PG");
    const std::size_t at = pg.find("host=") + 5;
    return pg.substr(at, pg.find('&', at) - at);
}

// A socket folder as the host of a URI: mktemp's names need only the
// slashes encoded.
std::string percent_encoded(std::string path) {
    for (std::size_t p = path.find('/'); p != std::string::npos; p = path.find('/', p)) path.replace(p, 1, "%2F");
    return path;
}

// The schema a server's Scratch puts on the search path of its setting.
std::string schema_of(const testdb::Scratch& db) { return db.setting().substr(db.setting().rfind("%3D") + 3); }

Finished export_site_1(const std::string& setting, std::map<std::string, std::string> env) {
    env["EXTRANGES_DATABASE"] = setting;
    return harness::run_command({harness::program_path(), "export", "1"}, env);
}

TEST(ConnectionUri, EveryFormLibpqTakesReachesTheDatabaseItNames) {
    SKIP_UNLESS_CONFIGURED(Kind::postgresql);
    testdb::Scratch db(Kind::postgresql, true);
    const Finished expected = export_site_1(db.setting(), {});
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_NE(expected.out.find("1000,1099,VAS,KL,Vastuvõtt"), std::string::npos) << expected.out;

    const std::string dir = socket_dir();
    const std::string host = percent_encoded(dir);
    struct Case {
        std::string uri;
        std::map<std::string, std::string> env;
    };
    const Case cases[] = {
        {"postgresql:///vormid", {{"PGHOST", dir}, {"PGUSER", "postgres"}}},
        {"postgresql://postgres@/vormid", {{"PGHOST", dir}}},
        {"postgresql://postgres@/vormid?host=" + dir, {}},
        {"postgres://postgres@" + host + "/vormid", {}},
        // The server trusts its socket: any password passes, as long as libpq reads it.
        {"postgresql://postgres:a%20p%40ss%27w%5C@" + host + ":5432/vormid", {}},
        {"postgresql://?host=" + dir + "&dbname=vormid&user=postgres", {}},
        // No database named: the program's own.
        {"postgresql://postgres@" + host, {}},
        {"postgresql://postgres@" + host + "/", {{"PGDATABASE", "vormid"}}},
        // Several hosts, the first with no server.
        {"postgresql://postgres@%2Fnonexistent," + host + "/vormid?target_session_attrs=any", {}},
        {"postgresql://postgres@/vormid?host=/nonexistent," + dir + "&target_session_attrs=read-write", {}},
        {"postgresql://postgres@" + host + "/vormid?application_name=extranges%20test&connect_timeout=10", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        std::map<std::string, std::string> env = c.env;
        env["PGOPTIONS"] = "-csearch_path=" + schema_of(db);
        const Finished f = export_site_1(c.uri, env);
        EXPECT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(f.out, expected.out);
    }
    // With no database named, PGDATABASE names it: here one without the tables.
    const Finished other =
        export_site_1("postgresql://postgres@" + host,
                      {{"PGDATABASE", "template1"}, {"PGOPTIONS", "-csearch_path=" + schema_of(db)}});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("  the database has no table site; create it with "), std::string::npos) << other.err;
}

// The program started on a terminal, in a folder of the test's, with the
// setting (none when null); its report after the error stop's first line.
struct Stopped {
    std::string first_line;
    std::string rest;
    std::size_t drawn = 0;
};

Stopped start_and_fail(const fs::path& folder, const std::string* setting) {
    harness::PtyTerminal::Options o;
    o.argv = {"/bin/bash", "-c", "cd '" + folder.string() + "' && exec " + harness::program_path()};
    if (setting != nullptr) o.env["EXTRANGES_DATABASE"] = *setting;
    harness::PtyTerminal t(o);
    EXPECT_EQ(t.wait_exit(), 1);
    const std::string err = t.error_output();
    const std::size_t end = err.find('\n');
    return {err.substr(0, end), end == std::string::npos ? "" : err.substr(end + 1), t.bytes_written()};
}

class StartFailure : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("xf" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "empty");
        std::ofstream(dir_ / "notes.db") << "not a database\n";
    }
    void TearDown() override { fs::remove_all(dir_); }
    struct Case {
        std::optional<std::string> setting;
        std::string report;  // the lines after the first
    };
    void check(const std::vector<Case>& cases) const {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.setting.value_or("(unset)"));
            const Stopped s = start_and_fail(dir_ / "empty", c.setting ? &*c.setting : nullptr);
            EXPECT_TRUE(s.first_line.starts_with("extranges: error stop in module main, line ")) << s.first_line;
            EXPECT_TRUE(s.first_line.ends_with(", status -1")) << s.first_line;
            EXPECT_EQ(s.rest, c.report);
            EXPECT_EQ(s.drawn, 0U);  // before the screen is touched
        }
    }
    fs::path dir_;
};

constexpr const char* what_to_set = "(set EXTRANGES_DATABASE to a file, sqlite:FILE, postgresql://... or odbc:...)";

// The schema file of the build tree, which mirrors the installed layout.
std::string schema_file() {
    return (fs::path(harness::program_path()).parent_path() / "share/extranges/db/schema.sql").string();
}

// What the report of a missing file says of a new one, after what to set.
std::string to_make(const std::string& file) {
    return "; to make a new database: sqlite3 " + file + " < " + schema_file() + ")";
}

TEST_F(StartFailure, AnSqliteFileSaysWhereItWasLookedFor) {
    const std::string d = dir_.string();
    const std::string set = std::string(what_to_set).substr(0, std::string(what_to_set).size() - 1);
    check({
        {std::nullopt, "  no database file vormid.db in " + d + "/empty " + set + to_make("vormid.db") + "\n"},
        {"sqlite:" + d + "/missing/vormid.db",
         "  no database file vormid.db in " + d + "/missing " + set + to_make(d + "/missing/vormid.db") + "\n"},
        {"my sites.db", "  no database file my sites.db in " + d + "/empty " + set + to_make("'my sites.db'") + "\n"},
        // A URI typed wrong is a file name: no password, and the URI it may have been.
        {"postgres:/op:secret@db.example.org/vormid",
         "  no database file vormid in " + d +
             "/empty/postgres:/op:***@db.example.org (EXTRANGES_DATABASE is not a URI: did you mean "
             "postgres://...?)\n"},
        {"postgresql:op:secret@db.example.org/vormid",
         "  no database file vormid in " + d +
             "/empty/postgresql:***@db.example.org (EXTRANGES_DATABASE is not a URI: did you mean "
             "postgresql://...?)\n"},
        {"../notes.db",
         "  notes.db in " + d + " is not an SQLite database (SQLite error 26: file is not a database)\n"},
        {d + "/empty", "  the database file empty in " + d + " is not a regular file " + what_to_set + "\n"},
        {"sqlite:",
         std::string("  no database file: EXTRANGES_DATABASE is sqlite: with no file name ") + what_to_set + "\n"},
    });
}

// The report's own line makes a database that the program then opens.
TEST_F(StartFailure, TheLineThatAMissingFilesReportGivesMakesTheDatabase) {
    const Stopped s = start_and_fail(dir_ / "empty", nullptr);
    const std::string intro = "; to make a new database: ";
    const std::size_t at = s.rest.find(intro);
    ASSERT_NE(at, std::string::npos) << s.rest;
    const std::string line = s.rest.substr(at + intro.size(), s.rest.rfind(')') - at - intro.size());
    const std::string folder = (dir_ / "empty").string();
    const Finished made = harness::run_command({"/bin/sh", "-c", "cd \"$0\" && " + line, folder});
    ASSERT_EQ(made.status, 0) << line << "\n" << made.err;
    const Finished checked =
        harness::run_command({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" check", folder, harness::program_path()});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.err, "");
}

TEST_F(StartFailure, AServerSaysWhatItAnsweredLineByLineAndNoPassword) {
    SKIP_UNLESS_CONFIGURED(Kind::odbc);
    const std::string socket = socket_dir() + "/.s.PGSQL.5432";
    const std::string no_server =
        "connection to server on socket \"/nonexistent/.s.PGSQL.5432\" failed: No such file or directory\n"
        "  Is the server running locally and accepting connections on that socket?\n";
    check({
        // The password "e": every other e stays where it is.
        {"postgresql://op:e@/vormid?host=/nonexistent", "  cannot connect to the PostgreSQL server: " + no_server},
        {"postgresql://postgres:s3cret@" + percent_encoded(socket_dir()) + "/no_such_db",
         "  cannot connect to the PostgreSQL server: connection to server on socket \"" + socket +
             "\" failed: FATAL:  database \"no_such_db\" does not exist\n"},
        {"postgresql://op:s3cret@[::1/vormid",
         "  EXTRANGES_DATABASE is not a connection URI that libpq reads: end of string reached when looking for "
         "matching \"]\" in IPv6 host address in URI: \"postgresql://op@[::1/vormid\"\n"},
        {"odbc:DRIVER={PostgreSQL Unicode};Servername=/nonexistent;Database=vormid;UID=op;PWD=e",
         "  cannot connect through ODBC to DRIVER={PostgreSQL Unicode};Servername=/nonexistent;Database=vormid;UID=op: "
         "Error connecting to database: " +
             no_server + "  (SQL state 08001)\n"},
        {"odbc:DSN=no-such-source;Password={s3;cret}",
         "  cannot connect through ODBC to DSN=no-such-source: Error connecting to database: [unixODBC][Driver "
         "Manager]Data source name not found and no default driver specified (SQL state IM002)\n"},
    });
}

// A table that cannot roll back a save (MariaDB's MyISAM) is refused at
// start, the screen's and a command's, before anything is drawn or written,
// with the table, its engine and what to do; so is the audit table, which
// each save writes in the same transaction.
TEST_F(StartFailure, ATableThatCannotRollBackASaveIsRefusedWithWhatToDo) {
    SKIP_UNLESS_CONFIGURED(Kind::mariadb);
    for (const std::string table : {"extranges", "extranges_audit"}) {
        SCOPED_TRACE(table);
        const testdb::Scratch db(Kind::mariadb, true);
        db.exec("ALTER TABLE " + table + " ENGINE=MyISAM;");
        std::string refusal = "  the table " + table;
        refusal += " uses the storage engine MyISAM, which cannot roll back a save: ALTER TABLE ";
        refusal += table + " ENGINE=InnoDB\n";
        const Stopped s = start_and_fail(dir_ / "empty", &db.setting());
        EXPECT_TRUE(s.first_line.starts_with("extranges: error stop in module main, line ")) << s.first_line;
        EXPECT_EQ(s.rest, refusal);
        EXPECT_EQ(s.drawn, 0U);

        const std::string csv = (dir_ / "one.csv").string();
        std::ofstream(csv) << "lorange,hirange,code1,code2,codedesc\n10,20,,,\n";
        const Finished imported =
            harness::run_command({harness::program_path(), "import", "1", csv}, {{"EXTRANGES_DATABASE", db.setting()}});
        EXPECT_EQ(imported.status, 1);
        EXPECT_NE(imported.err.find(refusal), std::string::npos) << imported.err;
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM extranges WHERE siteid = 1"), 4);  // demo.sql's four
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM extranges_audit"), 0);
    }
    // Back on InnoDB, the same database opens.
    const testdb::Scratch db(Kind::mariadb, true);
    const Finished exported = export_site_1(db.setting(), {});
    EXPECT_EQ(exported.status, 0) << exported.err;
}

// A login role of the test's own on a server Scratch, with the grants given;
// dropped with what it was granted.
class Role {
public:
    Role(const testdb::Scratch& db, const std::string& name, const std::string& grants, bool schema_usage = true)
        : db_(db), name_(name) {
        db_.exec("CREATE ROLE " + name_ + " LOGIN;\n" +
                 (schema_usage ? "GRANT USAGE ON SCHEMA " + schema_of(db_) + " TO " + name_ + ";\n" : "") + grants +
                 ";\n");
    }
    ~Role() { db_.exec("DROP OWNED BY " + name_ + ";\nDROP ROLE " + name_ + ";\n"); }
    Role(const Role&) = delete;
    Role& operator=(const Role&) = delete;
    // The scratch's setting, as this role.
    std::string setting() const {
        std::string s = db_.setting();
        return s.replace(s.find("postgres@"), 9, name_ + "@");
    }

private:
    const testdb::Scratch& db_;
    std::string name_;
};

TEST(ReadRights, ARoleThatMayNotReadATableIsSaidBeforeAnythingIsDrawn) {
    SKIP_UNLESS_CONFIGURED(Kind::postgresql);
    testdb::Scratch db(Kind::postgresql, true);
    const std::string role = "xr" + std::to_string(getpid());
    struct Case {
        std::string grants;
        std::string refusal;  // empty: the menu opens
        bool schema_usage = true;
    };
    const Case cases[] = {
        {"GRANT SELECT ON site , extranges TO " + role,
         "the database has no table site; create it with " + fs::path(harness::program_path()).parent_path().string() +
             "/share/extranges/db/schema.sql (if it is there, give the role " + role + " USAGE on its schema)",
         false},
        {"GRANT SELECT ON extranges TO " + role, "the role " + role + " has no SELECT right on site"},
        {"GRANT SELECT ON site TO " + role, "the role " + role + " has no SELECT right on extranges"},
        {"GRANT SELECT ( siteid ) ON site TO " + role + ";\nGRANT SELECT ON extranges TO " + role,
         "the role " + role + " has no SELECT right on column sitenm1 of site"},
        {"GRANT SELECT ON site , extranges TO " + role, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grants);
        const Role r(db, role, c.grants, c.schema_usage);
        auto t = harness::start_program(r.setting());
        if (c.refusal.empty()) {
            ASSERT_TRUE(t->settle()) << t->error_output();
            EXPECT_EQ(t->text(1, 1, 35), "Extension Range: Site  Ranges  Exit");
            t->type("e");
            EXPECT_EQ(t->wait_exit(), 0);
            continue;
        }
        EXPECT_EQ(t->wait_exit(), 1);
        EXPECT_EQ(t->bytes_written(), 0U);
        const std::string err = t->error_output();
        EXPECT_EQ(err.substr(err.find('\n') + 1), "  " + c.refusal + "\n") << err;
        // The commands read the same tables and say the same.
        const Finished check =
            harness::run_command({harness::program_path(), "check"}, {{"EXTRANGES_DATABASE", r.setting()}});
        EXPECT_EQ(check.status, 1);
        EXPECT_NE(check.err.find("\n  " + c.refusal + "\n"), std::string::npos) << check.err;
        EXPECT_EQ(check.out, "");
    }
}

TEST(ReadRights, AStatementARoleMayNotRunNamesTheRole) {
    SKIP_UNLESS_CONFIGURED(Kind::postgresql);
    testdb::Scratch db(Kind::postgresql, true);
    const std::string role = "xh" + std::to_string(getpid());
    const Role r(db, role, "GRANT SELECT ON site , extranges TO " + role);
    const Finished history =
        harness::run_command({harness::program_path(), "history", "1"}, {{"EXTRANGES_DATABASE", r.setting()}});
    EXPECT_EQ(history.status, 1);
    EXPECT_NE(history.err.find("\n  the role " + role + " lacks a right: PostgreSQL error 42501: "), std::string::npos)
        << history.err;
    EXPECT_NE(history.err.find("permission denied for table extranges_audit"), std::string::npos) << history.err;
}

// A server that test.sh starts for a few tests only, by its URI; a test
// without it skips (fails where every engine is required).
#define SERVER_OR_SKIP(variable, uri)                                                                  \
    const std::string uri = std::getenv(variable) != nullptr ? std::getenv(variable) : "";             \
    if (uri.empty()) {                                                                                 \
        if (std::getenv("EXTRANGES_TEST_REQUIRE_ALL") != nullptr) FAIL() << variable << " is not set"; \
        GTEST_SKIP() << variable << " is not set";                                                     \
    }

// A pooler that hands each statement to another server session cannot hold
// a save's transaction: the program says so at start, with the pooler's
// reason, before anything is drawn; the commands alike.
TEST(Poolers, OneInStatementModeIsRefusedAtStartWithItsOwnReason) {
    SERVER_OR_SKIP("EXTRANGES_TEST_PGBOUNCER_STATEMENT", uri);
    auto t = harness::start_program(uri);
    EXPECT_EQ(t->wait_exit(), 1);
    EXPECT_EQ(t->bytes_written(), 0U);
    const Finished check = harness::run_command({harness::program_path(), "check"}, {{"EXTRANGES_DATABASE", uri}});
    EXPECT_EQ(check.status, 1);
    for (const std::string& err : {t->error_output(), check.err}) {
        EXPECT_NE(err.find("\n  the database connection cannot hold a transaction, which every save needs (a pooler "
                           "in statement mode?): FATAL:  transaction blocks not allowed in statement pooling mode\n"),
                  std::string::npos)
            << err;
    }
}

// A unix socket that takes connections and never answers, as a server that
// hangs (or a pooler whose pool is full) does.
class SilentServer {
public:
    SilentServer() : dir_(fs::temp_directory_path() / ("xs" + std::to_string(getpid()))) {
        fs::create_directories(dir_);
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir_ / ".s.PGSQL.5432").string();
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd_, 16), 0);
    }
    ~SilentServer() {
        close(fd_);
        fs::remove_all(dir_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::string uri(const std::string& query = "") const {
        return "postgresql://postgres@/vormid?host=" + dir_.string() + query;
    }

private:
    fs::path dir_;
    int fd_ = -1;
};

TEST(Connecting, AServerThatDoesNotAnswerEndsWithLibpqsReasonAfterItsTimeout) {
    const SilentServer server;
    struct Case {
        std::string setting;
        std::map<std::string, std::string> env;
        double at_least;  // seconds before the program gives up
        double at_most;
    };
    const Case cases[] = {
        {server.uri("&connect_timeout=2"), {}, 1.9, 9},
        {server.uri(), {{"PGCONNECT_TIMEOUT", "2"}}, 1.9, 9},
        {server.uri(), {}, 9.9, 19},  // the program's own 10 seconds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const auto start = std::chrono::steady_clock::now();
        auto t = harness::start_program(c.setting, c.env);
        EXPECT_EQ(t->wait_exit(std::chrono::seconds(30)), 1);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took.count(), c.at_least);
        EXPECT_LE(took.count(), c.at_most);
        EXPECT_EQ(t->bytes_written(), 0U);
        const std::string err = t->error_output();
        EXPECT_TRUE(err.starts_with("extranges: connecting to the database ...\nextranges: error stop in module main"))
            << err;
        EXPECT_NE(err.find("\n  cannot connect to the PostgreSQL server: connection to server on socket"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("timeout expired\n"), std::string::npos) << err;
    }
}

TEST(Connecting, ControlCGivesUpConnectingBeforeTheScreen) {
    const SilentServer server;
    auto t = harness::start_program(server.uri());
    ASSERT_TRUE(t->wait_for_error_output("extranges: connecting to the database ...\n")) << t->error_output();
    t->control('C');
    const std::optional<int> status = t->wait_exit(std::chrono::seconds(3));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, -SIGINT);  // as Control-C ends any program before it has a screen
    EXPECT_EQ(t->row(0), "^C");   // the terminal's own echo of the key, nothing drawn
    EXPECT_EQ(t->bytes_written(), 2U);
    EXPECT_EQ(t->error_output(), "extranges: connecting to the database ...\n");
}

// The server lists the program's sessions by its name, unless the setting
// or libpq's environment names another.
TEST(Connecting, TheServerSeesTheProgramByItsApplicationName) {
    SKIP_UNLESS_CONFIGURED(Kind::postgresql);
    testdb::Scratch db(Kind::postgresql, true);
    const std::string role = "xa" + std::to_string(getpid());
    const Role r(db, role, "GRANT SELECT ON site , extranges TO " + role);
    struct Case {
        std::string query;
        std::map<std::string, std::string> env;
        std::string name;
    };
    const Case cases[] = {
        {"", {}, "extranges"},
        {"&application_name=front%20desk", {}, "front desk"},
        {"", {{"PGAPPNAME", "night shift"}}, "night shift"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = harness::start_program(r.setting() + c.query, c.env);
        ASSERT_TRUE(t->settle()) << t->error_output();
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM pg_stat_activity WHERE usename = '" + role +
                           "' AND application_name = '" + c.name + "'"),
                  1);
        t->type("e");
        EXPECT_EQ(t->wait_exit(), 0);
    }
}

// A server that takes only TLS connections and checks passwords by
// scram-sha-256, as a site's server across a network does.
TEST(Connecting, ATlsServerWithScramPasswordsServesAndRefusesAsItShould) {
    SERVER_OR_SKIP("EXTRANGES_TEST_PG_TLS", uri);
    const std::string schema = "xt" + std::to_string(getpid());
    const Finished loaded =
        harness::run_command({"/usr/bin/psql", "-q", "-v", "ON_ERROR_STOP=1", uri, "-c", "CREATE SCHEMA " + schema,
                              "-c", "SET search_path TO " + schema, "-f", testdb::source_dir() + "/db/schema.sql", "-f",
                              testdb::source_dir() + "/db/demo.sql"});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    const std::string with_schema = uri + "&options=-csearch_path%3D" + schema;
    const std::string password = uri.substr(uri.find(':', 13) + 1, uri.find('@') - uri.find(':', 13) - 1);
    std::string wrong = with_schema;
    wrong.replace(wrong.find(password), password.size(), "not-the-password");
    std::string plain = with_schema;
    plain.replace(plain.find("sslmode=require"), 15, "sslmode=disable");
    struct Case {
        std::string setting;
        int status;
        std::string said;  // in standard output, or else standard error
    };
    const Case cases[] = {
        {with_schema, 0, "lorange,hirange,code1,code2,codedesc\r\n1000,1099,"},
        {wrong, 1, "FATAL:  password authentication failed for user \"postgres\""},
        {plain, 1,
         "FATAL:  no pg_hba.conf entry for host \"127.0.0.1\", user \"postgres\", database \"vormid\", no "
         "encryption"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const Finished f =
            harness::run_command({harness::program_path(), "export", "1"}, {{"EXTRANGES_DATABASE", c.setting}});
        EXPECT_EQ(f.status, c.status) << f.err;
        EXPECT_NE((c.status == 0 ? f.out : f.err).find(c.said), std::string::npos) << f.out << f.err;
        EXPECT_EQ(f.err.find(password), std::string::npos) << f.err;
        EXPECT_EQ(f.err.find("not-the-password"), std::string::npos) << f.err;
    }
    harness::run_command({"/usr/bin/psql", "-q", uri, "-c", "DROP SCHEMA " + schema + " CASCADE"});
}

}  // namespace
