# Sourced by test.sh and soak.sh from the repository root: the sanitizer
# build in build-test/ and a throwaway PostgreSQL server (EXTRANGES_TEST_PG)
# and MariaDB server (its socket in $mariadb_socket) of their own, stopped
# on every way out; $work is a scratch folder.
scripts/deps.sh test
cmake --preset test >/dev/null
cmake --build build-test -j"$(nproc)"

work=$(mktemp -d /tmp/extranges-test.XXXXXX)
chmod 755 "$work"  # the server runs as another user and needs its way in
cleanup() {
  scripts/pgbouncer_throwaway.sh stop "$work/bouncer"
  scripts/pgbouncer_throwaway.sh stop "$work/bouncer-statement"
  scripts/pg_throwaway.sh stop "$work/tls"
  scripts/pg_throwaway.sh stop "$work/pg"
  scripts/mariadb_throwaway.sh stop "$work/mariadb"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

export EXTRANGES_TEST_REQUIRE_ALL=1 EXTRANGES_TEST_PG
EXTRANGES_TEST_PG=$(scripts/pg_throwaway.sh start "$work/pg")
# The same server behind pgbouncer: in transaction mode, as sites run it
# (EXTRANGES_TEST_PGBOUNCER, for a second run of part of the suite), and
# in statement mode, which the program must refuse at start. And a server
# of TLS and scram-sha-256 passwords only, for the connection tests.
export EXTRANGES_TEST_PGBOUNCER_TRANSACTION EXTRANGES_TEST_PGBOUNCER_STATEMENT EXTRANGES_TEST_PG_TLS
EXTRANGES_TEST_PGBOUNCER_TRANSACTION=$(scripts/pgbouncer_throwaway.sh start "$work/bouncer" "$work/pg" transaction)
EXTRANGES_TEST_PGBOUNCER_STATEMENT=$(scripts/pgbouncer_throwaway.sh start "$work/bouncer-statement" "$work/pg" statement)
EXTRANGES_TEST_PG_TLS=$(scripts/pg_throwaway.sh tls "$work/tls")
mariadb_socket=$(scripts/mariadb_throwaway.sh start "$work/mariadb")
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# Sanitizer reports name functions, files and lines only through llvm's
# symbolizer (the llvm package); without it they are bare addresses.
ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer) || { echo "llvm-symbolizer is missing (the llvm package)" >&2; exit 1; }
export ASAN_SYMBOLIZER_PATH
