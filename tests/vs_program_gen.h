#pragma once
// Vertex programs for the translator's tests: word encoders and a generator of random programs
// whose flow stays within what both the processor shader and the translated one run alike
// (nesting within 8 frames, targets inside the program, no relative address leaving the
// uniforms).
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "common.h"
#include "core/pica/regs.h"
#include "core/pica/shader.h"

namespace vsgen {

constexpr u32 v(u32 n) { return n; }
constexpr u32 r(u32 n) { return 0x10 + n; }
constexpr u32 c(u32 n) { return 0x20 + n; }
constexpr u32 o(u32 n) { return n; }
constexpr u32 kIdentity = 0x1B;  // swizzle xyzw

constexpr u32 desc(u32 mask, u32 swz1 = kIdentity, u32 swz2 = kIdentity, u32 swz3 = kIdentity,
                   bool neg1 = false, bool neg2 = false, bool neg3 = false) {
  return mask | u32(neg1) << 4 | swz1 << 5 | u32(neg2) << 13 | swz2 << 14 | u32(neg3) << 22 |
         swz3 << 23;
}
// Sources 1 (7 bits) and 2 (5 bits); selector on source 1.
constexpr u32 common(u32 op, u32 dest, u32 s1, u32 s2, u32 sel = 0, u32 d = 0) {
  return op << 26 | dest << 21 | sel << 19 | s1 << 12 | s2 << 7 | d;
}
// Sources 1 (5 bits) and 2 (7 bits); selector on source 2.
constexpr u32 inverted(u32 op, u32 dest, u32 s1, u32 s2, u32 sel = 0, u32 d = 0) {
  return op << 26 | dest << 21 | sel << 19 | s1 << 14 | s2 << 7 | d;
}
// Multiply-add with a 7-bit source 3 (opcodes 0x30-0x37). Only bits 29-31 of the opcode are
// the operation's own: bits 26-28 are the top of the destination field.
constexpr u32 madi(u32 op, u32 dest, u32 s1, u32 s2, u32 s3, u32 sel = 0, u32 d = 0) {
  return (op & 0x38) << 26 | dest << 24 | sel << 22 | s1 << 17 | s2 << 12 | s3 << 5 | d;
}
// Multiply-add with a 7-bit source 2 (opcodes 0x38-0x3F).
constexpr u32 mad(u32 op, u32 dest, u32 s1, u32 s2, u32 s3, u32 sel = 0, u32 d = 0) {
  return (op & 0x38) << 26 | dest << 24 | sel << 22 | s1 << 17 | s2 << 10 | s3 << 5 | d;
}
constexpr u32 compare(u32 cx, u32 cy, u32 s1, u32 s2, u32 d = 0) {
  return 0x2Eu << 26 | cx << 24 | cy << 21 | s1 << 12 | s2 << 7 | d;
}
// A flow word: target d, count k and bits 22-25.
constexpr u32 flow(u32 op, u32 d, u32 k = 0, u32 high = 0) {
  return op << 26 | high << 22 | d << 10 | k;
}

struct Program {
  std::vector<u32> code;
  std::vector<u32> descs;  // 128
  u32 entry = 0;
};

// Random straight-line instructions and well-nested flow (calls into subroutines placed after
// the main program's end, ifs, loops with breaks, conditional jumps forward). Operands are read
// without relative addressing, where the two shaders differ outside the uniforms.
class Generator {
 public:
  // flowOnly: the straight-line instructions are only r0 = r0 * v[k] + c[j + aL] and compares
  // of a uniform with an input, and o0 = r0 before the end, so that a model of the flow can run
  // the translated text.
  // depth: how many ifs and loops nest at most.
  explicit Generator(u32 seed, bool flowOnly = false, u32 depth = 3)
      : rng_(seed), flowOnly_(flowOnly), depth_(depth) {}

  Program make() {
    Program p;
    p.descs.resize(128);
    for (u32 i = 0; i < 128; i++) {
      const u32 mask = pick(16);
      p.descs[i] =
          desc(mask, pick(256), pick(256), pick(256), pick(4) == 0, pick(4) == 0, pick(4) == 0);
    }
    code_.clear();
    subs_.clear();
    if (flowOnly_) std::fill(p.descs.begin(), p.descs.end(), desc(0xF));
    body(depth_, 0);
    if (flowOnly_) code_.push_back(common(0x13, o(0), r(0), 0));
    code_.push_back(flow(0x22, 0));
    // Subroutines after the end: each a few instructions, called by (start, count).
    for (auto& call : subs_) {
      const u32 start = u32(code_.size());
      const u32 len = 1 + pick(4);
      for (u32 i = 0; i < len; i++) arithmetic();
      code_[call] |= start << 10 | len;
    }
    p.code = code_;
    return p;
  }

 private:
  u32 pick(u32 n) { return u32(rng_() % n); }

  u32 source7() {
    switch (pick(3)) {
      case 0:
        return v(pick(16));
      case 1:
        return r(pick(16));
      default:
        return c(pick(96));
    }
  }
  u32 source5() { return pick(32); }
  u32 dest() { return pick(2) ? o(pick(16)) : r(pick(16)); }

