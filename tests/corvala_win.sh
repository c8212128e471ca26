#!/usr/bin/env bash
# The Windows program under Wine (with a virtual X display): the one-shot jobs as the Linux
# program runs them, a run of the sample game, the automatic screenshot, and automation mode's
# rule that nothing ever waits for a person (a message box would hold the program until the
# time limit). Runs a copy of the program in a folder of its own, whose userdata/corvala.log
# holds the log lines.
set -u
if [ -z "${DISPLAY:-}" ] && [ -z "${CORVALA_XVFB:-}" ]; then
  exec env CORVALA_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
exe=$1 mkimage=$2 wine=$3 standin=$4
# A Wine prefix of its own: Wine's desktop process stays bound to the X display it first saw,
# so this test starts its server afresh on its own display and stops it at the end.
export CORVALA_WINEPREFIX="$(cd "$(dirname "$wine")/.." && pwd)/build/wine-prefix-display"
stop_wine() { [ -d "$CORVALA_WINEPREFIX" ] && WINEPREFIX="$CORVALA_WINEPREFIX" wineserver -k 2>/dev/null; }
stop_wine
tmp=$(mktemp -d)
trap 'stop_wine; rm -rf "$tmp"' EXIT
cp "$exe" "$tmp/corvala.exe"
# The toolchain beside the program: the test's stand-in compiler (Debian's clang for Windows
# behind it) and the files a toolchain must have.
tc="$tmp/toolchain"
for f in bin/clang-14.exe bin/ld.lld.exe bin/libLLVM-14.dll bin/libclang-cpp.dll bin/libc++.dll \
  bin/libunwind.dll bin/x86_64-w64-windows-gnu.cfg bin/mingw32-common.cfg include/c++/v1/atomic \
  include/stdlib.h lib/clang/14/include/stddef.h lib/clang/14/lib/windows/libclang_rt.builtins-x86_64.a \
  x86_64-w64-mingw32/lib/dllcrt2.o x86_64-w64-mingw32/lib/libc++.a x86_64-w64-mingw32/lib/libmsvcrt.a; do
  mkdir -p "$(dirname "$tc/$f")" && : >"$tc/$f"
done
cp "$standin" "$tc/bin/clang++.exe"
log="$tmp/userdata/corvala.log"
fail=0
game='[A-Z0-9-]{9}P'
title='[0-9A-F]{16}'
run() {  # the program with arguments; sets rc and out (the log)
  rm -f "$log"
  WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d" timeout 90 "$wine" "$tmp/corvala.exe" "$@" \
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

# Run builds the game module first, then the sample game runs and the program ends by itself
# with 0.
run --run --wait 3 --mute --autopress 1
want=("video: .*" "build: .*" "kernel: game module game-[0-9A-F]{16}-[0-9A-F]{8}\.dll loaded, [1-9][0-9]* compiled functions" "kernel: game loaded, code 00100000\.\..*"
  "game: sample game starting"
  "srv: the game opened cfg:u" "srv: the game opened APT:U" "srv: the game opened hid:USER"
  "game: running" "game: button A pressed at frame [0-9]+" "game: frame 60")
at=0 ok=1
for line in "${want[@]}"; do
  n=$(grep -nxE -- "$line" <<<"$out" | head -1 | cut -d: -f1)
  if [ -z "$n" ] || [ "$n" -le "$at" ]; then ok=0; echo "FAIL run: '$line' missing or out of order"; fi
  at=${n:-$at}
done
if [ $rc != 0 ] || [ $ok != 1 ] || grep -q "kernel: stopped" <<<"$out"; then
  echo "FAIL run: exit $rc, log: $out"; fail=1
else
  echo "ok run --wait 3"
fi
[ -e "$tmp/userdata/settings.ini" ] && { echo "FAIL automation mode wrote settings.ini"; fail=1; }
check "run with --lang" 0 "game: region 2, language 2, player Player" --run --wait 1 --mute --lang 2

# The automatic screenshot: the main window's client area as an RGB PNG.
check "screenshot" 0 "screenshot saved: .*shot\.png" --run --mute --size 400 480 --screenshot "$w\\shot.png"
[ "$(od -An -tx1 -j16 -N10 "$tmp/shot.png" 2>/dev/null | tr -d ' \n')" = 00000190000001e00802 ] ||
  { echo "FAIL screenshot: not a 400 x 480 RGB PNG"; fail=1; }
check "screenshot that cannot be written" 1 "screenshot could not be saved: .*shot\.png" \
  --mute --screenshot "$w\\no\\such\\folder\\shot.png"
check "wait without a screenshot" 0 "video: .*" --wait 1 --mute
# Wine's sound driver is switched off: the program runs on silently.
check "no sound output" 0 "sound: Windows has no sound output for the program \(waveOut error [0-9]+\); the game plays without sound" \
  --wait 1
ls "$tmp"/*.png "$tmp/userdata"/*.png 2>/dev/null | grep -v shot.png && { echo "FAIL a picture was written"; fail=1; }
# Layout 3: the bottom screen in a window of its own beside the main window.
check "own window layout" 0 "screenshot saved: .*own\.png" --run --mute --layout 3 --screenshot "$w\own.png"

# Nothing waits for a person: failures end with exit 1 and no message box.
mv "$tmp/userdata/recomp" "$tmp/recomp.kept"
mv "$tc/bin/clang++.exe" "$tmp/clang.kept"
check "a build that fails" 1 "build failed: The compiler is missing\. .*" --run --wait 60 --mute
mv "$tmp/clang.kept" "$tc/bin/clang++.exe"
rm -rf "$tmp/userdata/recomp"
mv "$tmp/recomp.kept" "$tmp/userdata/recomp"
printf 'not a header' >"$tmp/userdata/game/exheader.bin"
start=$SECONDS
check "a game that cannot start" 1 "the game stopped: code\.bin or exheader\.bin is missing\. Import the game first\." \
  --run --wait 60 --mute
[ $((SECONDS - start)) -lt 45 ] || { echo "FAIL the failed start waited"; fail=1; }
rm -rf "$tmp/userdata/game"
check "nothing to open" 1 "open: no single cartridge image lies next to the program, and automation mode shows no file dialog" \
  --mute
cp "$tmp/img/small.3ds" "$tmp/broken.3ds"
check "a broken image beside the program" 1 "import failed: The file is too small to be a 3DS cartridge image\." --mute
rm -f "$tmp/broken.3ds"

# A good image beside the program, no game imported and no toolchain: the start imports it, the
# build fails with its sentence, and the program ends with 1 at once (no box waits for anyone).
rm -rf "$tmp/userdata/game" "$tmp/userdata/recomp"
mv "$tc" "$tmp/toolchain.kept"
cp "$tmp/img/sample.3ds" "$tmp/sample.3ds"
start=$SECONDS
check "import, then a build without a toolchain" 1 "build failed: The compiler is missing\. .*" \
  --run --wait 60
grep -qxE "Imported $game \(Europe\), code [0-9A-F]{64} \(unknown build\), [0-9]+ files" <<<"$out" ||
  { echo "FAIL import, then a build without a toolchain: no import line"; fail=1; }
[ $((SECONDS - start)) -lt 45 ] || { echo "FAIL the failed build waited"; fail=1; }
mv "$tmp/toolchain.kept" "$tc"
exit $fail
