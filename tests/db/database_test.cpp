// One suite for the database client, run on every engine of the test run.
#include "db/database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "fatal/fatal.h"
#include "test_db.h"

using namespace values;
using testdb::Kind;
using testdb::Scratch;

namespace {

class Client : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        SKIP_UNLESS_CONFIGURED(GetParam());
        scratch_ = std::make_unique<Scratch>(GetParam());
        scratch_->exec(
            "INSERT INTO site VALUES (1, 'Tallinn');\n"
            "INSERT INTO site VALUES (2, 'AB  Kahe tähega');\n"
            "INSERT INTO site VALUES (3, 'AB');\n"
            "INSERT INTO site VALUES (4, NULL);\n"
            "INSERT INTO site VALUES (NULL, 'Nimeta id');\n"
            "INSERT INTO site VALUES (9, 'Kaks');\n"
            "INSERT INTO site VALUES (9, 'Kaks teist');\n");
        db_ = scratch_->connect();
    }
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<db::Database> db_;
};

TEST_P(Client, SingleRowSelectFindsOneRowOrLeavesOutputsUntouched) {
    CharN<20> name = "unchanged";
    db_->select_one("SELECT sitenm1 FROM site WHERE siteid = ?", {SmallInt(1)}, {name});
    EXPECT_EQ(db_->status(), 0);
    EXPECT_EQ(name.padded(), "Tallinn             ");

    name = "unchanged";
    db_->select_one("SELECT sitenm1 FROM site WHERE siteid = ?", {SmallInt(77)}, {name});
    EXPECT_EQ(db_->status(), db::notfound);
    EXPECT_EQ(name.clipped(), "unchanged");

    // A NULL parameter matches no row and is no error.
    db_->select_one("SELECT sitenm1 FROM site WHERE siteid = ?", {SmallInt()}, {name});
    EXPECT_EQ(db_->status(), db::notfound);

    // An existence test with no outputs at all.
    db_->select_one("SELECT * FROM site WHERE siteid = ?", {SmallInt(4)}, {});
    EXPECT_EQ(db_->status(), 0);
}

TEST_P(Client, NullColumnsReadAsNull) {
    CharN<20> name = "x";
    db_->select_one("SELECT sitenm1 FROM site WHERE siteid = ?", {SmallInt(4)}, {name});
    EXPECT_EQ(db_->status(), 0);
    EXPECT_TRUE(name.is_null());
}

TEST_P(Client, MoreThanOneRowIsTheErrorStop) {
    CharN<20> name = "x";
    try {
        db_->select_one("SELECT sitenm1 FROM site WHERE siteid = ?", {SmallInt(9)}, {name});
        FAIL() << "no error stop";
    } catch (const fatal::FatalError& e) {
        EXPECT_LT(e.status(), 0);
        EXPECT_EQ(e.where().module, "database_test");
        EXPECT_GT(e.where().line, 0U);
        EXPECT_NE(e.report().find("more than one row"), std::string::npos);
    }
    EXPECT_EQ(name.clipped(), "x");
    EXPECT_LT(db_->status(), 0);
}

TEST_P(Client, SubstringComparesWithoutTrailingBlanks) {
    struct Case {
        const char* code;
        int found;
    };
    // 'AB' (two letters, two blanks as CHAR(4)) matches both 'AB  Kahe tähega'
    // and the name 'AB'; that is two rows, so use a cursor to see them all.
    const Case cases[] = {{"Tall", 1}, {"Tallinn", 1}, {"ABC", 0}, {"Tal", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        CharN<4> code = c.code;
        SmallInt id;
        db_->select_one("SELECT siteid FROM site WHERE sitenm1 [ 1 , 4 ] = ?", {code}, {id});
        if (c.found) {
            EXPECT_EQ(db_->status(), 0);
            EXPECT_TRUE(id == c.found);
        } else {
            EXPECT_EQ(db_->status(), db::notfound);
            EXPECT_TRUE(id.is_null());
        }
    }
    CharN<4> code = "AB";
    db::Cursor cur(*db_, "SELECT siteid FROM site WHERE sitenm1 [ 1 , 4 ] = ? ORDER BY siteid ASC");
    cur.open({code});
    std::vector<int> ids;
    SmallInt id;
    while (cur.fetch({id})) ids.push_back(id.value());
    cur.close();
    EXPECT_EQ(ids, (std::vector<int>{2, 3}));
}

TEST_P(Client, CursorSortsNullsFirstAndEndsWithNotFound) {
    scratch_->exec(
        "INSERT INTO extranges VALUES (1, 20, 29, 'B', NULL, NULL);\n"
        "INSERT INTO extranges VALUES (1, NULL, 5, NULL, NULL, 'half');\n"
        "INSERT INTO extranges VALUES (1, -10, -5, 'A', 'x', 'neg');\n"
        "INSERT INTO extranges VALUES (2, 1, 1, 'C', NULL, NULL);\n");
    db::Cursor cur(
        *db_,
        "SELECT lorange , hirange , code1 , code2 , codedesc FROM extranges WHERE siteid = ? ORDER BY lorange ASC");
    cur.open({SmallInt(1)});
    std::vector<std::string> seen;
    Integer lo;
    Integer hi;
    CharN<3> c1;
    CharN<2> c2;
    CharN<20> desc;
    while (cur.fetch({lo, hi, c1, c2, desc})) {
        EXPECT_EQ(db_->status(), 0);
        seen.push_back((lo.is_null() ? "NULL" : std::to_string(lo.value())) + "/" +
                       (c2.is_null() ? "NULL" : c2.padded()));
    }
    EXPECT_EQ(db_->status(), db::notfound);
    cur.close();
    EXPECT_EQ(db_->status(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"NULL/NULL", "-10/x ", "20/NULL"}));
}

