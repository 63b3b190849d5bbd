// The tables the program works on, checked once at start before anything is
// drawn, so that a database without them is named at once and not when an
// operator first types a site id.
#pragma once

#include <string>

#include "db/database.h"

namespace site_ranges {

// The schema file installed beside the program (db/schema.sql).
std::string schema_file();

// The one statement the check sends when the tables are as they should be:
// it reads no row, and runs only if every column is there and readable.
std::string schema_probe();

// The error stop, naming the missing table or column and the schema file,
// unless site and extranges have every column the program uses, or naming
// the role and the table when the connection may not read them.
void check_schema(db::Database& db, db::Here here = db::Here::current());

}  // namespace site_ranges
