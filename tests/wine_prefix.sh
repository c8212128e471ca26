#!/usr/bin/env bash
# A Wine prefix that an interrupted run left half-made is made afresh before anything runs in it,
# and a whole one is used as it is. MODE wine8: Debian's Wine through cmake/wine-run.sh; wine10:
# Wine 10 through scripts/wine10.sh.
set -u
mode=$1
checkout="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$checkout/build/wine-prefix-test-$mode"
case "$mode" in
  wine8)
    export CORVALA_WINEPREFIX="$prefix"
    runner=(bash "$checkout/cmake/wine-run.sh")
    stop() { [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k 2>/dev/null; }
    ;;
  wine10)
    export CORVALA_WINE10_PREFIX="$prefix"
    runner=(bash "$checkout/scripts/wine10.sh" run)
    stop() { :; }  # each run stops its server
    ;;
  *)
    echo "usage: $0 wine8|wine10" >&2
    exit 2
    ;;
esac
stop
rm -rf "$prefix" "$prefix.making"
trap 'stop; rm -rf "$prefix" "$prefix.making"' EXIT
fail=0
run() {  # name; runs cmd in the prefix and checks that it worked
  local out
  out=$("${runner[@]}" cmd /c echo prefix works 2>&1)
  if [ $? != 0 ] || ! grep -q "prefix works" <<<"$out"; then
    echo "FAIL $1: $out"
    fail=1
  fi
}

# What a run stopped during wineboot leaves: the folder without its mark, no kernel32.dll, and
# the folder the next prefix was being made in.
mkdir -p "$prefix/drive_c/windows/system32" "$prefix.making/drive_c"
echo half >"$prefix/system.reg"
touch "$prefix/planted"
run "half-made prefix"
if [ -f "$prefix/.corvala-ready" ] && [ -f "$prefix/drive_c/windows/system32/kernel32.dll" ] &&
  [ ! -e "$prefix/planted" ] && [ ! -e "$prefix.making" ]; then
  echo "ok a half-made prefix is made afresh"
else
  echo "FAIL the half-made prefix was not made afresh: $(ls -a "$prefix" "$prefix.making" 2>&1)"
  fail=1
fi

# A whole prefix is kept.
touch "$prefix/kept"
run "whole prefix"
if [ -e "$prefix/kept" ]; then echo "ok a whole prefix is kept"; else
  echo "FAIL a whole prefix was made again"
  fail=1
fi
exit $fail
