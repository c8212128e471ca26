# Sourced by the tests that run Debian's Wine in a prefix of their own: own_prefix NAME [DPI]
# gives the test one (CORVALA_WINEPREFIX), a linked copy of the checkout's own, which
# cmake/wine-run.sh makes once under its lock (so a half-made one is never copied): made afresh for
# each run in a few milliseconds where making one takes Wine half a minute. Tests on an X display
# of their own need one, as Wine's desktop process stays bound to the display it first saw and a
# server is a prefix's; with DPI it has a Wine desktop of its own at 1280x1000 (without a window
# manager, showing and hiding top-level X windows waits up to seconds each time) and the system at
# DPI dots per inch. Wine replaces its registry files whole rather than writing into them; they
# are copied all the same, as the settings are added to them here. own_prefix_stop stops its
# server and removes it; callers do so when they end.
own_prefix() {
  local name=$1 dpi=${2:-} here main now f
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  main="${CORVALA_WINEPREFIX:-$here/build/wine-prefix}"
  OWN_PREFIX="$here/build/wine-prefix-own/$name"
  own_prefix_stop
  bash "$here/cmake/wine-run.sh" --make-prefix || return 1
  mkdir -p "$(dirname "$OWN_PREFIX")" && cp -al "$main" "$OWN_PREFIX" || return 1
  for f in "$main"/*.reg; do cp --remove-destination "$f" "$OWN_PREFIX/" || return 1; done
  export CORVALA_WINEPREFIX="$OWN_PREFIX"
  [ -n "$dpi" ] || return 0
  # Keys read again are merged into those read before.
  now=$(date +%s)
  printf '\n[%s] %s\n%s\n' 'Software\\Wine\\Explorer' "$now" '"Desktop"="Default"' \
    'Software\\Wine\\Explorer\\Desktops' "$now" '"Default"="1280x1000"' \
    'Control Panel\\Desktop' "$now" "\"LogPixels\"=dword:$(printf %08x "$dpi")" \
    >>"$OWN_PREFIX/user.reg"
}
own_prefix_stop() {
  [ -n "${OWN_PREFIX:-}" ] || return 0
  if [ -d "$OWN_PREFIX" ]; then
    WINEPREFIX="$OWN_PREFIX" wineserver -k 2>/dev/null
    WINEPREFIX="$OWN_PREFIX" wineserver -w 2>/dev/null
  fi
  rm -rf "$OWN_PREFIX" "$OWN_PREFIX.lock"
}
