// The command-list walker and the side effects of register writes.
#include <cstring>

#include "core/memory.h"
#include "core/physical.h"
#include "core/pica/draw.h"
#include "core/pica/lighting.h"
#include "core/pica/queue.h"
#include "core/pica/regs.h"
#include "core/pica/shader.h"
#include "core/pica/work.h"

namespace pica {

namespace {

// Words of a float-uniform vector (3 in 24-bit mode, 4 in 32-bit mode) until it is complete.
u32 g_floatStage[4];
u32 g_floatStaged = 0;
// Words of a fixed attribute until the third arrives.
u32 g_attrStage[3];
u32 g_attrStaged = 0;

constexpr int kMaxJumps = 64;

f32 bitsToFloat(u32 bits) {
  f32 f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void storeFloatUniform() {
  f32 v[4];
  if (g_vs.float32Mode) {
    // Written w, z, y, x.
    v[0] = bitsToFloat(g_floatStage[3]);
    v[1] = bitsToFloat(g_floatStage[2]);
    v[2] = bitsToFloat(g_floatStage[1]);
    v[3] = bitsToFloat(g_floatStage[0]);
  } else {
    unpackFloat24x4(g_floatStage, v);
  }
  if (g_vs.floatIndex <= 95) std::memcpy(g_vs.c[g_vs.floatIndex], v, sizeof v);
  ++g_vs.floatIndex;
}

// A list that runs into memory the game has not mapped is cut short; the first few are logged.
void noteCutShort(u64 addr) {
  static int budget = 8;
  if (budget <= 0) return;
  --budget;
  logf("gpu: a command list runs into unmapped memory at %08llX; the rest of it is left out",
       static_cast<unsigned long long>(addr));
}

}  // namespace

void resetGpuState() {
  resetLightLuts();
  std::memset(g_fogLut, 0, sizeof g_fogLut);
  std::memset(g_regs, 0, sizeof g_regs);
  std::memset(&g_vs, 0, sizeof g_vs);
  g_floatStaged = 0;
  g_attrStaged = 0;
  gpuStats() = GpuStats{};
  for (auto& a : g_fixedAttrs) {
    a[0] = a[1] = a[2] = 0.0f;
    a[3] = 1.0f;
  }
}

void writeRegister(u32 id, u32 value, u32 mask) {
  if (id >= kRegCount) return;
  const u32 m = (mask & 1 ? 0x000000FFu : 0) | (mask & 2 ? 0x0000FF00u : 0) |
                (mask & 4 ? 0x00FF0000u : 0) | (mask & 8 ? 0xFF000000u : 0);
  const u32 v = (value & m) | (g_regs[id] & ~m);
  g_regs[id] = v;
  if (id < 0x0E8 || id > 0x2DD) return;
  switch (id) {
    case 0x0E8:
    case 0x0E9:
    case 0x0EA:
    case 0x0EB:
    case 0x0EC:
    case 0x0ED:
    case 0x0EE:
    case 0x0EF: {
      const u32 index = g_regs[0x0E6] & 0x7F;
      g_fogLut[index] = v;
      g_regs[0x0E6] = (g_regs[0x0E6] & ~0x7Fu) | ((index + 1) & 0x7F);
      break;
    }
    case 0x1C8:
    case 0x1C9:
    case 0x1CA:
    case 0x1CB:
    case 0x1CC:
    case 0x1CD:
    case 0x1CE:
    case 0x1CF:
      writeLightLut(v);
      break;
    case 0x22E:
    case 0x22F:
      gpuStats().work += g_regs[0x228];
      draw(id == 0x22F);
      break;
    case 0x232:
      g_attrStaged = 0;
      break;
    case 0x233:
    case 0x234:
    case 0x235:
      g_attrStage[g_attrStaged++] = v;
      if (g_attrStaged == 3) {
        g_attrStaged = 0;
        const u32 index = g_regs[0x232] & 0xF;
        unpackFloat24x4(g_attrStage, g_fixedAttrs[index]);
        g_regs[0x232] = (g_regs[0x232] & ~0xFu) | ((index + 1) & 0xF);
      }
      break;
    case 0x2B0:
      for (int i = 0; i < 16; ++i) g_vs.bools[i] = v >> i & 1;
      break;
    case 0x2B1:
    case 0x2B2:
    case 0x2B3:
    case 0x2B4:
      g_vs.intUniforms[id - 0x2B1] = v;
      break;
    case 0x2C0:
      g_vs.floatIndex = v & 0xFF;
      g_vs.float32Mode = v >> 31;
      g_floatStaged = 0;
      break;
    case 0x2C1:
    case 0x2C2:
    case 0x2C3:
    case 0x2C4:
    case 0x2C5:
    case 0x2C6:
    case 0x2C7:
    case 0x2C8:
      g_floatStage[g_floatStaged++] = v;
      if (g_floatStaged == (g_vs.float32Mode ? 4u : 3u)) {
        g_floatStaged = 0;
        storeFloatUniform();
      }
      break;
    case 0x2CB:
      g_vs.codeIndex = v & 0xFFF;
      break;
    case 0x2CC:
    case 0x2CD:
    case 0x2CE:
    case 0x2CF:
    case 0x2D0:
    case 0x2D1:
    case 0x2D2:
    case 0x2D3: {
      const u32 i = g_vs.codeIndex & 0xFFF;
      if (g_vs.code[i] != v) noteVsCodeWrite(i);
      g_vs.code[i] = v;
      ++g_vs.codeIndex;
      break;
    }
    case 0x2D5:
      g_vs.operandIndex = v & 0xFFF;
      break;
    case 0x2D6:
    case 0x2D7:
    case 0x2D8:
    case 0x2D9:
    case 0x2DA:
    case 0x2DB:
    case 0x2DC:
    case 0x2DD: {
      const u32 i = g_vs.operandIndex & 0xFFF;
      if (g_vs.operandDescs[i] != v) noteVsOperandWrite();
      g_vs.operandDescs[i] = v;
      ++g_vs.operandIndex;
      break;
    }
    default:
      break;
  }
}

void runCommandList(u32 start, u32 size) {
  // 64-bit positions: a list near the top of the address space must not wrap to address 0.
  u64 addr = start;
  u64 end = u64(start) + size;
  int jumps = 0;
  beginListWork();
  while (addr + 8 <= end) {
    if (gameStopRequested()) {
      cutListWork(WorkCut::Stop);
      break;
    }
    if (!memory::isRangeMapped(u32(addr), 8) || addr >> 32) {
      noteCutShort(addr);
      break;
    }
    const u32 param = memory::read<u32>(u32(addr));
    const u32 header = memory::read<u32>(u32(addr + 4));
    u32 id = header & 0xFFFF;
    const u32 mask = header >> 16 & 0xF;
    const u32 extra = header >> 20 & 0xFF;
    const u32 step = header >> 31;
    // The extra words may lie past the list's end, but never outside mapped memory, and never
    // past 4 GiB (where a 32-bit address would wrap to page 0).
    if (extra && ((addr + 8) >> 32 || !memory::isRangeMapped(u32(addr + 8), u64(extra) * 4))) {
      noteCutShort(addr + 8);
      break;
    }
    writeRegister(id, param, mask);
    for (u32 i = 0; i < extra; ++i) {
      id += step;
      writeRegister(id, memory::read<u32>(u32(addr + 8 + 4 * i)), mask);
    }
    addr = (addr + 8 + 4 * u64(extra) + 7) & ~u64(7);
    if ((id & ~1u) == 0x23C && id < kRegCount && jumps < kMaxJumps) {
      const u32 target = memory::toVirtual(g_regs[id - 2] << 3);
      const u32 length = (g_regs[id - 4] << 3) & 0x7FFFF8;
      if (target && length) {
        ++jumps;
        addr = target;
        end = u64(target) + length;
      }
    }
  }
  flushDraws();
  endListWork();
}

}  // namespace pica
