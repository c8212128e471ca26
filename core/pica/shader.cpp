// The vertex-shader interpreter. Program words are decoded once per change into flat entries;
// a run reads operands from those and the raw word only for its flow-control fields.
#include "core/pica/shader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/pica/regs.h"

namespace pica {

// Runs the uploaded vertex program for one set of inputs at a time. Writes of program words and
// operand descriptors are reported through the note functions, which mark what is out of date and
// raise g_vsChanges. analyzeVertexProgram then decodes the marked words into g_program, and
// runVertexShader steps through the raw and decoded forms side by side. The run does not decode
// anything itself, so analyzeVertexProgram has to come between the last upload and the run.
// Temporaries, address registers and conditions live in a Machine made for each run, while
// uniforms and code come from the shared g_vs.
u64 g_vsChanges = 1;

namespace {

constexpr u32 kCodeWords = 4096;

// Change tracking since the last decoding.
u32 g_changedLow = 0;
// The range starts out as the whole program, so the first decoding also fills entries that no
// upload has touched.
u32 g_changedHigh = kCodeWords - 1;
bool g_wholeProgram = true;
// Highest word noted so far. Unlike the changed range it survives a decoding, so a later
// whole-program pass knows how far to go.
u32 g_codeHighIndex = 0;

struct DecodedInstr {
  u8 opcode;
  u8 dest;
  u8 destMask;
  u8 src1, src2, src3;
  u8 addrSel1, addrSel2, addrSel3;
  u8 swizzle1[4];
  u8 swizzle2[4];
  u8 swizzle3[4];
  u8 negate1, negate2, negate3;
  u8 plain;  // bit k - 1: source k is read as it is (swizzle xyzw, not negated)
};
static_assert(sizeof(DecodedInstr) == 25);

struct DecodedProgram {
  // Differs from the starting value of g_vsChanges, so the first analyzeVertexProgram does decode.
  u64 changes = ~u64(0);
  DecodedInstr instr[kCodeWords];
};
DecodedProgram g_program;

enum class Format { Common, Inverted, Madi, Mad, Flow };

// The two multiply-add forms take eight opcodes each because their destination field (bits 24 to
// 28) overlaps the low three bits of the 6-bit opcode.
Format formatOf(u32 opcode) {
  if (opcode >= 0x38) return Format::Mad;
  if (opcode >= 0x30) return Format::Madi;
  if (opcode == 0x2E || opcode == 0x2F) return Format::Common;
  if (opcode >= 0x20) return Format::Flow;
  if (opcode >= 0x18 && opcode <= 0x1B) return Format::Inverted;
  return Format::Common;
}

// The first component sits in the top two bits: 0x1B is 00 01 10 11 and unpacks to 0, 1, 2, 3.
void unpackSwizzle(u32 byte, u8 out[4]) {
  for (int i = 0; i < 4; i++) out[i] = u8(byte >> (6 - 2 * i) & 3);
}

void decodeWord(u32 index) {
  const u32 w = g_vs.code[index];
  DecodedInstr d{};
  d.opcode = u8(w >> 26);
  const Format format = formatOf(d.opcode);
  if (format == Format::Flow) {
    g_program.instr[index] = d;
    return;
  }
  u32 desc = 0;
  switch (format) {
    case Format::Common:
      desc = w & 0x7F;
      d.src2 = u8(w >> 7 & 0x1F);
      d.src1 = u8(w >> 12 & 0x7F);
      d.addrSel1 = u8(w >> 19 & 3);
      d.dest = u8(w >> 21 & 0x1F);
      break;
    // Here source 2 has the 7-bit field and the address register, so it is the one that can name a
    // uniform (0x20 and up); source 1 shrinks to 5 bits. Madi and Mad differ in the same way, with
    // the wide field on source 3 or source 2.
    case Format::Inverted:
      desc = w & 0x7F;
      d.src2 = u8(w >> 7 & 0x7F);
      d.src1 = u8(w >> 14 & 0x1F);
      d.addrSel2 = u8(w >> 19 & 3);
      d.dest = u8(w >> 21 & 0x1F);
      break;
    case Format::Madi:
      desc = w & 0x1F;
      d.src3 = u8(w >> 5 & 0x7F);
      d.src2 = u8(w >> 12 & 0x1F);
      d.src1 = u8(w >> 17 & 0x1F);
      d.addrSel3 = u8(w >> 22 & 3);
      d.dest = u8(w >> 24 & 0x1F);
      break;
    case Format::Mad:
      desc = w & 0x1F;
      d.src3 = u8(w >> 5 & 0x1F);
      d.src2 = u8(w >> 10 & 0x7F);
      d.src1 = u8(w >> 17 & 0x1F);
      d.addrSel2 = u8(w >> 22 & 3);
      d.dest = u8(w >> 24 & 0x1F);
      break;
    case Format::Flow:
      break;
  }
  const u32 op = g_vs.operandDescs[desc];
  d.destMask = u8(op & 0xF);
  d.negate1 = u8(op >> 4 & 1);
  unpackSwizzle(op >> 5 & 0xFF, d.swizzle1);
  d.negate2 = u8(op >> 13 & 1);
  unpackSwizzle(op >> 14 & 0xFF, d.swizzle2);
  d.negate3 = u8(op >> 22 & 1);
  unpackSwizzle(op >> 23 & 0xFF, d.swizzle3);
  const u32 identity = 0x1B;  // x, y, z, w
  d.plain = u8((d.negate1 == 0 && (op >> 5 & 0xFF) == identity ? 1 : 0) |
               (d.negate2 == 0 && (op >> 14 & 0xFF) == identity ? 2 : 0) |
               (d.negate3 == 0 && (op >> 23 & 0xFF) == identity ? 4 : 0));
  g_program.instr[index] = d;
}

// NaN-safe truncation: NaN and values outside the s32 range give INT_MIN.
s32 truncToS32(f32 f) {
  // Written as a negated range test so that NaN, which fails both comparisons, is caught too;
  // converting such values to s32 would be undefined.
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT_MIN;
  return s32(f);
}

// A product of two non-NaN factors that comes out NaN (infinity times zero) counts as zero.
inline f32 mul(f32 a, f32 b) {
  const f32 r = a * b;
  if (r != r && a == a && b == b) return 0.0f;
  return r;
}

inline f32 negated(f32 f) {
  u32 bits;
  std::memcpy(&bits, &f, 4);
  bits ^= 0x80000000u;
  std::memcpy(&f, &bits, 4);
  return f;
}

// An open call, branch or loop. When the program counter reaches end, it goes on at ret, or at
// loopStart while a loop has passes left.
struct StackEntry {
  u32 end;
  u32 ret;
  u32 loopCount;
  u32 loopStart;
  s32 loopIncrement;
  bool isLoop;
};

constexpr u32 kStackDepth = 16;

// inputs and outputs point to the caller's arrays. temps has no initializer, so whoever makes a
// Machine must clear it.
struct Machine {
  const f32 (*inputs)[4];
  f32 (*outputs)[4];
  f32 temps[16][4];
  s32 a0x = 0, a0y = 0, aL = 0;
  bool condX = false, condY = false;

