#!/usr/bin/env bash
# The threaded tests (the worker pool, the shader worker, the GPU's stop request) under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan -j8
ctest --preset linux-tsan -j8
