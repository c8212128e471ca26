#!/usr/bin/env bash
# The Windows program under Wine (with a virtual X display): the one-shot jobs as the Linux
# program runs them, which open no window. Its windowed runs need Direct3D 11 with run-time
# HLSL, so they are tests/corvala_win10.sh's, under Wine 10. Runs a copy of the program in a
# folder of its own, whose userdata/corvala.log holds the log lines.
set -u
if [ -z "${DISPLAY:-}" ] && [ -z "${CORVALA_XVFB:-}" ]; then
  exec env CORVALA_XVFB=1 bash "$(dirname "$0")/../scripts/xserver.sh" 1280x1024x24 bash "$0" "$@"
fi
exe=$1 mkimage=$2 wine=$3
# A Wine prefix of its own, as it runs on a display of its own.
. "$(dirname "$0")/own_prefix.sh"
tmp=$(mktemp -d)
trap 'own_prefix_stop; rm -rf "$tmp"' EXIT
own_prefix corvala_win 96 || exit 1
cp "$exe" "$tmp/corvala.exe"
log="$tmp/userdata/corvala.log"
fail=0
game='[A-Z0-9-]{9}P'
title='[0-9A-F]{16}'
run() {  # the program with arguments; sets rc and out (the log)
  rm -f "$log"
  WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d" timeout 600 "$wine" "$tmp/corvala.exe" "$@" \
    >/dev/null 2>&1
  rc=$?
  out=$(tr -d '\r' <"$log" 2>/dev/null)
}
check() {  # name, expected exit code, expected log line (extended regular expression), args...
  local name=$1 want=$2 line=$3
  shift 3
  run "$@"
  if [ "$rc" != "$want" ] || ! grep -qxE -- "$line" <<<"$out"; then
    echo "FAIL $name: exit $rc, log: $out"
    fail=1
  else
    echo "ok $name"
  fi
}
# The images lie in a folder of their own: the program looks for one beside itself.
mkdir -p "$tmp/img"
"$wine" "$mkimage" "$tmp/img/good.3ds" >/dev/null 2>&1 || exit 1
"$wine" "$mkimage" "$tmp/img/enc.3ds" --encrypted >/dev/null 2>&1 || exit 1
"$wine" "$mkimage" --sample "$tmp/img/sample.3ds" >/dev/null 2>&1 || exit 1
head -c 511 "$tmp/img/good.3ds" >"$tmp/img/small.3ds"
w="Z:${tmp//\//\\}"

check selftest 0 "self-test: SHA-256 passed, import passed" --selftest
check inspect 0 "inspect: $game Europe title $title version 2 encrypted 0 seed 0 method 0 sdk CTR_SDK-11_4_0_200_none" \
  --inspect "$w\\img\\good.3ds"
check "inspect small" 1 "inspect failed: The file is too small to be a 3DS cartridge image\." --inspect "$w\\img\\small.3ds"
check "import encrypted" 1 "import failed: This cartridge image is encrypted\. Corvala reads decrypted images only: please open a decrypted dump of your own cartridge\." \
  --import "$w\\img\\enc.3ds"
check "only the first one-shot job runs" 1 "import failed: This cartridge image is encrypted\..*" \
  --import "$w\\img\\enc.3ds" --selftest
[ -e "$tmp/userdata/settings.ini" ] && { echo "FAIL a one-shot job wrote settings.ini"; fail=1; }
check "import the sample" 0 "Imported $game \(Europe\), code [0-9A-F]{64} \(unknown build\), [0-9]+ files" \
  --import "$w\\img\\sample.3ds"

exit $fail
