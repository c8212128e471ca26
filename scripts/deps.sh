#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, as root. Skips what is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld llvm
  clang-14 libclang-rt-14-dev
  libgtest-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  wine wine64
  zlib1g-dev libpng-dev libz-mingw-w64-dev
  qemu-user
  gcc-arm-none-eabi
  clang-format
  glslang-tools
  debootstrap
  xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
