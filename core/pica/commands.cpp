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
// Words waiting in g_floatStage. Writing the uniform index zeroes it, so a vector left half
// written is dropped.
u32 g_floatStaged = 0;
// Words of a fixed attribute until the third arrives.
u32 g_attrStage[3];
u32 g_attrStaged = 0;

// Bounds the jumps one runCommandList follows, since a list that jumps to itself would otherwise
// never end. Past the limit a jump is only a register write and the walk runs on to the end of the
// current buffer.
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
  // An index above 95 stores nothing, but the index still advances as for a stored vector.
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

// Merges the masked bytes into the register, then runs the register's side effect on the merged
// value. Mask 5 with value 0x11223344 over 0xAABBCCDD leaves 0xAA22CC44. A mask of 0 changes no
// bits, yet the side effect still runs.
void writeRegister(u32 id, u32 value, u32 mask) {
  if (id >= kRegCount) return;
  const u32 m = (mask & 1 ? 0x000000FFu : 0) | (mask & 2 ? 0x0000FF00u : 0) |
                (mask & 4 ? 0x00FF0000u : 0) | (mask & 8 ? 0xFF000000u : 0);
  const u32 v = (value & m) | (g_regs[id] & ~m);
  g_regs[id] = v;
  // Every register with a case below must lie between these two; a case added outside them would
  // never be reached.
  if (id < reg::FOG_LUT_DATA0 || id > reg::VSH_OPDESCS_DATA7) return;
  switch (id) {
    case reg::FOG_LUT_DATA0:
    case reg::FOG_LUT_DATA1:
    case reg::FOG_LUT_DATA2:
    case reg::FOG_LUT_DATA3:
    case reg::FOG_LUT_DATA4:
    case reg::FOG_LUT_DATA5:
    case reg::FOG_LUT_DATA6:
    case reg::FOG_LUT_DATA7: {
      const u32 index = g_regs[reg::FOG_LUT_INDEX] & 0x7F;
      g_fogLut[index] = v;
      // The index moves on within its low 7 bits, so entry 127 is followed by entry 0 and the
      // register's upper bits stay as written.
      g_regs[reg::FOG_LUT_INDEX] = (g_regs[reg::FOG_LUT_INDEX] & ~0x7Fu) | ((index + 1) & 0x7F);
      break;
    }
    case reg::LIGHTING_LUT_DATA0:
    case reg::LIGHTING_LUT_DATA1:
    case reg::LIGHTING_LUT_DATA2:
    case reg::LIGHTING_LUT_DATA3:
    case reg::LIGHTING_LUT_DATA4:
    case reg::LIGHTING_LUT_DATA5:
    case reg::LIGHTING_LUT_DATA6:
    case reg::LIGHTING_LUT_DATA7:
      writeLightLut(v);
      break;
    case reg::DRAWARRAYS:
    case reg::DRAWELEMENTS:
      gpuStats().work += g_regs[reg::NUMVERTICES];
      draw(id == reg::DRAWELEMENTS);
      break;
    case reg::FIXEDATTRIB_INDEX:
      g_attrStaged = 0;
      break;
    case reg::FIXEDATTRIB_DATA0:
    case reg::FIXEDATTRIB_DATA1:
    case reg::FIXEDATTRIB_DATA2:
      // The count returns to 0 at the third word, so this write never leaves the three-word stage.
      g_attrStage[g_attrStaged++] = v;
      if (g_attrStaged == 3) {
        g_attrStaged = 0;
        const u32 index = g_regs[reg::FIXEDATTRIB_INDEX] & 0xF;
        unpackFloat24x4(g_attrStage, g_fixedAttrs[index]);
        g_regs[reg::FIXEDATTRIB_INDEX] =
            (g_regs[reg::FIXEDATTRIB_INDEX] & ~0xFu) | ((index + 1) & 0xF);
      }
      break;
    case reg::VSH_BOOLUNIFORM:
      for (int i = 0; i < 16; ++i) g_vs.bools[i] = v >> i & 1;
      break;
    case reg::VSH_INTUNIFORM_I0:
    case reg::VSH_INTUNIFORM_I1:
    case reg::VSH_INTUNIFORM_I2:
    case reg::VSH_INTUNIFORM_I3:
      g_vs.intUniforms[id - reg::VSH_INTUNIFORM_I0] = v;
      break;
    case reg::VSH_FLOATUNIFORM_INDEX:
      g_vs.floatIndex = v & 0xFF;
      g_vs.float32Mode = v >> 31;
      // The mode changes only here, together with the count. If three words staged in 32-bit mode
      // were kept across a switch to 24-bit mode, the count would step from 3 to 4, miss the test
      // for 3 and run off the stage.
      g_floatStaged = 0;
      break;
    case reg::VSH_FLOATUNIFORM_DATA0:
    case reg::VSH_FLOATUNIFORM_DATA1:
    case reg::VSH_FLOATUNIFORM_DATA2:
    case reg::VSH_FLOATUNIFORM_DATA3:
    case reg::VSH_FLOATUNIFORM_DATA4:
    case reg::VSH_FLOATUNIFORM_DATA5:
    case reg::VSH_FLOATUNIFORM_DATA6:
    case reg::VSH_FLOATUNIFORM_DATA7:
      g_floatStage[g_floatStaged++] = v;
      // Four 24-bit floats fill 96 bits, so three words complete a vector; four 32-bit floats need
      // four.
      if (g_floatStaged == (g_vs.float32Mode ? 4u : 3u)) {
        g_floatStaged = 0;
        storeFloatUniform();
      }
      break;
    case reg::VSH_CODETRANSFER_INDEX:
      g_vs.codeIndex = v & 0xFFF;
      break;
    case reg::VSH_CODETRANSFER_DATA0:
    case reg::VSH_CODETRANSFER_DATA1:
    case reg::VSH_CODETRANSFER_DATA2:
    case reg::VSH_CODETRANSFER_DATA3:
    case reg::VSH_CODETRANSFER_DATA4:
    case reg::VSH_CODETRANSFER_DATA5:
    case reg::VSH_CODETRANSFER_DATA6:
    case reg::VSH_CODETRANSFER_DATA7: {
      const u32 i = g_vs.codeIndex & 0xFFF;
      // Compared before the store, so uploading the same program again reports no change.
      if (g_vs.code[i] != v) noteVsCodeWrite(i);
      g_vs.code[i] = v;
      ++g_vs.codeIndex;
      break;
    }
    case reg::VSH_OPDESCS_INDEX:
      g_vs.operandIndex = v & 0xFFF;
      break;
    case reg::VSH_OPDESCS_DATA0:
    case reg::VSH_OPDESCS_DATA1:
    case reg::VSH_OPDESCS_DATA2:
    case reg::VSH_OPDESCS_DATA3:
    case reg::VSH_OPDESCS_DATA4:
    case reg::VSH_OPDESCS_DATA5:
    case reg::VSH_OPDESCS_DATA6:
    case reg::VSH_OPDESCS_DATA7: {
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

// Walks entries of a parameter word, a header word and up to 255 extra words, handing each value
// to writeRegister. Jumps replace addr and end instead of recursing, so a list never returns to
// the buffer it jumped from.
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
    // Header 0x802F0100 means register 0x100, all four bytes, two extra words and step 1: the
    // parameter goes to 0x100 and the extra words to 0x101 and 0x102. With step 0 all three go to
    // 0x100.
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
    // Entries are padded to 8 bytes: from an aligned address, one extra word makes 12 bytes and
    // moves addr by 16.
    addr = (addr + 8 + 4 * u64(extra) + 7) & ~u64(7);
    // After the loop id is the last register the entry wrote, so an entry may set the address and
    // size and end on the jump register. The jump is taken only once all its writes are done.
    if ((id & ~1u) == reg::CMDBUF_JUMP0 && id < kRegCount && jumps < kMaxJumps) {
      const u32 channel = id - reg::CMDBUF_JUMP0;
      const u32 target = memory::toVirtual(g_regs[reg::CMDBUF_ADDR0 + channel] << 3);
      const u32 length = (g_regs[reg::CMDBUF_SIZE0 + channel] << 3) & 0x7FFFF8;
      // A jump with no target or no length is ignored and the walk goes on behind the entry.
      if (target && length) {
        ++jumps;
        addr = target;
        end = u64(target) + length;
      }
    }
  }
  // Every way out of the loop leads here, so draws queued before a list was cut are still flushed,
  // before the list's work is closed.
  flushDraws();
  endListWork();
}

}  // namespace pica
