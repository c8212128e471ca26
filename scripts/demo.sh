#!/usr/bin/env bash
# Builds the Linux program and the sample game's cartridge image (our own ARM code under the
# supported game's product code; no game data), inspects and imports it into the game folder
# beside the program, then runs it for three seconds without a window, printing its log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target corvala mkimage >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
build/linux/mkimage --sample "$tmp/sample.3ds"
build/linux/cli/corvala --inspect "$tmp/sample.3ds"
build/linux/cli/corvala --import "$tmp/sample.3ds"
build/linux/cli/corvala --run --wait 3 --autopress 1
