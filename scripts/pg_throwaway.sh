#!/usr/bin/env bash
# A PostgreSQL server of the tests' own: a private directory, a unix socket
# in it, no TCP port. Usage:
#   pg_throwaway.sh start DIR   prints the libpq URI of database vormid
#   pg_throwaway.sh restart DIR  stops the server (ending its sessions) and starts it again
#   pg_throwaway.sh standby DIR PRIMARY_DIR
#                               a streaming standby of the server in
#                               PRIMARY_DIR; prints its URI
#   pg_throwaway.sh tls DIR      a server that takes only TLS connections on
#                               127.0.0.1 (a free port), with a password checked
#                               by scram-sha-256 and a certificate of its own
#                               made by openssl; prints its URI, password included
#   pg_throwaway.sh stop DIR
set -euo pipefail
cmd=$1 dir=$2
bindir=$(pg_config --bindir 2>/dev/null || true)
[ -x "$bindir/initdb" ] || bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)

as_owner() {
  # PostgreSQL refuses to run as root.
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# Starts the server of DIR/data, its socket in DIR.
serve() {
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off -c max_connections=200" start >/dev/null
}

case $cmd in
tls)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [ "$(id -u)" = 0 ] && chown postgres "$dir"
  cd "$dir"
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  printf '%s\n' "$password" >"$dir/password"
  as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
    --pwfile="$dir/password" -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout "$dir/data/server.key" \
    -out "$dir/data/server.crt" >"$dir/openssl.log" 2>&1
  chmod 600 "$dir/data/server.key"
  [ "$(id -u)" = 0 ] && chown postgres "$dir/data/server.key" "$dir/data/server.crt"
  # TCP only with TLS, and the socket for the set-up.
  printf 'local all all trust\nhostssl all all 127.0.0.1/32 scram-sha-256\n' >"$dir/data/pg_hba.conf"
  for port in $(shuf -i 20000-60000 -n 20); do
    if as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -o "-c listen_addresses=127.0.0.1 \
        -c port=$port -c unix_socket_directories='$dir' -c ssl=on -c fsync=off" start >/dev/null 2>&1; then
      as_owner "$bindir/createdb" -h "$dir" -p "$port" -U postgres vormid
      echo "postgresql://postgres:$password@127.0.0.1:$port/vormid?sslmode=require"
      exit 0
    fi
  done
  cat "$dir/server.log" >&2
  exit 1
  ;;
start | standby)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [ "$(id -u)" = 0 ] && chown postgres "$dir"
  if [ "$cmd" = standby ]; then
    primary=$(cd "$3" && pwd)
  fi
  # The server's user may not enter the folder we were started from.
  cd "$dir"
  if [ "$cmd" = standby ]; then
    # -R: the copy starts as a standby that streams from the primary.
    as_owner "$bindir/pg_basebackup" -h "$primary" -U postgres -D "$dir/data" -R -X stream --checkpoint=fast >"$dir/basebackup.log" 2>&1
    serve
  else
    as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1
    serve
    as_owner "$bindir/createdb" -h "$dir" -U postgres vormid
  fi
  echo "postgresql://postgres@/vormid?host=$dir"
  ;;
restart)
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -m fast -w restart >/dev/null
  ;;
stop)
  [ -d "$dir" ] && dir=$(cd "$dir" && pwd)
  cd /
  [ -d "$dir/data" ] && as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
  ;;
*) echo "usage: $0 start|restart|tls|stop DIR, or $0 standby DIR PRIMARY_DIR" >&2; exit 2 ;;
esac
