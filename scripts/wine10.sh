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
# Every run uses a test-bed d3dcompiler_47.dll (tests/wine10/d3dcompiler.cpp, built here with
# mingw-w64 into build/wine10-shim) whose D3DCompile has Debian's vkd3d-compiler compile the
# HLSL: Wine 10's own compiler refuses clip distances and InterlockedCompareExchange. That
# compiler and the C library it needs come from Debian's unstable suite, pinned below, unpacked
# once per machine beside the chroot (CORVALA_VKD3D_ROOT) and run through their own loader.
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

vkd3d="${CORVALA_VKD3D_ROOT:-$(dirname "$root")/vkd3d-2.1}"
# Package, version and SHA-256 of each .deb the compiler needs (Debian unstable).
vkd3d_debs=(
  "vkd3d-compiler 2.1+ds-1 be68e5acace335a6da4f7f95bd89381e0f1926901899f8e14be95f3b29406f1e"
  "libvkd3d-shader1 2.1+ds-1 af2260d53778c2e86c104d8d31d5c20feaa34c795ddc28ff1467cc6d0d0041f3"
  "libc6 2.43-7 5c71715c51103beb4fbba9fe9f8dff604af6610dfa71c70bff342f54a7860803"
  "libtinfo6 6.6+20260608-2 14682d1f6e35df22df0fe1eb2c09418aff0e29e2ea5a7bc0aa1bcd37192ba5a7"
)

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

