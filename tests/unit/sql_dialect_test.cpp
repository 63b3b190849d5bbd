#include "db/sql_dialect.h"

#include <gtest/gtest.h>

using db::Dialect;

namespace {

TEST(SqlDialect, TranslationTable) {
    struct Case {
        const char* in;
        Dialect d;
        const char* out;
    };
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
        // Nothing inside a literal changes.
        {"SELECT 'a ? b[1,2] ''?''' FROM t WHERE x = ?", Dialect::sqlite,
         "SELECT 'a ? b[1,2] ''?''' FROM t WHERE x = :p1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(db::translate(c.in, c.d).sql, c.out);
    }
    EXPECT_EQ(db::translate("INSERT INTO t VALUES ( ? , '?' , ? )", Dialect::sqlite).placeholders, 2);
}

}  // namespace
