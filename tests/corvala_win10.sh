#!/usr/bin/env bash
# The Windows program with its windows under Wine 10 (scripts/wine10.sh): its presenter compiles
# HLSL at start-up, which Debian's Wine 8 gets wrong. A run of the sample game, the automatic
# screenshots (the sample game's screens where the default layout puts them, layout 2's frame),
# the second window, the sound output, and automation mode's rule that nothing ever waits for a
# person. Debian's Wine prepares the folder (the image, the import, the game module through the
# stand-in compiler, which needs the host's clang) and checks the pictures; the runs themselves
# are steps of one batch file in one Wine 10 session, each keeping its exit code and log.
# The module is built beforehand by build_module under Debian's Wine, the screenshots and the sound
# (ALSA's file plugin on its null device) are checked by output_check, and keys are pressed with
# the second window in front by key_driver (tests/shell/key_driver.cpp), which clicks that window
# as a player would.
set -u
exe=$1 mkimage=$2 wine=$3 standin=$4 buildmodule=$5 checker=$6 driver=$7
checkout="$(cd "$(dirname "$0")/.." && pwd)"
export CORVALA_WINE10_PREFIX="$checkout/build/wine10-prefix-shell"
# Debian's Wine in a prefix of its own too, whose server is stopped at the end.
tmp=$(mktemp -d)
. "$checkout/tests/own_prefix.sh"
trap 'own_prefix_stop; rm -rf "$tmp"' EXIT
own_prefix win10prep || exit 1
cp "$exe" "$tmp/corvala.exe"
cp "$buildmodule" "$tmp/build_module.exe"
cp "$driver" "$tmp/key_driver.exe"
. "$checkout/tests/fake_toolchain.sh"
make_fake_toolchain "$tmp/toolchain" "$standin"
fail=0
mkdir -p "$tmp/img"
"$wine" "$mkimage" --sample "$tmp/img/sample.3ds" >/dev/null 2>&1 || exit 1
"$wine" "$mkimage" "$tmp/img/good.3ds" >/dev/null 2>&1 || exit 1
head -c 511 "$tmp/img/good.3ds" >"$tmp/img/small.3ds"
w="Z:${tmp//\//\\}"
"$wine" "$tmp/corvala.exe" --import "$w\\img\\sample.3ds" >/dev/null 2>&1 || { echo "FAIL import"; exit 1; }
"$wine" "$tmp/build_module.exe" || { echo "FAIL the module build"; exit 1; }

# One step of the batch file: the program with arguments; its exit code and log are kept as
# NAME.rc and NAME.log.
steps=()
step() {
  local name=$1
  shift
  # %ERRORLEVEL% on a line of its own (a line is expanded before any of it runs), and the
  # redirection first ("1> file" would name the output stream).
  steps+=("start /wait corvala.exe $*" ">$name.rc echo %ERRORLEVEL%"
    "copy /y userdata\\corvala.log $name.log >nul")
}
session() {  # runs the steps gathered so far in one Wine 10 session
  printf '%s\r\n' "@echo off" "${steps[@]}" >"$tmp/steps.bat"
  steps=()
  # The limit only stops a session that went wrong: every step ends by itself or at its bound.
  (cd "$tmp" && CORVALA_WINE10_LIMIT=${CORVALA_WINE10_LIMIT:-1200} \
    bash "$checkout/scripts/wine10.sh" run cmd /c steps.bat >"$tmp/session.out" 2>&1)
}
rc() { tr -d '\r\n ' <"$tmp/$1.rc" 2>/dev/null; }
log() { tr -d '\r' <"$tmp/$1.log" 2>/dev/null; }
check() {  # name, expected exit code, expected log line (extended regular expression)
  if [ "$(rc "$1")" != "$2" ] || ! grep -qxE -- "$3" <<<"$(log "$1")"; then
    echo "FAIL $1: exit $(rc "$1"), log: $(log "$1")"
    fail=1
  else
    echo "ok $1"
  fi
}
screen="(video|video \(Direct3D on the processor\)): .*, feature level [0-9A-F]+"

