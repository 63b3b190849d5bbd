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
  scripts/pg_throwaway.sh stop "$work/pg"
  scripts/mariadb_throwaway.sh stop "$work/mariadb"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

export EXTRANGES_TEST_REQUIRE_ALL=1 EXTRANGES_TEST_PG
EXTRANGES_TEST_PG=$(scripts/pg_throwaway.sh start "$work/pg")
mariadb_socket=$(scripts/mariadb_throwaway.sh start "$work/mariadb")
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
