#!/usr/bin/env bash
# Builds a release build with the benchmarks in build-bench/ and prints their
# figures; with a throwaway PostgreSQL server for the PostgreSQL figures.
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
for b in build-bench/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" "$@"
done