TEST_P(Client, InsertCarriesNullsAndCharRules) {
    const SmallInt site = 5;
    const Integer lo = 100;
    const Integer hi;            // NULL
    const CharN<3> c1 = "ABCD";  // cut to ABC
    const CharN<2> c2;           // NULL
    const CharN<20> desc = "Põlva   ";
    db_->execute("INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )", {site, lo, hi, c1, c2, desc});
    EXPECT_EQ(db_->status(), 0);
    Integer got_hi = 1;
    CharN<3> got_c1;
    CharN<2> got_c2 = "x";
    CharN<20> got_desc;
    db_->select_one("SELECT hirange , code1 , code2 , codedesc FROM extranges WHERE siteid = ?", {site},
                    {got_hi, got_c1, got_c2, got_desc});
    EXPECT_TRUE(got_hi.is_null());
    EXPECT_EQ(got_c1.clipped(), "ABC");
    EXPECT_TRUE(got_c2.is_null());
    EXPECT_TRUE(got_desc == "Põlva");
    EXPECT_EQ(scratch_->count("SELECT count(*) FROM extranges WHERE codedesc IS NULL"), 0);
}

TEST_P(Client, TransactionRollsBackUnlessCommitted) {
    scratch_->exec("INSERT INTO extranges VALUES (1, 1, 2, NULL, NULL, NULL);");
    {
        db::Transaction tx(*db_);
        db_->execute("DELETE FROM extranges WHERE siteid = ?", {SmallInt(1)});
        db_->execute("INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )",
                     {SmallInt(1), Integer(7), Integer(8), CharN<3>(), CharN<2>(), CharN<20>()});
    }  // no commit
    EXPECT_EQ(scratch_->count("SELECT count(*) FROM extranges WHERE lorange = 1"), 1);
    {
        db::Transaction tx(*db_);
        db_->execute("DELETE FROM extranges WHERE siteid = ?", {SmallInt(1)});
        tx.commit();
    }
    EXPECT_EQ(scratch_->count("SELECT count(*) FROM extranges"), 0);
}

TEST_P(Client, SqlErrorIsTheErrorStopWithServerText) {
    try {
        db_->execute("DELETE FROM no_such_table WHERE siteid = ?", {SmallInt(1)});
        FAIL() << "no error stop";
    } catch (const fatal::FatalError& e) {
        EXPECT_LT(e.status(), 0);
        EXPECT_EQ(e.where().module, "database_test");
        EXPECT_NE(e.detail().find("no_such_table"), std::string::npos) << e.detail();
    }
}

TEST_P(Client, ForUpdateRunsEverywhere) {
    db::Transaction tx(*db_);
    SmallInt id;
    db_->select_one("SELECT siteid FROM site WHERE siteid = ? FOR UPDATE", {SmallInt(1)}, {id});
    EXPECT_TRUE(id == 1);
    tx.commit();
}

std::string engine_name(const ::testing::TestParamInfo<Kind>& info) { return testdb::name(info.param); }

INSTANTIATE_TEST_SUITE_P(Engines, Client, ::testing::ValuesIn(testdb::all_kinds()), engine_name);

