// One suite for the database client, run on every engine of the test run.
#include "db/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "engine_name.h"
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
    EXPECT_EQ(db_->status(), fatal::status::no_row);
    EXPECT_EQ(name.clipped(), "unchanged");

    // A NULL parameter matches no row and is no error.
    db_->select_one("SELECT sitenm1 FROM site WHERE siteid = ?", {SmallInt()}, {name});
    EXPECT_EQ(db_->status(), fatal::status::no_row);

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
            EXPECT_EQ(db_->status(), fatal::status::no_row);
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

TEST_P(Client, AsciiLowerFoldsAToZAloneAndLikeTakesItsCharactersPlainWithAnEscape) {
    db_->execute("INSERT INTO site VALUES ( ? , ? )", {SmallInt(20), CharN<20>("ÕÄ Abc_ÜZ 5%")});
    CharN<20> lowered;
    db_->select_one("SELECT ASCII_LOWER ( sitenm1 ) FROM site WHERE siteid = ?", {SmallInt(20)}, {lowered});
    EXPECT_EQ(lowered.clipped(), "ÕÄ abc_Üz 5%");
    struct Case {
        const char* pattern;
        bool found;
    };
    const Case cases[] = {
        {"%abc\\_üz%", false}, {"%abc\\_Üz%", true}, {"%c\\_%", true}, {"%5\\%", true},
        {"%ab_\\_%", true},    {"%abc\\%%", false},  {"õä%", false},   {"ÕÄ%", true},
    };
    const Char escape(1, "\\");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const Char pattern(20, c.pattern);
        SmallInt id;
        db_->select_one("SELECT siteid FROM site WHERE ASCII_LOWER ( RTRIM ( sitenm1 ) ) LIKE ? ESCAPE ?",
                        {pattern, escape}, {id});
        EXPECT_EQ(db_->status(), c.found ? 0 : fatal::status::no_row);
    }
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
    EXPECT_EQ(db_->status(), fatal::status::no_row);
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

// The report names the engine and the server's own code (SQLSTATE on a
// server) before the server's message, by every way a statement is sent.
TEST_P(Client, SqlErrorNamesTheEngineAndTheServersCode) {
    const std::string code = GetParam() == Kind::sqlite       ? "SQLite error 1: "
                             : GetParam() == Kind::postgresql ? "PostgreSQL error 42P01: "
                             : GetParam() == Kind::mariadb    ? "ODBC error 42S02 "
                                                              : "ODBC error 42P01 ";
    const auto detail_of = [&](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const fatal::FatalError& e) {
            EXPECT_EQ(e.where().module, "database_test");
            return e.detail();
        }
        ADD_FAILURE() << "no error stop";
        return {};
    };
    SmallInt id;
    const std::vector<std::string> details{
        detail_of([&] { db_->execute("DELETE FROM no_such_table WHERE siteid = ?", {SmallInt(1)}); }),
        detail_of([&] { db_->select_one("SELECT siteid FROM no_such_table WHERE siteid = ?", {SmallInt(1)}, {id}); }),
        detail_of([&] {
            db::Cursor c(*db_, "SELECT siteid FROM no_such_table");
            c.open();
            c.fetch({id});
        }),
        detail_of([&] { db_->fetch_all("SELECT siteid FROM no_such_table", {}, [](const db::FetchedRow&) {}); }),
    };
    for (const std::string& d : details) {
        EXPECT_EQ(d.rfind(code, 0), 0U) << d;
        EXPECT_NE(d.find("no_such_table"), std::string::npos) << d;
    }
}

// An error stop's report names the statement as the program wrote it, a '?'
// for each input, with the values of one row, by every way a statement is sent.
TEST_P(Client, AnErrorStopNamesItsStatementAndOneRowsValues) {
    const auto detail_of = [&](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const fatal::FatalError& e) {
            return e.detail();
        }
        ADD_FAILURE() << "no error stop";
        return {};
    };
    const CharN<10> quoted("O'k");
    SmallInt id;
    struct Case {
        std::function<void()> run;
        std::string said;
    };
    const Case cases[] = {
        {[&] {
             db_->execute("DELETE FROM no_such_table WHERE siteid = ? AND code1 = ?", {SmallInt(1), quoted});
         },
         "while executing \"DELETE FROM no_such_table WHERE siteid = ? AND code1 = ?\" with 1, 'O''k'"},
        {[&] { db_->select_one("SELECT siteid FROM no_such_table WHERE siteid = ?", {SmallInt()}, {id}); },
         "while executing \"SELECT siteid FROM no_such_table WHERE siteid = ?\" with NULL"},
        {[&] {
             db::Cursor c(*db_, "SELECT siteid FROM no_such_table WHERE siteid = ?");
             c.open({SmallInt(2)});
             c.fetch({id});
         },
         "while executing \"SELECT siteid FROM no_such_table WHERE siteid = ?\" with 2"},
        {[&] {
             db_->fetch_all("SELECT siteid FROM no_such_table WHERE siteid = ?", {SmallInt(3)},
                            [](const db::FetchedRow&) {});
         },
         "while executing \"SELECT siteid FROM no_such_table WHERE siteid = ?\" with 3"},
    };
    for (const Case& c : cases) {
        const std::string d = detail_of(c.run);
        EXPECT_NE(d.find("no_such_table"), std::string::npos) << d;
        EXPECT_NE(d.find("\n  " + c.said), std::string::npos) << d;
        // (A server's own message may quote the statement as it received it.)
        EXPECT_EQ(d.find(":p1"), std::string::npos) << d;
    }
    // Many rows on their way: the statement, and the values of one row at most.
    const std::string d = detail_of([&] {
        db::Transaction tx(*db_);
        db::BatchInsert insert(*db_, "INSERT INTO no_such_table VALUES ( ? , ? )");
        insert.add({SmallInt(1), CharN<10>("first")});
        insert.add({SmallInt(2), CharN<10>("second")});
        insert.finish();
    });
    EXPECT_NE(d.find("\n  while executing \"INSERT INTO no_such_table VALUES ( ? , ? )\""), std::string::npos) << d;
    EXPECT_FALSE(d.find("first") != std::string::npos && d.find("second") != std::string::npos) << d;
}