  // Sources below 0x10 are inputs, those below 0x20 temporaries, the rest uniforms. addrSel counts
  // for uniforms only: source 0x25 with a0x = 3 reads uniform 8. An index outside 0 to 95 reads as
  // zeros, and it is 64 bits wide because a0x may be INT_MIN.
  void read(u8 src, u8 addrSel, const u8 swz[4], u8 neg, bool plain, f32 out[4]) const {
    const f32* r;
    static const f32 kZero[4] = {0, 0, 0, 0};
    if (src < 0x10) {
      r = inputs[src];
    } else if (src < 0x20) {
      r = temps[src - 0x10];
    } else {
      s64 index = s64(src) - 0x20;
      if (addrSel == 1) index += a0x;
      if (addrSel == 2) index += a0y;
      if (addrSel == 3) index += aL;
      r = index >= 0 && index < 96 ? g_vs.c[index] : kZero;
    }
    if (plain) {
      std::memcpy(out, r, 4 * sizeof(f32));
      return;
    }
    for (int i = 0; i < 4; i++) out[i] = r[swz[i]];
    if (neg) {
      for (int i = 0; i < 4; i++) out[i] = negated(out[i]);
    }
  }

  // Mask bit 3 stands for x and bit 0 for w: a mask of 0xC changes x and y and leaves z and w as
  // they were.
  void write(u8 dest, u8 mask, const f32 v[4]) {
    f32* r = dest < 0x10 ? outputs[dest] : temps[dest & 0xF];
    if (mask == 0xF) {
      std::memcpy(r, v, 4 * sizeof(f32));
      return;
    }
    for (int i = 0; i < 4; i++)
      if (mask & (8 >> i)) r[i] = v[i];
  }

