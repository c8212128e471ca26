#!/usr/bin/env bash
# Writes random files of many sizes into $1 and their digests into $1/digests.txt.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
rm -f ./*.bin digests.txt
for n in 0 1 2 3 31 32 55 56 57 63 64 65 100 127 128 129 1000 4095 4096 4097 65535 65536 65537 \
         99991 1000000 1048576 3145735 5000001; do
  head -c "$n" /dev/urandom >"$n.bin"
done
sha256sum ./*.bin | sed 's| \./| |' >digests.txt.tmp
mv digests.txt.tmp digests.txt
