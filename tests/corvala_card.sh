#!/usr/bin/env bash
# The Windows program drawing the sample game on the card under Wine 10 (scripts/wine10.sh, with
# the test-bed HLSL compiler): screenshots after ten frames from the default device, from WARP
# and in software, at render scale 1 and 2, held against each other by card_shot_check. Debian's
# Wine prepares the folder (the image, the import, the game module through the stand-in
# compiler) and checks the pictures; the runs are steps of one batch file in one Wine 10 session.
set -u
exe=$1 mkimage=$2 wine=$3 standin=$4 buildmodule=$5 checker=$6
checkout="$(cd "$(dirname "$0")/.." && pwd)"
export CORVALA_WINE10_PREFIX="$checkout/build/wine10-prefix-card"
tmp=$(mktemp -d)
. "$checkout/tests/own_prefix.sh"
trap 'own_prefix_stop; rm -rf "$tmp"' EXIT
own_prefix card || exit 1
cp "$exe" "$tmp/corvala.exe"
cp "$buildmodule" "$tmp/build_module.exe"
. "$checkout/tests/fake_toolchain.sh"
make_fake_toolchain "$tmp/toolchain" "$standin"
mkdir -p "$tmp/img"
"$wine" "$mkimage" --sample "$tmp/img/sample.3ds" >/dev/null 2>&1 || exit 1
w="Z:${tmp//\//\\}"
"$wine" "$tmp/corvala.exe" --import "$w\\img\\sample.3ds" >/dev/null 2>&1 || { echo "FAIL import"; exit 1; }
"$wine" "$tmp/build_module.exe" || { echo "FAIL the module build"; exit 1; }

# Sharp presentation, so that the screenshot holds the drawn pixels; the render scale fixed.
printf 'smoothing=0\r\nrenderScale=1\r\n' >"$tmp/scale1.ini"
printf 'smoothing=0\r\nrenderScale=2\r\n' >"$tmp/scale2.ini"
steps=("@echo off")
# One run: name, renderer (default, warp or software), render scale, then the program's options;
# its exit code and log are kept as NAME.rc and NAME.log.
step() {
  local name=$1 renderer=$2 scale=$3
  shift 3
  local set="set TQ_RENDERER="
  [ "$renderer" = default ] || set="set TQ_RENDERER=$renderer"
  steps+=("$set" "copy /y scale$scale.ini userdata\\settings.ini >nul"
    "start /wait corvala.exe $*" ">$name.rc echo %ERRORLEVEL%"
    "copy /y userdata\\corvala.log $name.log >nul")
}
for r in software default warp; do
  step "$r-1" "$r" 1 --run --mute --size 400 480 --screenshot "$r-1.png"
  step "$r-2" "$r" 2 --run --mute --size 800 960 --screenshot "$r-2.png"
done
printf '%s\r\n' "${steps[@]}" >"$tmp/steps.bat"
(cd "$tmp" && CORVALA_WINE10_SCREEN=1600x1200x24 bash "$checkout/scripts/wine10.sh" run cmd /c steps.bat >"$tmp/session.out" 2>&1)

fail=0
rc() { tr -d '\r\n ' <"$tmp/$1.rc" 2>/dev/null; }
log() { tr -d '\r' <"$tmp/$1.log" 2>/dev/null; }
for name in software-1 software-2 default-1 default-2 warp-1 warp-2; do
  out=$(log "$name")
  if [ "$(rc "$name")" != 0 ] || ! grep -qx "screenshot saved: $name\.png" <<<"$out"; then
    echo "FAIL $name: exit $(rc "$name"), log: $out"
    fail=1
    continue
  fi
  case $name in
    software-*)
      grep -qx "gpu: drawing in software at the 3DS resolution (TQ_RENDERER=software)" <<<"$out" ||
        { echo "FAIL $name: not drawn in software: $out"; fail=1; }
      ;;
    *)
      draws=$(sed -n 's/^gpu: the card made \([0-9]*\) draws$/\1/p' <<<"$out")
      if ! grep -qE "^gpu: Direct3D 11 renderer: .*, feature level [0-9A-F]+$" <<<"$out" ||
        grep -q "drawing in software\|does not compile" <<<"$out" || [ "${draws:-0}" -le 0 ]; then
        echo "FAIL $name: not drawn on the card: $out"
        fail=1
      else
        echo "ok $name: the card made $draws draws"
      fi
      ;;
  esac
done
for card in default warp; do
  for scale in 1 2; do
    SHOT_SOFTWARE="$w\\software-1.png" SHOT_CARD="$w\\$card-$scale.png" SHOT_SCALE=$scale \
      "$wine" "$checker" >"$tmp/check.out" 2>&1
    if [ $? = 0 ]; then
      echo "ok $card at scale $scale: $(grep -h "^card:" "$tmp/check.out" | tr '\n' ' ')"
    else
      echo "FAIL $card at scale $scale against software:"
      grep -v "^\[" "$tmp/check.out"
      fail=1
    fi
  done
done
if [ -n "${CORVALA_KEEP_SHOTS:-}" ]; then cp "$tmp"/*.png "$tmp"/*.log "$CORVALA_KEEP_SHOTS"/; fi
[ $fail = 0 ] || cat "$tmp/session.out"
exit $fail
