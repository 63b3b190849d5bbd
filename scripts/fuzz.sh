#!/usr/bin/env bash
# Fuzzes the range file reader of the import with libFuzzer for a while
# (default 60 seconds): scripts/fuzz.sh [SECONDS]. Needs clang++ (Debian's clang).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang++ >/dev/null || { echo "clang++ is missing; as root: apt-get install clang" >&2; exit 1; }
out=build-fuzz
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iplatform -Iextranges -Iadmin \
  tests/fuzz/range_file_fuzz.cpp admin/range_rules.cpp extranges/range_csv.cpp platform/csv/csv.cpp \
  platform/values/values.cpp platform/values/utf8.cpp platform/fatal/fatal.cpp -lcsv -o "$out/range_file_fuzz"
"$out/range_file_fuzz" -max_total_time="${1:-60}" -max_len=4096 "$out/corpus" tests/fuzz/corpus/range_file
