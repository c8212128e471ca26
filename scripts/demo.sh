#!/usr/bin/env bash
# Builds the Linux program, writes a synthetic cartridge image with the image builder, imports
# it into the game folder beside the program and shows the import's log line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target corvala mkimage >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
build/linux/mkimage "$tmp/sample.3ds"
build/linux/cli/corvala --inspect "$tmp/sample.3ds"
build/linux/cli/corvala --import "$tmp/sample.3ds"
