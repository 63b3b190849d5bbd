#!/usr/bin/env bash
# Runs clang-tidy with the project's settings on every source of ours, many
# at once, using the compile commands of the test build (run ./test.sh once
# first); the fuzz targets use those of the fuzz build, which ./test.sh also
# makes. Headers are checked through the sources that include them: every
# header that is not a system one (.clang-tidy's HeaderFilterRegex), so the
# findings do not depend on the folder the clone is in. Prints each finding
# once, by the file's own path, and exits 1 when there is any; exits 2 when
# clang-tidy is missing or cannot check a file (its own errors are shown).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd -P)
command -v clang-tidy >/dev/null ||
  { echo "clang-tidy: not installed (scripts/deps.sh test installs it); nothing was checked" >&2; exit 2; }
[ -f build-test/compile_commands.json ] || { echo "run ./test.sh first" >&2; exit 2; }
jobs=$(nproc)
out=$(mktemp -d /tmp/extranges-tidy.XXXXXX)
trap 'rm -rf "$out"' EXIT
# Tracked files and new ones not yet added, so that a file is checked before its first commit.
sources() { git ls-files --cached --others --exclude-standard -- "$@" | sort -u; }
failed=0
sources '*.cpp' '*.c' ':!tests/fuzz/*' | xargs -r -P"$jobs" -n1 clang-tidy -p build-test --quiet \
  >"$out/findings" 2>"$out/errors" || failed=1
if [ -f build-fuzz/compile_commands.json ]; then
  sources 'tests/fuzz/*.cpp' | xargs -r -P"$jobs" -n1 clang-tidy -p build-fuzz --quiet \
    >>"$out/findings" 2>>"$out/errors" || failed=1
fi
# clang-tidy ends non-zero only on an error of its own (a source it cannot
# compile, a missing file); findings are warnings. Its count of the
# compiler's warnings that it did not show is noise.
if [ "$failed" = 1 ]; then
  grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$out/errors" >&2 || true
  grep -E "error:" "$out/findings" | sort -u >&2 || true
  echo "clang-tidy: failed to check every source ($SECONDS s)" >&2
  exit 2
fi
# A header reached through the build tree's include links (build-*/include)
# is named by its path in the source tree, so each finding is listed once.
findings=$(
  { grep -E "warning:|error:" "$out/findings" || true; } | while IFS= read -r line; do
    file=${line%%:*}
    real=$(realpath -e -- "$file" 2>/dev/null) || real=$file
    printf '%s:%s\n' "${real#"$top"/}" "${line#*:}"
  done | sort -u
)
if [ -n "$findings" ]; then
  printf '%s\n' "$findings"
  count=$(printf '%s\n' "$findings" | wc -l)
  echo "clang-tidy: $count finding$([ "$count" -eq 1 ] || echo s) ($SECONDS s)"
  exit 1
fi
echo "clang-tidy: no findings ($SECONDS s)"
