#!/usr/bin/env bash
# A pgbouncer of the tests' own in front of a throwaway PostgreSQL server
# (pg_throwaway.sh): a private directory, a unix socket in it, no TCP port,
# every database of the server by its own name. Usage:
#   pgbouncer_throwaway.sh start DIR PG_DIR MODE   MODE: transaction, statement
#                                                  or session; prints the libpq
#                                                  URI of database vormid
#   pgbouncer_throwaway.sh stop DIR
set -euo pipefail
cmd=$1 dir=$2
port=6432

as_owner() {
  # pgbouncer refuses to run as root.
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case $cmd in
start)
  pg_dir=$(cd "$3" && pwd) mode=$4
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [ "$(id -u)" = 0 ] && chown postgres "$dir"
  cd "$dir"
  # The server trusts its socket; so does the pooler, for the user it knows.
  printf '"postgres" ""\n' >"$dir/users.txt"
  cat >"$dir/pgbouncer.ini" <<INI
[databases]
* = host=$pg_dir port=5432
[pgbouncer]
listen_addr =
listen_port = $port
unix_socket_dir = $dir
auth_type = trust
auth_file = $dir/users.txt
pool_mode = $mode
max_client_conn = 400
default_pool_size = 40
server_reset_query =
pidfile = $dir/pgbouncer.pid
logfile = $dir/pgbouncer.log
INI
  as_owner pgbouncer -d -q "$dir/pgbouncer.ini"
  for _ in $(seq 100); do [ -S "$dir/.s.PGSQL.$port" ] && break; sleep 0.05; done
  [ -S "$dir/.s.PGSQL.$port" ] || { cat "$dir/pgbouncer.log" >&2; exit 1; }
  echo "postgresql://postgres@/vormid?host=$dir&port=$port"
  ;;
stop)
  [ -d "$dir" ] || exit 0
  dir=$(cd "$dir" && pwd)
  if [ -f "$dir/pgbouncer.pid" ]; then
    pid=$(cat "$dir/pgbouncer.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  fi
  rm -rf "$dir"
  ;;
*) echo "usage: $0 start DIR PG_DIR MODE, or $0 stop DIR" >&2; exit 2 ;;
esac