# A run ends at the log line it waits for (--until), never at a time: --wait only bounds a run
# that goes wrong, generously for a busy machine. Batch files take the line in double quotes.
bound=300
step run --run --until '"game: frame 180"' --wait $bound --mute --autopress 1
step lang --run --until '"game: region"' --wait $bound --mute --lang 2
step shot --run --mute --size 400 480 --screenshot shot.png
step unwritable --mute --screenshot no\\such\\folder\\shot.png
step wait --wait 1 --mute
step nosound --wait 1
step own --run --mute --layout 3 --screenshot own.png
step layout2 --mute --layout 2 --size 640 480 --screenshot layout2.png
step game --run --mute --screenshot game.png --until '"game: frame 60"' --wait $bound
# The keyboard with the second window in front (own-window layout): key_driver clicks it, swaps
# the screens with Tab there, clicks the new one and holds A (Space) until the game has seen it.
steps+=("key_driver.exe corvala.exe --run --mute --layout 3 --until \"game: button A pressed\" --wait $bound > keys.out"
  ">keys.rc echo %ERRORLEVEL%" "copy /y userdata\\corvala.log keys.log >nul")
CORVALA_WINE10_SCREEN=1600x1200x24 session

# Run finds the module built and the sample game runs; the program ends by itself with 0. Each
# line is looked for after the one before it; A (pressed 0.2 s of every second) reaches the game
# at least twice before its frame 180.
want=("$screen" "kernel: game module game-[0-9A-F]{16}-[0-9A-F]{8}\.dll loaded, [1-9][0-9]* compiled functions" "kernel: game loaded, code 00100000\.\..*"
  "game: sample game starting" "srv: the game opened cfg:u" "srv: the game opened APT:U"
  "srv: the game opened hid:USER" "game: running" "game: button A pressed at frame [0-9]+" "game: frame 180")
out=$(log run)
at=0 ok=1
for line in "${want[@]}"; do
  n=$(grep -nxE -- "$line" <<<"$out" | awk -F: -v at="$at" '$1 > at { print $1; exit }')
  if [ -z "$n" ]; then ok=0; echo "FAIL run: '$line' missing or out of order"; fi
  at=${n:-$at}
done
if [ "$(rc run)" != 0 ] || [ $ok != 1 ] || grep -q "kernel: stopped\|video: the Direct3D device" <<<"$out"; then
  echo "FAIL run: exit $(rc run), log: $out"; fail=1
else
  echo "ok run"
fi
[ -e "$tmp/userdata/settings.ini" ] && { echo "FAIL automation mode wrote settings.ini"; fail=1; }
check lang 0 "game: region 2, language 2, player Player"
check shot 0 "screenshot saved: shot\.png"
[ "$(od -An -tx1 -j16 -N10 "$tmp/shot.png" 2>/dev/null | tr -d ' \n')" = 00000190000001e00802 ] ||
  { echo "FAIL screenshot: not a 400 x 480 RGB PNG"; fail=1; }
check unwritable 1 "screenshot could not be saved: no.such.folder.shot\.png"
check wait 0 "$screen"
# No sound device in the chroot: the program runs on silently.
check nosound 0 "sound: Windows has no sound output for the program \(waveOut error [0-9]+\); the game plays without sound"
check own 0 "screenshot saved: own\.png"
check layout2 0 "screenshot saved: layout2\.png"
SHOT_FILE="$w\\layout2.png" SHOT_WIDTH=640 SHOT_HEIGHT=480 "$wine" "$checker" \
  --gtest_filter=ShotCheck.EmptyLayout2 >"$tmp/check.out" 2>&1 ||
  { echo "FAIL layout 2's screenshot:"; grep -v "^\[" "$tmp/check.out"; fail=1; }
