// A postgresql:// setting as libpq reads it, in the forms users type, and
// the connection string the PostgreSQL plugin hands on: libpq must read back
// every value as it was, and no report of a URI libpq cannot read holds its
// password.
#include "db/detail/postgresql_conninfo.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <map>
#include <stdexcept>

namespace {

using Options = std::map<std::string, std::string>;

Options options_of(const std::string& uri, const db::detail::DatabaseDefaults& defaults) {
    const db::detail::ConnectOptions o = db::detail::connect_options(uri, defaults);
    return {o.begin(), o.end()};
}

TEST(PostgresqlConninfo, EveryUriFormGivesLibpqsOwnOptions) {
    struct Case {
        const char* uri;
        db::detail::DatabaseDefaults defaults;
        Options options;
    };
    const Case cases[] = {
        {"postgresql:///vormid", {}, {{"dbname", "vormid"}}},
        {"postgres:///vormid", {}, {{"dbname", "vormid"}}},
        {"postgresql://op:pw@127.0.0.1:5432/vormid",
         {},
         {{"user", "op"}, {"password", "pw"}, {"host", "127.0.0.1"}, {"port", "5432"}, {"dbname", "vormid"}}},
        {"postgresql://postgres@/vormid?host=/run/postgresql",
         {},
         {{"user", "postgres"}, {"host", "/run/postgresql"}, {"dbname", "vormid"}}},
        {"postgresql://%2Ftmp%2Fpg%20dir/sites", {}, {{"host", "/tmp/pg dir"}, {"dbname", "sites"}}},
        {"postgresql://o%27p:a%20b%5C%27c%40d@db/vormid",
         {},
         {{"user", "o'p"}, {"password", "a b\\'c@d"}, {"host", "db"}, {"dbname", "vormid"}}},
        {"postgresql://?host=/run/postgresql&dbname=vormid", {}, {{"host", "/run/postgresql"}, {"dbname", "vormid"}}},
        {"postgresql://db1:5432,db2:5433/vormid?target_session_attrs=read-write",
         {},
         {{"host", "db1,db2"}, {"port", "5432,5433"}, {"dbname", "vormid"}, {"target_session_attrs", "read-write"}}},
        // No database named: a service's, PGDATABASE's when it is set, else the program's.
        {"postgresql://db", {}, {{"host", "db"}, {"dbname", "vormid"}}},
        {"postgresql://db/", {"", ""}, {{"host", "db"}, {"dbname", "vormid"}}},
        {"postgresql://db?sslmode=require", {"sites"}, {{"host", "db"}, {"dbname", "sites"}, {"sslmode", "require"}}},
        {"postgresql://db/named", {"sites", "ops"}, {{"host", "db"}, {"dbname", "named"}}},
        {"postgresql://?service=ops", {"sites"}, {{"service", "ops"}}},
        {"postgresql://", {"sites", "ops"}, {{"service", "ops"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(options_of(c.uri, c.defaults), c.options) << c.uri;
}

// What the program asks of every connection unless the setting or libpq's
// environment says otherwise.
TEST(PostgresqlConninfo, EveryConnectionHasATimeoutAndTheProgramsNameUnlessNamed) {
    struct Case {
        const char* uri;
        const char* pgconnect_timeout;
        Options options;
    };
    const Case cases[] = {
        {"postgresql://db/vormid",
         nullptr,
         {{"host", "db"}, {"dbname", "vormid"}, {"connect_timeout", "10"}, {"fallback_application_name", "extranges"}}},
        {"postgresql://db/vormid?connect_timeout=3&application_name=desk",
         nullptr,
         {{"host", "db"},
          {"dbname", "vormid"},
          {"connect_timeout", "3"},
          {"application_name", "desk"},
          {"fallback_application_name", "extranges"}}},
        {"postgresql://db/vormid",
         "",
         {{"host", "db"}, {"dbname", "vormid"}, {"connect_timeout", "10"}, {"fallback_application_name", "extranges"}}},
        {"postgresql://db/vormid",
         "4",
         {{"host", "db"}, {"dbname", "vormid"}, {"fallback_application_name", "extranges"}}},
        {"postgresql://db/vormid?fallback_application_name=other",
         "4",
         {{"host", "db"}, {"dbname", "vormid"}, {"fallback_application_name", "other"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const db::detail::ConnectOptions o =
            db::detail::with_client_defaults(db::detail::connect_options(c.uri, {}), c.pgconnect_timeout);
        EXPECT_EQ(Options(o.begin(), o.end()), c.options);
    }
}

TEST(PostgresqlConninfo, LibpqReadsBackEveryValueAsItWas) {
    const db::detail::ConnectOptions written = {
        {"user", "o'p x"},    {"password", "a b\"c\\d'e =&?%41\t"}, {"host", "/tmp/pg dir,db2"}, {"port", "5432,5433"},
        {"dbname", "vormid"}, {"options", "-csearch_path=s1"},      {"application_name", "\""}};
    const std::string text = db::detail::connect_uri(written);
    // A connection string is read key=value up to a blank, and a value that starts with a
    // double quote up to the next one.
    EXPECT_EQ(text.find_first_of(" \t\n\"'"), std::string::npos) << text;
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(text.c_str(), &error);
    ASSERT_NE(parsed, nullptr) << text << ": " << (error != nullptr ? error : "");
    Options read;
    for (const PQconninfoOption* o = parsed; o->keyword != nullptr; ++o)
        if (o->val != nullptr) read[o->keyword] = o->val;
    PQconninfoFree(parsed);
    EXPECT_EQ(read, Options(written.begin(), written.end())) << text;
}

TEST(PostgresqlConninfo, AUriLibpqCannotReadIsSaidWithoutItsPassword) {
    struct Case {
        const char* uri;
        const char* reason;  // after "EXTRANGES_DATABASE is not a connection URI that libpq reads: "
    };
    const Case cases[] = {
        {"postgresql://op:s3cret@[::1/vormid",
         "end of string reached when looking for matching \"]\" in IPv6 host address in URI: "
         "\"postgresql://op@[::1/vormid\""},
        {"postgresql://op:s3cret%zz@db/vormid", "its password is not percent-encoded as libpq reads it"},
        {"postgresql://db/vormid?pass%77ord=s3cret%0&sslmode=require",
         "its password is not percent-encoded as libpq reads it"},
        {"postgresql://db/vormid?password=s3cret&x", "missing key/value separator \"=\" in URI query parameter: \"x\""},
        // Nothing else is hidden: the letters of the password stay where they are.
        {"postgresql://op:e@db/vormid?nosuch=e", "invalid URI query parameter: \"nosuch\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        try {
            db::detail::connect_options(c.uri, {});
            ADD_FAILURE() << "read";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("EXTRANGES_DATABASE is not a connection URI that libpq reads: ") + c.reason);
        }
    }
}

}  // namespace
