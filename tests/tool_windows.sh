#!/usr/bin/env bash
# Runs the tool window test program under Wine on a virtual X display of its own, with a Wine
# prefix of its own (Wine's desktop process stays bound to the display it first saw).
set -u
if [ -z "${CORVALA_XVFB:-}" ]; then
  exec env CORVALA_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
exe=$1 wine=$2 shots=$3
export WINEPREFIX="$(dirname "$exe")/wine-prefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
trap 'wineserver -k 2>/dev/null' EXIT
rm -rf "$shots" && mkdir -p "$shots"
# A Wine desktop of its own: without a window manager, showing and hiding top-level X windows
# waits up to seconds each time.
"$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x1000 /f >/dev/null 2>&1
cd "$(dirname "$exe")" && "$wine" "$exe" "Z:${shots//\//\\}"
