#!/usr/bin/env bash
# The Linux command-line program: exit codes and log lines of the one-shot jobs.
set -u
corvala=$1 mkimage=$2 shotcheck=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
# The game's product code and title id come from core/game.h; here they are matched by form.
game='[A-Z0-9-]{9}P'
title='[0-9A-F]{16}'
check() {  # name, expected exit code, expected log line (extended regular expression), command...
  local name=$1 want=$2 line=$3
  shift 3
  local out rc
  out=$("$@" 2>&1)
  rc=$?
  if [ "$rc" != "$want" ] || ! grep -qxE -- "$line" <<<"$out"; then
    echo "FAIL $name: exit $rc, output: $out"
    fail=1
  else
    echo "ok $name"
  fi
}
"$mkimage" "$tmp/good.3ds" || exit 1
"$mkimage" "$tmp/enc.3ds" --encrypted || exit 1
head -c 511 "$tmp/good.3ds" >"$tmp/small.3ds"
check selftest 0 "self-test: SHA-256 passed, import passed" "$corvala" --selftest
check inspect 0 "inspect: $game Europe title $title version 2 encrypted 0 seed 0 method 0 sdk CTR_SDK-11_4_0_200_none" \
  "$corvala" --inspect "$tmp/good.3ds"
check "inspect small" 1 "inspect failed: The file is too small to be a 3DS cartridge image\." "$corvala" --inspect "$tmp/small.3ds"
check "inspect missing" 1 "inspect failed: The file could not be opened\." "$corvala" --inspect "$tmp/none.3ds"
check "inspect encrypted" 0 "inspect: $game Europe title $title version 2 encrypted 1 seed 0 method 0 sdk CTR_SDK-11_4_0_200_none" \
  "$corvala" --inspect "$tmp/enc.3ds"
check "import encrypted" 1 "import failed: This cartridge image is encrypted\. Corvala reads decrypted images only: please open a decrypted dump of your own cartridge\." \
  "$corvala" --import-to "$tmp/enc.3ds" "$tmp/game"
mkdir -p "$tmp/mine" && echo keep >"$tmp/mine/notes.txt"
check "import-to a user's folder" 1 "import failed: The folder $tmp/mine holds files that are not part of an imported game, so Corvala will not replace it\. Choose a new or empty folder\." \
  "$corvala" --import-to "$tmp/good.3ds" "$tmp/mine"
[ "$(cat "$tmp/mine/notes.txt")" = keep ] || { echo "FAIL the user's file changed"; fail=1; }
out=$("$corvala" --import-to "$tmp/good.3ds" "$tmp/game" 2>&1)
rc=$?
if [ $rc != 0 ] || ! grep -qxE "Imported $game \(Europe\), code [0-9A-F]{64} \(unknown build\), 2 files into $tmp/game" <<<"$out"; then
  echo "FAIL import-to: exit $rc, output: $out"; fail=1
else
  echo "ok import-to"
fi
cmp -s "$tmp/game/game.ini" /dev/null && { echo "FAIL empty game.ini"; fail=1; }
# Names beyond ASCII on the command line.
cp "$tmp/good.3ds" "$tmp/Spiel-ä.3ds"
check "import-to beyond ASCII" 0 "Imported $game \(Europe\), code [0-9A-F]{64} \(unknown build\), 2 files into $tmp/jeu é" \
  "$corvala" --import-to "$tmp/Spiel-ä.3ds" "$tmp/jeu é"
grep -qx "source=$tmp/Spiel-ä.3ds" "$tmp/jeu é/game.ini" || { echo "FAIL source beyond ASCII"; fail=1; }
# Names that are not UTF-8 pass through as the bytes they are.
odd_image=$(printf '%s/caf\xe9.3ds' "$tmp") odd_dest=$(printf '%s/spiel\xff' "$tmp")
cp "$tmp/good.3ds" "$odd_image"
"$corvala" --import-to "$odd_image" "$odd_dest" >/dev/null 2>&1 && [ -f "$odd_dest/game.ini" ] &&
  ! ls "$tmp" | grep -q $'\xef\xbf\xbd' || { echo "FAIL names as bytes"; fail=1; }
# Not a file as the image: refused at once (a pipe would keep the open waiting for ever).
mkfifo "$tmp/pipe.3ds"
check "inspect a pipe" 1 "inspect failed: The path $tmp/pipe\.3ds is a pipe \(FIFO\), not a cartridge image file\." \
  timeout 60 "$corvala" --inspect "$tmp/pipe.3ds"
check "import a folder" 1 "import failed: The path $tmp/game is a folder, not a cartridge image file\." \
  "$corvala" --import-to "$tmp/game" "$tmp/other"
# No destination: refused before any work, nothing made where the program runs.
check "import-to an empty destination" 1 "import failed: No destination folder was given for the import\." \
  env --chdir="$tmp" "$corvala" --import-to "$tmp/good.3ds" ""
[ -e "$tmp/.partial" ] || [ -e "$tmp/.lock" ] && { echo "FAIL empty destination left files"; fail=1; }
"$corvala" >/dev/null 2>&1 && { echo "FAIL no arguments succeeded"; fail=1; }

