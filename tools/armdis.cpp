// armdis: prints the mnemonic of ARM11 (ARMv6K + VFPv2) instructions, laid out like
// llvm-objdump -d (address, bytes, mnemonic; direct branches also show their target):
//
//   armdis --thumb 4770 f7ff fffe
//   armdis --arm --addr 100000 code.bin
//
// To compare with LLVM, take the first two columns of both listings of the same bytes:
//   llvm-objcopy-14 -O binary -j .text code.o code.bin
//   armdis --arm code.bin | cut -f1,2 > ours.txt
//   llvm-objdump-14 -d --triple=armv6k --mattr=+vfp2 code.o | grep '^ *[0-9a-f]*:' | cut -f1,2 |
//   diff ours.txt -
// (--thumb with --triple=thumbv6k for Thumb code.)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common.h"
#include "core/arm/decoder.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: armdis [--arm | --thumb] [--addr HEX] (WORD... | FILE | --file FILE)\n"
               "  WORD: hexadecimal; ARM: a 32-bit word; Thumb: a halfword, or 8 digits\n"
               "        for a pair written first halfword first (f7fffffe)\n"
               "  FILE: raw little-endian code\n");
}

bool parseHex(const char* s, u32& out, int& digits) {
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  const size_t n = std::strlen(s);
  if (n == 0 || n > 8) return false;
  u32 v = 0;
  for (size_t k = 0; k < n; ++k) {
    const char ch = s[k];
    u32 d;
    if (ch >= '0' && ch <= '9') d = static_cast<u32>(ch - '0');
    else if (ch >= 'a' && ch <= 'f') d = static_cast<u32>(ch - 'a' + 10);
    else if (ch >= 'A' && ch <= 'F') d = static_cast<u32>(ch - 'A' + 10);
    else return false;
    v = v << 4 | d;
  }
  out = v;
  digits = static_cast<int>(n);
  return true;
}

bool readFile(const char* path, std::vector<u8>& bytes) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

void printLine(u32 addr, const u8* data, int count, const arm::Instr& i) {
  std::string hexBytes;
  char buf[8];
  for (int k = 0; k < count; ++k) {
    std::snprintf(buf, sizeof buf, "%02x ", data[k]);
    hexBytes += buf;
  }
  const std::string name = arm::mnemonic(i);
  // Direct branches also show their target, as llvm-objdump's first operand does.
  if (i.op == arm::Op::B || i.op == arm::Op::Bl || i.op == arm::Op::BlxImm)
    std::printf("%8x: %-13s\t%s\t0x%x\n", addr, hexBytes.c_str(), name.c_str(), i.value);
  else std::printf("%8x: %-13s\t%s\n", addr, hexBytes.c_str(), name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bool thumb = false;
  u32 addr = 0;
  std::vector<u8> code;
  bool haveInput = false;
  for (int a = 1; a < argc; ++a) {
    const char* arg = argv[a];
    u32 v = 0;
    int digits = 0;
    if (std::strcmp(arg, "--arm") == 0) {
      thumb = false;
    } else if (std::strcmp(arg, "--thumb") == 0) {
      thumb = true;
    } else if (std::strcmp(arg, "--addr") == 0 && a + 1 < argc) {
      if (!parseHex(argv[++a], addr, digits)) {
        std::fprintf(stderr, "armdis: bad address '%s'\n", argv[a]);
        return 1;
      }
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      usage();
      return 0;
    } else if (std::strcmp(arg, "--file") != 0 && parseHex(arg, v, digits)) {
      // Words are stored little-endian, the way they lie in memory.
      const bool pair = thumb && digits > 4;
      if (pair) v = (v >> 16) | (v << 16);
      const int count = thumb && !pair ? 2 : 4;
      for (int k = 0; k < count; ++k) code.push_back(static_cast<u8>(v >> (8 * k)));
      haveInput = true;
    } else {
      const char* path = arg;
      if (std::strcmp(arg, "--file") == 0) {
        if (a + 1 >= argc) {
          usage();
          return 1;
        }
        path = argv[++a];
      }
      std::vector<u8> bytes;
      if (!readFile(path, bytes)) {
        std::fprintf(stderr, "armdis: cannot read '%s'\n", path);
        return 1;
      }
      code.insert(code.end(), bytes.begin(), bytes.end());
      haveInput = true;
    }
  }
  if (!haveInput) {
    usage();
    return 1;
  }

  const size_t unit = thumb ? 2 : 4;
  const size_t usable = code.size() - code.size() % unit;
  size_t pos = 0;
  while (pos < usable) {
    const u8* p = code.data() + pos;
    const u32 at = addr + static_cast<u32>(pos);
    arm::Instr i;
    if (thumb) {
      const u16 first = static_cast<u16>(p[0] | p[1] << 8);
      const u16 second = pos + 4 <= usable ? static_cast<u16>(p[2] | p[3] << 8) : 0;
      i = arm::decodeThumb(first, second, at);
    } else {
      i = arm::decodeArm(
          static_cast<u32>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<u32>(p[3]) << 24, at);
    }
    printLine(at, p, i.size, i);
    pos += i.size;
  }
  if (usable != code.size())
    std::fprintf(stderr, "armdis: %zu trailing byte(s) ignored\n", code.size() - usable);
  return 0;
}