// A real number of a server where the program reads a whole one: a whole
// value reads as that number and a fraction is refused, alike by every read.
// (SQLite's own reads keep SQLite's text of a real.)
TEST_P(Client, RealColumnsReadAsWholeNumbersOrNotAtAll) {
    if (GetParam() == Kind::sqlite) GTEST_SKIP() << "SQLite reads a real as its own text";
    // MariaDB's names of the types: DECIMAL, DOUBLE.
    const bool mariadb = GetParam() == Kind::mariadb;
    const std::string numeric = mariadb ? "DECIMAL ( 3 , 1 )" : "NUMERIC";
    const std::string double_precision = mariadb ? "DOUBLE" : "DOUBLE PRECISION";
    const std::string sql = "SELECT CAST ( 2.0 AS " + numeric + " ) , CAST ( 2.5 AS " + numeric + " ) , CAST ( -7 AS " +
                            double_precision + " ) FROM site WHERE siteid = ?";
    Integer whole;
    CharN<20> as_text;
    Integer fraction;
    Integer negative;
    std::optional<db::Unfit> unfit;
    db::Cursor c(*db_, sql);
    c.open({SmallInt(1)});
    ASSERT_TRUE(c.fetch_exact({whole, fraction}, unfit));
    EXPECT_TRUE(whole == 2);
    ASSERT_TRUE(unfit.has_value());
    EXPECT_EQ(unfit->column, 1U);
    EXPECT_EQ(unfit->why, "is not an integer");
    c.close();
    int rows = 0;
    db_->fetch_all(sql, {SmallInt(1)}, [&](const db::FetchedRow& row) {
        ++rows;
        const std::optional<db::Unfit> bad = row.into_exact({whole, fraction});
        EXPECT_TRUE(whole == 2);
        ASSERT_TRUE(bad.has_value());
        EXPECT_EQ(bad->why, "is not an integer");
        row.into({as_text});
        EXPECT_EQ(as_text.clipped(), "2");
    });
    EXPECT_EQ(rows, 1);
    db_->select_one("SELECT CAST ( -7 AS " + double_precision + " ) FROM site WHERE siteid = ?", {SmallInt(1)},
                    {negative});
    EXPECT_TRUE(negative == -7);
    try {
        db_->select_one("SELECT CAST ( 2.5 AS " + numeric + " ) FROM site WHERE siteid = ?", {SmallInt(1)}, {fraction});
        ADD_FAILURE() << "a fraction converted";
    } catch (const fatal::FatalError& e) {
        EXPECT_NE(e.detail().find("not an integer"), std::string::npos) << e.detail();
    }
}

// A statement that takes long tells so while it runs: on PostgreSQL while
// the server works, on SQLite while the process does, so that a save's
// delete of many rows keeps its notice on time; its error is reported as
// any statement's.
TEST_P(Client, ALongStatementTellsItIsWaiting) {
    if (GetParam() != Kind::postgresql) GTEST_SKIP() << "only libpq tells while a statement runs";
    std::vector<long long> told;
    db_->execute("SELECT pg_sleep ( 0.35 ) FROM site WHERE siteid = ?", {SmallInt(1)},
                 [&](long long rows) { told.push_back(rows); });
    EXPECT_EQ(db_->status(), 0);
    EXPECT_GE(told.size(), 2U);
    EXPECT_TRUE(std::all_of(told.begin(), told.end(), [](long long r) { return r == -1; }));
    try {
        db_->execute("DELETE FROM no_such_table WHERE siteid = ?", {SmallInt(1)}, [](long long) {});
        ADD_FAILURE() << "no error stop";
    } catch (const fatal::FatalError& e) {
        EXPECT_EQ(e.detail().rfind("PostgreSQL error 42P01: ", 0), 0U) << e.detail();
    }
    // The connection takes the next statement.
    CharN<20> name;
    db_->select_one("SELECT sitenm1 FROM site WHERE siteid = ?", {SmallInt(1)}, {name});
    EXPECT_TRUE(name == "Tallinn");
}

// On a server a failed statement spoils its transaction: a commit after it
// stores nothing and says so, rather than ending as a silent rollback.
TEST_P(Client, CommitAfterAFailedStatementIsTheErrorStop) {
    if (GetParam() != Kind::postgresql) GTEST_SKIP() << "SQLite keeps the statements before a failed one";
    db::Transaction tx(*db_);
    db_->execute("INSERT INTO site VALUES ( ? , ? )", {SmallInt(70), CharN<20>("kept?")});
    EXPECT_THROW(db_->execute("DELETE FROM no_such_table WHERE siteid = ?", {SmallInt(1)}), fatal::FatalError);
    try {
        tx.commit();
        ADD_FAILURE() << "the commit succeeded";
    } catch (const fatal::FatalError& e) {
        EXPECT_NE(e.detail().find("25P02"), std::string::npos) << e.detail();
    }
    EXPECT_EQ(scratch_->count("SELECT count(*) FROM site WHERE siteid = 70"), 0);
}

TEST_P(Client, ForUpdateRunsEverywhere) {
    db::Transaction tx(*db_);
    SmallInt id;
    db_->select_one("SELECT siteid FROM site WHERE siteid = ? FOR UPDATE", {SmallInt(1)}, {id});
    EXPECT_TRUE(id == 1);
    tx.commit();
}

// One extranges row as text, NULLs shown as NULL, for comparing what a table holds.
struct RangeRow {
    Integer lo;
    Integer hi;
    CharN<3> c1;
    CharN<2> c2;
    CharN<20> desc;
    std::string text() const {
        const auto show = [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if (v.is_null()) return "NULL";
            if constexpr (std::is_base_of_v<Char, V>)
                return "'" + std::string(v.clipped()) + "'";
            else
                return std::to_string(v.value());
        };
        return show(lo) + "|" + show(hi) + "|" + show(c1) + "|" + show(c2) + "|" + show(desc);
    }
};

// Rows with a NULL in every column in turn, and the characters that the text
// form of COPY escapes or that quote SQL.
std::vector<RangeRow> awkward_rows(int n) {
    const char* descs[] = {"tab\there", "new\nline", "back\\slash", "\\N", "it's \"q\"", "Põlva ümbrus", "cr\rx", ""};
    std::vector<RangeRow> rows;
    for (int i = 0; i < n; ++i) {
        RangeRow r{i, i + 5, "ABC", "XY", descs[i % 8]};
        switch (i % 7) {
            case 1:
                r.lo.set_null();
                break;
            case 2:
                r.hi.set_null();
                break;
            case 3:
                r.c1.set_null();
                break;
            case 4:
                r.c2.set_null();
                break;
            case 5:
                r.desc.set_null();
                break;
            default:
                break;
        }
        rows.push_back(r);
    }
    return rows;
}

std::vector<std::string> stored(db::Database& db, SmallInt site) {
    std::vector<std::string> out;
    db.fetch_all("SELECT lorange , hirange , code1 , code2 , codedesc FROM extranges WHERE siteid = ?", {site},
                 [&](const db::FetchedRow& row) {
                     RangeRow r;
                     row.into({r.lo, r.hi, r.c1, r.c2, r.desc});
                     out.push_back(r.text());
                 });
    std::sort(out.begin(), out.end());
    return out;
}

void insert_in_batch(db::Database& db, SmallInt site, const std::vector<RangeRow>& rows) {
    db::BatchInsert batch(db, "INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )");
    for (const RangeRow& r : rows) batch.add({site, r.lo, r.hi, r.c1, r.c2, r.desc});
    batch.finish();
}