// The save lock's two forms: SQLite's write lock, and on a server an advisory
// lock that needs no row (site 99 has none) and ends with the transaction.
TEST_P(Client, OneWriterHoldsTheSaveLockTheOtherIsToldAtOnce) {
    auto other = scratch_->connect();
    {
        auto first = db::Transaction::try_begin(*db_);
        ASSERT_NE(first, nullptr);
        if (db_->has_advisory_locks()) {
            EXPECT_TRUE(db_->try_advisory_lock("extranges", 99));
            auto second = db::Transaction::try_begin(*other);
            ASSERT_NE(second, nullptr);
            EXPECT_FALSE(other->try_advisory_lock("extranges", 99));
            EXPECT_TRUE(other->try_advisory_lock("extranges", 98));  // another key
            EXPECT_TRUE(other->try_advisory_lock("site", 99));       // another table
        } else {
            EXPECT_EQ(db::Transaction::try_begin(*other), nullptr);
            EXPECT_FALSE(other->in_transaction());
        }
        first->commit();
    }
    auto again = db::Transaction::try_begin(*other);
    ASSERT_NE(again, nullptr);
    if (other->has_advisory_locks()) {
        EXPECT_TRUE(other->try_advisory_lock("extranges", 99));
    }
    other->execute("DELETE FROM extranges WHERE siteid = ?", {SmallInt(99)});
    again->commit();
}

TEST_P(Client, ExactFetchNamesAValueItsVariableCannotHold) {
    scratch_->exec("INSERT INTO extranges VALUES (5, 1, 2, 'ABC', NULL, 'kaks');\n");
    db::Cursor c(*db_, "SELECT lorange , code1 , code2 , codedesc FROM extranges WHERE siteid = ?");
    Integer low;
    CharN<3> code1;
    CharN<2> code2 = "x";
    CharN<2> short_desc;
    std::optional<db::Unfit> unfit;
    c.open({SmallInt(5)});
    ASSERT_TRUE(c.fetch_exact({low, code1, code2, short_desc}, unfit));
    ASSERT_TRUE(unfit.has_value());
    EXPECT_EQ(unfit->column, 3U);
    EXPECT_EQ(unfit->why, "is longer than 2 characters");
    EXPECT_TRUE(low == 1);
    EXPECT_EQ(code1.clipped(), "ABC");  // a CHAR(3) column's full width fits CHAR(3)
    EXPECT_TRUE(code2.is_null());
    EXPECT_FALSE(c.fetch_exact({low, code1, code2, short_desc}, unfit));
    c.close();
}

TEST_P(Client, AWritableDatabaseGivesNoReasonNotToWrite) { EXPECT_EQ(db_->write_refusal("extranges"), std::nullopt); }

TEST(Open, MissingSqliteFileFailsAndCreatesNothing) {
    const auto path = std::filesystem::temp_directory_path() / "extranges-no-such.db";
    std::filesystem::remove(path);
    EXPECT_THROW(db::Database::open("sqlite:" + path.string()), fatal::FatalError);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Open, FileNamesWithUriCharactersOpenTheFileItself) {
    const auto dir = std::filesystem::temp_directory_path() / "extranges dir?#%25";
    std::filesystem::create_directories(dir);
    const auto path = dir / "v?o#r%id.db";
    std::ofstream(path).flush();  // an empty file is an empty database
    auto db = db::Database::open("sqlite:" + path.string());
    db->execute("CREATE TABLE t (a INTEGER)");
    db->close();
    EXPECT_GT(std::filesystem::file_size(path), 0U);
    std::filesystem::remove_all(dir);
}

TEST(Open, UnknownSettingAndSecretsStayOutOfTheReport) {
    try {
        db::Database::open("mysql://u:hunter2@host/x");
        FAIL();
    } catch (const fatal::FatalError& e) {
        EXPECT_EQ(e.report().find("hunter2"), std::string::npos) << e.report();
    }
    try {
        db::Database::open("postgresql://u:hunter2@/vormid?host=/nonexistent-dir&connect_timeout=1");
        FAIL();
    } catch (const fatal::FatalError& e) {
        EXPECT_EQ(e.report().find("hunter2"), std::string::npos) << e.report();
        EXPECT_NE(e.report().find("cannot open database"), std::string::npos);
    }
}

TEST(Open, SqliteWriterWaitsForALockInsteadOfFailing) {
    Scratch scratch(Kind::sqlite);
    auto a = scratch.connect();
    auto b = scratch.connect();
    a->begin_write();
    a->execute("INSERT INTO site VALUES ( ? , ? )", {SmallInt(1), CharN<20>("a")});
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        a->commit();
    });
    b->begin_write();  // blocks until a commits
    b->execute("INSERT INTO site VALUES ( ? , ? )", {SmallInt(2), CharN<20>("b")});
    b->commit();
    release.join();
    EXPECT_EQ(scratch.count("SELECT count(*) FROM site"), 2);
}

}  // namespace
