#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own prefix. The first call makes the
# prefix (under a lock, since ctest runs tests in parallel); a persistent wineserver keeps later
# starts cheap. scripts/test.sh stops the server at the end.
set -u
# One prefix per checkout, so that two checkouts testing at once never stop each other's server.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${CORVALA_WINEPREFIX:-$here/build/wine-prefix}"
export WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
WINE=/usr/lib/wine/wine64
mkdir -p "$(dirname "$WINEPREFIX")"
if [ ! -f "$WINEPREFIX/.corvala-ready" ]; then
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.corvala-ready" ]; then
      # The server must not inherit the lock or the caller's pipes.
      "$WINE" wineboot -u </dev/null >/dev/null 2>&1 9>&-
      wineserver -w 9>&-
      touch "$WINEPREFIX/.corvala-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# Keep one server up for the whole run; a second start while one runs does nothing.
wineserver -p </dev/null >/dev/null 2>&1 &
exec "$WINE" "$@"
