#!/usr/bin/env bash
# Links a large code image for the discovery benchmark: the discovery fixture's objects with
# COPIES further copies of the ARM and Thumb kernel objects, each copy's kernel table renamed.
#   make_bench_image.sh OBJCOPY LLD NM LDSCRIPT OUTDIR COPIES KERNELS_ARM KERNELS_THUMB OTHER...
set -euo pipefail
objcopy=$1 lld=$2 nm=$3 script=$4 out=$5 copies=$6 karm=$7 kthumb=$8
shift 8
mkdir -p "$out/copies"
# The first copy keeps the names that start.S and driver.c refer to.
cp "$karm" "$out/copies/a0.o"
cp "$kthumb" "$out/copies/t0.o"
objs=("$out/copies/a0.o" "$out/copies/t0.o")
for ((i = 1; i < copies; i++)); do
  "$objcopy" --redefine-sym cKernels=cKernels_$i --redefine-sym cKernelCount=cKernelCount_$i \
    "$karm" "$out/copies/a$i.o"
  "$objcopy" --redefine-sym tKernels=tKernels_$i --redefine-sym tKernelCount=tKernelCount_$i \
    "$kthumb" "$out/copies/t$i.o"
  objs+=("$out/copies/a$i.o" "$out/copies/t$i.o")
done
"$lld" -T "$script" -e _start "$@" "${objs[@]}" -o "$out/image.elf"
"$objcopy" -O binary "$out/image.elf" "$out/code.bin"
"$nm" -n --special-syms "$out/image.elf" > "$out/symbols.txt"
rm -rf "$out/copies"
