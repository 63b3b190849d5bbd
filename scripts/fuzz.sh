#!/usr/bin/env bash
# Builds every fuzz target (tests/fuzz) with clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer in build-fuzz/ and runs each for SECONDS
# (default 60) on a copy of its seed corpus, all at once. Prints the
# executions per target; exits non-zero on any crash, leak or timeout, with
# the input that caused it kept in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/deps.sh test
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"$(nproc)"

work=$(mktemp -d /tmp/extranges-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
findings=build-fuzz/findings
mkdir -p "$findings"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"

pids=()
names=()
for target in build-fuzz/fuzz/fuzz_*; do
  name=${target##*/fuzz_}
  mkdir -p "$work/$name"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "$work/$name" "tests/fuzz/corpus/$name" >"$work/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done

failed=0
total=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
    total=$((total + ${runs:-0}))
    printf '%-12s %12s executions, no findings\n' "$name" "${runs:-?}"
  else
    failed=1
    echo "$name: FAILED (input kept in $findings/)"
    tail -n 40 "$work/$name.log"
  fi
done
printf '%-12s %12s executions\n' total "$total"
exit $failed
