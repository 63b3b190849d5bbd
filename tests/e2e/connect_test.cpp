// The first contact with a database, as an admin setting one up meets it:
// every connection URI libpq takes, a failure at start that says what failed,
// where the program looked and what to set, no password in any report and
// nothing else hidden, and a role's missing read rights said before anything
// is drawn.
#include <gtest/gtest.h>
#include <unistd.h>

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

constexpr const char* what_to_set = "(set EXTRANGES_DATABASE to a file, sqlite:FILE, postgresql://… or odbc:…)";

TEST_F(StartFailure, AnSqliteFileSaysWhereItWasLookedFor) {
    const std::string d = dir_.string();
    check({
        {std::nullopt, "  no database file vormid.db in " + d + "/empty " + what_to_set + "\n"},
        {"sqlite:" + d + "/missing/vormid.db",
         "  no database file vormid.db in " + d + "/missing " + what_to_set + "\n"},
        {"../notes.db",
         "  notes.db in " + d + " is not an SQLite database (SQLite error 26: file is not a database)\n"},
        {d + "/empty", "  the database file empty in " + d + " is not a regular file " + what_to_set + "\n"},
        {"sqlite:",
         std::string("  no database file: EXTRANGES_DATABASE is sqlite: with no file name ") + what_to_set + "\n"},
    });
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

}  // namespace
