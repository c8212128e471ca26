#!/usr/bin/env bash
# Runs a Windows program under Wine with the checkout's own prefix. The first call makes the
# prefix; one persistent wineserver keeps later starts cheap. scripts/test.sh stops it at the end.
# With --make-prefix alone it only makes the prefix, starting nothing (tests/own_prefix.sh copies
# it).
set -u
# One prefix per checkout, so that two checkouts testing at once never stop each other's server.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${CORVALA_WINEPREFIX:-$here/build/wine-prefix}"
export WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
WINE=/usr/lib/wine/wine64
mkdir -p "$(dirname "$WINEPREFIX")"
# Under a lock, since ctest starts tests in parallel. The server and Wine's own background
# processes are started here with no pipe of the caller: one that inherited ctest's output pipe
# would make ctest wait for it to end. The prefix is whole once it holds its mark; one without
# it was left half-made by an interrupted run (or was never made) and is made afresh, in a
# folder beside that takes its place only when whole.
(
  flock 9
  if [ ! -f "$WINEPREFIX/.corvala-ready" ]; then
    [ -d "$WINEPREFIX" ] && wineserver -k </dev/null >/dev/null 2>&1 9>&-
    new="$WINEPREFIX.making"
    rm -rf "$new" "$WINEPREFIX"
    if WINEPREFIX="$new" "$WINE" wineboot -u </dev/null >/dev/null 2>&1 9>&- &&
      WINEPREFIX="$new" wineserver -w 9>&- && [ -f "$new/system.reg" ] &&
      [ -f "$new/drive_c/windows/system32/kernel32.dll" ]; then
      touch "$new/.corvala-ready" && mv "$new" "$WINEPREFIX"
    else
      echo "wine-run: the Wine prefix $WINEPREFIX could not be made" >&2
      rm -rf "$new"
      exit 1
    fi
  fi
  [ "$*" = --make-prefix ] && exit 0
  # Succeeds only when no server was running yet.
  if wineserver -p </dev/null >/dev/null 2>&1 9>&-; then
    "$WINE" wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$WINEPREFIX.lock" || exit 1
[ "$*" = --make-prefix ] && exit 0
# Listing a test program's tests is retried: a Wine process now and then dies silently under
# heavy load, and a failed listing would end the whole ctest run, which no rerun can mend.
case " $* " in
  *" --gtest_list_tests "*)
    for attempt in 1 2 3; do
      if out=$("$WINE" "$@"); then
        printf '%s\n' "$out"
        exit 0
      fi
      rc=$?
      sleep "$attempt"
    done
    printf '%s\n' "$out"
    exit $rc
    ;;
esac
exec "$WINE" "$@"
