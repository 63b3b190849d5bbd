// The program's statements are written once, with '?' placeholders and the
// substring notation name[first,last]; each engine gets them in a form it
// runs with the same results.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace db {

// mysql: MariaDB and MySQL, whose sessions the ODBC back end sets to the
// standard's || and "identifiers" (PIPES_AS_CONCAT, ANSI_QUOTES, IGNORE_SPACE).
enum class Dialect { sqlite, postgresql, mysql, other };

struct Translated {
    std::string sql;
    int placeholders = 0;  // the inputs, in order
};

// What changes:
// - '?' outside literals becomes the placeholder style's (see Placeholders).
// - name[a,b] becomes RTRIM(SUBSTR(name, a, b-a+1)): a CHAR substring that compares
//   without trailing blanks on every engine (SQLite keeps the blanks as stored).
// - ORDER BY items get NULLS FIRST (ascending) or NULLS LAST (descending) on
//   PostgreSQL, which otherwise sorts NULLs last: the program expects NULL smallest.
// - FOR UPDATE is dropped on SQLite, where the write transaction already excludes others.
// - CURRENT_TIMESTAMP on SQLite keeps milliseconds (UTC), and on MariaDB
//   microseconds, so that two saves in one second still sort in the order
//   they were made.
// - ASCII_LOWER(x) is x with A to Z in lower case and every other character
//   as it is: LOWER on SQLite (which folds ASCII only), LOWER under the "C"
//   collation on PostgreSQL (whose LOWER otherwise folds by the database's
//   locale, other letters too); on MariaDB a REPLACE of each of A to Z (its
//   LOWER folds every letter); LOWER on other servers, as near as they come.
// Placeholders come out as :p1, :p2, ... (named), as $1, $2, ... for libpq
// (numbered), or as the '?' they were (marks: SQLite's own API and ODBC).
enum class Placeholders { named, numbered, marks };
// Substring bounds other than 1 <= first <= last throw std::invalid_argument.
Translated translate(std::string_view sql, Dialect dialect, Placeholders style = Placeholders::named);

// An INSERT that gives every value by a placeholder, INSERT INTO name VALUES
// ( ? , ... ): the one shape that may go to a server in batches.
struct InsertShape {
    std::string table;
    int columns = 0;
};
std::optional<InsertShape> batchable_insert(std::string_view sql);
// The same INSERT with rows value lists; precondition: batchable_insert(sql).
std::string multi_row_insert(std::string_view sql, int rows);

// The catalog query of the columns of named tables, in the dialect's own
// catalog: one input, the names joined by commas; rows of table and column
// name and 1 when the connection may read the column, else 0 (the server's
// SELECT right, on the table or the column). Only the tables the
// connection's statements would find.
const char* columns_query(Dialect dialect);

}  // namespace db