TEST_P(Client, BatchInsertStoresWhatOneInsertPerRowStores) {
    // Sizes around the batch boundaries of the multi-row and COPY paths.
    for (const int n : {0, 1, db::BatchInsert::rows_per_batch, db::BatchInsert::rows_per_batch + 1, 2503}) {
        SCOPED_TRACE(n);
        const std::vector<RangeRow> rows = awkward_rows(n);
        db::Transaction tx(*db_);
        db_->execute("DELETE FROM extranges WHERE siteid IN ( ? , ? )", {SmallInt(1), SmallInt(2)});
        for (const RangeRow& r : rows)
            db_->execute("INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )",
                         {SmallInt(1), r.lo, r.hi, r.c1, r.c2, r.desc});
        insert_in_batch(*db_, SmallInt(2), rows);
        // Visible in the transaction that wrote them, before the commit.
        const std::vector<std::string> one_by_one = stored(*db_, SmallInt(1));
        EXPECT_EQ(one_by_one.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(stored(*db_, SmallInt(2)), one_by_one);
        tx.commit();
    }
    EXPECT_EQ(scratch_->count("SELECT count(*) FROM extranges WHERE siteid = 2"), 2503);
    const auto rows = awkward_rows(2503);
    EXPECT_EQ(scratch_->count("SELECT count(*) FROM extranges WHERE siteid = 2 AND codedesc IS NULL"),
              std::count_if(rows.begin(), rows.end(), [](const RangeRow& r) { return r.desc.is_null(); }));
}

TEST_P(Client, BatchInsertBelongsToTheCallersTransaction) {
    {
        db::Transaction tx(*db_);
        insert_in_batch(*db_, SmallInt(3), awkward_rows(600));
    }  // no commit
    EXPECT_EQ(scratch_->count("SELECT count(*) FROM extranges"), 0);
    {
        // Left before finish with rows sent (a COPY under way on PostgreSQL):
        // the rows go, and the connection takes the next statement.
        db::Transaction tx(*db_);
        db::BatchInsert batch(*db_, "INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )");
        for (const RangeRow& r : awkward_rows(2100)) batch.add({SmallInt(3), r.lo, r.hi, r.c1, r.c2, r.desc});
    }
    EXPECT_EQ(scratch_->count("SELECT count(*) FROM extranges"), 0);
    CharN<20> name;
    db_->select_one("SELECT sitenm1 FROM site WHERE siteid = ?", {SmallInt(1)}, {name});
    EXPECT_TRUE(name == "Tallinn");
}

TEST_P(Client, RowRefusedInABatchIsTheErrorStop) {
    scratch_->exec("CREATE TABLE checked (a INTEGER CHECK (a < 1000), b CHAR(3));");
    for (const int refused_at : {5, 260, 1500}) {
        SCOPED_TRACE(refused_at);
        try {
            db::Transaction tx(*db_);
            db::BatchInsert batch(*db_, "INSERT INTO checked VALUES ( ? , ? )");
            for (int i = 0; i < 1600; ++i) batch.add({Integer(i == refused_at ? 5000 : i), CharN<3>("ok")});
            batch.finish();
            tx.commit();
            FAIL() << "no error stop";
        } catch (const fatal::FatalError& e) {
            EXPECT_LT(e.status(), 0);
            EXPECT_EQ(e.where().module, "database_test");
            std::string detail = e.detail();
            for (char& c : detail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_NE(detail.find("check"), std::string::npos) << e.detail();
        }
        EXPECT_EQ(scratch_->count("SELECT count(*) FROM checked"), 0);
    }
}

TEST_P(Client, FetchAllReadsEveryRowIntoTypedVariables) {
    {
        db::Transaction tx(*db_);
        insert_in_batch(*db_, SmallInt(7), awkward_rows(2500));
        tx.commit();
    }
    std::vector<long long> progress;
    std::vector<std::string> seen;
    db_->fetch_all(
        "SELECT lorange , hirange , code1 , code2 , codedesc FROM extranges WHERE siteid = ? ORDER BY lorange ASC",
        {SmallInt(7)},
        [&](const db::FetchedRow& row) {
            RangeRow r;
            row.into({r.lo, r.hi, r.c1, r.c2, r.desc});
            seen.push_back(r.text());
        },
        [&](long long rows) {
            if (rows >= 0) progress.push_back(rows);
        });
    EXPECT_EQ(db_->status(), 0);
    ASSERT_EQ(seen.size(), 2500U);
    // NULL sorts first; then ascending.
    EXPECT_EQ(seen.front().substr(0, 5), "NULL|");
    EXPECT_EQ(seen.back(), awkward_rows(2500).back().text());
    EXPECT_EQ(progress, (std::vector<long long>{1024, 2048}));

    // Numbers into text and text into numbers, as the cursor reads them.
    CharN<20> as_text;
    Integer as_number;
    int calls = 0;
    db_->fetch_all("SELECT count(*) , sitenm1 FROM site WHERE siteid = ? GROUP BY sitenm1", {SmallInt(1)},
                   [&](const db::FetchedRow& row) {
                       ++calls;
                       row.into({as_text});
                   });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(as_text == "1");
    scratch_->exec("INSERT INTO site VALUES (12, ' 42 ');");
    db_->fetch_all("SELECT sitenm1 FROM site WHERE siteid = ?", {SmallInt(12)},
                   [&](const db::FetchedRow& row) { row.into({as_number}); });
    EXPECT_TRUE(as_number == 42);
    // No row: the callback never runs.
    db_->fetch_all("SELECT sitenm1 FROM site WHERE siteid = ?", {SmallInt()}, [&](const db::FetchedRow&) { ++calls; });
    EXPECT_EQ(calls, 1);
}

// On SQLite the process itself runs a statement: a long one tells so too.
TEST_P(Client, ALongDeleteInTheProcessTellsItRunsAndWhatItHearsThrownStopsIt) {
    if (GetParam() != Kind::sqlite) GTEST_SKIP() << "a server's statement runs in the server";
    {
        db::Transaction tx(*db_);
        insert_in_batch(*db_, SmallInt(7), awkward_rows(20000));
        tx.commit();
    }
    struct Stop {};
    int told = 0;
    EXPECT_THROW(db_->execute("DELETE FROM extranges WHERE siteid = ?", {SmallInt(7)},
                              [&](long long rows) {
                                  EXPECT_EQ(rows, -1);
                                  if (++told == 2) throw Stop{};
                              }),
                 Stop);
    EXPECT_EQ(told, 2);
    // The statement stopped undone, and the connection takes the next.
    EXPECT_EQ(scratch_->count("SELECT count(*) FROM extranges WHERE siteid = 7"), 20000);
    told = 0;
    db_->execute("DELETE FROM extranges WHERE siteid = ?", {SmallInt(7)}, [&](long long) { ++told; });
    EXPECT_EQ(db_->status(), 0);
    EXPECT_GE(told, 3);
    EXPECT_EQ(scratch_->count("SELECT count(*) FROM extranges WHERE siteid = 7"), 0);
    // Statements without a listener are heard by nobody.
    told = 0;
    db_->execute("DELETE FROM extranges WHERE siteid = ?", {SmallInt(8)});
    EXPECT_EQ(told, 0);
}

TEST_P(Client, FetchAllErrorsAreTheErrorStop) {
    const auto stop_of = [&](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const fatal::FatalError& e) {
            EXPECT_LT(e.status(), 0);
            EXPECT_EQ(e.where().module, "database_test");
            return e.detail();
        }
        ADD_FAILURE() << "no error stop";
        return {};
    };
    EXPECT_NE(stop_of([&] {
                  db_->fetch_all("SELECT a FROM no_such_table WHERE a = ?", {SmallInt(1)},
                                 [](const db::FetchedRow&) {});
              }).find("no_such_table"),
              std::string::npos);
    scratch_->exec("INSERT INTO extranges VALUES (1, 70000, 1, NULL, NULL, NULL);");
    EXPECT_NE(stop_of([&] {
                  SmallInt small;
                  db_->fetch_all("SELECT lorange FROM extranges WHERE siteid = ?", {SmallInt(1)},
                                 [&](const db::FetchedRow& row) { row.into({small}); });
              }).find("does not fit"),
              std::string::npos);

    // The error stop part way through a long read: the rest of the result is
    // read away, and the same connection takes the next statements.
    {
        db::Transaction tx(*db_);
        insert_in_batch(*db_, SmallInt(8), awkward_rows(3000));
        tx.commit();
    }
    int before_stop = 0;
    EXPECT_NE(stop_of([&] {
                  SmallInt small;
                  db_->fetch_all("SELECT lorange + 32000 FROM extranges WHERE siteid = ? ORDER BY lorange ASC",
                                 {SmallInt(8)}, [&](const db::FetchedRow& row) {
                                     row.into({small});
                                     ++before_stop;
                                 });
              }).find("does not fit"),
              std::string::npos);
    EXPECT_GT(before_stop, 500);
    EXPECT_FALSE(db_->in_transaction());
    int read = 0;
    db_->fetch_all("SELECT lorange FROM extranges WHERE siteid = ?", {SmallInt(8)},
                   [&](const db::FetchedRow&) { ++read; });
    EXPECT_EQ(read, 3000);
    Integer rows;
    db_->select_one("SELECT count(*) FROM extranges WHERE siteid = ?", {SmallInt(8)}, {rows});
    EXPECT_TRUE(rows == 3000);
}

INSTANTIATE_TEST_SUITE_P(Engines, Client, ::testing::ValuesIn(testdb::all_kinds()), testdb::engine_name);

// The engines that give a change mark: SQLite and PostgreSQL on their own
// clients, and PostgreSQL through its ODBC driver; MariaDB's none.
bool keeps_change_mark(Kind kind) { return kind == Kind::sqlite || kind == Kind::postgresql || kind == Kind::odbc; }

// The change mark lets a save skip its second read of the stored rows: it
// must move with every other connection's commit, whatever table or site it
// touched, also when read inside the save's own write transaction, and with
// the commit of a transaction that was under way as the rows were read. On
// SQLite it must not move with this connection's own writes or with a
// rollback; a server's may (it is safe, not narrow). A reconnect drops it:
// no mark of one connection equals another's.
TEST_P(Client, ChangeMarkMovesWithEveryOtherConnectionsCommit) {
    auto other = scratch_->connect();
    const std::optional<db::ChangeMark> first = db_->change_mark();
    if (!keeps_change_mark(GetParam())) {
        EXPECT_FALSE(first.has_value());  // none on MariaDB: the save always reads again
        return;
    }
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(other->change_mark(), first);
    const bool own_writes_keep_it = GetParam() == Kind::sqlite;
    if (own_writes_keep_it) {
        db_->execute("INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )",
                     {SmallInt(1), Integer(1), Integer(5), CharN<3>("A"), CharN<2>("B"), CharN<20>("own")});
        EXPECT_EQ(db_->change_mark(), first);
        {
            db::Transaction tx(*other);
            other->execute("DELETE FROM extranges WHERE siteid = ?", {SmallInt(7)});  // rolled back
        }
        EXPECT_EQ(db_->change_mark(), first);
        // A write that changes no byte of the file (the same value again)
        // leaves it, and may: the rows are the same.
        other->execute("UPDATE site SET sitenm1 = sitenm1 WHERE siteid = ?", {SmallInt(3)});
        EXPECT_EQ(db_->change_mark(), first);
    }
    // A change to another table moves it too.
    other->execute("INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )",
                   {SmallInt(1), Integer(11), Integer(15), CharN<3>("A"), CharN<2>("B"), CharN<20>("other")});
    const std::optional<db::ChangeMark> before = db_->change_mark();
    other->execute("UPDATE site SET sitenm1 = ? WHERE siteid = ?", {CharN<20>("Kolmas"), SmallInt(3)});
    const std::optional<db::ChangeMark> second = db_->change_mark();
    EXPECT_NE(second, before);

    // Another connection commits between this one's read and its write lock.
    other->execute("DELETE FROM extranges WHERE siteid = ?", {SmallInt(1)});
    {
        db::Transaction tx(*db_);
        EXPECT_NE(db_->change_mark(), second);
    }
}

// The mark read with the rows is what a save compares with: it stands while
// nobody writes (so that the save may skip its read), and moves when another
// connection commits after the read, also another program's writer whose
// transaction was already under way as the rows were read.
TEST_P(Client, ChangeMarkOfTheRowsReadMovesWithAWriterBetweenTheLoadAndTheSave) {
    testdb::add_ranges(*db_, 4, 3);
    auto other = scratch_->connect();
    const auto load = [&] {
        int read = 0;
        std::optional<db::ChangeMark> mark =
            db_->fetch_all_marked("SELECT lorange FROM extranges WHERE siteid = ? ORDER BY lorange", {SmallInt(4)},
                                  [&](const db::FetchedRow&) { ++read; });
        EXPECT_EQ(read, 3);
        return mark;
    };
    const auto under_save_lock = [&] {
        db::Transaction save(*db_);
        return db_->change_mark();
    };
    if (!keeps_change_mark(GetParam())) {
        EXPECT_FALSE(load().has_value());
        return;
    }
    // A server's mark moves with any transaction of the cluster that ends,
    // and the tests share one: it must stand in one of a few tries.
    bool stood = false;
    for (int attempt = 0; attempt < 20 && !stood; ++attempt) {
        const std::optional<db::ChangeMark> quiet = load();
        ASSERT_TRUE(quiet.has_value());
        stood = under_save_lock() == quiet;
        if (GetParam() == Kind::sqlite) {
            EXPECT_TRUE(stood);
        }
    }
    EXPECT_TRUE(stood);

    // A writer that commits between the load and the save.
    const std::optional<db::ChangeMark> loaded = load();
    other->execute("UPDATE extranges SET hirange = hirange + 1 WHERE siteid = ? AND lorange = ?",
                   {SmallInt(4), Integer(10)});
    EXPECT_NE(under_save_lock(), loaded);

    // A writer under way as the rows are read (which they do not show), that
    // commits before the save.
    std::optional<db::ChangeMark> during;
    {
        db::Transaction writing(*other);
        other->execute("DELETE FROM extranges WHERE siteid = ? AND lorange = ?", {SmallInt(4), Integer(20)});
        during = load();
        writing.commit();
    }
    EXPECT_NE(under_save_lock(), during);
}

// A row read with the marked rows (a load's count of saves): its targets
// filled, or left as they were when it finds none, more than one the error
// stop; the rows and the mark as without it. On a server the load also
// brings the connection's identity, which must be the one asked for alone.
TEST_P(Client, ARowReadBeforeTheMarkedRowsFillsItsTargets) {
    testdb::add_ranges(*db_, 4, 3);
    auto fresh = scratch_->connect();
    const auto load = [&](db::Database& db, const db::OneRow& first) {
        int read = 0;
        std::optional<db::ChangeMark> mark =
            db.fetch_all_marked(first, "SELECT lorange FROM extranges WHERE siteid = ? ORDER BY lorange", {SmallInt(4)},
                                [&](const db::FetchedRow&) { ++read; });
        EXPECT_EQ(read, 3);
        EXPECT_EQ(mark.has_value(), keeps_change_mark(GetParam()));
        return mark;
    };
    Integer count;
    values::Char name(20);
    load(*fresh,
         {"SELECT COUNT ( * ) , sitenm1 FROM site WHERE siteid = ? GROUP BY sitenm1", {SmallInt(1)}, {count, name}});
    EXPECT_EQ(count, Integer(1));
    EXPECT_EQ(name.clipped(), "Tallinn");
    EXPECT_EQ(fresh->identity(), scratch_->connect()->identity());

    Integer kept(7);
    load(*db_, {"SELECT lorange FROM extranges WHERE siteid = ?", {SmallInt(99)}, {kept}});
    EXPECT_EQ(kept, Integer(7));
    EXPECT_EQ(db_->status(), 0);

    try {
        load(*db_, {"SELECT lorange FROM extranges WHERE siteid = ?", {SmallInt(4)}, {kept}});
        ADD_FAILURE() << "no error stop";
    } catch (const fatal::FatalError& e) {
        EXPECT_EQ(e.status(), fatal::status::more_than_one_row);
        EXPECT_EQ(e.where().module, "database_test");
    }
    EXPECT_EQ(kept, Integer(7));
}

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

    // The bulk read tells the same, on each engine's own row access.
    scratch_->exec("INSERT INTO extranges VALUES (5, 70000, 2, 'ABC', NULL, 'k');\n");
    std::vector<std::string> told;
    db_->fetch_all("SELECT lorange , code1 , code2 , codedesc FROM extranges WHERE siteid = ? ORDER BY lorange ASC",
                   {SmallInt(5)}, [&](const db::FetchedRow& row) {
                       code2 = "x";
                       const std::optional<db::Unfit> bad = row.into_exact({low, code1, code2, short_desc});
                       told.push_back(bad ? std::to_string(bad->column) + " " + bad->why : "fits");
                       if (low == 1) {
                           EXPECT_EQ(code1.clipped(), "ABC");
                           EXPECT_TRUE(code2.is_null());
                       }
                   });
    EXPECT_EQ(told, (std::vector<std::string>{"3 is longer than 2 characters", "fits"}));
    SmallInt small;
    db_->fetch_all("SELECT lorange FROM extranges WHERE siteid = ? AND lorange > ?", {SmallInt(5), Integer(10)},
                   [&](const db::FetchedRow& row) {
                       const std::optional<db::Unfit> bad = row.into_exact({small});
                       ASSERT_TRUE(bad.has_value());
                       EXPECT_EQ(bad->why, "is out of range for SMALLINT");
                   });
}

