#pragma once

#include "db/soci_core_include.h"
#include <soci/sqlite3/soci-sqlite3.h>
