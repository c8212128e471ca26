#!/usr/bin/env bash
# Runs one case of a Windows test program that opens windows, as the program's emulator, so that
# each case is a ctest entry of its own: under Wine on a virtual X display of its own, in a Wine
# prefix of its own (tests/own_prefix.sh), at 144 dpi for the cases named *144Dpi* and at 96
# otherwise. Listing the cases needs neither.
#
#   window_test.sh [--folder DIR] [--beside FILE]... WINE EXE ARGS...
#
# With --folder the case runs a copy of EXE in DIR/CASE, with the files named by --beside beside
# it, so that each case's userdata and pictures are its own.
set -u
folder= beside=()
while [ $# -gt 0 ]; do
  case $1 in
    --folder) folder=$2 && shift 2 ;;
    --beside) beside+=("$2") && shift 2 ;;
    *) break ;;
  esac
done
wine=$1 exe=$2
shift 2
case " $* " in *" --gtest_list_tests "*) exec "$wine" "$exe" "$@" ;; esac
name=all
for arg in "$@"; do
  case $arg in --gtest_filter=*) name=${arg#--gtest_filter=} ;; esac
done
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/own_prefix.sh"
trap own_prefix_stop EXIT
trap 'exit 143' TERM
dpi=96
case $name in *144Dpi*) dpi=144 ;; esac
own_prefix "window-$name" $dpi || exit 1
if [ -n "$folder" ]; then
  dir="$folder/$name"
  rm -rf "$dir" && mkdir -p "$dir" || exit 1
  for f in "$exe" "${beside[@]}"; do
    ln -f "$f" "$dir/" 2>/dev/null || cp "$f" "$dir/" || exit 1
  done
  exe="$dir/$(basename "$exe")"
  cd "$dir" || exit 1
fi
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
bash "$here/../scripts/xserver.sh" 1280x1024x24 "$wine" "$exe" "$@"