// A CHAR(n) column holds n characters, not n bytes: twenty two-byte letters
// fill a CHAR(20) and must come back whole by every way of reading.
TEST_P(Client, MultibyteTextReadsBackWholeByEveryRead) {
    const std::string full = "ÕÄÖÜõäöüŠšŽžÕÄÖÜõäöü";
    ASSERT_EQ(full.size(), 40U);
    scratch_->exec("INSERT INTO extranges VALUES (6, 1, 2, 'TÜ', 'Ž', '" + full + "');\n");
    // Written through a parameter, as a save writes it.
    db_->execute("INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )",
                 {SmallInt(6), Integer(3), Integer(4), CharN<3>("ÕÄÖ"), CharN<2>("šž"), CharN<20>(full)});
    const std::string sql = "SELECT code1 , code2 , codedesc FROM extranges WHERE siteid = ? ORDER BY lorange ASC";
    const std::vector<std::string> expected{"TÜ|Ž|" + full, "ÕÄÖ|šž|" + full};
    CharN<3> code1;
    CharN<2> code2;
    CharN<20> desc;
    const auto seen = [&] {
        return std::string(code1.clipped()) + "|" + std::string(code2.clipped()) + "|" + std::string(desc.clipped());
    };

    std::vector<std::string> by_fetch;
    std::vector<std::string> by_exact;
    db::Cursor c(*db_, sql);
    c.open({SmallInt(6)});
    while (c.fetch({code1, code2, desc})) by_fetch.push_back(seen());
    c.close();
    c.open({SmallInt(6)});
    std::optional<db::Unfit> unfit;
    while (c.fetch_exact({code1, code2, desc}, unfit)) {
        EXPECT_FALSE(unfit.has_value()) << unfit->column << " " << unfit->why;
        by_exact.push_back(seen());
    }
    c.close();
    EXPECT_EQ(by_fetch, expected);
    EXPECT_EQ(by_exact, expected);

    std::vector<std::string> by_all;
    std::vector<std::string> by_all_exact;
    db_->fetch_all(sql, {SmallInt(6)}, [&](const db::FetchedRow& row) {
        row.into({code1, code2, desc});
        by_all.push_back(seen());
        const std::optional<db::Unfit> bad = row.into_exact({code1, code2, desc});
        EXPECT_FALSE(bad.has_value()) << bad->column << " " << bad->why;
        by_all_exact.push_back(seen());
    });
    EXPECT_EQ(by_all, expected);
    EXPECT_EQ(by_all_exact, expected);

    db_->select_one("SELECT code1 , code2 , codedesc FROM extranges WHERE siteid = ? AND lorange = ?",
                    {SmallInt(6), Integer(1)}, {code1, code2, desc});
    EXPECT_EQ(seen(), expected[0]);
    // The server holds the characters as they were written.
    EXPECT_EQ(scratch_->count("SELECT count(*) FROM extranges WHERE codedesc = '" + full + "'"), 2);

    // A value longer than a read's piece comes whole too, however its
    // letters fall across the pieces.
    for (const std::string& start : {std::string(), std::string("x")}) {
        std::string longer = start;
        while (longer.size() < 3000) longer += "Õ";
        const Char text(2000, longer);
        Char back(2000);
        db_->select_one("SELECT CAST ( ? AS VARCHAR ( 2000 ) ) FROM site WHERE siteid = ?", {text, SmallInt(1)},
                        {back});
        EXPECT_EQ(back.clipped(), longer);
    }
}

