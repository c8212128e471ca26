// Register storage and the GPU's float formats. The command-list walker and the register side
// effects live here too.
#include "core/pica/regs.h"

#include <cstring>

namespace pica {

// Holds the GPU's registers and tables as plain globals and widens its 24-bit and 16-bit floats to
// 32-bit ones by rebuilding sign, exponent and mantissa bit by bit.
u32 g_regs[kRegCount];
VsState g_vs;
f32 g_fixedAttrs[16][4];
u32 g_fogLut[128];

namespace {
GpuStats g_stats;

f32 fromBits(u32 bits) {
  f32 f;
  std::memcpy(&f, &bits, 4);
  return f;
}
}  // namespace

GpuStats& gpuStats() { return g_stats; }

f32 float24ToFloat32(u32 f) {
  const u32 sign = (f >> 23 & 1) << 31;
  const u32 exponent = f >> 16 & 0x7F;
  const u32 mantissa = f & 0xFFFF;
  if (exponent == 0) return fromBits(sign);
  if (exponent == 0x7F) return fromBits(sign | 0xFFu << 23 | mantissa << 7);
  // Moves the exponent bias from 63 to 127: 0x3F0000 has exponent 63, which becomes 127, so the
  // result is 1.0.
  return fromBits(sign | (exponent + 64) << 23 | mantissa << 7);
}

f32 float16ToFloat32(u32 f) {
  const u32 sign = (f >> 15 & 1) << 31;
  const u32 exponent = f >> 10 & 0x1F;
  const u32 mantissa = f & 0x3FF;
  if (exponent == 0) return fromBits(sign);
  return fromBits(sign | (exponent + 112) << 23 | mantissa << 13);
}

void unpackFloat24x4(const u32 w[3], f32 out[4]) {
  out[0] = float24ToFloat32(w[2] & 0xFFFFFF);
  // This value straddles two words: its low 8 bits are the top of w[2], its high 16 bits the
  // bottom of w[1].
  out[1] = float24ToFloat32((w[2] >> 24) | (w[1] & 0xFFFF) << 8);
  out[2] = float24ToFloat32((w[1] >> 16) | (w[0] & 0xFF) << 16);
  out[3] = float24ToFloat32(w[0] >> 8);
}

}  // namespace pica
