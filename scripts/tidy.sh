#!/usr/bin/env bash
# Runs clang-tidy with the project's settings on every source of ours, using
# the compile commands of the test build (run ./test.sh once first); the fuzz
# targets use those of the fuzz build, which ./test.sh also makes.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build-test/compile_commands.json ] || { echo "run ./test.sh first" >&2; exit 2; }
{
  git ls-files '*.cpp' ':!tests/fuzz/*' | xargs -P"$(nproc)" -n1 clang-tidy -p build-test --quiet 2>/dev/null
  if [ -f build-fuzz/compile_commands.json ]; then
    git ls-files 'tests/fuzz/*.cpp' | xargs -P"$(nproc)" -n1 clang-tidy -p build-fuzz --quiet 2>/dev/null
  fi
} | grep -E "warning:|error:" || echo "clang-tidy: no findings"
