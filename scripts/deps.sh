#!/usr/bin/env bash
# Installs the Debian packages the build needs (as root), or names them.
# Usage: deps.sh run|test|package
set -euo pipefail
want=(g++ cmake make pkg-config libncurses-dev libsqlite3-dev
      libpq-dev unixodbc-dev sqlite3 libcli11-dev nlohmann-json3-dev)
if [ "${1:-run}" = test ]; then
  want+=(libgtest-dev libvterm-dev postgresql postgresql-client
         pgbouncer openssl odbc-postgresql libsqliteodbc mariadb-server odbc-mariadb clang libclang-rt-dev
         clang-format clang-tidy llvm mandoc lintian dpkg-dev)
elif [ "${1:-run}" = package ]; then
  want+=(dpkg-dev lintian)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
else
  echo "Missing Debian packages; as root, run:" >&2
  echo "apt-get install ${missing[*]}" >&2
  exit 1
fi
