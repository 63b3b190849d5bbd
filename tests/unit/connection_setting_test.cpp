// EXTRANGES_DATABASE read apart, in the forms users type: which engine, what
// the engine is given, and what a report may show of it.
#include "db/detail/connection_setting.h"

#include <gtest/gtest.h>

#include <stdexcept>

using db::Engine;

namespace {

TEST(ConnectionSetting, NamesTheEngineAndWhatItIsGiven) {
    struct Case {
        const char* setting;
        Engine engine;
        const char* connect;
    };
    const Case cases[] = {
        {"vormid.db", Engine::sqlite, "vormid.db"},
        {"sqlite:/srv/data/a b.db", Engine::sqlite, "/srv/data/a b.db"},
        {"sqlite:", Engine::sqlite, ""},
        {"data/odd://name.db", Engine::sqlite, "data/odd://name.db"},  // no scheme: '/' before "://"
        {"://x.db", Engine::sqlite, "://x.db"},
        {"postgresql://operator@db.example.org/vormid", Engine::postgresql,
         "postgresql://operator@db.example.org/vormid"},
        {"postgres://localhost", Engine::postgresql, "postgres://localhost"},
        {"odbc:DRIVER={PostgreSQL Unicode};Servername=db;Database=vormid", Engine::odbc,
         "DRIVER={PostgreSQL Unicode};Servername=db;Database=vormid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const std::optional<db::detail::EngineSetting> named = db::detail::engine_setting(c.setting);
        ASSERT_TRUE(named.has_value());
        EXPECT_EQ(named->engine, c.engine);
        EXPECT_EQ(named->connect, c.connect);
    }
    for (const char* other : {"mysql://db/vormid", "sqlite://vormid.db", "file+x://y"}) {
        EXPECT_EQ(db::detail::engine_setting(other), std::nullopt) << other;
        EXPECT_NE(db::detail::uri_scheme_end(other), std::string::npos) << other;
    }
}

TEST(ConnectionSetting, AnOdbcStringIsShownWithoutItsPasswordAndOtherwiseAsWritten) {
    struct Case {
        const char* connect;
        const char* shown;
    };
    const Case cases[] = {
        {"DSN=vormid;UID=operator;PWD=s3cret;Port=5432", "DSN=vormid;UID=operator;Port=5432"},
        // The letters of a password elsewhere are left alone.
        {"DRIVER={PostgreSQL Unicode};Servername=e;Database=vormid;Password=e",
         "DRIVER={PostgreSQL Unicode};Servername=e;Database=vormid"},
        {"pwd=s3cret", ""},
        {" Pwd = {s3;cret} ;DSN=vormid;", "DSN=vormid"},
        // In braces a ';' ends nothing and "}}" is a '}'.
        {"PWD={a}};DSN=b};UID=op", "UID=op"},
        {"ConnSettings={SET search_path TO x;PWD=kept};DSN=vormid",
         "ConnSettings={SET search_path TO x;PWD=kept};DSN=vormid"},
        {"DSN=vormid;PWDX=kept;XPWD=kept", "DSN=vormid;PWDX=kept;XPWD=kept"},
        {"DSN=vormid;;UID=op", "DSN=vormid;UID=op"},
    };
    for (const Case& c : cases) EXPECT_EQ(db::detail::odbc_shown(c.connect), c.shown) << c.connect;
}

// A URI typed wrong is read as a file name; what a report shows of it has
// no password, and says which URI it may have been meant as.
TEST(ConnectionSetting, AUriTypedWrongIsShownWithoutItsPassword) {
    struct Case {
        const char* text;
        const char* shown;
        const char* meant;  // the scheme it may have been meant as
    };
    const Case cases[] = {
        {"postgres:/u:secret@host/db", "postgres:/u:***@host/db", "postgres://"},
        {"/home/op/postgres:/u:secret@host/db", "/home/op/postgres:/u:***@host/db", ""},
        {"postgresql:u:secret@host/db", "postgresql:***@host/db", "postgresql://"},
        // Up to the last '@', whatever the password holds.
        {"postgres:/u:p@ss/w:rd@host/db", "postgres:/u:***@host/db", "postgres://"},
        {"postgresql:/op:s3cret@db.example.org:5432/vormid", "postgresql:/op:***@db.example.org:5432/vormid",
         "postgresql://"},
        {"/srv/x:y/z@host.db", "/srv/x:***@host.db", ""},
        // No password to hide.
        {"postgres:/u@host/db", "postgres:/u@host/db", "postgres://"},
        {"postgres:/u:@host/db", "postgres:/u:@host/db", "postgres://"},
        {"/srv/data/vormid.db", "/srv/data/vormid.db", ""},
        {"mail@example.db", "mail@example.db", ""},
        {"postgres/vormid.db", "postgres/vormid.db", ""},
        {"postgresql", "postgresql", ""},
        {"postgresqlx:/h/db", "postgresqlx:/h/db", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(db::detail::password_hidden(c.text), c.shown);
        EXPECT_EQ(db::detail::meant_uri_scheme(c.text), c.meant);
    }
}

TEST(ConnectionSetting, AnSqliteFileNameCannotAddOptions) {
    struct Case {
        const char* path;
        const char* name;
    };
    // As a URI, a blank or a double quote cannot end the value in a
    // connection string, and mode=rw never creates the file.
    const Case cases[] = {
        {"/srv/data/vormid.db", "file:///srv/data/vormid.db?mode=rw"},
        {"/tmp/a b\" timeout=0.db", "file:///tmp/a%20b%22%20timeout%3D0.db?mode=rw"},
        {"data/x?mode=rwc#y.db", "file:data/x%3Fmode%3Drwc%23y.db?mode=rw"},
        {"//host/share.db", "file:////host/share.db?mode=rw"},
    };
    for (const Case& c : cases) EXPECT_EQ(db::detail::sqlite_open_name(c.path, true), c.name) << c.path;
    // Without URI names the path goes as it is, and a double quote is refused.
    EXPECT_EQ(db::detail::sqlite_open_name("/tmp/a b.db", false), "/tmp/a b.db");
    EXPECT_THROW(db::detail::sqlite_open_name("/tmp/a\" b.db", false), std::invalid_argument);
}

}  // namespace
