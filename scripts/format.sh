#!/usr/bin/env bash
# Formats every C and C++ source of ours with the project's .clang-format,
# or, with --check, only lists the files that differ from it and fails.
#   scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format: clang-format is not installed (scripts/deps.sh test)" >&2; exit 2; }
files() { git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.c' | sort -u; }
if [ "${1:-}" = --check ]; then
  differ=$(files | xargs -r clang-format --dry-run 2>&1 | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error)' | cut -d: -f1 | sort -u || true)
  if [ -n "$differ" ]; then
    printf '%s\n' "$differ"
    echo "format: $(printf '%s\n' "$differ" | wc -l) file(s) differ from .clang-format; run scripts/format.sh" >&2
    exit 1
  fi
  echo "format: every source as .clang-format has it"
else
  files | xargs -r clang-format -i
fi
