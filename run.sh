#!/usr/bin/env bash
# Builds the program and starts it in this terminal, on the demo database
# var/vormid.db unless EXTRANGES_DATABASE names another.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh run
# The build's own output goes to a log, shown only when it fails; the first
# build takes a minute or more, later ones a few seconds.
log=build/run-build.log
echo "run.sh: building the program in build/ (the first build takes a minute or more) ..." >&2
mkdir -p build
if ! { cmake --preset release && cmake --build build -j"$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed; its output is above and in $log" >&2
  exit 1
fi
if [ -z "${EXTRANGES_DATABASE:-}" ]; then
  if [ ! -f var/vormid.db ]; then
    echo "run.sh: making the demo database var/vormid.db ..." >&2
    mkdir -p var
    rm -f var/vormid.db.new
    cat db/schema.sql db/demo.sql | sqlite3 var/vormid.db.new
    mv var/vormid.db.new var/vormid.db
  fi
  export EXTRANGES_DATABASE="sqlite:$PWD/var/vormid.db"
fi
echo "run.sh: starting build/extranges" >&2
exec build/extranges
