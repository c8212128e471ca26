#!/usr/bin/env bash
# Runs a Windows test program under Wine on a virtual X display of its own, with a Wine prefix
# of its own: Wine's desktop process stays bound to the X display it first saw.
set -u
if [ -z "${CORVALA_XVFB:-}" ]; then
  exec env CORVALA_XVFB=1 bash "$(dirname "$0")/../../scripts/xserver.sh" 1280x1024x24 bash "$0" "$@"
fi
wine=$1 program=$2
export CORVALA_WINEPREFIX="$(cd "$(dirname "$wine")/.." && pwd)/build/wine-prefix-shell"
stop_wine() { [ -d "$CORVALA_WINEPREFIX" ] && WINEPREFIX="$CORVALA_WINEPREFIX" wineserver -k 2>/dev/null; }
stop_wine
trap stop_wine EXIT
"$wine" "$program"
