#!/usr/bin/env bash
# Long runs of the suites that keep the program honest, on the sanitizer
# build and a throwaway PostgreSQL server of their own.
#   soak.sh kill N       the real program killed with SIGKILL at N random points
#                        of a 10000-row save, on SQLite and on PostgreSQL
#   soak.sh keys N       N random keys, pastes and resizes over the whole program,
#                        on SQLite and on PostgreSQL
#   soak.sh operators N [SECONDS]
#                        N programs (default 30) saving random sites of one
#                        PostgreSQL server for SECONDS (default 60)
#   soak.sh merge N      N random pairs of editors (default 1000000) merged and
#                        held against a model of the merge's rule
# Each run prints its seed; EXTRANGES_TEST_SEED=N runs that seed again.
# Exits non-zero on any fault found.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
count=${2:-}
case $mode in
kill) count=${count:-200} ;;
keys) count=${count:-100000} ;;
operators) count=${count:-30} ;;
merge) count=${count:-1000000} ;;
*) sed -n '2,14p' "$0" >&2; exit 2 ;;
esac

. scripts/test_env.sh

started=$(date +%s)
case $mode in
kill)
  EXTRANGES_KILL_TRIALS=$count build-test/tests/db_tests --gtest_filter='*KillDuringSave*' ;;
keys)
  EXTRANGES_SOAK_KEYS=$count EXTRANGES_TEST_SEED=${EXTRANGES_TEST_SEED:-$RANDOM$RANDOM} \
    build-test/tests/e2e_tests --gtest_filter='*RandomKeys*' ;;
operators)
  build-test/tests/operators_soak "$count" "${3:-60}" ;;
merge)
  EXTRANGES_MERGE_TRIALS=$count EXTRANGES_TEST_SEED=${EXTRANGES_TEST_SEED:-$RANDOM$RANDOM} \
    build-test/tests/site_ranges_tests --gtest_filter='*RandomTwoEditors*' ;;
esac
echo "soak $mode $count: passed in $(( $(date +%s) - started )) s"