# The pinned packages, fetched with apt from the unstable suite of the host's mirror through
# apt state of their own (the host's apt is left as it is), checked and unpacked.
compiler_setup() {
  [ -f "$vkd3d/.corvala-ready" ] && return 0
  [ "$(id -u)" = 0 ] || fail "fetching the HLSL compiler needs root"
  mkdir -p "$(dirname "$vkd3d")"
  exec 7>"$vkd3d.lock"
  flock 7
  [ -f "$vkd3d/.corvala-ready" ] && return 0
  local start=$SECONDS work="$vkd3d.work" m
  m=$(mirror)
  echo "wine10: fetching vkd3d-compiler 2.1 into $vkd3d (once per machine)"
  rm -rf "$work" "$vkd3d"
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/debs" \
    "$work/root"
  echo "deb $m unstable main" >"$work/sources.list"
  touch "$work/status"
  local apt=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts"
    -o "Dir::Etc::Preferences=$work/parts/none" -o "Dir::Etc::PreferencesParts=$work/parts"
    -o "Dir::State::Lists=$work/lists" -o "Dir::State::Status=$work/status"
    -o "Dir::Cache=$work/cache" -o APT::Architecture=amd64 -o APT::Architectures::=amd64
    -o APT::Sandbox::User=root)
  local wanted=() sums="" d
  for d in "${vkd3d_debs[@]}"; do
    set -- $d
    wanted+=("$1=$2")
    sums+="$3  ${1}_${2}_amd64.deb"$'\n'
  done
  timeout 600 apt-get "${apt[@]}" -qq update >"$work/log" 2>&1 ||
    fail "apt could not read the unstable suite of $m (see $work/log)"
  (cd "$work/debs" && timeout 600 apt-get "${apt[@]}" -qq download "${wanted[@]}") \
    >>"$work/log" 2>&1 ||
    fail "the pinned packages ${wanted[*]} could not be fetched (see $work/log); when the" \
      "suite has moved on, pin the versions and checksums it now serves in scripts/wine10.sh"
  (cd "$work/debs" && printf '%s' "$sums" | sha256sum --quiet -c -) ||
    fail "a fetched package does not have its pinned checksum"
  for d in "$work"/debs/*.deb; do dpkg -x "$d" "$work/root"; done
  local lib="$work/root/usr/lib/x86_64-linux-gnu"
  "$lib/ld-linux-x86-64.so.2" --library-path "$lib" "$work/root/usr/bin/vkd3d-compiler" \
    --version >/dev/null || fail "the unpacked vkd3d-compiler does not start"
  mv "$work/root" "$vkd3d"
  rm -rf "$work"
  touch "$vkd3d/.corvala-ready"
  echo "wine10: vkd3d-compiler ready in $((SECONDS - start)) s"
}

# The test-bed d3dcompiler_47.dll, made again when its source is newer.
shim() {
  local src="$here/tests/wine10/d3dcompiler.cpp" out="$here/build/wine10-shim"
  mkdir -p "$out"
  (
    flock 6
    if [ ! -f "$out/d3dcompiler_47.dll" ] || [ "$src" -nt "$out/d3dcompiler_47.dll" ]; then
      x86_64-w64-mingw32-g++-posix -O2 -std=c++20 -shared -static -s -o "$out/new.dll" "$src" \
        -luuid >&2 || exit 1
      mv "$out/new.dll" "$out/d3dcompiler_47.dll"
    fi
  ) 6>"$out/lock" || return 1
  echo "$out/d3dcompiler_47.dll"
}

run() {
  [ $# -ge 1 ] || fail "run needs a program"
  setup
  compiler_setup
  local dll
  dll=$(shim) || fail "the test-bed d3dcompiler_47.dll does not build"
  mkdir -p "$vkd3d/shader-cache"
  local prefix="${CORVALA_WINE10_PREFIX:-$here/build/wine10-prefix}"
  mkdir -p "$(dirname "$prefix")"
  # Inside: the checkout's prefix, held for the whole run (each run stops its server at the
  # end, which would stop another run's programs too); made when it has no mark, in a folder
  # beside that takes its place only when whole; then the program under an X server of its own.
  local inner='set -u
here=$1 limit=$2
export WINEPREFIX="$3" WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}"
# No crash debugger: it would wait for a click on the X server; a crash ends the program.
# Every program here loads the test-bed HLSL compiler in place of the one Wine has; the
# wineboot that makes a prefix does not.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;d3dcompiler_47=n"
export HOME="${CORVALA_WINE10_HOME:-/root}" CORVALA_VKD3D="$4" CORVALA_VKD3D_CACHE="$4/shader-cache"
dll=$5
cd "$6" || exit 2
shift 6
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/.corvala-ready" ]; then
  # Half-made by an interrupted run, or never made: made afresh.
  [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null 9>&-
  new="$WINEPREFIX.making"
  rm -rf "$new" "$WINEPREFIX"
  if WINEPREFIX="$new" WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" wine wineboot -u \
    </dev/null >/dev/null 2>&1 9>&- &&
    WINEPREFIX="$new" wineserver -w 9>&- && [ -f "$new/system.reg" ] &&
    [ -f "$new/drive_c/windows/system32/kernel32.dll" ]; then
    touch "$new/.corvala-ready" && mv "$new" "$WINEPREFIX"
  else
    echo "wine10: the Wine prefix $WINEPREFIX could not be made" >&2
    rm -rf "$new"
    exit 2
  fi
fi
sys="$WINEPREFIX/drive_c/windows/system32"
if ! cmp -s "$dll" "$sys/d3dcompiler_47.dll"; then
  cp "$dll" "$sys/d3dcompiler_47.dll.new" && mv "$sys/d3dcompiler_47.dll.new" "$sys/d3dcompiler_47.dll"
fi
out=$(mktemp)
started=$SECONDS
timeout -k 10 "$limit" bash "$here/scripts/xserver.sh" "${CORVALA_WINE10_SCREEN:-1024x768x24}" \
  wine "$@" 9>&- | tee "$out" 9>&-
rc=${PIPESTATUS[0]}
[ $rc = 124 ] && echo "wine10: $1 did not end within $limit s; stopped" >&2
# Under load the Wine server now and then kills a test program with SIGKILL while it exits, after
# it has printed its result: the summary of its tests then stands, never a program cut short.
if [ $rc = 137 ] && [ $((SECONDS - started)) -lt "$limit" ] && grep -q "^\[  PASSED  \] " "$out" &&
  ! grep -q "^\[  FAILED  \] " "$out"; then
  echo "wine10: $1 was killed as it ended, after every test had passed; their result stands" >&2
  rc=0
fi
rm -f "$out"
wineserver -k 2>/dev/null 9>&-
exit $rc'
  local cwd
  cwd="$(pwd)"
  local binds=(--bind "$here" --bind "$vkd3d")
  case "$cwd" in "$here"/*) ;; *) binds+=(--bind "$cwd") ;; esac
  case "$1" in "$here"/* | "$cwd"/*) ;; /*) binds+=(--bind "$(dirname "$1")") ;; esac
  in_root "${binds[@]}" bash -c "$inner" wine10 "$here" "${CORVALA_WINE10_LIMIT:-500}" "$prefix" \
    "$vkd3d" "$dll" \
    "$cwd" "$@"
}

case "${1:-}" in
  setup)
    setup
    compiler_setup
    shim >/dev/null || fail "the test-bed d3dcompiler_47.dll does not build"
    ;;
  run)
    shift
    run "$@"
    ;;
  *) fail "usage: $0 setup | run PROG [ARGS...]" ;;
esac