// More rows than a block fetch takes at once (a read of every row takes the
// most), read back as they were written by every read: a text longer than any read's buffer now and then
// in the middle of a block, NULL in each column in turn, twenty two-byte
// letters filling a CHAR(20).
TEST_P(Client, LongTextsAndNullsAmongManyRowsReadBackExactly) {
    scratch_->exec("CREATE TABLE wide (k INTEGER, n INTEGER, t VARCHAR(4000), c CHAR(20));");
    const std::string letters = "ÕÄÖÜõäöüŠšŽžÕÄÖÜõäöü";
    const auto row_text = [](const Integer& k, const Integer& n, const Char& t, const Char& c) {
        const auto number = [](const Integer& i) {
            return i.is_null() ? std::string("NULL") : std::to_string(i.value());
        };
        const auto text = [](const Char& x) {
            return x.is_null() ? std::string("NULL") : "'" + std::string(x.clipped()) + "'";
        };
        return number(k) + "|" + number(n) + "|" + text(t) + "|" + text(c);
    };
    std::vector<std::string> written;
    {
        db::Transaction tx(*db_);
        db::BatchInsert batch(*db_, "INSERT INTO wide VALUES ( ? , ? , ? , ? )");
        for (int i = 0; i < 4500; ++i) {
            const Integer k = i;
            Integer n = i * 3;
            Char t(4000, "short " + std::to_string(i));
            CharN<20> c(i % 2 == 0 ? letters : "c" + std::to_string(i));
            if (i % 97 == 3) {
                std::string longer = std::to_string(i);
                while (longer.size() < 3000 + static_cast<std::size_t>(i)) longer += "Õ";
                t.assign(longer);
            }
            if (i % 5 == 1) n.set_null();
            if (i % 5 == 2) t.set_null();
            if (i % 5 == 3) c.set_null();
            batch.add({k, n, t, c});
            written.push_back(row_text(k, n, t, c));
        }
        batch.finish();
        tx.commit();
    }
    const std::string sql = "SELECT k , n , t , c FROM wide WHERE k >= ? ORDER BY k ASC";
    Integer k;
    Integer n;
    Char t(4000);
    CharN<20> c;
    std::vector<std::string> by_fetch;
    std::vector<std::string> by_exact;
    db::Cursor cur(*db_, sql);
    cur.open({Integer(0)});
    while (cur.fetch({k, n, t, c})) by_fetch.push_back(row_text(k, n, t, c));
    cur.close();
    std::optional<db::Unfit> unfit;
    cur.open({Integer(0)});
    while (cur.fetch_exact({k, n, t, c}, unfit)) {
        EXPECT_FALSE(unfit.has_value()) << unfit->column << " " << unfit->why;
        by_exact.push_back(row_text(k, n, t, c));
    }
    cur.close();
    std::vector<std::string> by_all;
    db_->fetch_all(sql, {Integer(0)}, [&](const db::FetchedRow& row) {
        const std::optional<db::Unfit> bad = row.into_exact({k, n, t, c});
        EXPECT_FALSE(bad.has_value()) << bad->column << " " << bad->why;
        by_all.push_back(row_text(k, n, t, c));
    });
    EXPECT_EQ(by_fetch, written);
    EXPECT_EQ(by_exact, written);
    EXPECT_EQ(by_all, written);
}

