#!/bin/sh
# Writes the key table into README.md's "Keys" section, from the rows the
# help window (F1) lists. Run after changing a key's help text.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-test"}
cmake --build "$build" --target print_key_table >/dev/null
table=$(mktemp)
trap 'rm -f "$table"' EXIT
"$build/app/print_key_table" >"$table"
# The table is the block of lines starting with '|' after "## Keys".
awk -v table="$table" '
    /^## Keys$/ { in_keys = 1 }
    in_keys && /^\|/ { if (!done) { while ((getline line < table) > 0) print line; done = 1 } next }
    /^## / && !/^## Keys$/ { in_keys = 0 }
    { print }
' "$root/README.md" >"$root/README.md.new"
mv "$root/README.md.new" "$root/README.md"