  bool condition(u32 w) const {
    const bool refy = w >> 24 & 1, refx = w >> 25 & 1;
    switch (w >> 22 & 3) {
      case 0:
        return refx == condX || refy == condY;
      case 1:
        return refx == condX && refy == condY;
      case 2:
        return refx == condX;
      default:
        return refy == condY;
    }
  }
};

bool compare(u32 op, f32 a, f32 b) {
  switch (op) {
    case 0:
      return a == b;
    case 1:
      return a != b;
    case 2:
      return a < b;
    case 3:
      return a <= b;
    case 4:
      return a > b;
    case 5:
      return a >= b;
    default:
      return true;
  }
}

f32 fromBits(u32 bits) {
  f32 f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

void noteVsCodeWrite(u32 index) {
  g_changedLow = std::min(g_changedLow, index);
  g_changedHigh = std::max(g_changedHigh, index);
  g_codeHighIndex = std::max(g_codeHighIndex, index);
  g_vsChanges++;
}

// Decoded entries hold copies of their descriptor's fields, and many instructions may share one
// descriptor, so the whole program is decoded again.
void noteVsOperandWrite() {
  g_wholeProgram = true;
  g_vsChanges++;
}

u32 vsCodeHighIndex() { return g_codeHighIndex; }

void analyzeVertexProgram() {
  if (g_program.changes == g_vsChanges) return;
  g_program.changes = g_vsChanges;
  u32 start = g_changedLow, end = g_changedHigh;
  if (g_wholeProgram) {
    start = 0;
    end = std::max(g_changedHigh, g_codeHighIndex);
  }
  if (start <= end && start < kCodeWords) {
    end = std::min(end, kCodeWords - 1);
    for (u32 i = start; i <= end; i++) decodeWord(i);
  }
  // An empty range: the next noteVsCodeWrite sets both ends through its min and max, and without
  // one no word is decoded.
  g_changedLow = kCodeWords;
  g_changedHigh = 0;
  g_wholeProgram = false;
}

// Returns the steps taken, counting instructions and block ends; reaching kVsMaxSteps or leaving
// the program ends the run as well. Output components the program does not write keep the caller's
// values.
u32 runVertexShader(const f32 inputs[16][4], f32 outputs[16][4]) {
  Machine m;
  m.inputs = inputs;
  m.outputs = outputs;
  std::memset(m.temps, 0, sizeof m.temps);
  StackEntry stack[kStackDepth];
  u32 depth = 0;
  u32 pc = g_regs[reg::VSH_ENTRYPOINT] & 0xFFFF;
  u32 steps = 0;
  const f32 litLimit = fromBits(0x42FFFE01);

  for (;;) {
    // Nested blocks may end at the same word, so entries are unwound until the top one ends
    // elsewhere. Each counts as a step, so that a loop that lands on its own end still stops.
    while (depth && pc == stack[depth - 1].end) {
      StackEntry& top = stack[depth - 1];
      if (top.isLoop) {
        m.aL = s32(u32(m.aL) + u32(top.loopIncrement));
        // Tested before counting down, so a count of 2 gives three passes.
        if (top.loopCount == 0) {
          pc = top.ret;
          depth--;
        } else {
          top.loopCount--;
          pc = top.loopStart;
        }
      } else {
        pc = top.ret;
        depth--;
      }
      if (++steps >= kVsMaxSteps) return steps;
    }
    if (pc >= kCodeWords || steps >= kVsMaxSteps) return steps;
    steps++;
    const u32 w = g_vs.code[pc];
    const DecodedInstr& d = g_program.instr[pc];
    pc++;

    const u32 opcode = w >> 26;
    // Sources are copied out and the result is built apart, so an instruction may write a register
    // it also reads.
    f32 a[4], b[4], c[4], r[4];
    if (opcode < 0x20 || opcode >= 0x2E) {
      m.read(d.src1, d.addrSel1, d.swizzle1, d.negate1, d.plain & 1, a);
      m.read(d.src2, d.addrSel2, d.swizzle2, d.negate2, d.plain & 2, b);
      if (opcode >= 0x30) m.read(d.src3, d.addrSel3, d.swizzle3, d.negate3, d.plain & 4, c);
    }
    auto all = [&](f32 v) { r[0] = r[1] = r[2] = r[3] = v; };
    auto dot3 = [&] { return (mul(a[0], b[0]) + mul(a[1], b[1])) + mul(a[2], b[2]); };

    switch (opcode) {
      case 0x00:
        for (int i = 0; i < 4; i++) r[i] = a[i] + b[i];
        break;
      case 0x01:
        all(dot3());
        break;
      case 0x02:
        all(dot3() + mul(a[3], b[3]));
        break;
      case 0x03:
      // Opcodes 0x18 to 0x1B compute the same as their partners here; only the operand fields are
      // laid out differently.
      case 0x18:
        all(dot3() + b[3]);
        break;
      case 0x04:
      case 0x19:
        r[0] = 1.0f;
        r[1] = mul(a[1], b[1]);
        r[2] = a[2];
        r[3] = b[3];
        break;
      case 0x05:
        all(std::exp2(a[0]));
        break;
      case 0x06:
        all(std::log2(a[0]));
        break;
      case 0x07:
        r[0] = a[0] > 0.0f ? a[0] : 0.0f;
        r[1] = a[1] < -litLimit ? -litLimit : a[1] > litLimit ? litLimit : a[1];
        r[2] = a[2] > 0.0f ? a[2] : 0.0f;
        r[3] = a[3] > 0.0f ? a[3] : 0.0f;
        // The conditions come from the source, not from the clamped result.
        m.condX = a[0] >= 0.0f;
        m.condY = a[3] >= 0.0f;
        break;
      case 0x08:
        for (int i = 0; i < 4; i++) r[i] = mul(a[i], b[i]);
        break;
      case 0x09:
      case 0x1A:
        for (int i = 0; i < 4; i++) r[i] = a[i] >= b[i] ? 1.0f : 0.0f;
        break;
      case 0x0A:
      case 0x1B:
        for (int i = 0; i < 4; i++) r[i] = a[i] < b[i] ? 1.0f : 0.0f;
        break;
      case 0x0B:
        for (int i = 0; i < 4; i++) r[i] = std::floor(a[i]);
        break;
      case 0x0C:
        // A NaN on either side fails the comparison and gives b, so the operand order matters.
        for (int i = 0; i < 4; i++) r[i] = a[i] > b[i] ? a[i] : b[i];
        break;
      case 0x0D:
        for (int i = 0; i < 4; i++) r[i] = a[i] < b[i] ? a[i] : b[i];
        break;
      case 0x0E:
        all(1.0f / a[0]);
        break;
      case 0x0F:
        all(1.0f / std::sqrt(a[0]));
        break;
      case 0x12:
        // The destination mask picks the address registers to load. No ordinary register is
        // written, hence continue and not break.
        if (d.destMask & 8) m.a0x = truncToS32(a[0]);
        if (d.destMask & 4) m.a0y = truncToS32(a[1]);
        continue;
      case 0x13:
        std::memcpy(r, a, sizeof r);
        break;
      case 0x2E:
      case 0x2F:
        m.condX = compare(w >> 24 & 7, a[0], b[0]);
        m.condY = compare(w >> 21 & 7, a[1], b[1]);
        continue;
      case 0x20:
      case 0x23: {
        if (opcode == 0x23 && !m.condition(w)) continue;
        // Leaves the innermost loop and drops the blocks opened inside it. With no loop open, all
        // entries go and the run continues at the next word.
        u32 loop = depth;
        while (loop && !stack[loop - 1].isLoop) loop--;
        if (loop) {
          pc = stack[loop - 1].ret;
          depth = loop - 1;
        } else {
          depth = 0;
        }
        continue;
      }
      case 0x22:
        return steps;
      case 0x24:
      case 0x25:
      case 0x26: {
        if (opcode == 0x25 && !m.condition(w)) continue;
        if (opcode == 0x26 && g_vs.bools[w >> 22 & 0xF] != 1) continue;
        const u32 dst = w >> 10 & 0xFFF, num = w & 0xFF;
        // pc already points past the call. With dst 100 and num 5 the words 100 to 104 run, and
        // reaching 105 returns here.
        if (depth < kStackDepth) stack[depth++] = {dst + num, pc, 0, 0, 0, false};
        pc = dst;
        continue;
      }
      case 0x27:
      case 0x28: {
        const bool holds = opcode == 0x27 ? g_vs.bools[w >> 22 & 0xF] != 0 : m.condition(w);
        const u32 dst = w >> 10 & 0xFFF, num = w & 0xFF;
        // dst is where the else part starts and num its length. With dst 20 and num 3, a true
        // condition runs on to word 20 and then skips to 23; a false one starts at 20 and ends at
        // 23.
        if (depth < kStackDepth) {
          if (holds) {
            stack[depth++] = {dst, dst + num, 0, 0, 0, false};
          } else {
            stack[depth++] = {dst + num, dst + num, 0, 0, 0, false};
            pc = dst;
          }
        } else if (!holds) {
          pc = dst;
        }
        continue;
      }
      case 0x29: {
        const u32 u = g_vs.intUniforms[w >> 22 & 3];
        const u32 dst = w >> 10 & 0xFFF;
        // The word 0x00FF0302 starts aL at 3, steps it by -1 and has a count of 2, so the passes
        // see 3, 2 and 1. The body includes the word at dst, hence the end at dst + 1.
        m.aL = s32(u >> 8 & 0xFF);
        if (depth < kStackDepth)
          stack[depth++] = {dst + 1, dst + 1, u & 0xFF, pc, s32(s8(u >> 16 & 0xFF)), true};
        continue;
      }
      case 0x2C:
        if (m.condition(w)) pc = w >> 10 & 0xFFF;
        continue;
      case 0x2D:
        // The lowest bit inverts the test: when clear, a uniform of 1 jumps; when set, a uniform
        // of 0 does.
        if (g_vs.bools[w >> 22 & 0xF] != (w & 1)) pc = w >> 10 & 0xFFF;
        continue;
      default:
        if (opcode >= 0x30) {
          for (int i = 0; i < 4; i++) r[i] = mul(a[i], b[i]) + c[i];
          break;
        }
        continue;  // no operation
    }
    m.write(d.dest, d.destMask, r);
  }
}

}  // namespace pica
