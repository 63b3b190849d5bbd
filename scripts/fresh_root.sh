#!/usr/bin/env bash
# Runs a command (default ./test.sh) in a fresh clone of the committed HEAD
# inside a clean Debian 12 root: Debian's base system (mmdebstrap's apt
# variant), git and CA certificates, nothing else of this machine. A step
# that passes here only because something was left installed by hand fails,
# as it would on a new machine.
#
# Usage, as root, from anywhere in the checkout: scripts/fresh_root.sh [COMMAND]
# The base is made once (about a minute) and kept in $EXTRANGES_FRESH_ROOT_CACHE
# (default /var/cache/extranges-fresh-root), made anew after a week so that
# Debian's updates come in; every run unpacks a new copy and removes it on
# every way out. Downloaded packages are kept there too, so that a run
# installs them afresh without fetching them again.
# When the root cannot be made (not root, no mmdebstrap and no way to
# install it, no mirror) the command runs in this checkout with a warning.
set -euo pipefail
cd "$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
top=$PWD
cmd=${*:-./test.sh}
cache=${EXTRANGES_FRESH_ROOT_CACHE:-/var/cache/extranges-fresh-root}
base=$cache/bookworm-base.tar

in_place() {
  echo "fresh_root: WARNING: $1; running '$cmd' in this checkout instead" >&2
  exec bash -c "$cmd" </dev/null
}

make_base() {
  [ "$(id -u)" = 0 ] || { echo "not root" >&2; return 1; }
  if ! command -v mmdebstrap >/dev/null; then
    echo "fresh_root: installing mmdebstrap" >&2
    { DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap; } >&2 ||
      { echo "mmdebstrap is missing and could not be installed" >&2; return 1; }
  fi
  mkdir -p "$cache"
  echo "fresh_root: making the base root" >&2
  # A name of this run's own: two runs may make the base at once.
  local new=$cache/new.$$.tar
  mmdebstrap --quiet --variant=apt --include=git,ca-certificates bookworm "$new" >&2 ||
    { rm -f "$new"; echo "mmdebstrap failed" >&2; return 1; }
  mv "$new" "$base"
}

if [ "$(id -u)" != 0 ]; then
  in_place "a clean root needs root"
fi
if [ ! -s "$base" ] || [ -n "$(find "$base" -mtime +7)" ]; then
  make_base || in_place "the clean Debian root could not be made"
fi
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "fresh_root: note: uncommitted changes are not in the clone" >&2
fi

root=$(mktemp -d /var/tmp/extranges-fresh-root.XXXXXX)
cleanup() {
  # Packages fetched by this run, for the next one.
  if [ -d "$root/var/cache/apt/archives" ]; then
    mkdir -p "$cache/debs"
    find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -n -t "$cache/debs" {} + 2>/dev/null || true
  fi
  for m in dev/shm dev/pts dev sys proc; do
    mountpoint -q "$root/$m" 2>/dev/null && umount -l "$root/$m"
  done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

tar -xf "$base" -C "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
if [ -d "$cache/debs" ]; then
  find "$cache/debs" -maxdepth 1 -name '*.deb' -exec cp -t "$root/var/cache/apt/archives" {} +
fi

# A private folder, as a user's home would be; the clone's name is the one
# git gives by default, so that nothing may depend on the folder's name.
mkdir -m 0700 "$root/root/private"
git clone --quiet --no-hardlinks "$top" "$root/root/private/extranges"

echo "fresh_root: running '$cmd' in a clean Debian 12 root ($(date -u +%H:%M:%S) UTC)" >&2
start=$SECONDS
set +e
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  TERM=xterm-256color LANG=C.UTF-8 CI="${CI:-}" \
  bash -c "cd /root/private/extranges && $cmd" </dev/null
rc=$?
set -e
echo "fresh_root: '$cmd' ended with status $rc after $((SECONDS - start)) s" >&2
exit $rc
