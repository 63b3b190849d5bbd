#!/usr/bin/env bash
# Builds a release build with the benchmarks in build-bench/ and prints their
# figures beside their floors and the ratios, on SQLite, a throwaway
# PostgreSQL server and the same server through ODBC, under a line with the
# date, the version and the machine's load. Arguments go to every benchmark
# (a count of runs). EXTRANGES_BENCH_PROGRAM may name another build of the
# program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake --preset bench >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
work=$(mktemp -d /tmp/extranges-bench.XXXXXX)
chmod 755 "$work"
trap 'scripts/pg_throwaway.sh stop "$work/pg"; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
export EXTRANGES_TEST_PG
EXTRANGES_TEST_PG=$(scripts/pg_throwaway.sh start "$work/pg")
mkdir -p "$work/odbc"
driver=$(find /usr/lib -name psqlodbcw.so -print -quit)
printf '[PostgreSQL Unicode]\nDriver=%s\nCommLog=0\nDebug=0\n' "$driver" >"$work/odbc/odbcinst.ini"
export ODBCSYSINI="$work/odbc"
export EXTRANGES_TEST_ODBC="odbc:DRIVER={PostgreSQL Unicode};Servername=$work/pg;Port=5432;Database=vormid;Username=postgres;UseDeclareFetch=1;Fetch=1000"
# The machine is shared: its load is printed beside the figures, and only
# the ratios, each measured against its floor in the same minutes, count.
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), version $(git describe --always --dirty 2>/dev/null || echo unknown), $(nproc) CPUs, load average$(uptime | sed 's/.*load average//')"
for b in startup editor keys picker merge import_export; do
  echo "== $b"
  "build-bench/bench/${b}_bench" "$@"
done
# A save's time and memory against the open's where they weigh most.
echo "== editor, 1000000 rows"
build-bench/bench/editor_bench "${1:-3}" "" 1000000
# Round trips and start-up on a server; check and the progress notice everywhere.
echo "== server"
build-bench/bench/server_bench "$@"
