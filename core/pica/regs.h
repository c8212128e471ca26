#pragma once
// The PICA200 register file, the vertex-shader unit's upload state, the fixed attributes, the
// fog table, the GPU statistics and the GPU's small float formats. Game thread only.
#include "common.h"
#include "core/pica/register_map.h"

namespace pica {

constexpr u32 kRegCount = 0x300;

// Register file: the last merged value written to each register id.
extern u32 g_regs[kRegCount];

// The vertex-shader unit's state, filled by the upload registers.
struct VsState {
  f32 c[96][4];        // float uniforms (x, y, z, w), always held as 32-bit floats
  u8 bools[16];        // boolean uniforms, 0 or 1
  u32 intUniforms[4];  // raw words: x bits 0-7, y bits 8-15, z bits 16-23
  u32 code[4096];      // program words
  u32 operandDescs[4096];
  u32 codeIndex;  // upload cursors; every use masks them to 12 bits
  u32 operandIndex;
  u32 floatIndex;
  u8 float32Mode;  // 1: uniforms uploaded as four 32-bit floats; 0: as 24-bit floats
};
extern VsState g_vs;

// Fixed vertex attributes, (0, 0, 0, 1) after resetGpuState.
extern f32 g_fixedAttrs[16][4];
extern u32 g_fogLut[128];

struct GpuStats {
  u64 draws;
  u64 vertices;
  u64 triangles;
  u64 pixels;
  u64 work;
  double shadeSeconds;
  double flushSeconds;
  double drawSeconds;
  double gxCommandSeconds;
  double setupSeconds;
  double indexSeconds;
};
GpuStats& gpuStats();
inline const u32* fogLut() { return g_fogLut; }

// Power-on state of the whole GPU.
void resetGpuState();
// The GPU emulation as a fresh process has it: resetGpuState, no queued draws, an empty texture
// cache, the default list limits and no list being counted. The hardware renderer installed
// (setHwRenderer) stays.
void reset();
// Runs the command list of size bytes at game address addr, following jumps; always flushes.
void runCommandList(u32 addr, u32 size);
// Merges value into register id under the 4-bit byte-enable mask and runs its side effect.
void writeRegister(u32 id, u32 value, u32 mask);

f32 float24ToFloat32(u32 f);
f32 float16ToFloat32(u32 f);
// Three words in the order written, 96 bits holding four float24 values, w first.
void unpackFloat24x4(const u32 words[3], f32 out[4]);

}  // namespace pica
