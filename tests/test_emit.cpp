// The instruction emitter: its statements compiled into a test module (tests/emit/) and run on
// random states against the interpreter, and the exact texts of its forms.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/arm/decoder.h"
#include "core/arm/interpreter.h"
#include "core/arm/module.h"
#include "core/arm/rt.h"
#include "core/host/host.h"
#include "core/memory.h"
#include "core/patches.h"
#include "emit/layout.h"
#include "recomp/emit.h"

namespace {

using namespace emitcase;
using arm::Cpu;
using arm::Instr;
using arm::Op;

// ---- The differential run ----

// What the hooks saw, in order: system calls and faults.
std::vector<std::string> g_events;

void onSvc(Cpu& c, u32 number) {
  g_events.push_back(formatCode("svc %u at r15=%08X", number, c.r[15]));
  c.r[0] = c.r[0] * 31 + number;
}
void onFault(Cpu& c, const Instr&, u32 addr, const char* why) {
  g_events.push_back(formatCode("fault at %08X r15=%08X: %s", addr, c.r[15], why));
}
// A call from compiled code: the callee is entered and stands at its start, where the
// interpreter's call instruction leaves the state.
void onCall(Cpu& c, u32 key) {
  c.r[15] = key & ~1u;
  c.thumb = key & 1;
}
arm::Fn onLookup(u32) { return nullptr; }

u32 randomRegister(u64& s, bool tight) {
  static const u32 kSpecial[] = {0, 1, 2, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 31, 32, 33, 255, 256};
  switch (splitmix(s) % (tight ? 3 : 7)) {
    case 0:
      return kData + 0x2000 - 0x800 + u32(splitmix(s) % 0x1000);  // an address
    case 1:
      return u32(splitmix(s) % 33);
    case 2:
      return u32(splitmix(s) % 8) * 4;
    case 3:
      return kData + 0x2000 - 0x400 + (u32(splitmix(s) % 0x800) & ~3u);
    case 4:
      return kSpecial[splitmix(s) % (sizeof kSpecial / sizeof *kSpecial)];
    default:
      return u32(splitmix(s));
  }
}

u32 floatBits(float f) {
  u32 b;
  std::memcpy(&b, &f, 4);
  return b;
}
u64 doubleBits(double d) {
  u64 b;
  std::memcpy(&b, &d, 8);
  return b;
}

void randomVfp(Cpu& c, u64& s) {
  static const float kFloats[] = {0.0f, -0.0f, 1.0f,  -1.5f, 2.5f,   3.5f,   -2.5f, 2.7f,
                                  0.1f, 1e30f, -3e9f, 3e9f,  4.5e9f, 1e-40f, -7.0f, 65536.25f};
  static const double kDoubles[] = {0.0,  -0.0,         1.0,    -1.5,          2.5,          3.5,
                                    -2.5, 2.7,          0.1,    1e300,         -1e-300,      3e9,
                                    -3e9, 4294967295.5, 5e-324, -2147483648.5, 2147483647.5, 1e10};
  for (int k = 0; k < 16; k++) {
    const u64 pick = splitmix(s) % 8;
    if (pick < 3) {
      u64 b;
      if (pick == 0) b = doubleBits(kDoubles[splitmix(s) % (sizeof kDoubles / sizeof *kDoubles)]);
      else if (pick == 1) b = 0x7FF8000000000000ull | (splitmix(s) & 0x000FFFFFFFFFFFFFull);  // NaN
      else b = doubleBits(double(s64(splitmix(s) % 2000001) - 1000000) / 64.0);
      if (splitmix(s) % 16 == 0) b = 0x7FF0000000000000ull | (splitmix(s) & 0x8000000000000000ull);
      c.s[2 * k] = u32(b);
      c.s[2 * k + 1] = u32(b >> 32);
      continue;
    }
    for (int h = 0; h < 2; h++) {
      u32& r = c.s[2 * k + h];
      switch (splitmix(s) % 6) {
        case 0:
          r = floatBits(kFloats[splitmix(s) % (sizeof kFloats / sizeof *kFloats)]);
          break;
        case 1:
          r = 0x7FC00000u | u32(splitmix(s) & 0x803FFFFF);  // a quiet NaN, either sign
          break;
        case 2:
          r = floatBits(float(s32(splitmix(s) % 20001) - 10000) / 8.0f);
          break;
        case 3:
          r = u32(splitmix(s) % 100);  // a small integer, for the conversions
          break;
        default:
          r = u32(splitmix(s));
          break;
      }
    }
  }
}

Cpu randomState(u64& s, bool thumb, bool tight) {
  Cpu c;
  for (int r = 0; r < 15; r++) c.r[r] = randomRegister(s, tight);
  c.r[13] = kData + 0x2000 + (u32(splitmix(s) % 0x400) & ~3u);
  const u64 f = splitmix(s);
  c.n = f & 1;
  c.z = f >> 1 & 1;
  c.c = f >> 2 & 1;
  c.v = f >> 3 & 1;
  c.q = f >> 4 & 1;
  c.ge = u8(f >> 5 & 15);
  c.thumb = thumb;
  randomVfp(c, s);
  c.fpscr = u32(splitmix(s)) & 0xF0C00000u;
  c.tls = u32(splitmix(s));
  c.exclusive = f >> 9 & 1;
  c.exclusiveAddr = f >> 10 & 1 ? c.r[splitmix(s) % 15] : u32(splitmix(s));
  return c;
}

bool inside(u64 lo, u64 size) { return lo >= kText && lo + size <= kEnd; }

// Whether every access the instruction can make lies in the test's bytes.
bool accessInside(const Instr& i, const Cpu& c, u32 addr) {
  const u32 following = addr + i.size;
  const auto reg = [&](u32 n) { return n == 15 ? addr + (i.thumb ? 4u : 8u) : c.r[n]; };
  const auto regFile = [&](u32 n) { return n == 15 ? following : c.r[n]; };
  if (i.op >= Op::Ldr && i.op <= Op::Strd) {
    bool carry = c.c;
    const u32 offset = i.imm ? i.value : rt::shiftImmC(reg(i.rm), i.shift, i.amount, carry);
    const u32 base = i.rn == 15 ? (i.thumb ? (addr + 4) & ~3u : addr + 8) : c.r[i.rn];
    const u32 off = i.u ? base + offset : base - offset;
    return inside(i.p ? off : base, 8);
  }
  if (i.op >= Op::Ldrex && i.op <= Op::Swpb) return inside(regFile(i.rn), 8);
  if (i.op == Op::Ldm || i.op == Op::Stm) {
    const u32 n = u32(__builtin_popcount(i.regs));
    const u32 base = regFile(i.rn);
    const u32 starts[] = {base - 4 * n + 4, base, base - 4 * n, base + 4};
    return inside(starts[i.mode & 3], 4 * n);
  }
  if (i.op == Op::Vldr || i.op == Op::Vstr) {
    const u32 base = i.rn == 15 ? addr + 8 : c.r[i.rn];
    return inside(i.u ? base + i.value : base - i.value, 8);
  }
  if (i.op == Op::Vldm || i.op == Op::Vstm) {
    const u32 base = regFile(i.rn);
    const u32 words = std::max<u32>(i.value, i.dbl ? 2u * i.regs : i.regs);
    return inside(i.mode == 2 ? base - 4 * i.value : base, 4 * words);
  }
  return true;
}

std::string describe(const Cpu& c) {
  std::string s;
  for (int r = 0; r < 16; r++) s += formatCode("r%d=%08X ", r, c.r[r]);
  s += formatCode("nzcvq=%d%d%d%d%d ge=%X t=%d fpscr=%08X tls=%08X ex=%d@%08X", c.n, c.z, c.c, c.v,
                  c.q, c.ge, c.thumb, c.fpscr, c.tls, c.exclusive, c.exclusiveAddr);
  s += "\n      s:";
  for (int r = 0; r < 32; r++) s += formatCode(" %08X", c.s[r]);
  return s;
}

std::string differences(const Cpu& a, const Cpu& b) {
  std::string d;
  for (int r = 0; r < 16; r++)
    if (a.r[r] != b.r[r]) d += formatCode(" r%d %08X/%08X", r, a.r[r], b.r[r]);
  const bool fa[] = {a.n, a.z, a.c, a.v, a.q, a.thumb, a.exclusive};
  const bool fb[] = {b.n, b.z, b.c, b.v, b.q, b.thumb, b.exclusive};
  const char* names[] = {"n", "z", "c", "v", "q", "thumb", "exclusive"};
  for (int k = 0; k < 7; k++)
    if (fa[k] != fb[k]) d += formatCode(" %s %d/%d", names[k], fa[k], fb[k]);
  if (a.ge != b.ge) d += formatCode(" ge %X/%X", a.ge, b.ge);
  for (int r = 0; r < 32; r++)
    if (a.s[r] != b.s[r]) d += formatCode(" s%d %08X/%08X", r, a.s[r], b.s[r]);
  if (a.fpscr != b.fpscr) d += formatCode(" fpscr %08X/%08X", a.fpscr, b.fpscr);
  if (a.tls != b.tls) d += formatCode(" tls %08X/%08X", a.tls, b.tls);
  if (a.exclusiveAddr != b.exclusiveAddr)
    d += formatCode(" exclusiveAddr %08X/%08X", a.exclusiveAddr, b.exclusiveAddr);
  return d;
}

constexpr int kStates = 64;

// The sign and payload of a NaN that arithmetic makes are the host's choice: C++ leaves them open,
// and two compilers (the program's and the module's) may order or fold operands differently. A
// NaN result of VFP arithmetic in both runs counts as the same result; b takes a's bits.
bool nanResult(const Instr& i, const Cpu& a, Cpu& b) {
  if (!(i.op >= Op::Vmla && i.op <= Op::Vsqrt) || i.op == Op::Vmov || i.op == Op::Vabs ||
      i.op == Op::Vneg)
    return false;
  if (i.dbl) {
    const double x = a.d(i.rd), y = b.d(i.rd);
    if (x == x || y == y ||
        (a.s[2 * i.rd] == b.s[2 * i.rd] && a.s[2 * i.rd + 1] == b.s[2 * i.rd + 1]))
      return false;
    b.s[2 * i.rd] = a.s[2 * i.rd];
    b.s[2 * i.rd + 1] = a.s[2 * i.rd + 1];
    return true;
  }
  const float x = a.f(i.rd), y = b.f(i.rd);
  if (x == x || y == y || a.s[i.rd] == b.s[i.rd]) return false;
  b.s[i.rd] = a.s[i.rd];
  return true;
}

TEST(EmitDiff, EveryFormAgainstTheInterpreter) {
  ASSERT_TRUE(memory::init());
  ASSERT_TRUE(memory::map(kText, kMapped - kText));
  const size_t size = kEnd - kText;
  std::vector<u8> pristine(size), afterInterp(size);
  fillImage(pristine.data());
  u8* window = memory::ptr(kText);
  std::memcpy(window, pristine.data(), size);

  std::string error;
  host::Library* lib = host::loadLibrary(exeDir() / EMIT_MODULE, error);
  ASSERT_NE(lib, nullptr) << error;
  const auto bind = reinterpret_cast<arm::ModuleBindFn>(host::librarySymbol(lib, "tq_module_bind"));
  const auto* cases = static_cast<const Case*>(host::librarySymbol(lib, "emit_cases"));
  const auto* count = static_cast<const size_t*>(host::librarySymbol(lib, "emit_caseCount"));
  ASSERT_TRUE(bind && cases && count);
  const size_t caseCount = *count;

  const arm::Env savedEnv = arm::g_env;
  arm::g_env.svc = onSvc;
  arm::g_env.fault = onFault;
  const arm::ModuleHost host{memory::g_base, &arm::g_env, nullptr,      false,
                             onCall,         onLookup,    arm::execute, patches::g_on};
  bind(&host);

  struct Tally {
    u32 cases = 0;
    u64 states = 0, mismatches = 0;
  };
  std::map<Op, Tally> tally;
  u64 states = 0, skipped = 0, mismatches = 0, nans = 0;
  for (size_t n = 0; n < caseCount; n++) {
    const Case& k = cases[n];
    const Instr i = k.thumb ? arm::decodeThumb(u16(k.word), u16(k.word >> 16), k.address)
                            : arm::decodeArm(k.word, k.address);
    Tally& t = tally[i.op];
    t.cases++;
    for (int m = 0; m < kStates; m++) {
      u64 seed = u64(n) << 20 | u64(m);
      Cpu start;
      bool ok = false;
      for (int tries = 0; tries < 200 && !ok; tries++) {
        start = randomState(seed, k.thumb, tries >= 20);
        ok = accessInside(i, start, k.address);
      }
      if (!ok) {
        skipped++;
        continue;
      }
      start.r[15] = k.address + i.size;

      Cpu a = start;
      g_events.clear();
      arm::execute(a, i, k.address);
      const std::vector<std::string> eventsA = g_events;
      const bool dirtyA = std::memcmp(window, pristine.data(), size) != 0;
      if (dirtyA) {
        std::memcpy(afterInterp.data(), window, size);
        std::memcpy(window, pristine.data(), size);
      }

      Cpu b = start;
      g_events.clear();
      k.fn(b);
      if (nanResult(i, a, b)) nans++;
      const bool dirtyB = std::memcmp(window, pristine.data(), size) != 0;
      std::string diff = differences(a, b);
      if (dirtyA != dirtyB || (dirtyA && std::memcmp(window, afterInterp.data(), size) != 0)) {
        for (u32 x = 0; x < size; x++) {
          const u8 want = dirtyA ? afterInterp[x] : pristine[x];
          if (window[x] != want) {
            diff += formatCode(" memory %08X %02X/%02X", kText + x, want, window[x]);
            break;
          }
        }
      }
      if (eventsA != g_events) diff += " hook calls differ";
      if (dirtyB) std::memcpy(window, pristine.data(), size);
      states++;
      t.states++;
      if (!diff.empty()) {
        mismatches++;
        t.mismatches++;
        if (mismatches <= 40)
          std::printf("MISMATCH %s %s %08X at %08X:%s (interpreter/compiled)\n    before: %s\n",
                      k.thumb ? "thumb" : "arm", arm::mnemonic(i).c_str(), k.word, k.address,
                      diff.c_str(), describe(start).c_str());
      }
    }
  }
  arm::g_env = savedEnv;
  host::freeLibrary(lib);

  for (const auto& [op, t] : tally)
    std::printf("  %-10s %5u instructions %7" PRIu64 " states %" PRIu64 " mismatches\n",
                arm::opName(op), t.cases, t.states, t.mismatches);
  std::printf("emitter against the interpreter: %zu instructions of %zu kinds, %" PRIu64
              " states (%" PRIu64 " skipped: memory out of reach), %" PRIu64 " mismatches; %" PRIu64
              " NaN results differ only in sign or payload\n",
              caseCount, tally.size(), states, skipped, mismatches, nans);
  EXPECT_EQ(tally.size(), size_t(Op::Count)) << "every kind of instruction is covered";
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
