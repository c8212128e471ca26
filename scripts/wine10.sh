#!/usr/bin/env bash
# Wine 10 from Debian 13 in a chroot, for the tests that compile HLSL at run time (Debian 12's
# Wine 8 miscompiles loops and rejects much of the language). As root.
#
#   scripts/wine10.sh setup            make the chroot once (idempotent; later calls return at once)
#   scripts/wine10.sh run PROG [ARGS]  run a Windows program inside it under Xvfb (stopped after
#                                      CORVALA_WINE10_LIMIT seconds, default 500; the screen
#                                      CORVALA_WINE10_SCREEN, default 1024x768x24; HOME inside
#                                      CORVALA_WINE10_HOME, default /root)
#
# The chroot is one folder per machine (CORVALA_WINE10_ROOT, default below), shared by every
# checkout; each run mounts /proc, /sys, /dev and the checkout in a mount namespace of its own,
# at the same path as outside, so nothing is left mounted when it ends, however it ends. The
# Wine prefix is the checkout's own (build/wine10-prefix).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root="${CORVALA_WINE10_ROOT:-/var/cache/corvala/wine10-trixie}"
ready="$root/.corvala-ready"
packages=(wine64 wine xvfb xauth libgl1 libgl1-mesa-dri libglx-mesa0 libegl1 libxcursor1 libxi6
  libxrandr2 libxrender1 libxcomposite1 libxinerama1 libxxf86vm1 libxfixes3 fonts-wine)

fail() {
  echo "wine10: $*" >&2
  exit 2
}

# The Debian mirror this machine's apt uses: the first URI of a Debian archive (not the security
# archive) in its sources, in either the one-line or the deb822 form.
mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' |
    grep -v -- '-security' | head -n 1 || true)
  if [ -z "$uri" ]; then
    uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }' | grep -v -- '-security' |
      head -n 1 || true)
  fi
  [ -n "$uri" ] || fail "no Debian mirror found in /etc/apt/sources.list or sources.list.d"
  echo "$uri"
}

# Runs a command in the chroot in a private mount namespace; extra bind mounts come first.
in_root() {
  local binds=()
  while [ "$1" = "--bind" ]; do
    binds+=("$2")
    shift 2
  done
  local script='set -e
r=$1; shift; n=$1; shift
mount -t proc proc "$r/proc"
mount --rbind /sys "$r/sys"; mount --make-rslave "$r/sys"
mount --rbind /dev "$r/dev"; mount --make-rslave "$r/dev"
for ((i = 0; i < n; i++)); do mkdir -p "$r$1"; mount --bind "$1" "$r$1"; shift; done
exec chroot "$r" "$@"'
  unshare --mount --propagation private bash -c "$script" in_root "$root" "${#binds[@]}" \
    "${binds[@]}" "$@"
}

setup() {
  [ -f "$ready" ] && return 0
  [ "$(id -u)" = 0 ] || fail "making the chroot needs root"
  mkdir -p "$(dirname "$root")"
  # One maker at a time; the others wait and then find it ready.
  exec 8>"$root.lock"
  flock 8
  [ -f "$ready" ] && return 0
  local start=$SECONDS
  if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null ||
      fail "debootstrap could not be installed"
  fi
  local m
  m=$(mirror)
  echo "wine10: making the Debian 13 chroot in $root (once per machine)"
  # The base system is kept when only the later steps failed.
  if [ ! -f "$root/.corvala-base" ]; then
    rm -rf "$root"
    timeout 900 debootstrap --variant=minbase trixie "$root" "$m" >"$root.log" 2>&1 ||
      fail "debootstrap of Debian 13 failed (see $root.log)"
    touch "$root/.corvala-base"
  fi
  echo "deb $m trixie main" >"$root/etc/apt/sources.list"
  in_root timeout 900 env DEBIAN_FRONTEND=noninteractive sh -c \
    "apt-get update -qq && apt-get install -y -qq --no-install-recommends ${packages[*]} && apt-get clean" \
    >>"$root.log" 2>&1 || fail "installing Wine 10 in the chroot failed (see $root.log)"
  in_root timeout 60 wine --version >/dev/null 2>&1 || fail "Wine does not start in the chroot"
  touch "$ready"
  echo "wine10: chroot ready in $((SECONDS - start)) s"
}

run() {
  [ $# -ge 1 ] || fail "run needs a program"
  setup
  local prefix="${CORVALA_WINE10_PREFIX:-$here/build/wine10-prefix}"
  mkdir -p "$(dirname "$prefix")"
  # Inside: the checkout's prefix, held for the whole run (each run stops its server at the
  # end, which would stop another run's programs too); made when it has no mark, in a folder
  # beside that takes its place only when whole; then the program under an X server of its own.
  local inner='set -u
here=$1 limit=$2
export WINEPREFIX="$3" WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}"
# No crash debugger: it would wait for a click on the X server; a crash ends the program.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" HOME="${CORVALA_WINE10_HOME:-/root}"
cd "$4" || exit 2
shift 4
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/.corvala-ready" ]; then
  # Half-made by an interrupted run, or never made: made afresh.
  [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null 9>&-
  new="$WINEPREFIX.making"
  rm -rf "$new" "$WINEPREFIX"
  if WINEPREFIX="$new" wine wineboot -u </dev/null >/dev/null 2>&1 9>&- &&
    WINEPREFIX="$new" wineserver -w 9>&- && [ -f "$new/system.reg" ] &&
    [ -f "$new/drive_c/windows/system32/kernel32.dll" ]; then
    touch "$new/.corvala-ready" && mv "$new" "$WINEPREFIX"
  else
    echo "wine10: the Wine prefix $WINEPREFIX could not be made" >&2
    rm -rf "$new"
    exit 2
  fi
fi
timeout -k 10 "$limit" bash "$here/scripts/xserver.sh" "${CORVALA_WINE10_SCREEN:-1024x768x24}" \
  wine "$@" 9>&-
rc=$?
[ $rc = 124 ] && echo "wine10: $1 did not end within $limit s; stopped" >&2
wineserver -k 2>/dev/null 9>&-
exit $rc'
  local cwd
  cwd="$(pwd)"
  local binds=(--bind "$here")
  case "$cwd" in "$here"/*) ;; *) binds+=(--bind "$cwd") ;; esac
  case "$1" in "$here"/* | "$cwd"/*) ;; /*) binds+=(--bind "$(dirname "$1")") ;; esac
  in_root "${binds[@]}" bash -c "$inner" wine10 "$here" "${CORVALA_WINE10_LIMIT:-500}" "$prefix" \
    "$cwd" "$@"
}

case "${1:-}" in
  setup) setup ;;
  run)
    shift
    run "$@"
    ;;
  *) fail "usage: $0 setup | run PROG [ARGS...]" ;;
esac
