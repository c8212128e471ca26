// The instruction emitter: its statements compiled into a test module (tests/emit/) and run on
// random states against the interpreter, and the exact texts of its forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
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

// Besides logging the call, this changes r0 from its old value, so compiled code that does not
// store its register copy before the hook, or reload it after, ends with a different r0. With r0 =
// 2 and number 50 the result is 2 * 31 + 50 = 112.
void onSvc(Cpu& c, u32 number) {
  g_events.push_back(formatCode("svc %u at r15=%08X", number, c.r[15]));
  c.r[0] = c.r[0] * 31 + number;
}
// Only records and returns, leaving the state alone. The reason text is part of the event, so both
// runs must agree on it as well as on the address and r15.
void onFault(Cpu& c, const Instr&, u32 addr, const char* why) {
  g_events.push_back(formatCode("fault at %08X r15=%08X: %s", addr, c.r[15], why));
}
// A call from compiled code: the callee is entered and stands at its start, where the
// interpreter's call instruction leaves the state.
void onCall(Cpu& c, u32 key) {
  // Bit 0 of a key selects the instruction set and is not part of the address: key 0x201 gives r15
  // = 0x200 with thumb set, key 0x200 the same address in ARM state.
  c.r[15] = key & ~1u;
  c.thumb = key & 1;
}
// No address has a compiled function in this run.
arm::Fn onLookup(u32) { return nullptr; }

