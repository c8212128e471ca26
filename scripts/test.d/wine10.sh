#!/usr/bin/env bash
# The Direct3D 11 tests that compile HLSL at run time, under Wine 10 in the Debian 13 chroot
# (made once per machine by scripts/wine10.sh). Runs after the windows preset is built.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
bash scripts/wine10.sh setup
echo "wine10: chroot ready after $((SECONDS - start)) s"
cmake --build --preset windows -j8 --target test_d3d11 test_vs_card test_presenter corvala \
  build_module output_check key_driver standin_clang mkimage test_draw_card test_sample_card \
  test_pica_card card_shot_check
ctest --preset windows-wine10
