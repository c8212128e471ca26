// The hash by which the renderer and the draws know a vertex program.
#include <algorithm>

#include "core/pica/regs.h"
#include "core/pica/shader.h"
#include "core/render/renderer.h"

u64 shaderProgramHash() {
  u64 h = 0xCBF29CE484222325ull;
  auto mix = [&h](u32 w) { h = (h ^ w) * 0x100000001B3ull; };
  const u32 words = std::min<u32>(pica::vsCodeHighIndex() + 1, 4096);
  for (u32 i = 0; i < words; ++i) mix(pica::g_vs.code[i]);
  for (u32 i = 0; i < 128; ++i) mix(pica::g_vs.operandDescs[i]);
  return h;
}
