# Sourced by test.sh and soak.sh from the repository root: the sanitizer
# build in build-test/ and a throwaway PostgreSQL server of their own
# (EXTRANGES_TEST_PG), stopped on every way out; $work is a scratch folder.
scripts/deps.sh test
cmake --preset test >/dev/null
cmake --build build-test -j"$(nproc)"

work=$(mktemp -d /tmp/extranges-test.XXXXXX)
chmod 755 "$work"  # the server runs as another user and needs its way in
cleanup() { scripts/pg_throwaway.sh stop "$work/pg"; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

export EXTRANGES_TEST_REQUIRE_ALL=1 EXTRANGES_TEST_PG
EXTRANGES_TEST_PG=$(scripts/pg_throwaway.sh start "$work/pg")
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# Sanitizer reports name functions, files and lines only through llvm's
# symbolizer (the llvm package); without it they are bare addresses.
ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer) || { echo "llvm-symbolizer is missing (the llvm package)" >&2; exit 1; }
export ASAN_SYMBOLIZER_PATH