TEST_P(Client, AWritableDatabaseGivesNoReasonNotToWrite) { EXPECT_EQ(db_->write_refusal("extranges"), std::nullopt); }

// A refused statement is an answer, not the error stop, and leaves the
// connection as it was for the next statement (on PostgreSQL no failed
// transaction is left behind); inside a transaction it is not asked.
TEST_P(Client, RunsTellsWhetherAStatementIsRefusedAndTheConnectionGoesOn) {
    const struct {
        const char* sql;
        bool runs;
    } cases[] = {
        {"SELECT site.siteid , site.sitenm1 FROM site WHERE 1 = 0", true},
        {"SELECT siteid FROM site", true},
        {"SELECT site.nosuchcolumn FROM site WHERE 1 = 0", false},
        {"SELECT siteid FROM nosuchtable WHERE 1 = 0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db_->runs(c.sql), c.runs) << c.sql;
        CharN<20> name;
        db_->select_one("SELECT sitenm1 FROM site WHERE siteid = ?", {SmallInt(1)}, {name});
        EXPECT_EQ(name.clipped(), "Tallinn") << "after " << c.sql;
    }
    db_->begin_write();
    EXPECT_THROW(db_->runs("SELECT siteid FROM site"), std::logic_error);
    db_->rollback();
}

// A statement whose connection has gone is ConnectionLost, by every way a
// statement is sent and inside a transaction too; any other error is the
// plain error stop. reconnect() opens the same database again, and the
// connection goes on there. SQLite, inside the program, loses nothing.
TEST_P(Client, ALostConnectionIsToldApartAndReconnectGoesOn) {
    // Through a pooler in transaction mode a server session is any client's
    // for a transaction: ending one may end the test's own statement.
    if (const char* pooler = std::getenv("EXTRANGES_TEST_PGBOUNCER"); pooler != nullptr && *pooler != '\0')
        GTEST_SKIP() << "the server's sessions are the pooler's";
    enum class Ended { ran, lost, stopped };
    const auto run = [&](const std::function<void()>& f) {
        try {
            f();
        } catch (const db::ConnectionLost& e) {
            EXPECT_EQ(e.where().module, "database_test");
            return Ended::lost;
        } catch (const fatal::FatalError&) {
            return Ended::stopped;
        }
        return Ended::ran;
    };
    EXPECT_EQ(run([&] { db_->execute("DELETE FROM no_such_table WHERE siteid = ?", {SmallInt(1)}); }), Ended::stopped);
    const bool server = GetParam() != Kind::sqlite;
    // The server ends this connection's session, as at its shutdown.
    const auto end_session = [&] {
        if (!server) return;
        Integer pid;
        if (GetParam() == Kind::mariadb) {
            db_->select_one("SELECT CONNECTION_ID ( )", {}, {pid});
            scratch_->connect()->execute("KILL CONNECTION " + std::to_string(pid.value()));
            return;
        }
        db_->select_one("SELECT pg_backend_pid ( )", {}, {pid});
        Integer done;
        scratch_->connect()->select_one("SELECT CASE WHEN pg_terminate_backend ( ? , 10000 ) THEN 1 ELSE 0 END", {pid},
                                        {done});
        ASSERT_TRUE(done == 1);
    };
    SmallInt id;
    const struct {
        const char* name;
        bool in_transaction;  // the session ends after its BEGIN
        std::function<void()> statement;
    } cases[] = {
        {"execute", false, [&] { db_->execute("DELETE FROM extranges WHERE siteid = ?", {SmallInt(1)}); }},
        {"select_one", false,
         [&] { db_->select_one("SELECT siteid FROM site WHERE siteid = ?", {SmallInt(1)}, {id}); }},
        {"cursor", false,
         [&] {
             db::Cursor c(*db_, "SELECT siteid FROM site");
             c.open();
             c.fetch({id});
         }},
        {"fetch_all", false, [&] { db_->fetch_all("SELECT siteid FROM site", {}, [](const db::FetchedRow&) {}); }},
        {"in a transaction", true, [&] { db_->execute("DELETE FROM extranges WHERE siteid = ?", {SmallInt(1)}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::optional<db::Transaction> tx;
            if (c.in_transaction) tx.emplace(*db_);
            end_session();
            EXPECT_EQ(run(c.statement), server ? Ended::lost : Ended::ran);
        }
        db_->reconnect();
        EXPECT_FALSE(db_->in_transaction());
        CharN<20> name;
        db_->select_one("SELECT sitenm1 FROM site WHERE siteid = ?", {SmallInt(1)}, {name});
        EXPECT_EQ(name.clipped(), "Tallinn");
        EXPECT_EQ(run(c.statement), Ended::ran);
    }
}

// Through ODBC to a server other than PostgreSQL: SQLite's driver, which
// test.sh registers, on a file of the test's.
class OdbcToAnotherServer : public ::testing::Test {
protected:
    void SetUp() override {
        const char* odbc = std::getenv("EXTRANGES_TEST_ODBC_SQLITE");
        if (odbc == nullptr || *odbc == '\0') {
            if (std::getenv("EXTRANGES_TEST_REQUIRE_ALL") != nullptr) FAIL() << "EXTRANGES_TEST_ODBC_SQLITE is not set";
            GTEST_SKIP() << "no ODBC driver of another server is configured for this run";
        }
        odbc_ = odbc;
    }
    std::unique_ptr<db::Database> open(const Scratch& file) const {
        return db::Database::open(odbc_ + ";Database=" + file.setting().substr(7));
    }
    std::string odbc_;
};

// A batch goes as arrays of parameter sets, with the same rows, NULLs and
// characters as one INSERT per row; a row the server refuses part-way
// through an array is the error stop and leaves nothing written; rows come
// back value by value, as stored.
TEST_F(OdbcToAnotherServer, BatchesGoAsParameterArraysAndARefusedRowLeavesNothing) {
    const Scratch file(Kind::sqlite);
    file.exec("CREATE TABLE checked (a INTEGER CHECK (a < 1000), b CHAR(3));");
    auto db = open(file);
    ASSERT_EQ(db->engine(), db::Engine::odbc);
    auto native = file.connect();

    const std::vector<RangeRow> rows = awkward_rows(2503);
    {
        db::Transaction tx(*db);
        insert_in_batch(*db, SmallInt(2), rows);
        tx.commit();
    }
    std::vector<std::string> expected;
    expected.reserve(rows.size());
    for (const RangeRow& r : rows) expected.push_back(r.text());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored(*native, SmallInt(2)), expected);
    EXPECT_EQ(stored(*db, SmallInt(2)), expected);

    for (const int refused_at : {5, 260, 1499}) {
        SCOPED_TRACE(refused_at);
        try {
            db::Transaction tx(*db);
            db::BatchInsert batch(*db, "INSERT INTO checked VALUES ( ? , ? )");
            for (int i = 0; i < 1600; ++i) batch.add({Integer(i == refused_at ? 5000 : i), CharN<3>("ok")});
            batch.finish();
            tx.commit();
            ADD_FAILURE() << "no error stop";
        } catch (const fatal::FatalError& e) {
            EXPECT_EQ(e.where().module, "database_test");
            EXPECT_NE(e.detail().find("CHECK"), std::string::npos) << e.detail();
        }
        EXPECT_EQ(file.count("SELECT count(*) FROM checked"), 0);
    }
}

// A save on SQLite takes the write lock as it begins, as on SQLite itself: a
// second save is told at once that the lock is held (its caller waits,
// saying so), where both used to read, then wait on each other's lock until
// the driver's timeout, and one failed with "database is locked". Readers
// read meanwhile; once the first save commits, the second saves.
TEST_F(OdbcToAnotherServer, TwoSavesOnSqliteFollowEachOtherAndTheSecondIsToldAtOnce) {
    const Scratch file(Kind::sqlite, true);
    auto a = open(file);
    auto b = open(file);
    const auto rows_of_site_1 = [](db::Database& db) {
        Integer n;
        db.select_one("SELECT COUNT ( * ) FROM extranges WHERE siteid = ?", {SmallInt(1)}, {n});
        return n.value();
    };
    auto first = db::Transaction::try_begin(*a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(rows_of_site_1(*a), 4);
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(db::Transaction::try_begin(*b), nullptr);
        EXPECT_FALSE(b->in_transaction());
    }
    a->execute("DELETE FROM extranges WHERE siteid = ?", {SmallInt(1)});
    a->execute("INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )",
               {SmallInt(1), Integer(10), Integer(20), CharN<3>("A"), CharN<2>(), CharN<20>("first")});
    EXPECT_EQ(rows_of_site_1(*b), 4);  // as committed
    first->commit();

    auto second = db::Transaction::try_begin(*b);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(rows_of_site_1(*b), 1);
    b->execute("DELETE FROM extranges WHERE siteid = ?", {SmallInt(1)});
    b->execute("INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )",
               {SmallInt(1), Integer(30), Integer(40), CharN<3>("B"), CharN<2>(), CharN<20>("second")});
    EXPECT_EQ(db::Transaction::try_begin(*a), nullptr);
    second->commit();
    EXPECT_EQ(file.count("SELECT count(*) FROM extranges WHERE siteid = 1 AND codedesc = 'second'"), 1);
    EXPECT_EQ(file.count("SELECT count(*) FROM extranges WHERE siteid = 1"), 1);
    // A transaction dropped without its commit leaves the rows and the lock.
    {
        auto dropped = db::Transaction::try_begin(*a);
        ASSERT_NE(dropped, nullptr);
        a->execute("DELETE FROM extranges WHERE siteid = ?", {SmallInt(1)});
    }
    EXPECT_EQ(file.count("SELECT count(*) FROM extranges WHERE siteid = 1"), 1);
    EXPECT_NE(db::Transaction::try_begin(*b), nullptr);

    // The driver's own wait for a lock is cut short: the back end waits for
    // the rest of it, so a read while another program holds the database
    // locked comes once the lock goes, not as "database is locked".
    auto other_program = file.connect();
    other_program->execute("BEGIN EXCLUSIVE");
    std::thread releases([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other_program->execute("COMMIT");
    });
    EXPECT_EQ(rows_of_site_1(*b), 1);
    releases.join();
}

TEST(Open, MissingSqliteFileFailsAndCreatesNothing) {
    const auto path = std::filesystem::temp_directory_path() / "extranges-no-such.db";
    std::filesystem::remove(path);
    EXPECT_THROW(db::Database::open("sqlite:" + path.string()), fatal::FatalError);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Open, FileNamesOpenTheFileItselfAndCreateNothing) {
    struct Case {
        const char* dir;
        const char* file;
    };
    const Case cases[] = {
        {"extranges dir?#%25", "v?o#r%id.db"},
        // A quote and a blank once ended the name inside the connection string
        // and made SQLite create (and open) the file "k".
        {"extranges-quote", "k\" vfs=unix-none x.db"},
        {"extranges-quote", "k\" timeout=0 mode=rwc\" x.db"},
        {"extranges \"both\"", "a b\tc.db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto dir = std::filesystem::temp_directory_path() / c.dir;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const auto path = dir / c.file;
        std::ofstream(path).flush();  // an empty file is an empty database
        auto db = db::Database::open("sqlite:" + path.string());
        db->execute("CREATE TABLE t (a INTEGER)");
        db->close();
        EXPECT_GT(std::filesystem::file_size(path), 0U);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{c.file});
        std::filesystem::remove_all(dir);
    }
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
        EXPECT_NE(e.report().find("cannot connect to the PostgreSQL server"), std::string::npos);
    }
}

TEST(Open, ServerNoticesNeverReachTheTerminal) {
    SKIP_UNLESS_CONFIGURED(Kind::postgresql);
    Scratch scratch(Kind::postgresql);
    // A trigger that echoes the row it sees, as a site's own tooling might.
    scratch.exec(
        "CREATE FUNCTION echo_row() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE NOTICE 'row %', "
        "NEW.codedesc; RAISE WARNING 'row %', NEW.codedesc; RETURN NEW; END $$;\n"
        "CREATE TRIGGER echo BEFORE INSERT ON extranges FOR EACH ROW EXECUTE FUNCTION echo_row();\n");
    const CharN<20> title("\x1b]2;owned\x07");
    auto db = scratch.connect();
    ::testing::internal::CaptureStderr();
    db->execute("INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )",
                {SmallInt(1), Integer(10), Integer(20), CharN<3>("A"), CharN<2>("B"), title});
    db->close();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Only the terminal is spared: the row is stored as written.
    EXPECT_EQ(scratch.count("SELECT count(*) FROM extranges WHERE codedesc = '\x1b]2;owned\x07'"), 1);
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

// A listener of lock waits that gives up after a given number of calls, or
// lets the lock go then (the other program commits).
class Listener final : public db::LockWait {
public:
    explicit Listener(int calls, std::function<void()> at_last = {}) : calls_(calls), at_last_(std::move(at_last)) {}
    bool waiting(std::chrono::milliseconds waited) override {
        waited_.push_back(waited);
        if (static_cast<int>(waited_.size()) < calls_) return true;
        if (!at_last_) return false;
        at_last_();
        return true;
    }
    void over() override { ++overs_; }
    std::vector<std::chrono::milliseconds> waited_;
    int overs_ = 0;

private:
    int calls_;
    std::function<void()> at_last_;
};

TEST(LockWait, AnotherProgramsLockIsHeardUntilItGoesOrTheListenerGivesUp) {
    Scratch scratch(Kind::sqlite);
    scratch.exec("INSERT INTO site VALUES (1, 'Tallinn');\n");
    auto holder = scratch.connect();
    auto db = scratch.connect();
    holder->execute("BEGIN EXCLUSIVE");
    struct Case {
        const char* name;
        std::function<void(db::Database&)> statement;
    };
    CharN<20> name;
    const Case cases[] = {
        {"single-row select", [&](db::Database& d) { d.select_one("SELECT sitenm1 FROM site", {}, {name}); }},
        {"cursor",
         [&](db::Database& d) {
             db::Cursor c(d, "SELECT sitenm1 FROM site");
             c.open();
             c.fetch({name});
         }},
        {"every row",
         [&](db::Database& d) { d.fetch_all("SELECT sitenm1 FROM site", {}, [](const db::FetchedRow&) {}); }},
        {"write", [&](db::Database& d) { d.begin_write(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener giving_up(3);
        db::set_lock_wait(&giving_up);
        EXPECT_THROW(c.statement(*db), db::GaveUpWaiting);
        ASSERT_EQ(giving_up.waited_.size(), 3U);
        EXPECT_EQ(giving_up.waited_.front(), std::chrono::milliseconds(0));
        EXPECT_GE(giving_up.waited_.back(), 2 * db::lock_wait_step);
        EXPECT_EQ(giving_up.overs_, 1);
    }
    // The lock goes while the statement waits: it runs, and the wait is over once.
    Listener releasing(2, [&] { holder->execute("ROLLBACK"); });
    db::set_lock_wait(&releasing);
    db->select_one("SELECT sitenm1 FROM site", {}, {name});
    EXPECT_EQ(name.clipped(), "Tallinn");
    EXPECT_EQ(releasing.overs_, 1);
    // A statement that does not wait is not heard of.
    db->select_one("SELECT sitenm1 FROM site", {}, {name});
    EXPECT_EQ(releasing.waited_.size(), 2U);
    EXPECT_EQ(releasing.overs_, 1);
    db::set_lock_wait(nullptr);
}

}  // namespace

namespace {

// Which database a connection reaches: alike from every connection to it,
// another for another database, never a password.
TEST_P(Client, IdentityNamesTheDatabaseAlikeFromEveryConnection) {
    const std::string identity = db_->identity();
    EXPECT_EQ(scratch_->connect()->identity(), identity);
    EXPECT_EQ(identity.find("password"), std::string::npos) << identity;
    EXPECT_EQ(identity.find("PWD"), std::string::npos) << identity;
    switch (GetParam()) {
        case Kind::sqlite: {
            // The file's real path: a link to it is the same database, a copy another.
            const std::string file = scratch_->setting().substr(std::string("sqlite:").size());
            const std::string link = file + ".link";
            const std::string copy = file + ".copy";
            std::filesystem::create_symlink(file, link);
            std::filesystem::copy_file(file, copy);
            EXPECT_EQ(identity, "sqlite:" + std::filesystem::canonical(file).string());
            EXPECT_EQ(db::Database::open(link)->identity(), identity);
            EXPECT_NE(db::Database::open(copy)->identity(), identity);
            std::filesystem::remove(link);
            std::filesystem::remove(copy);
            break;
        }
        case Kind::postgresql:
        case Kind::odbc: {
            // The role the suite runs as may read the cluster's system
            // identifier, through libpq and through ODBC; another schema
            // (the suite's databases) is another database.
            EXPECT_EQ(identity.rfind("postgresql:system ", 0), 0U) << identity;
            EXPECT_NE(identity.find(" database "), std::string::npos) << identity;
            EXPECT_NE(Scratch(GetParam()).connect()->identity(), identity);
            break;
        }
        case Kind::mariadb:
            // The server and the database that the setting names.
            EXPECT_EQ(identity.rfind("odbc:", 0), 0U) << identity;
            EXPECT_NE(identity.find("Database="), std::string::npos) << identity;
            EXPECT_NE(Scratch(GetParam()).connect()->identity(), identity);
            break;
    }
}

}  // namespace
