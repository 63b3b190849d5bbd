// Fresh databases for tests, on every engine this run has: SQLite always,
// PostgreSQL when EXTRANGES_TEST_PG names a server, ODBC when
// EXTRANGES_TEST_ODBC names a connection to one, MariaDB through ODBC when
// EXTRANGES_TEST_ODBC_MARIADB names a connection to a MariaDB server with
// no database (test.sh sets them all).
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"

namespace testdb {

enum class Kind { sqlite, postgresql, odbc, mariadb };

// Every engine; a test on one that this run lacks skips, unless
// EXTRANGES_TEST_REQUIRE_ALL is set (test.sh sets it), when it fails.
std::vector<Kind> all_kinds();
bool configured(Kind kind);
std::string name(Kind kind);

// A database of its own with the program's schema; removed on destruction. On a
// server a schema of its own, or through a pooler (EXTRANGES_TEST_PGBOUNCER)
// a database of its own.
class Scratch {
public:
    explicit Scratch(Kind kind, bool with_demo = false);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    Kind kind() const { return kind_; }
    // The EXTRANGES_DATABASE value that reaches this database.
    const std::string& setting() const { return setting_; }
    std::unique_ptr<db::Database> connect() const;
    // Runs statements separated by ';' at line ends (setup and checks).
    void exec(const std::string& sql) const;
    void exec_file(const std::string& path) const;
    // One integer from a query, for checks.
    long long count(const std::string& sql) const;

private:
    Kind kind_;
    std::string setting_;
    std::string file_;      // sqlite
    std::string schema_;    // postgresql and odbc; mariadb's database
    std::string database_;  // postgresql through a pooler
};

// What the ranges that add_ranges writes hold besides their bounds; a null
// pointer is NULL. A numbered description ends with the row's number.
struct RangeText {
    const char* code1 = nullptr;
    const char* code2 = nullptr;
    const char* codedesc = nullptr;
    bool numbered = false;
};
// Gives site n ranges in one transaction: range i runs from 10 i to 10 i + 5.
void add_ranges(db::Database& conn, int site, int n, const RangeText& text = {});

// The source tree's db/ folder (schema.sql, demo.sql).
std::string source_dir();
// The schema file of the engine's server (schema.sql, or schema-mariadb.sql).
std::string schema_file(Kind kind);

}  // namespace testdb

// In a fixture's SetUp: skips (or fails, see all_kinds) when the engine is not configured.
#define SKIP_UNLESS_CONFIGURED(kind)                                                                     \
    do {                                                                                                 \
        if (!testdb::configured(kind)) {                                                                 \
            if (std::getenv("EXTRANGES_TEST_REQUIRE_ALL") != nullptr) FAIL() << "engine not configured"; \
            GTEST_SKIP() << testdb::name(kind) << " is not configured for this run";                     \
        }                                                                                                \
    } while (false)
