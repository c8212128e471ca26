#!/usr/bin/env bash
# Fuzzes the image probe, the code decompressor, the whole import, code discovery and the system
# services (IPC requests, GX commands and command lists from a game thread) for a short, bounded
# time each, under AddressSanitizer, starting from good images and a good compressed code file
# (discovery and the services from nothing). A unit is a hang only after two minutes: a busy
# machine slows every unit down.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${CORVALA_FUZZ_SECONDS:-20}
cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz -j8 --target fuzz_probe fuzz_decode fuzz_import fuzz_discovery fuzz_services \
  mkimage
out=build/linux-fuzz/fuzz-run
rm -rf "$out"
mkdir -p "$out/probe" "$out/decode" "$out/import" "$out/discovery" "$out/services"
build/linux-fuzz/mkimage "$out/probe/good.3ds"
build/linux-fuzz/mkimage "$out/probe/good.cxi" --cxi
build/linux-fuzz/mkimage "$out/decode/code.bin" --stored-code
cp "$out/probe/good.3ds" "$out/probe/good.cxi" "$out/import/"
for t in probe decode import discovery services; do
  echo "fuzz_$t: ${seconds} s"
  # The services log a line for nearly every request: their own output is closed (the fuzzer's
  # and the sanitizer's reports still come through).
  quiet=()
  [ "$t" = services ] && quiet=(-close_fd_mask=2)
  (cd "$out" && ASAN_OPTIONS=detect_leaks=1 "../fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=131072 \
      -rss_limit_mb=2048 -timeout=120 -print_final_stats=1 "${quiet[@]}" "$t" 2>"fuzz_$t.log") || {
    tail -50 "$out/fuzz_$t.log"
    echo "fuzz_$t failed"
    exit 1
  }
  grep -E "stat::number_of_executed_units" "$out/fuzz_$t.log" || true
done