check keys 0 "game: button A pressed at frame [0-9]+"
grep -qx "driver: the screens swapped" <<<"$(tr -d '\r' <"$tmp/keys.out" 2>/dev/null)" ||
  { echo "FAIL keys with the second window in front: $(cat "$tmp/keys.out" 2>/dev/null)"; fail=1; }
check game 0 "screenshot saved: game\.png"
SHOT_FILE="$w\\game.png" "$wine" "$checker" --gtest_filter=ShotCheck.SampleGame >"$tmp/check.out" 2>&1 ||
  { echo "FAIL the sample game's screenshot:"; grep -v "^\[" "$tmp/check.out"; fail=1; }
ls "$tmp"/*.png "$tmp/userdata"/*.png 2>/dev/null | grep -Ev '/(shot|own|layout2|game)\.png$' &&
  { echo "FAIL a picture was written"; fail=1; }

# With ALSA's file plugin on its null device Wine has a sound output, and what reaches it is
# kept as a WAV file: the game's tone (played while button A is held) goes through waveOut.
# Content, not timing: the null device takes buffers faster than real time.
mkdir -p "$tmp/home"
printf 'pcm.!default { type file slave.pcm "null" file "%s" format "wav" }\n' "$tmp/sound.wav" \
  >"$tmp/home/.asoundrc"
step sound --run --until '"game: frame 240"' --wait $bound --autopress 0.5
CORVALA_WINE10_HOME="$tmp/home" session
check sound 0 "sound: playing through Windows' default sound output \(waveOut, 32728 Hz\)"
SOUND_FILE="$w\\sound.wav" "$wine" "$checker" --gtest_filter=SoundCheck.ToneReachedWaveOut \
  >"$tmp/check.out" 2>&1 || { echo "FAIL the game's tone:"; grep -v "^\[" "$tmp/check.out"; fail=1; }

# Nothing waits for a person: failures end with exit 1 and no message box. These runs have no
# deadline, so each ends by itself or not at all (the session is then stopped at its limit and
# the step has no exit code).
steps+=("move userdata\\recomp recomp.kept >nul" "move toolchain\\bin\\clang++.exe clang.kept >nul")
step buildfails --run --mute
steps+=("move clang.kept toolchain\\bin\\clang++.exe >nul" "rd /s /q userdata\\recomp"
  "move recomp.kept userdata\\recomp >nul" "echo not a header> userdata\\game\\exheader.bin")
step nostart --run --mute
steps+=("rd /s /q userdata\\game")
step nothing --mute
steps+=("copy /y img\\small.3ds broken.3ds >nul")
step broken --mute
# A good image beside the program, no game imported and no toolchain: the start imports it, the
# build fails with its sentence, and the program ends with 1 by itself (no box waits for anyone).
steps+=("del broken.3ds" "rd /s /q userdata\\recomp" "move toolchain toolchain.kept >nul" "copy /y img\\sample.3ds sample.3ds >nul")
step importbuild --run --mute
steps+=("move toolchain.kept toolchain >nul")
session
check buildfails 1 "build failed: The compiler is missing\. .* lies next to corvala\.exe\."
check nostart 1 "the game stopped: code\.bin or exheader\.bin is missing\. Import the game first\."
check nothing 1 "open: no single cartridge image lies next to the program, and automation mode shows no file dialog"
check broken 1 "import failed: The file is too small to be a 3DS cartridge image\."
check importbuild 1 "build failed: The compiler is missing\. .*"
grep -qE "^Imported .* files$" <<<"$(log importbuild)" ||
  { echo "FAIL import, then a build without a toolchain: no import line"; fail=1; }

if [ -n "${CORVALA_KEEP_SHOTS:-}" ]; then cp "$tmp"/*.png "$tmp"/*.wav "$CORVALA_KEEP_SHOTS"/; fi
[ $fail = 0 ] || cat "$tmp/session.out"
exit $fail
