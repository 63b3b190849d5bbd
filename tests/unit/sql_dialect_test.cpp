/*
 * Pins down, as pairs of input and exact output text, how SQL is rewritten for different
 * databases. db::translate numbers or keeps the question marks, counts them, and rewrites
 * substrings, sort order, timestamps and lower-casing by dialect. db::batchable_insert recognises
 * inserts whose row can be repeated, and db::multi_row_insert repeats it; the longer statement
 * then goes through translate as usual. The comparisons are on text, so spacing counts too.
 */
#include "db/sql_dialect.h"

#include <gtest/gtest.h>

#include <stdexcept>

using db::Dialect;

namespace {

TEST(SqlDialect, TranslationTable) {
    struct Case {
        const char* in;
        Dialect d;
        const char* out;
    };
    // A subscript holds a first and last position, but SUBSTR takes a length: [1,4] gives 4 - 1 +
    // 1 = 4, and a lone [3] gives length 1. PostgreSQL gets NULLS FIRST on ascending keys and
    // NULLS LAST on descending ones; the comma within f(a, b) must not end a sort key. For mysql,
    // ASCII_LOWER becomes 26 nested REPLACE calls, one for each letter from A to Z.
    const Case cases[] = {
        {"SELECT * FROM site WHERE siteid = ?", Dialect::sqlite, "SELECT * FROM site WHERE siteid = :p1"},
        {"SELECT siteid FROM site WHERE sitenm1 [ 1 , 4 ] = ?", Dialect::postgresql,
         "SELECT siteid FROM site WHERE RTRIM(SUBSTR(sitenm1, 1, 4)) = :p1"},
        {"SELECT a FROM t WHERE b[3] = ?", Dialect::sqlite, "SELECT a FROM t WHERE RTRIM(SUBSTR(b, 3, 1)) = :p1"},
        {"SELECT siteid , sitenm1 FROM site ORDER BY siteid ASC", Dialect::postgresql,
         "SELECT siteid , sitenm1 FROM site ORDER BY siteid ASC NULLS FIRST"},
        {"SELECT siteid , sitenm1 FROM site ORDER BY siteid ASC", Dialect::sqlite,
         "SELECT siteid , sitenm1 FROM site ORDER BY siteid ASC"},
        {"SELECT a FROM t ORDER BY a, b DESC", Dialect::postgresql,
         "SELECT a FROM t ORDER BY a NULLS FIRST, b DESC NULLS LAST"},
        {"SELECT a FROM t ORDER BY f(a, b) FOR UPDATE", Dialect::postgresql,
         "SELECT a FROM t ORDER BY f(a, b) NULLS FIRST FOR UPDATE"},
        {"SELECT siteid FROM site WHERE siteid = ? FOR UPDATE", Dialect::sqlite,
         "SELECT siteid FROM site WHERE siteid = :p1"},
        {"INSERT INTO a VALUES ( ? , CURRENT_TIMESTAMP )", Dialect::sqlite,
         "INSERT INTO a VALUES ( :p1 , STRFTIME('%Y-%m-%d %H:%M:%f', 'now') )"},
        {"INSERT INTO a VALUES ( CURRENT_TIMESTAMP )", Dialect::postgresql,
         "INSERT INTO a VALUES ( CURRENT_TIMESTAMP )"},
        {"INSERT INTO extranges VALUES ( ? , ? , ? )", Dialect::other,
         "INSERT INTO extranges VALUES ( :p1 , :p2 , :p3 )"},
        {"SELECT a FROM t WHERE ASCII_LOWER ( RTRIM ( b ) ) LIKE ?", Dialect::sqlite,
         "SELECT a FROM t WHERE LOWER( RTRIM ( b ) ) LIKE :p1"},
        {"SELECT a FROM t WHERE ASCII_LOWER ( RTRIM ( b ) ) LIKE ? ORDER BY a", Dialect::postgresql,
         "SELECT a FROM t WHERE LOWER(( RTRIM ( b )) COLLATE \"C\") LIKE :p1 ORDER BY a NULLS FIRST"},
        {"SELECT ASCII_LOWER(ASCII_LOWER(a) || 'x') , f(b) FROM t", Dialect::postgresql,
         "SELECT LOWER((LOWER((a) COLLATE \"C\") || 'x') COLLATE \"C\") , f(b) FROM t"},
        {"SELECT ascii_lower(a) FROM t", Dialect::other, "SELECT LOWER(a) FROM t"},
        {"SELECT a FROM t WHERE ASCII_LOWER ( b ) = ?", Dialect::mysql,
         "SELECT a FROM t WHERE REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE("
         "REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE("
         "REPLACE(REPLACE(REPLACE(( b), 'A', 'a'), 'B', 'b'), 'C', 'c'), 'D', 'd'), 'E', 'e'), 'F', 'f'), 'G', 'g'), "
         "'H', 'h'), 'I', 'i'), 'J', 'j'), 'K', 'k'), 'L', 'l'), 'M', 'm'), 'N', 'n'), 'O', 'o'), 'P', 'p'), 'Q', "
         "'q'), 'R', 'r'), 'S', 's'), 'T', 't'), 'U', 'u'), 'V', 'v'), 'W', 'w'), 'X', 'x'), 'Y', 'y'), 'Z', 'z') = "
         ":p1"},
        {"INSERT INTO a VALUES ( ? , CURRENT_TIMESTAMP )", Dialect::mysql,
         "INSERT INTO a VALUES ( :p1 , CURRENT_TIMESTAMP(6) )"},
        // Nothing inside a literal changes.
        {"SELECT 'a ? b[1,2] ''?''' FROM t WHERE x = ?", Dialect::sqlite,
         "SELECT 'a ? b[1,2] ''?''' FROM t WHERE x = :p1"},
    };
    for (const auto& c : cases) {
        // Names the input statement in a failure, since all rows share one assertion.
        SCOPED_TRACE(c.in);
        EXPECT_EQ(db::translate(c.in, c.d).sql, c.out);
    }
    // Three question marks, but the quoted one is data, so the count is 2.
    EXPECT_EQ(db::translate("INSERT INTO t VALUES ( ? , '?' , ? )", Dialect::sqlite).placeholders, 2);
    // The quoted mark must not use up a number either: the second real one is $2, not $3.
    EXPECT_EQ(db::translate("SELECT a FROM t WHERE b = ? AND c = '?' AND d = ?", Dialect::postgresql,
                            db::Placeholders::numbered)
                  .sql,
              "SELECT a FROM t WHERE b = $1 AND c = '?' AND d = $2");
    // With marks the question marks stay, yet the subscript is still rewritten and the
    // placeholders are still counted.
    const db::Translated kept = db::translate("SELECT a FROM t WHERE b = ? AND c = '?' AND d[1,2] = ?", Dialect::sqlite,
                                              db::Placeholders::marks);
    EXPECT_EQ(kept.sql, "SELECT a FROM t WHERE b = ? AND c = '?' AND RTRIM(SUBSTR(d, 1, 2)) = ?");
    EXPECT_EQ(kept.placeholders, 2);
    // Here [2,3] becomes start 2, length 3 - 2 + 1 = 2.
    const db::Translated marks = db::translate("SELECT a FROM t WHERE b[2,3] = ? AND c = '?' AND d = ?", Dialect::other,
                                               db::Placeholders::marks);
    EXPECT_EQ(marks.sql, "SELECT a FROM t WHERE RTRIM(SUBSTR(b, 2, 2)) = ? AND c = '?' AND d = ?");
    EXPECT_EQ(marks.placeholders, 2);
}

TEST(SqlDialect, OnlyInsertsOfPlaceholdersGoInBatches) {
    struct Case {
        const char* sql;
        const char* table;  // nullptr: not batchable
        int columns;
    };
    // Keywords match in either case. Any value other than a bare placeholder, a column list, a
    // stray or missing comma, an empty row or a second statement rules the insert out.
    const Case cases[] = {
        {"INSERT INTO extranges VALUES ( ? , ? , ? , ? , ? , ? )", "extranges", 6},
        {"insert into t values (?)", "t", 1},
        {"INSERT INTO t VALUES ( ? , 'x' )", nullptr, 0},
        {"INSERT INTO t ( a , b ) VALUES ( ? , ? )", nullptr, 0},
        {"INSERT INTO t VALUES ( ? , )", nullptr, 0},
        {"INSERT INTO t VALUES ( ? ? )", nullptr, 0},
        {"INSERT INTO t VALUES ( )", nullptr, 0},
        {"INSERT INTO t SELECT * FROM u", nullptr, 0},
        {"DELETE FROM extranges WHERE siteid = ?", nullptr, 0},
        {"INSERT INTO t VALUES ( ? ) ; DELETE FROM t", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const auto shape = db::batchable_insert(c.sql);
        // An assertion that stops the test, because the lines below dereference shape and need it
        // to agree with the table.
        ASSERT_EQ(shape.has_value(), c.table != nullptr);
        if (!shape) continue;
        EXPECT_EQ(shape->table, c.table);
        EXPECT_EQ(shape->columns, c.columns);
    }
    EXPECT_EQ(db::multi_row_insert("INSERT INTO t VALUES ( ? , ? )", 3),
              "INSERT INTO t VALUES ( ? , ? ) , ( ? , ? ) , ( ? , ? )");
    // 250 rows of 2 columns give 500 placeholders, counted across all the repeated rows.
    EXPECT_EQ(
        db::translate(db::multi_row_insert("INSERT INTO t VALUES ( ? , ? )", 250), Dialect::postgresql).placeholders,
        500);
}

TEST(SqlDialect, BadSubstringBoundsAreInvalidArguments) {
    // Positions start at 1 and the last may not precede the first. The twenty-digit numbers do not
    // fit in 64 bits; they too must surface as std::invalid_argument, as a std::out_of_range from
    // a number parser would not satisfy the check.
    const char* const cases[] = {
        "SELECT a FROM t WHERE b[0,2] = ?",
        "SELECT a FROM t WHERE b[3,2] = ?",
        "SELECT a FROM t WHERE b[99999999999999999999] = ?",
        "SELECT a FROM t WHERE b[1,99999999999999999999] = ?",
    };
    for (const char* sql : cases) {
        SCOPED_TRACE(sql);
        EXPECT_THROW(db::translate(sql, Dialect::sqlite), std::invalid_argument);
    }
}

}  // namespace
