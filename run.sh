#!/usr/bin/env bash
# Builds the program and starts it in this terminal, on the demo database
# var/vormid.db unless EXTRANGES_DATABASE names another.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh run
cmake --preset release >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
if [ -z "${EXTRANGES_DATABASE:-}" ]; then
  if [ ! -f var/vormid.db ]; then
    mkdir -p var
    rm -f var/vormid.db.new
    cat db/schema.sql db/demo.sql | sqlite3 var/vormid.db.new
    mv var/vormid.db.new var/vormid.db
  fi
  export EXTRANGES_DATABASE="sqlite:$PWD/var/vormid.db"
fi
exec build/extranges