  void arithmetic() {
    if (flowOnly_) {
      // aL stays within -24..31 for the inputs below, so c[32..60] + aL stays inside.
      if (pick(3)) code_.push_back(madi(0x30, r(0), r(0), v(pick(16)), c(32 + pick(29)), 3));
      else code_.push_back(compare(pick(6), pick(6), c(pick(96)), v(pick(16))));
      return;
    }
    static const u32 kOps[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                               0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x13, 0x18,
                               0x19, 0x1A, 0x1B, 0x2E, 0x30, 0x38, 0x21, 0x12};
    const u32 op = kOps[pick(sizeof kOps / sizeof kOps[0])];
    const u32 d = pick(128);
    if (op == 0x21) {
      code_.push_back(flow(0x21, 0));
    } else if (op == 0x12) {
      code_.push_back(common(0x12, 0, c(96 - 1 - pick(4)), 0, 0, d));
    } else if (op == 0x2E) {
      code_.push_back(compare(pick(8), pick(8), source7(), source5(), d));
    } else if (op >= 0x38) {
      code_.push_back(mad(op, dest(), source5(), source7(), source5(), 0, pick(32)));
    } else if (op >= 0x30) {
      code_.push_back(madi(op, dest(), source5(), source5(), source7(), 0, pick(32)));
    } else if (op >= 0x18) {
      code_.push_back(inverted(op, dest(), source5(), source7(), 0, d));
    } else {
      code_.push_back(common(op, dest(), source7(), source5(), 0, d));
    }
  }

  // A run of instructions with nested flow, at most `depth` more frames deep; `loops` counts
  // the enclosing loops (a break needs one).
  void body(u32 depth, u32 loops) {
    const u32 count = 1 + pick(6);
    for (u32 n = 0; n < count; n++) {
      const u32 kind = depth ? pick(8) : 0;
      if (kind <= 3) {
        arithmetic();
      } else if (kind == 4) {  // call into a subroutine
        subs_.push_back(u32(code_.size()));
        const u32 op = 0x24 + pick(3);
        code_.push_back(flow(op, 0, 0, op == 0x26 ? pick(16) : pick(16)));
      } else if (kind == 5) {  // if / else
        const u32 at = u32(code_.size());
        const u32 op = 0x27 + pick(2);
        code_.push_back(0);
        body(depth - 1, loops);
        const u32 elseAt = u32(code_.size());
        body(depth - 1, loops);
        const u32 k = u32(code_.size()) - elseAt;
        code_[at] = flow(op, elseAt, k, pick(16));
      } else if (kind == 6) {  // loop, maybe with a break
        const u32 at = u32(code_.size());
        code_.push_back(0);
        body(depth - 1, loops + 1);
        if (pick(2)) code_.push_back(flow(0x23, 0, 0, pick(16)));
        arithmetic();
        code_[at] = flow(0x29, u32(code_.size()) - 1, 0, pick(4));
      } else {  // conditional jump forward over a run
        const u32 at = u32(code_.size());
        const u32 op = 0x2C + pick(2);
        code_.push_back(0);
        const u32 len = 1 + pick(3);
        for (u32 i = 0; i < len; i++) arithmetic();
        code_[at] = flow(op, u32(code_.size()), pick(2), pick(16));
      }
    }
  }

  std::mt19937 rng_;
  bool flowOnly_;
  u32 depth_;
  std::vector<u32> code_;
  std::vector<u32> subs_;
};

// What one run of a program reads besides its words: uniforms, inputs and the entry point.
struct RunInputs {
  f32 c[96][4];
  u8 bools[16];
  u32 ints[4];  // raw words: x (repeats) bits 0-7, y (start of aL) bits 8-15, z (step) 16-23
  f32 v[16][4];
  u32 entry = 0;
};

// Uniforms and inputs in ranges where both shaders compute alike: moderate floats, loops of a
// few turns.
inline RunInputs randomInputs(u32 seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<f32> value(-4.0f, 4.0f);
  RunInputs in{};
  for (auto& row : in.c)
    for (f32& x : row) x = value(rng);
  for (auto& row : in.v)
    for (f32& x : row) x = value(rng);
  for (u8& b : in.bools) b = u8(rng() & 1);
  for (u32& w : in.ints) w = (rng() % 4) | (rng() % 8) << 8 | u32(u8(s8(rng() % 5 - 2))) << 16;
  return in;
}

// Loads the program and the inputs into the GPU state and runs the processor's vertex shader
// once: the reference side of a differential run.
inline void runOnProcessor(const Program& p, const RunInputs& in, f32 out[16][4]) {
  for (size_t i = 0; i < p.code.size(); i++) {
    pica::g_vs.code[i] = p.code[i];
    pica::noteVsCodeWrite(u32(i));
  }
  // Words left from a longer earlier program become no-ops (0x21), which translate to nothing.
  for (u32 i = u32(p.code.size()); i <= pica::vsCodeHighIndex() && i < 4096; i++)
    pica::g_vs.code[i] = flow(0x21, 0);
  for (size_t i = 0; i < p.descs.size(); i++) pica::g_vs.operandDescs[i] = p.descs[i];
  pica::noteVsOperandWrite();
  std::memcpy(pica::g_vs.c, in.c, sizeof in.c);
  std::memcpy(pica::g_vs.bools, in.bools, sizeof in.bools);
  std::memcpy(pica::g_vs.intUniforms, in.ints, sizeof in.ints);
  pica::g_regs[pica::reg::VSH_ENTRYPOINT] = in.entry;
  pica::analyzeVertexProgram();
  std::memset(out, 0, sizeof(f32) * 16 * 4);
  pica::runVertexShader(in.v, out);
}

}  // namespace vsgen
