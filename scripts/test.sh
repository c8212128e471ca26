#!/usr/bin/env bash
# The whole test command: installs what is missing, builds every preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

echo "== format"
bash scripts/format.sh

presets=(linux linux-asan windows)

stop_wine() {
  WINEPREFIX="${CORVALA_WINEPREFIX:-$PWD/build/wine-prefix}" wineserver -k 2>/dev/null || true
}
trap stop_wine EXIT

for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

# Further steps (fuzzing, thread sanitizer runs) live beside this script.
for step in scripts/test.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== $step"
  bash "$step"
done
echo "all tests passed"
