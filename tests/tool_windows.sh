#!/usr/bin/env bash
# Runs the tool window test program under Wine on a virtual X display of its own, with a Wine
# prefix of its own (Wine's desktop process stays bound to the display it first saw).
# Every tool window is driven once more at 144 dpi, and a picture of each is left in the shots
# folder (build/windows/tests/tool_windows/shots/).
set -u
if [ -z "${CORVALA_XVFB:-}" ]; then
  exec env CORVALA_XVFB=1 bash "$(dirname "$0")/../scripts/xserver.sh" 1280x1024x24 bash "$0" "$@"
fi
exe=$1 wine=$2 shots=$3
export WINEPREFIX="$(dirname "$exe")/wine-prefix"
export CORVALA_WINEPREFIX="$WINEPREFIX"  # the emulator script would pick the shared one
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
trap 'wineserver -k 2>/dev/null' EXIT
rm -rf "$shots" && mkdir -p "$shots"
# A Wine desktop of its own: without a window manager, showing and hiding top-level X windows
# waits up to seconds each time.
"$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x1000 /f >/dev/null 2>&1
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
cd "$(dirname "$exe")" || exit 1
"$wine" "$exe" "Z:${shots//\//\\}" || exit 1
# Again with the system at 144 dpi, for the scaling.
wineserver -k 2>/dev/null; wineserver -w
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wineserver -k 2>/dev/null; wineserver -w
"$wine" "$exe" "Z:${shots//\//\\}" --gtest_filter='*144Dpi*'
rc=$?
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
exit $rc