// Draws one register value, advancing the seed s. With tight the draw stops at cases 0 to 2, so a
// value is an address, a number up to 32 or a small multiple of 4, which makes base plus offset
// far likelier to land in the test's bytes. Without it, picks 5 and 6 both reach the default and
// give a full random word.
u32 randomRegister(u64& s, bool tight) {
  // Edges for carry, overflow and shifts by register: 31, 32 and 33 lie around the word size,
  // while 255 and 256 lie around the low byte that such a shift takes as its amount, so 256 shifts
  // by 0.
  static const u32 kSpecial[] = {0, 1, 2, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 31, 32, 33, 255, 256};
  switch (splitmix(s) % (tight ? 3 : 7)) {
    case 0:
      return kData + 0x2000 - 0x800 + u32(splitmix(s) % 0x1000);  // an address
    case 1:
      return u32(splitmix(s) % 33);
    case 2:
      return u32(splitmix(s) % 8) * 4;
    case 3:
      // Word-aligned, from kData + 0x1C00 to kData + 0x23FC; case 0 covers a wider range and may
      // be unaligned.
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

// Fills the 32 single registers as 16 pairs. Three picks in eight put one double across a pair,
// the others fill the two halves independently; a double instruction then reads two unrelated
// singles as one value, which is also a case worth running.
void randomVfp(Cpu& c, u64& s) {
  // Ties such as 2.5 and 3.5 separate the rounding modes, 3e9 fits only an unsigned word, 4.5e9
  // fits neither kind of word, and 1e-40 is a denormal.
  static const float kFloats[] = {0.0f, -0.0f, 1.0f,  -1.5f, 2.5f,   3.5f,   -2.5f, 2.7f,
                                  0.1f, 1e30f, -3e9f, 3e9f,  4.5e9f, 1e-40f, -7.0f, 65536.25f};
  // The values ending in .5 near 2^31 and 2^32 sit right at the limits of the integer conversions,
  // where rounding decides whether the result still fits.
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
      // One double in sixteen is replaced by an infinity of either sign, whatever was picked
      // above.
      if (splitmix(s) % 16 == 0) b = 0x7FF0000000000000ull | (splitmix(s) & 0x8000000000000000ull);
      // The low word goes into the even register: double k is s[2k] and s[2k + 1], the layout
      // nanResult also relies on.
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
          // Multiples of 1/8 from -1250 to 1250, whose small sums and products are often exact.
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

// Builds a whole start state from the seed, which it advances, so a second call with the same
// variable gives a different state. r15 is not drawn here: the caller sets it from the
// instruction's address.
Cpu randomState(u64& s, bool thumb, bool tight) {
  Cpu c;
  for (int r = 0; r < 15; r++) c.r[r] = randomRegister(s, tight);
  // Replaces the drawn r13 with a word-aligned address between kData + 0x2000 and kData + 0x23FC,
  // so pushes and pops have room on both sides.
  c.r[13] = kData + 0x2000 + (u32(splitmix(s) % 0x400) & ~3u);
  // One draw supplies all the single bits: 0 to 4 the flags, 5 to 8 ge, 9 the exclusive mark and
  // 10 the choice of its address.
  const u64 f = splitmix(s);
  c.n = f & 1;
  c.z = f >> 1 & 1;
  c.c = f >> 2 & 1;
  c.v = f >> 3 & 1;
  c.q = f >> 4 & 1;
  c.ge = u8(f >> 5 & 15);
  c.thumb = thumb;
  randomVfp(c, s);
  // Keeps the four flags (bits 28 to 31) and the rounding mode (bits 22 and 23). Flush-to-zero and
  // default-NaN, bits 24 and 25, stay clear.
  c.fpscr = u32(splitmix(s)) & 0xF0C00000u;
  c.tls = u32(splitmix(s));
  c.exclusive = f >> 9 & 1;
  // Half of the states mark an address held in a register, since a random word would almost never
  // match the address of a store-exclusive and its success path would go unrun.
  c.exclusiveAddr = f >> 10 & 1 ? c.r[splitmix(s) % 15] : u32(splitmix(s));
  return c;
}

// The sum is made in 64 bits, so an access at 0xFFFFFFFC cannot wrap round to a small end address
// and pass.
bool inside(u64 lo, u64 size) { return lo >= kText && lo + size <= kEnd; }

// Whether every access the instruction can make lies in the test's bytes.
bool accessInside(const Instr& i, const Cpu& c, u32 addr) {
  // r15 has two values here. reg gives what an operand reads, the address plus 8 (plus 4 in
  // Thumb), while regFile gives what the state holds during execution, the following address. Each
  // branch below must use the one its instruction uses, or the check covers the wrong bytes.
  const u32 following = addr + i.size;
  const auto reg = [&](u32 n) { return n == 15 ? addr + (i.thumb ? 4u : 8u) : c.r[n]; };
  const auto regFile = [&](u32 n) { return n == 15 ? following : c.r[n]; };
  // These range tests depend on the order of the Op enumerators, so a new kind placed inside a
  // range is checked by that range's rule.
  if (i.op >= Op::Ldr && i.op <= Op::Strd) {
    // The shift takes the carry by reference and may use its incoming value, so it starts from the
    // state's flag; what comes out is dropped because c must not change.
    bool carry = c.c;
    const u32 offset = i.imm ? i.value : rt::shiftImmC(reg(i.rm), i.shift, i.amount, carry);
    // A Thumb load relative to r15 rounds its base down to a word: at 0x102 the base is 0x106 & ~3
    // = 0x104.
    const u32 base = i.rn == 15 ? (i.thumb ? (addr + 4) & ~3u : addr + 8) : c.r[i.rn];
    const u32 off = i.u ? base + offset : base - offset;
    // Only with i.p does the offset take part in the address; a post-indexed access uses the bare
    // base. Eight bytes are asked for whatever the width, enough for the doubleword forms.
    return inside(i.p ? off : base, 8);
  }
  if (i.op >= Op::Ldrex && i.op <= Op::Swpb) return inside(regFile(i.rn), 8);
  if (i.op == Op::Ldm || i.op == Op::Stm) {
    const u32 n = u32(__builtin_popcount(i.regs));
    const u32 base = regFile(i.rn);
    // The lowest address for each mode, in the order decrement after, increment after, decrement
    // before, increment before. With base 0x1000 and three registers: 0xFF8, 0x1000, 0xFF4 and
    // 0x1004.
    const u32 starts[] = {base - 4 * n + 4, base, base - 4 * n, base + 4};
    return inside(starts[i.mode & 3], 4 * n);
  }
  if (i.op == Op::Vldr || i.op == Op::Vstr) {
    const u32 base = i.rn == 15 ? addr + 8 : c.r[i.rn];
    return inside(i.u ? base + i.value : base - i.value, 8);
  }
  if (i.op == Op::Vldm || i.op == Op::Vstm) {
    const u32 base = regFile(i.rn);
    // The transfer size is taken as the larger of the encoded word count and the words the
    // register list needs, a double needing two, so the range holds whichever of them is used.
    const u32 words = std::max<u32>(i.value, i.dbl ? 2u * i.regs : i.regs);
    return inside(i.mode == 2 ? base - 4 * i.value : base, 4 * words);
  }
  return true;
}

// One line for the integer state and one for the VFP registers, printed under a mismatch so that
// the failing start can be rebuilt by hand.
std::string describe(const Cpu& c) {
  std::string s;
  for (int r = 0; r < 16; r++) s += formatCode("r%d=%08X ", r, c.r[r]);
  s += formatCode("nzcvq=%d%d%d%d%d ge=%X t=%d fpscr=%08X tls=%08X ex=%d@%08X", c.n, c.z, c.c, c.v,
                  c.q, c.ge, c.thumb, c.fpscr, c.tls, c.exclusive, c.exclusiveAddr);
  s += "\n      s:";
  for (int r = 0; r < 32; r++) s += formatCode(" %08X", c.s[r]);
  return s;
}

// Lists each differing field as a/b and returns an empty string when the states agree, which the
// caller takes as a match. jumpDepth is not compared.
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

// States tried per instruction. The state number fills the low 20 bits of the seed, so this must
// not exceed 1 << 20, or seeds of neighbouring cases would coincide.
constexpr int kStates = 64;

// The sign and payload of a NaN that arithmetic makes are the host's choice: C++ leaves them open,
// and two compilers (the program's and the module's) may order or fold operands differently. A
// NaN result of VFP arithmetic in both runs counts as the same result; b takes a's bits.
bool nanResult(const Instr& i, const Cpu& a, Cpu& b) {
  // Vmov, Vabs and Vneg lie inside the range but only move bits or change the sign, so their
  // results must match exactly even for a NaN.
  if (!(i.op >= Op::Vmla && i.op <= Op::Vsqrt) || i.op == Op::Vmov || i.op == Op::Vabs ||
      i.op == Op::Vneg)
    return false;
  if (i.dbl) {
    const double x = a.d(i.rd), y = b.d(i.rd);
    // x == x is false only for a NaN. A number in either run, or two NaNs with the same bits,
    // leaves b alone, and a real difference then shows up in differences().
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

// Decodes each case's word, runs it once through arm::execute and once through the case's compiled
// function, from the same registers and the same memory, and compares registers, memory and hook
// calls. Memory is shared by both runs, so it is put back to pristine after each run that changed
// it.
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
  // The table and its length are data in the loaded module, so they can be read only until the
  // library is freed.
  const auto* count = static_cast<const size_t*>(host::librarySymbol(lib, "emit_caseCount"));
  ASSERT_TRUE(bind && cases && count);
  // Copied out of the module because the summary prints it after the library is gone.
  const size_t caseCount = *count;

  // The hooks are global to the process, so the old ones are kept and put back once the cases have
  // run.
  const arm::Env savedEnv = arm::g_env;
  arm::g_env.svc = onSvc;
  arm::g_env.fault = onFault;
  // The module gets the address of the same g_env the interpreter uses, so both runs report to the
  // same hooks, and arm::execute for the instructions it hands back to the interpreter.
  const arm::ModuleHost host{memory::g_base, &arm::g_env, nullptr,      false,
                             onCall,         onLookup,    arm::execute, patches::g_on};
  // Must come before the first k.fn call, since this gives the module its memory base and hooks.
  bind(&host);

  struct Tally {
    u32 cases = 0;
    u64 states = 0, mismatches = 0;
  };
  std::map<Op, Tally> tally;
  u64 states = 0, skipped = 0, mismatches = 0, nans = 0;
  for (size_t n = 0; n < caseCount; n++) {
    const Case& k = cases[n];
    // A Thumb word holds its first halfword in the low half: 0xF87EF000 is the halfword 0xF000
    // followed by 0xF87E.
    const Instr i = k.thumb ? arm::decodeThumb(u16(k.word), u16(k.word >> 16), k.address)
                            : arm::decodeArm(k.word, k.address);
    // The entry is made when a kind is first decoded, before any of its states run.
    Tally& t = tally[i.op];
    t.cases++;
    for (int m = 0; m < kStates; m++) {
      // Case number above, state number below: case 3, state 5 starts from 0x300005. The seeds are
      // fixed, so a mismatch comes back on the next run.
      u64 seed = u64(n) << 20 | u64(m);
      Cpu start;
      bool ok = false;
      // The seed keeps advancing, so each try is a new state. The first 20 tries draw from the
      // wide set of values and the rest from the tight one; a state that still reaches outside
      // after 200 is counted as skipped.
      for (int tries = 0; tries < 200 && !ok; tries++) {
        start = randomState(seed, k.thumb, tries >= 20);
        ok = accessInside(i, start, k.address);
      }
      if (!ok) {
        skipped++;
        continue;
      }
      // Both runs start with r15 at the following instruction, the value regFile assumes in
      // accessInside.
      start.r[15] = k.address + i.size;

      Cpu a = start;
      g_events.clear();
      arm::execute(a, i, k.address);
      const std::vector<std::string> eventsA = g_events;
      // Remembers whether the interpreter wrote anything, so the two copies below are made only
      // when needed.
      const bool dirtyA = std::memcmp(window, pristine.data(), size) != 0;
      if (dirtyA) {
        std::memcpy(afterInterp.data(), window, size);
        std::memcpy(window, pristine.data(), size);
      }

      Cpu b = start;
      g_events.clear();
      k.fn(b);
      // Has to come before differences(), because it copies a's NaN bits into b.
      if (nanResult(i, a, b)) nans++;
      const bool dirtyB = std::memcmp(window, pristine.data(), size) != 0;
      std::string diff = differences(a, b);
      // Memory differs when only one run wrote, or when both wrote and left different bytes. The
      // loop then names just the first wrong byte.
      if (dirtyA != dirtyB || (dirtyA && std::memcmp(window, afterInterp.data(), size) != 0)) {
        for (u32 x = 0; x < size; x++) {
          const u8 want = dirtyA ? afterInterp[x] : pristine[x];
          if (window[x] != want) {
            diff += formatCode(" memory %08X %02X/%02X", kText + x, want, window[x]);
            break;
          }
        }
      }
      // The events are compared as text and in order, so a missing, extra or reordered hook call
      // counts as a mismatch too.
      if (eventsA != g_events) diff += " hook calls differ";
      if (dirtyB) std::memcpy(window, pristine.data(), size);
      states++;
      t.states++;
      if (!diff.empty()) {
        mismatches++;
        t.mismatches++;
        // Only the first 40 are printed; the counts go on.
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
  // The tally has one entry per decoded kind, so a new enumerator before Op::Count fails here
  // until the case table holds an instruction of that kind.
  EXPECT_EQ(tally.size(), size_t(Op::Count)) << "every kind of instruction is covered";
  EXPECT_EQ(mismatches, 0u);
}

// ---- Exact texts ----

struct Emitted {
  // The least context the emitter needs: text from 0 to 0x7FF, data from 0x1000 and one function
  // at 0x100. g.image points into the vector below, so the vector must not be resized nor the
  // struct copied.
  GenContext g;
  FunctionBody f;
  // Filled by the emitter with the keys of functions the text names; like g.fallbacks, it adds up
  // over all emit calls on one object.
  std::set<u32> callees;
  std::vector<u8> image = std::vector<u8>(0x1010);

  Emitted() {
    g.textAddr = 0;
    g.textSize = 0x800;
    g.dataAddr = 0x1000;
    g.image = image.data();
    g.imageSize = image.size();
    f.address = 0x100;
  }
  void put32(u32 a, u32 v) { std::memcpy(&image[a], &v, 4); }
  // Decodes one word and returns its statement with the @out and @in markers still in place. No
  // condition is added, as wrapCondition is a separate step.
  std::string emit(bool thumb, u32 address, u32 word) {
    const Instr i = thumb ? arm::decodeThumb(u16(word), u16(word >> 16), address)
                          : arm::decodeArm(word, address);
    f.thumb = thumb;
    EmitContext e;
    e.function = &f;
    e.address = address;
    // Two different addresses: at 0x100 an ARM instruction is followed by 0x104 but reads r15 as
    // 0x108; in Thumb it reads 0x104.
    e.following = address + i.size;
    e.pc = address + (thumb ? 4 : 8);
    e.thumb = thumb;
    e.callees = &callees;
    return emitInstruction(g, e, i);
  }
};

struct TextCase {
  const char* what;
  bool thumb;
  u32 address, word;
  const char* text;
};

// In the texts c is the shared Cpu and l the function's own copy of it. @out marks where the copy
// is stored to c and @in where it is loaded again, so a write to r15 goes to c directly and comes
// before the jump to dispatch.
TEST(EmitText, DataProcessingMultipliesAndExtends) {
  // The logical forms touch C only when the operand's shift produces a carry: 0xFF unrotated
  // leaves it, while 0xFF rotated to 0xFF000000 has bit 31 set and gives l.c = true. Asr #32 is
  // written as a shift by 31, which yields the same sign fill, because shifting a 32-bit value by
  // 32 is undefined in C++.
  const TextCase cases[] = {
      {"mov pc, lr", false, 0x100, 0xE1A0F00E,
       "{ const u32 b = l.r[14]; const u32 r = b; c.r[15] = r & ~3u; @out; goto dispatch; }"},
      {"thumb mov pc, lr", true, 0x100, 0x46F7,
       "{ const u32 b = l.r[14]; const u32 r = b; c.r[15] = r & ~1u; @out; goto dispatch; }"},
      {"movs pc, lr keeps the flags", false, 0x100, 0xE1B0F00E,
       "{ const u32 b = l.r[14]; const u32 r = b; c.r[15] = r & ~3u; @out; goto dispatch; }"},
      {"subs pc, lr, #4 keeps the flags", false, 0x100, 0xE25EF004,
       "{ const u32 a = l.r[14]; const u32 b = 0x00000004u; const u32 r = a - b; c.r[15] = r & "
       "~3u; "
       "@out; goto dispatch; }"},
      {"thumb add r0, pc, #8 rounds the pc", true, 0x102, 0xA002,
       "{ const u32 a = 0x00000104u; const u32 b = 0x00000008u; const u32 r = a + b; l.r[0] = r; "
       "}"},
      {"arm add r0, pc, #8", false, 0x100, 0xE28F0008,
       "{ const u32 a = 0x00000108u; const u32 b = 0x00000008u; const u32 r = a + b; l.r[0] = r; "
       "}"},
      {"thumb add r0, pc does not round", true, 0x102, 0x4478,
       "{ const u32 a = l.r[0]; const u32 b = 0x00000106u; const u32 r = a + b; l.r[0] = r; }"},
      {"ands with rotation 0 leaves C", false, 0x100, 0xE21100FF,
       "{ const u32 a = l.r[1]; const u32 b = 0x000000FFu; const u32 r = a & b; rt::nz(l, r); "
       "l.r[0] = r; }"},
      {"ands with a rotated immediate sets C", false, 0x100, 0xE21104FF,
       "{ const u32 a = l.r[1]; const u32 b = 0xFF000000u; l.c = true; const u32 r = a & b; "
       "rt::nz(l, r); l.r[0] = r; }"},
      {"movs r0, r1 leaves C", false, 0x100, 0xE1B00001,
       "{ const u32 b = l.r[1]; const u32 r = b; rt::nz(l, r); l.r[0] = r; }"},
      {"movs r0, r1, lsl #1 sets C", false, 0x100, 0xE1B00081,
       "{ bool cy = l.c; const u32 b = rt::shiftImmC(l.r[1], 0, 1, cy); const u32 r = b; rt::nz(l, "
       "r); l.c = cy; l.r[0] = r; }"},
      {"tst with a shifted register", false, 0x100, 0xE1100101,
       "{ const u32 a = l.r[0]; bool cy = l.c; const u32 b = rt::shiftImmC(l.r[1], 0, 2, cy); "
       "const "
       "u32 r = a & b; rt::nz(l, r); l.c = cy; }"},
      {"cmp writes no register", false, 0x100, 0xE3500001,
       "{ const u32 a = l.r[0]; const u32 b = 0x00000001u; rt::adds(l, a, ~b, 1); }"},
      {"asr #32 is asr #31", false, 0x100, 0xE1A00041,
       "{ const u32 b = u32(s32(l.r[1]) >> 31); const u32 r = b; l.r[0] = r; }"},
      {"asr #31", false, 0x100, 0xE1A00FC1,
       "{ const u32 b = u32(s32(l.r[1]) >> 31); const u32 r = b; l.r[0] = r; }"},
      {"lsr #32 without flags", false, 0x100, 0xE1A00021,
       "{ const u32 b = 0u; const u32 r = b; l.r[0] = r; }"},
      {"a shift by r15 reads the following address", false, 0x100, 0xE1A00F11,
       "{ const u32 b = rt::lslR(l.r[1], 0x00000104u & 0xFF); const u32 r = b; l.r[0] = r; }"},
      {"umlal", false, 0x100, 0xE0A10392,
       "{ u64 r = u64(l.r[2]) * l.r[3]; r += u64(l.r[1]) << 32 | l.r[0]; l.r[0] = u32(r); l.r[1] = "
       "u32(r >> 32); }"},
      {"smulls", false, 0x100, 0xE0D10392,
       "{ u64 r = u64(s64(s32(l.r[2])) * s32(l.r[3])); l.r[0] = u32(r); l.r[1] = u32(r >> 32); l.n "
       "= "
       "r >> 63; l.z = r == 0; }"},
      {"clz", false, 0x100, 0xE16F0F11,
       "{ const u32 m = l.r[1]; l.r[0] = m ? u32(__builtin_clz(m)) : 32u; }"},
  };
  for (const TextCase& t : cases) {
    Emitted e;
    EXPECT_EQ(e.emit(t.thumb, t.address, t.word), t.text) << t.what;
  }
}

TEST(EmitText, LoadsAndStores) {
  // One object serves all cases here, because they share the literals placed below and the
  // fallback count is checked once at the end.
  Emitted e;
  // Both Thumb literals read this word: the pc values 0x106 and 0x104 each round to 0x104, plus 4
  // gives 0x108.
  e.put32(0x108, 0x12345678);
  e.put32(0x104, 0x80000000);  // the halfword 0x8000 at 0x106
  // Lies in the data segment, which the program can write, so its value must not be folded into
  // the text: a load from 0x1008 is expected instead.
  e.put32(0x1008, 0xCAFEF00D);
  // Read by the ldr pc at 0x10C: 0x10C + 8 - 4 = 0x110. The odd value goes through interwork,
  // where bit 0 selects Thumb.
  e.put32(0x110, 0x00000201);
  // The order inside a statement matters when base and data share a register. A load writes the
  // base back first, so the loaded value wins; a store takes v before the write-back, so the old
  // value is stored.
  const TextCase cases[] = {
      {"thumb literal at 0x102", true, 0x102, 0x4801, "l.r[0] = 0x12345678u;"},
      {"thumb literal at 0x100", true, 0x100, 0x4801, "l.r[0] = 0x12345678u;"},
      {"ldrsh of 0x8000", false, 0xFC, 0xE1DF00F2, "l.r[0] = 0xFFFF8000u;"},
      {"ldrh of 0x8000", false, 0xFC, 0xE1DF00B2, "l.r[0] = 0x00008000u;"},
      {"ldr pc through an odd literal", false, 0x10C, 0xE51FF004,
       "{ rt::interwork(c, 0x00000201u); @out; goto dispatch; }"},
      {"a literal in the data segment is loaded", false, 0x1000, 0xE59F0000,
       "{ const u32 b = 0x00001008u; const u32 t = b + 0x00000000u; const u32 v = rt::ld32(t); "
       "l.r[0] "
       "= v; }"},
      {"a literal in the image's last three bytes is loaded", false, 0x800, 0xE59F0804,
       "{ const u32 b = 0x00000808u; const u32 t = b + 0x00000804u; const u32 v = rt::ld32(t); "
       "l.r[0] "
       "= v; }"},
      {"post-indexed load", false, 0x100, 0xE4910004,
       "{ const u32 b = l.r[1]; const u32 t = b + 0x00000004u; const u32 v = rt::ld32(b); l.r[1] = "
       "t; "
       "l.r[0] = v; }"},
      {"pre-indexed load with write-back", false, 0x100, 0xE5B10004,
       "{ const u32 b = l.r[1]; const u32 t = b + 0x00000004u; const u32 v = rt::ld32(t); l.r[1] = "
       "t; "
       "l.r[0] = v; }"},
      {"ldr r1, [r1], #4 keeps the loaded value", false, 0x100, 0xE4911004,
       "{ const u32 b = l.r[1]; const u32 t = b + 0x00000004u; const u32 v = rt::ld32(b); l.r[1] = "
       "t; "
       "l.r[1] = v; }"},
      {"str r1, [r1, #-4]! stores the old value", false, 0x100, 0xE5211004,
       "{ const u32 b = l.r[1]; const u32 t = b - 0x00000004u; const u32 v = l.r[1]; l.r[1] = t; "
       "rt::st32(t, v); }"},
      {"str pc stores the pc value", false, 0x100, 0xE580F000,
       "{ const u32 b = l.r[0]; const u32 t = b + 0x00000000u; const u32 v = 0x00000108u; "
       "rt::st32(t, "
       "v); }"},
      {"push {r4, lr}", false, 0x100, 0xE92D4010,
       "{ const u32 b = l.r[13]; rt::st32(b - 8, l.r[4]); rt::st32(b - 4, l.r[14]); l.r[13] = b - "
       "8; }"},
      {"pop {r4, pc}", false, 0x100, 0xE8BD8010,
       "{ const u32 b = l.r[13]; l.r[13] = b + 8; l.r[4] = rt::ld32(b); rt::interwork(c, "
       "rt::ld32(b + "
       "4)); @out; goto dispatch; }"},
      {"ldmia r0!, {r0, r1} writes no base back", false, 0x100, 0xE8B00003,
       "{ const u32 b = l.r[0]; l.r[0] = rt::ld32(b); l.r[1] = rt::ld32(b + 4); }"},
      {"stmdb r0!, {r0} stores the old r0", false, 0x100, 0xE9200001,
       "{ const u32 b = l.r[0]; rt::st32(b - 4, l.r[0]); l.r[0] = b - 4; }"},
      {"ldm with base r15 reads the following address", false, 0x100, 0xE89F0003,
       "{ const u32 b = 0x00000104u; l.r[0] = rt::ld32(b); l.r[1] = rt::ld32(b + 4); }"},
      {"ldrd into r14 and r15 interworks", false, 0x100, 0xE1C0E0D0,
       "{ const u32 b = l.r[0]; const u32 t = b + 0x00000000u; const u32 v0 = rt::ld32(t), v1 = "
       "rt::ld32(t + 4); l.r[14] = v0; rt::interwork(c, v1); @out; goto dispatch; }"},
  };
  for (const TextCase& t : cases) EXPECT_EQ(e.emit(t.thumb, t.address, t.word), t.text) << t.what;
  // None of these forms may be left to the interpreter.
  EXPECT_EQ(e.g.fallbacks, 0u);
}

TEST(EmitText, BranchesCallsAndSystemCalls) {
  struct Case {
    const char* what;
    bool thumb;
    u32 address, word;
    u32 entry;
    // Addresses that belong to the function being emitted, and keys of functions compiled in the
    // module; a Thumb key has bit 0 set. Together they decide between a goto, a direct call or
    // jump, and dispatch.
    std::vector<u32> inFunction, compiled;
    const char* text;
  };
  // A target inside the function becomes a goto, unless another compiled function starts there;
  // the function's own entry stays a goto although it is a compiled key. Targets come from the pc
  // value: 0xEAFFFFFC at 0x108 goes to 0x110 - 16 = 0x100.
  const Case cases[] = {
      {"a loop back to the entry",
       false,
       0x108,
       0xEAFFFFFC,
       0x100,
       {0x100},
       {0x100},
       "goto L_00000100;"},
      {"into the function", false, 0x108, 0xEAFFFFFD, 0x100, {0x104}, {}, "goto L_00000104;"},
      {"into the function where another function starts",
       false,
       0x108,
       0xEAFFFFFD,
       0x100,
       {0x104},
       {0x104},
       "{ c.thumb = false; @out; rt::jumpf(c, 0x00000104u, a_00000104); if (arm::pcKey(c) != ret) "
       "rt::jumpOut(c, ret); return; }"},
      {"out to a compiled function",
       false,
       0x108,
       0xEA00003C,
       0x100,
       {},
       {0x200},
       "{ c.thumb = false; @out; rt::jumpf(c, 0x00000200u, a_00000200); if (arm::pcKey(c) != ret) "
       "rt::jumpOut(c, ret); return; }"},
      {"out to other code",
       false,
       0x108,
       0xEA00003C,
       0x100,
       {},
       {},
       "{ c.r[15] = 0x00000200u; @out; goto dispatch; }"},
      {"thumb bl to other code",
       true,
       0x100,
       0xF87EF000,
       0x100,
       {},
       {},
       "{ l.r[14] = 0x00000105u; @out; arm::call(c, 0x00000201u); @in; if (arm::pcKey(c) != "
       "0x00000105u) goto dispatch; }"},
      {"arm bl to a compiled function",
       false,
       0x100,
       0xEB00003E,
       0x100,
       {},
       {0x200},
       "l.r[14] = 0x00000104u; c.thumb = false; @out; rt::callf(c, 0x00000200u, a_00000200); @in; "
       "if "
       "(arm::pcKey(c) != 0x00000104u) goto dispatch;"},
      {"arm blx to a compiled Thumb function",
       false,
       0x100,
       0xFA00003E,
       0x100,
       {},
       {0x201},
       "l.r[14] = 0x00000104u; c.thumb = true; @out; rt::callf(c, 0x00000201u, t_00000200); @in; "
       "if "
       "(arm::pcKey(c) != 0x00000104u) goto dispatch;"},
      {"bx lr",
       false,
       0x100,
       0xE12FFF1E,
       0x100,
       {},
       {},
       "{ rt::interwork(c, l.r[14]); @out; goto dispatch; }"},
      {"blx lr calls the old lr",
       false,
       0x100,
       0xE12FFF3E,
       0x100,
       {},
       {},
       "{ const u32 t = l.r[14]; l.r[14] = 0x00000104u; @out; arm::call(c, t & 1u ? t : t & ~3u); "
       "@in; if "
       "(arm::pcKey(c) != 0x00000104u) goto dispatch; }"},
      {"svc",
       false,
       0x100,
       0xEF000032,
       0x100,
       {},
       {},
       "{ c.r[15] = 0x00000104u; @out; arm::g_env.svc(c, 50u); @in; }"},
  };
  for (const Case& t : cases) {
    Emitted e;
    e.f.address = t.entry;
    // The address used as key marks the instruction as part of the function; the record itself is
    // left blank.
    for (u32 a : t.inFunction) e.f.instructions[a] = Instr{};
    for (u32 k : t.compiled) e.g.moduleKeys.insert(k);
    EXPECT_EQ(e.emit(t.thumb, t.address, t.word), t.text) << t.what;
    for (u32 k : t.compiled) {
      const std::string text = t.text;
      // callf and jumpf name the target function in the generated source, which compiles only if
      // that name is declared, so its key must have been collected.
      if (text.find("callf") != std::string::npos || text.find("jumpf") != std::string::npos) {
        EXPECT_EQ(e.callees.count(k), 1u) << t.what << ": the callee gets a prototype";
      }
    }
  }
  // A Thumb bl whose return address holds a switch table returns into a case.
  Emitted e;
  // After such a call the return address is not compared with 0x105: control goes to dispatch
  // every time, with r15 as the callee left it.
  e.f.switchCalls.insert(0x100);
  EXPECT_EQ(e.emit(true, 0x100, 0xF87EF000),
            "{ l.r[14] = 0x00000105u; @out; rt::callf(c, 0x00000201u, t_00000200); @in; goto "
            "dispatch; }");
  EXPECT_EQ(e.callees, std::set<u32>{0x201});
}

TEST(EmitText, VfpCoprocessorAndFallback) {
  const TextCase cases[] = {
      {"vnmla.f64", false, 0x100, 0xEE110B42, "l.setD(0, -l.d(0) - l.d(1) * l.d(2));"},
      {"vnmul.f32", false, 0x100, 0xEE200AC1, "l.setF(0, -(l.f(1) * l.f(2)));"},
      {"vneg.f64", false, 0x100, 0xEEB11B42, "l.s[2] = l.s[4]; l.s[3] = l.s[5] ^ 0x80000000u;"},
      {"vcmp.f32 with zero", false, 0x100, 0xEEB50A40, "rt::vcmp(c, double(l.f(0)), 0.0);"},
      {"vmrs to the flags", false, 0x100, 0xEEF1FA10, "l.setFlags(c.fpscr);"},
      {"vcvt.s32.f64", false, 0x100, 0xEEBD0BC1, "l.s[0] = rt::toInt(double(l.d(1)), true, true);"},
      {"vcvtr.s32.f32", false, 0x100, 0xEEBD0A60,
       "l.s[0] = rt::toInt(double(l.f(1)), true, (c.fpscr >> 22 & 3) == 3);"},
      {"vldr d0, [pc, #8]", false, 0x100, 0xED9F0B02,
       "{ const u32 a = 0x00000110u; l.s[0] = rt::ld32(a + 0); l.s[1] = rt::ld32(a + 4); }"},
      {"thread pointer", false, 0x100, 0xEE1D0F70, "l.r[0] = c.tls;"},
      {"barrier", false, 0x100, 0xEE070FBA, ";"},
  };
  for (const TextCase& t : cases) {
    // A new object for each case, so a fallback is charged to the instruction that caused it.
    Emitted e;
    EXPECT_EQ(e.emit(t.thumb, t.address, t.word), t.text) << t.what;
    EXPECT_EQ(e.g.fallbacks, 0u) << t.what;
  }
  Emitted e;
  std::string all = e.emit(false, 0x100, 0xECB08B10);  // vldmia r0!, {d8-d15}
  // d8 to d15 are s16 to s31, so 16 words are loaded and the base grows by 64. For k = 3 the loop
  // adds l.s[19] = rt::ld32(a + 12).
  std::string want = "{ const u32 b = l.r[0]; const u32 a = b; ";
  for (u32 k = 0; k < 16; k++) want += formatCode("l.s[%u] = rt::ld32(a + %u); ", 16 + k, 4 * k);
  EXPECT_EQ(all, want + "l.r[0] = b + 64; }");

  // Fallbacks: the whole record, r15 at the following address, the instruction's own address.
  const std::string ldrex = e.emit(false, 0x100, 0xE1910F9F);
  // rfind with position 0 tests for a prefix. The Op number is computed, so reordering the
  // enumerators does not break the expected text.
  EXPECT_EQ(ldrex.rfind("{ static constexpr arm::Instr I{arm::Op(" +
                            std::to_string(int(Op::Ldrex)) + "), 14, 4, false, 0, 1, ",
                        0),
            0u)
      << ldrex;
  EXPECT_NE(ldrex.find("}; c.r[15] = 0x00000104u; @out; arm::execute(c, I, 0x00000100u); @in; }"),
            std::string::npos)
      << ldrex;
  EXPECT_NE(e.emit(false, 0x100, 0xEE100FB0).find("arm::execute"), std::string::npos)
      << "mrc of another register";
  EXPECT_NE(e.emit(false, 0x100, 0xE7F000F0).find("arm::execute"), std::string::npos) << "udf";
  // The ldrex, the mrc and the udf; the vldmia emitted earlier on the same object adds none.
  EXPECT_EQ(e.g.fallbacks, 3u);

  // Condition 14 means always and adds no wrapper. Condition 15 also holds always but keeps its
  // if.
  EXPECT_EQ(wrapCondition(14, "x;"), "x;");
  EXPECT_EQ(wrapCondition(0, "x;"), "if (l.z) { x; }");
  EXPECT_EQ(wrapCondition(13, "x;"), "if ((l.z || l.n != l.v)) { x; }");
  EXPECT_EQ(wrapCondition(15, "x;"), "if (true) { x; }");
}

// stateUse finds which parts of l a text reads and writes, as bit masks. A double counts as both
// its singles, so l.d(2) reads s4 and s5, and accesses through c count for nothing.
TEST(EmitText, WhatAStatementReadsAndWritesOfTheCopy) {
  const struct {
    const char* text;
    u64 reads, writes;
  } kCases[] = {
      {"{ const u32 a = l.r[1]; const u32 r = rt::adds(l, a, ~b, l.c); l.r[10] = r; }",
       kStateR << 1 | kStateC, kStateR << 10 | kStateFlags},
      {"if ((l.n == l.v)) { rt::nz(l, r); l.c = cy; }", kStateN | kStateV,
       kStateN | kStateZ | kStateC},
      {"l.setD(1, l.d(2) + double(l.f(7))); l.s[9] = l.s[31];",
       kStateS << 4 | kStateS << 5 | kStateS << 7 | kStateS << 31,
       kStateS << 2 | kStateS << 3 | kStateS << 9},
      {"l.setFlags(c.fpscr); c.r[15] = 0x00000104u; rt::interwork(c, v);", 0, kStateFlags},
  };
  for (const auto& k : kCases) {
    u64 reads = 0, writes = 0;
    stateUse(k.text, reads, writes);
    EXPECT_EQ(reads, k.reads) << k.text;
    EXPECT_EQ(writes, k.writes) << k.text;
  }
  // The first mask is what @out stores to c, the second what @in loads back, so only the named
  // registers and flags are copied around the call.
  EXPECT_EQ(
      resolveSync("x; @out; call(c); @in; y;", kStateR << 0 | kStateN, kStateR << 1 | kStateS),
      "x; c.r[0] = l.r[0]; c.n = l.n; call(c); l.r[1] = c.r[1]; l.s[0] = c.s[0]; y;");
  // With nothing to copy the marker vanishes together with its semicolon.
  EXPECT_EQ(resolveSync("@out; goto dispatch;", 0, 0), "goto dispatch;");
}

// Two "compiled functions" that keep jumping into each other, as the cases of a jump table do
// when each is a function of its own: the jumps nest at most rt::kMaxJumpDepth calls deep, and
// the run still reaches its end.
int g_jumps = 0;
// The largest jumpDepth seen on entry to a case function.
u32 g_deepest = 0;
// Inside this namespace this kEnd hides the one inside() uses above. The keys are even, so they
// stand for ARM code.
constexpr u32 kCaseA = 0x2000, kCaseB = 0x2100, kEnd = 0x3000;
// Stands for one compiled function: it counts its entry, then jumps to the other one, until the
// thousandth entry returns by setting r15 to kEnd. r14 is never changed, so ret is kEnd at every
// depth.
void caseFunction(Cpu& c, u32 other) {
  const u32 ret = c.r[14];
  g_deepest = std::max(g_deepest, c.jumpDepth);
  if (++g_jumps == 1000) {
    c.r[15] = kEnd;  // the game code returns
    return;
  }
  // Set before either kind of jump; jumpOut is given only c and ret, so it can learn the target
  // from r15 alone.
  c.r[15] = other;
  // Odd entries take the computed jump and even ones the direct jump, so both share one depth
  // count. The plus signs turn the lambdas into plain function pointers, giving both arms of the
  // conditional the same type.
  if (g_jumps % 2) rt::jumpOut(c, ret);  // a computed jump
  else
    rt::jumpf(
        c, other, other == kCaseA ? +[](Cpu& x) { caseFunction(x, kCaseB); } : +[](Cpu& x) {
          caseFunction(x, kCaseA);
        });
}
// Wrappers with the signature the function table needs, each fixing the other case as its target.
void caseA(Cpu& c) { caseFunction(c, kCaseB); }
void caseB(Cpu& c) { caseFunction(c, kCaseA); }

TEST(EmitRuntime, JumpsBetweenFunctionsNestAtMostTheLimit) {
  const arm::FnEntry table[] = {{kCaseA, caseA}, {kCaseB, caseB}};
  arm::setFunctions(table, 2);
  Cpu c;
  // The return address the case functions read as ret, and the key that ends the loop below.
  c.r[14] = kEnd;
  c.r[15] = kCaseA;
  // The engine's part: whatever the compiled code leaves, the next function at r15 runs.
  int entries = 0;
  // The bound on entries ends the loop even if the run never reaches kEnd; the checks below then
  // fail instead of the test hanging.
  while (arm::pcKey(c) != kEnd && entries < 1000) {
    arm::lookup(arm::pcKey(c))(c);
    entries++;
  }
  // Takes the two functions out again, since the table is local to this test.
  arm::setFunctions(nullptr, 0);
  EXPECT_EQ(arm::pcKey(c), kEnd);
  EXPECT_EQ(g_jumps, 1000);
  EXPECT_LE(g_deepest, rt::kMaxJumpDepth);
  EXPECT_EQ(g_deepest, rt::kMaxJumpDepth) << "the jumps did nest up to the limit";
  // Every nested jump has to undo its own count on the way back.
  EXPECT_EQ(c.jumpDepth, 0u);
}

TEST(EmitText, LongTextsAreWhole) {
  // More than the 2047 characters a fixed buffer would keep.
  const std::string big(5000, 'x');
  // 5000 characters and the two brackets.
  EXPECT_EQ(formatCode("[%s]", big.c_str()).size(), 5002u);
}

}  // namespace