# Running the sample game: its log in order, a clean end with exit 0, --autopress reaching it,
# the sound processor started and sound that is not silent out of the audio ring.
"$mkimage" --sample "$tmp/sample.3ds" || exit 1
"$corvala" --import "$tmp/sample.3ds" >/dev/null 2>&1 || { echo "FAIL import of the sample"; fail=1; }
rm -rf "$(dirname "$corvala")/userdata/recomp"  # modules of earlier runs
# A run ends at a log line it waits for (--until), never at a time: --wait is only the bound for
# a run that goes wrong, generous enough for a busy machine.
bound=300
out=$("$corvala" --run --until "game: frame 180" --wait $bound --autopress 1 2>&1)
rc=$?
# The first run builds the game module first, then runs with its compiled functions. Each line
# is looked for after the one before it. --autopress presses A for 0.2 s of every second, so
# the game sees it at least twice before its frame 180 (three seconds of game time at least).
want=("build: game-[0-9A-F]{16}-[0-9A-F]{8}\.so built in [0-9.]+ s"
  "kernel: game module game-[0-9A-F]{16}-[0-9A-F]{8}\.so loaded, [1-9][0-9]* compiled functions"
  "kernel: game loaded, code 00100000\.\." "game: sample game starting" "srv: the game opened cfg:u"
  "srv: the game opened APT:U" "srv: the game opened hid:USER" "srv: the game opened dsp::DSP"
  "dsp: the game started the sound processor" "game: running"
  "game: button A pressed at frame [0-9]+" "game: the tone plays" "game: frame 180"
  "sound: [0-9]+ frames from the game, [1-9][0-9]* of them not silent"
  "the game ran for [0-9.]+ s and was stopped")
at=0 ok=1
for line in "${want[@]}"; do
  n=$(grep -nE -- "$line" <<<"$out" | awk -F: -v at="$at" '$1 > at { print $1; exit }')
  if [ -z "$n" ]; then ok=0; echo "FAIL run: '$line' missing or out of order"; fi
  at=${n:-$at}
done
if [ $rc != 0 ] || [ $ok != 1 ] || grep -q "kernel: stopped" <<<"$out"; then
  echo "FAIL run: exit $rc, output: $out"; fail=1
else
  echo "ok run"
fi
# --lang reaches the game through cfg:u; the module built before is used, no compiler starts.
out=$("$corvala" --run --until "game: region" --wait $bound --lang 2 2>&1)
if [ $? != 0 ] || ! grep -qx "game: region 2, language 2, player Player" <<<"$out" ||
  grep -q "^build: " <<<"$out" || ! grep -q "compiled functions" <<<"$out"; then
  echo "FAIL run with --lang: $out"; fail=1
else
  echo "ok run with --lang, module reused"
fi
# --screenshot with --run: both screens in one picture of the default window (800 x 960) after
# ten passes, and a clean end.
rm -f "$tmp/shot.png"
if "$corvala" --run --screenshot "$tmp/shot.png" >/dev/null 2>&1 &&
  [ "$(od -An -tx1 -j16 -N8 "$tmp/shot.png" | tr -d ' \n')" = 00000320000003c0 ]; then
  echo "ok screenshot"
else
  echo "FAIL screenshot"; fail=1
fi
# At the game's frame 60: each screen in its clear colour, the bars on the top one.
rm -f "$tmp/shot.png"
if "$corvala" --run --until "game: frame 60" --wait $bound --screenshot "$tmp/shot.png" >/dev/null 2>&1 &&
  "$shotcheck" "$tmp/shot.png"; then
  echo "ok screenshot of the running game"
else
  echo "FAIL screenshot of the running game"; fail=1
fi
# Without --run: the empty screens, and the game is not started.
rm -f "$tmp/shot.png"
out=$("$corvala" --screenshot "$tmp/shot.png" 2>&1)
if [ $? = 0 ] && [ -s "$tmp/shot.png" ] && ! grep -q "kernel: game loaded" <<<"$out"; then
  echo "ok screenshot without a game"
else
  echo "FAIL screenshot without a game: $out"; fail=1
fi
# A game that ends with an error (here: it ends its own process): exit 1 with the reason.
printf '\x03\x00\x00\xef\xfe\xff\xff\xea' >"$(dirname "$corvala")/userdata/game/code.bin"
check "run a game that ends" 1 "the game stopped: the game ended its process \(svcExitProcess\)" \
  "$corvala" --run --wait $bound
# A game that cannot start: exit 1 with the reason on standard error.
printf 'not a header' >"$(dirname "$corvala")/userdata/game/exheader.bin"
check "run a broken game" 1 "the game stopped: code\.bin or exheader\.bin is missing\. Import the game first\." \
  "$corvala" --run --wait $bound
# A game whose module cannot be built does not start: exit 1 with the build's reason.
printf '\x01\x00\xa0\xe3\xfe\xff\xff\xea' >"$(dirname "$corvala")/userdata/game/code.bin"
check "run a game that cannot be built" 1 "build failed: code\.bin or exheader\.bin is missing\. Import the game first\." \
  "$corvala" --run --wait $bound
# --wait without --run starts nothing.
check "wait without run" 0 "usage: corvala .*" "$corvala" --wait 1
exit $fail
