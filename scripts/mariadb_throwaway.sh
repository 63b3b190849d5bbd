#!/usr/bin/env bash
# A MariaDB server of the tests' own: a private directory, a unix socket in
# it, no TCP port, the server's default settings otherwise. Usage:
#   mariadb_throwaway.sh start DIR   prints the socket's path; database vormid,
#                                    user root with no password
#   mariadb_throwaway.sh stop DIR
set -euo pipefail
cmd=$1 dir=$2

case $cmd in
start)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # The server refuses to run as root: as root it runs as mysql.
  user=$(id -un)
  if [ "$(id -u)" = 0 ]; then
    user=mysql
    chown mysql "$dir"
  fi
  cd "$dir"
  mariadb-install-db --no-defaults --datadir="$dir/data" --user="$user" \
    --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1
  # --no-defaults: no option file of the machine's changes the server's defaults.
  mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/mysqld.sock" --skip-networking \
    --pid-file="$dir/mysqld.pid" --log-error="$dir/server.log" --user="$user" \
    --innodb-flush-log-at-trx-commit=0 --max-connections=300 >/dev/null 2>&1 &
  for _ in $(seq 300); do
    mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping >/dev/null 2>&1 && break
    sleep 0.1
  done
  mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot -e "CREATE DATABASE vormid" >/dev/null
  echo "$dir/mysqld.sock"
  ;;
stop)
  [ -d "$dir" ] || exit 0
  dir=$(cd "$dir" && pwd)
  cd /
  if [ -f "$dir/mysqld.pid" ]; then
    pid=$(cat "$dir/mysqld.pid")
    kill -9 "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  fi
  rm -rf "$dir"
  ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
