#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test against SQLite, a throwaway PostgreSQL server, the same server
# through ODBC and a throwaway MariaDB server through ODBC, part of them again
# through pgbouncer, then every fuzz target for a few seconds, then clang-tidy
# over every source. Exits non-zero on any failure or clang-tidy finding.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/test_env.sh

# The driver's own registration writes a log file per connection; ours does not.
mkdir -p "$work/odbc"
driver=$(find /usr/lib -name psqlodbcw.so -print -quit)
printf '[PostgreSQL Unicode]\nDriver=%s\nCommLog=0\nDebug=0\n' "$driver" >"$work/odbc/odbcinst.ini"
# SQLite's driver too: ODBC to a server other than PostgreSQL, for the paths
# only such a driver takes (arrays of parameter sets, values read one by one).
sqlite_driver=$(find /usr/lib -name libsqlite3odbc.so -print -quit)
printf '[SQLite3]\nDriver=%s\n' "$sqlite_driver" >>"$work/odbc/odbcinst.ini"
export ODBCSYSINI="$work/odbc"
export EXTRANGES_TEST_ODBC="odbc:DRIVER={PostgreSQL Unicode};Servername=$work/pg;Port=5432;Database=vormid;Username=postgres;UseDeclareFetch=1;Fetch=1000"
export EXTRANGES_TEST_ODBC_SQLITE="odbc:DRIVER={SQLite3}"
# MariaDB's driver, to the suite's own MariaDB server (no database named:
# each test makes its own).
mariadb_driver=$(find /usr/lib -name libmaodbc.so -print -quit)
printf '[MariaDB]\nDriver=%s\n' "$mariadb_driver" >>"$work/odbc/odbcinst.ini"
export EXTRANGES_TEST_ODBC_MARIADB="odbc:DRIVER={MariaDB};Socket=$mariadb_socket;UID=root"

# Every include between folders points down the layers, and every source
# is as .clang-format lays it out.
scripts/include_arrows.sh >/dev/null
scripts/format.sh --check

ctest --test-dir build-test --output-on-failure -j"$(nproc)" "$@"

# The PostgreSQL runs of the editor, its saves, two operators, the commands
# and a kill during a save once more through pgbouncer in transaction mode,
# as sites run it (each test's database its own). Skipped with a filter.
if [ $# -eq 0 ]; then
  EXTRANGES_TEST_PGBOUNCER=$EXTRANGES_TEST_PGBOUNCER_TRANSACTION \
    ctest --test-dir build-test --output-on-failure --no-tests=error -j"$(nproc)" \
    -R '^Engines/(Client|Commands|Editor|EditorAndCommands|Operators|KillDuringSave)\..*/postgresql( |$)'
fi

# Every fuzz target built and run for a few seconds: one that no longer
# builds or crashes at once fails here. Then clang-tidy, which needs the fuzz
# build's compile commands. Both skipped when ctest was given a filter.
if [ $# -eq 0 ]; then
  scripts/fuzz.sh 5
  scripts/tidy.sh
fi
