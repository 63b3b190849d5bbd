#pragma once

#include <soci/sqlite3/soci-sqlite3.h>

#include "db/soci_core_include.h"
