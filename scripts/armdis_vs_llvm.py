#!/usr/bin/env python3
"""Compare armdis with llvm-objdump on many instruction words; print the disagreements.

  scripts/armdis_vs_llvm.py arm [COUNT [SEED]]   random ARM words (default 200000, seed 1)
  scripts/armdis_vs_llvm.py thumb                every 16-bit Thumb halfword
  scripts/armdis_vs_llvm.py pairs [COUNT [SEED]] Thumb BL/BLX prefix + suffix pairs

A developer aid, not a test: each line is "count (llvm name, our name) example". LLVM is
more lenient than the ARM11 decoder, so these disagreements are expected:
  - LLVM decodes words whose should-be-one/zero bits are wrong (parallel add/subtract,
    QADD, SWP, MRS, SEL, extends, register LDRH, VMRS/VMSR, RFE, CPS, Thumb BX/BLX with low
    bits set, MOV/MVN with a non-zero Rn field is the other way round), odd-register LDRD/
    STRD/LDREXD/STREXD, the unprivileged LDRHT family, the *2 coprocessor forms, VFPv3
    fixed-point conversions and Thumb-2 BL/BLX suffixes with J bits;
  - we accept empty register lists, long VLDM/VSTM lists, UDF and BKPT with a condition;
  - LLVM spells the FLDMX/FSTMX forms fldmiax/fstmdbx and some UDF immediates as traps.
Needs llvm-mc-14, llvm-objcopy-14, llvm-objdump-14 and a built armdis (ARMDIS, default
build/linux/armdis).
"""
import collections
import os
import re
import random
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ARMDIS = os.environ.get("ARMDIS", os.path.join(ROOT, "build/linux/armdis"))


def listing(lines):
    out = {}
    for line in lines:
        m = re.match(r"^\s*([0-9a-f]+):[^\t]*\t(\S+)", line)
        if m:
            out[int(m.group(1), 16)] = m.group(2)
    return out


def compare(units, thumb, tmp):
    """units: list of lists of halfwords (Thumb) or words (ARM), one instruction each."""
    src, obj, binf = (os.path.join(tmp, n) for n in ("c.s", "c.o", "c.bin"))
    addrs = []
    with open(src, "w") as f:
        f.write(".thumb\n" if thumb else ".arm\n")
        addr = 0
        for k, unit in enumerate(units):
            f.write("u%d:\n" % k)  # a symbol per unit keeps llvm-objdump in step
            addrs.append(addr)
            for v in unit:
                f.write((".inst.n 0x%04x\n" if thumb else ".inst 0x%08x\n") % v)
                addr += 2 if thumb else 4
    triple = "thumbv6k" if thumb else "armv6k"
    subprocess.run(["llvm-mc-14", "-triple=%s-none-eabi" % triple, "-mattr=+vfp2", "-filetype=obj",
                    "-o", obj, src], check=True)
    subprocess.run(["llvm-objcopy-14", "-O", "binary", "-j", ".text", obj, binf], check=True)
    theirs = listing(subprocess.run(["llvm-objdump-14", "-d", "--triple=" + triple, "--mattr=+vfp2", obj],
                                    check=True, capture_output=True, text=True).stdout.splitlines())
    ours = listing(subprocess.run([ARMDIS, "--thumb" if thumb else "--arm", binf],
                                  check=True, capture_output=True, text=True).stdout.splitlines())
    diffs = collections.Counter()
    example = {}
    for addr, unit in zip(addrs, units):
        key = (theirs.get(addr, "?"), ours.get(addr, "?"))
        if key[0] != key[1]:
            diffs[key] += 1
            example.setdefault(key, " ".join(("%04x" if thumb else "%08x") % v for v in unit))
    for key, count in diffs.most_common():
        print(count, key, example[key])
    print("%d of %d differ" % (sum(diffs.values()), len(units)), file=sys.stderr)


def main():
    kind = sys.argv[1] if len(sys.argv) > 1 else "arm"
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200000
    rnd = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    with tempfile.TemporaryDirectory() as tmp:
        if kind == "arm":
            compare([[rnd.getrandbits(32)] for _ in range(count)], False, tmp)
        elif kind == "thumb":
            # Each halfword followed by mov r8, r8, so a lone prefix cannot swallow the next one.
            compare([[h, 0x46C0] for h in range(0xE800)], True, tmp)
        elif kind == "pairs":
            units = []
            for n in range(count):
                first = 0xF000 | rnd.getrandbits(11)
                second = rnd.getrandbits(16)
                if n % 2:
                    second = (second & 0x07FF) | rnd.choice([0xF800, 0xE800])
                units.append([first, second])
            compare(units, True, tmp)
        else:
            print(__doc__)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
