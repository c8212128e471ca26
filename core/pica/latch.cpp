// The draw state latch: registers to DrawBatch, textures prepared, one queue entry per draw.
#include "core/pica/latch.h"

#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/physical.h"
#include "core/pica/draw.h"
#include "core/pica/hw_renderer.h"
#include "core/pica/queue.h"
#include "core/pica/regs.h"
#include "core/pica/texture.h"
#include "core/util/switches.h"

namespace pica {

namespace {

// The state of the last latch; fields a latch does not rewrite keep their values.
DrawBatch g_current;

// The register counts in units of 8 bytes, so 0x03000000 becomes physical 0x18000000. The mask
// drops bit 31 left by the shift; the result is a virtual address, which the rest of the latch
// works with.
u32 regAddress(u32 reg) { return memory::toVirtual((reg << 3) & 0x7FFFFFF8); }

// A target is usable when every page its tiles may touch is mapped; otherwise the draw leaves
// it alone (the first few are logged).
u8* targetPointer(const char* what, u32 address, u32 width, u32 height, u32 pixelBytes) {
  // An address of zero gives no target and no log line, as there is nothing to check.
  if (address == 0) return nullptr;
  const u64 extent = tiledExtent(width, height, pixelBytes);
  if (memory::isRangeMapped(address, extent)) return memory::ptr(address);
  // One budget serves colour and depth together, since both come through this function.
  static int budget = 5;
  if (budget > 0) {
    budget--;
    logf(
        "gpu: a draw's %s buffer at %08X (%ux%u) is not wholly in the game's memory; the draw "
        "leaves it alone",
        what, address, width, height);
  }
  return nullptr;
}

// A stage passes through when it hands on its first source, the previous stage's result (15),
// unmodified and unscaled. The second and third sources and the constant are not compared, because
// operation 0 uses the first source alone.
bool isPassThrough(const CombinerStage& s) {
  return s.colourSources[0] == 15 && s.alphaSources[0] == 15 && s.colourOperands[0] == 0 &&
         s.alphaOperands[0] == 0 && s.colourOp == 0 && s.alphaOp == 0 && s.colourScale == 0 &&
         s.alphaScale == 0;
}

// Each entry is the first of five consecutive registers read by latchStage: sources, operands,
// operations, constant and scales.
constexpr u32 kStageBase[6] = {reg::TEXENV0_SOURCE, reg::TEXENV1_SOURCE, reg::TEXENV2_SOURCE,
                               reg::TEXENV3_SOURCE, reg::TEXENV4_SOURCE, reg::TEXENV5_SOURCE};
// Border, size, parameters, address, format.
constexpr u32 kUnitRegs[3][5] = {
    {reg::TEXUNIT0_BORDER_COLOR, reg::TEXUNIT0_DIM, reg::TEXUNIT0_PARAM, reg::TEXUNIT0_ADDR,
     reg::TEXUNIT0_FORMAT},
    {reg::TEXUNIT1_BORDER_COLOR, reg::TEXUNIT1_DIM, reg::TEXUNIT1_PARAM, reg::TEXUNIT1_ADDR,
     reg::TEXUNIT1_FORMAT},
    {reg::TEXUNIT2_BORDER_COLOR, reg::TEXUNIT2_DIM, reg::TEXUNIT2_PARAM, reg::TEXUNIT2_ADDR,
     reg::TEXUNIT2_FORMAT},
};

// Latches one unit and settles who samples it: the renderer (enabled, decoded null), the processor
// (decoded set) or nobody (enabled false). The checks run in that order, so a texture the card
// holds costs neither a flush nor a decode.
void latchTexture(u32 unit, TextureUnit& t) {
  t.enabled = g_regs[reg::TEXUNIT_CONFIG] >> unit & 1;
  // Cleared before the early returns below; otherwise the pointer of an earlier draw would survive
  // in the reused record.
  t.decoded = nullptr;
  if (!t.enabled) return;
  const u32* r = kUnitRegs[unit];
  const u32 params = g_regs[r[2]];
  t.borderColour = g_regs[r[0]];
  t.linear = params >> 1 & 1;
  t.wrapT = params >> 8 & 7;
  t.wrapS = params >> 12 & 7;
  t.type = params >> 28 & 7;
  t.address = regAddress(g_regs[r[3]]);
  // Width sits in the high half and height in the low half: 0x01000080 is 256 wide and 128 high.
  t.width = g_regs[r[1]] >> 16 & 0x7FF;
  t.height = g_regs[r[1]] & 0x7FF;
  t.format = g_regs[r[4]] & 0xF;
  HwRenderer* renderer = hwRenderer();
  if (renderer && renderer->textureSurface(t.address, t.width, t.height)) return;
  const u32 size = textureByteSize(t.format, t.width, t.height);
  // A waiting draw may render into this very texture. The queue has to run first, or the decode
  // would read pixels from before that draw.
  if (queuedDrawRenders(t.address, size)) flushDraws();
  // Only with a renderer can the newest pixels be on the card instead of in game memory, and the
  // decode below reads game memory. A size of zero leaves nothing to fetch.
  if (renderer && size != 0) flushForRead(t.address, size);
  t.decoded = decodeTexture(t.address, t.width, t.height, t.format);
  if (!t.decoded) t.enabled = false;
}

// Colour fields occupy the low half of the source, operation and scale words and alpha fields the
// high half. The operand word differs: its alpha fields start at bit 12 and are three bits wide. A
// source word of 0x000F000F gives 15, 0, 0 for both colour and alpha.
void latchStage(u32 i, CombinerStage& s) {
  const u32* r = &g_regs[kStageBase[i]];
  for (u32 k = 0; k < 3; k++) {
    s.colourSources[k] = u8(r[0] >> (4 * k) & 0xF);
    s.alphaSources[k] = u8(r[0] >> (16 + 4 * k) & 0xF);
    s.colourOperands[k] = u8(r[1] >> (4 * k) & 0xF);
    s.alphaOperands[k] = u8(r[1] >> (12 + 4 * k) & 7);
  }
  s.colourOp = u8(r[2] & 0xF);
  s.alphaOp = u8(r[2] >> 16 & 0xF);
  s.constant = r[3];
  // Code 3 is stored as 2, which keeps the field a shift of 0 to 2, a factor of 1, 2 or 4.
  s.colourScale = u8(r[4] & 3) == 3 ? 2 : u8(r[4] & 3);
  s.alphaScale = u8(r[4] >> 16 & 3) == 3 ? 2 : u8(r[4] >> 16 & 3);
}

// TQ_SHADOW_LOG: counts and describes draws that write or read shadow maps.
void shadowAnalysisLog(const DrawBatch& d) {
  // The switch is read once, at the first draw; a later change has no effect on this log.
  static const bool on = switchSet(Switch::ShadowLog);
  if (!on) return;
  static int shadowModeDraws = 0, shadowReads = 0, zBufferDraws = 0, wBufferDraws = 0;
  static int modeDetails = 0, readDetails = 0;
  const u32 enabled = g_regs[reg::TEXUNIT_CONFIG] & 7;
  u32 types[3];
  bool readsShadow = false;
  for (u32 u = 0; u < 3; u++) {
    types[u] = g_regs[kUnitRegs[u][2]] >> 28 & 7;
    // Only units that are switched on count, and of their types only 2 and 4, the two shadow
    // kinds.
    if ((enabled >> u & 1) && (types[u] == 2 || types[u] == 4)) readsShadow = true;
  }
  const u32 mode = d.fragmentMode;
  if (mode != 0) shadowModeDraws++;
  if (readsShadow) shadowReads++;
  if (mode == 0) (g_regs[reg::DEPTHMAP_ENABLE] & 1 ? zBufferDraws : wBufferDraws)++;
  if ((shadowModeDraws + shadowReads) % 5000 == 1) {
    logf("shadow: normal draws with W-buffer %d, with Z-buffer %d", wBufferDraws, zBufferDraws);
    logf("shadow: %d draws in shadow/gas mode, %d reading shadow textures so far", shadowModeDraws,
         shadowReads);
  }
  if (!((mode != 0 && modeDetails < 40) || (readsShadow && readDetails < 20))) return;
  (mode != 0 ? modeDetails : readDetails)++;
  logf(
      "shadow: 6D %08X 4C %08X 4D %08X 4E %08X 81 %08X 104 %08X E0 %08X 107 %08X 112-115 "
      "%X%X%X%X stage0 %08X %08X %08X",
      g_regs[reg::DEPTHMAP_ENABLE], g_regs[0x04C], g_regs[reg::DEPTHMAP_SCALE],
      g_regs[reg::DEPTHMAP_OFFSET], g_regs[reg::TEXUNIT0_BORDER_COLOR],
      g_regs[reg::FRAGOP_ALPHA_TEST], g_regs[reg::TEXENV_UPDATE_BUFFER],
      g_regs[reg::DEPTH_COLOR_MASK], g_regs[reg::COLORBUFFER_READ] & 0xF,
      g_regs[reg::COLORBUFFER_WRITE] & 0xF, g_regs[reg::DEPTHBUFFER_READ] & 0xF,
      g_regs[reg::DEPTHBUFFER_WRITE] & 0xF, g_regs[reg::TEXENV0_SOURCE],
      g_regs[reg::TEXENV0_OPERAND], g_regs[reg::TEXENV0_COMBINER]);
  const u32 size0 = g_regs[reg::TEXUNIT0_DIM];
  logf(
      "shadow: mode %u colour %08X %ux%u fmt %u depth %08X fmt %u depthTest %u func %u write %u | "
      "tex on %X type0 %u type1 %u type2 %u t0 %08X %ux%u fmt %u | 0x8B %08X 0x130 %08X | light "
      "%u cfg0 %08X cfg1 %08X | colourmask %X blend %u",
      mode, d.colourAddress, d.width, d.height, d.colourFormat, d.depthAddress, d.depthFormat,
      u32(d.depthTest), d.depthFunc, u32(d.depthWrite), enabled, types[0], types[1], types[2],
      regAddress(g_regs[reg::TEXUNIT0_ADDR]), size0 >> 16 & 0x7FF, size0 & 0x7FF,
      g_regs[reg::TEXUNIT0_FORMAT] & 0xF, g_regs[reg::TEXUNIT0_SHADOW], g_regs[reg::FRAGOP_SHADOW],
      u32(d.lightingUsed), g_regs[reg::LIGHTING_CONFIG0], g_regs[reg::LIGHTING_CONFIG1],
      d.colourMask, u32(d.blend));
}

}  // namespace

// The casts widen before the rounding and the products, so large sizes cannot wrap. For 100 x 60
// pixels of 2 bytes the sides become 104 and 64, giving 13312 bytes.
u64 tiledExtent(u32 width, u32 height, u32 pixelBytes) {
  return ((u64(width) + 7) & ~u64(7)) * ((u64(height) + 7) & ~u64(7)) * pixelBytes;
}

// Decodes in place into the one reused record, so a field set only under a condition carries over
// from earlier draws. The order matters: masks take targets away, shadow mode then overrides both,
// lighting use needs the stage count, and queueing comes last.
void latchDrawState() {
  DrawBatch& d = g_current;
  // 1-2. Targets.
  d.colourFormat = g_regs[reg::COLORBUFFER_FORMAT] >> 16 & 7;
  // Format 0 has 4 bytes, format 1 has 3, and the others have 2.
  d.colourPixelBytes = d.colourFormat == 0 ? 4 : d.colourFormat == 1 ? 3 : 2;
  d.width = g_regs[reg::FRAMEBUFFER_DIM] & 0x7FF;
  // The register stores height minus one but the plain width: 0x0018F0F0 means 240 wide and 399 +
  // 1 = 400 high.
  d.height = (g_regs[reg::FRAMEBUFFER_DIM] >> 12 & 0x3FF) + 1;
  d.colourAddress = regAddress(g_regs[reg::COLORBUFFER_LOC]);
  // This is the exact pixel size, without the rounding to whole tiles that the mapping check uses.
  d.colourBytes = d.width * d.height * d.colourPixelBytes;
  d.colourTarget = targetPointer("colour", d.colourAddress, d.width, d.height, d.colourPixelBytes);
  d.depthFormat = g_regs[reg::DEPTHBUFFER_FORMAT] & 3;
  d.depthPixelBytes = d.depthFormat == 0 ? 2 : d.depthFormat == 3 ? 4 : 3;
  d.depthAddress = regAddress(g_regs[reg::DEPTHBUFFER_LOC]);
  d.depthBytes = d.width * d.height * d.depthPixelBytes;
  d.depthTarget = targetPointer("depth", d.depthAddress, d.width, d.height, d.depthPixelBytes);
  // 3. Masks.
  const u32 depthColourMask = g_regs[reg::DEPTH_COLOR_MASK];
  d.depthTest = depthColourMask & 1;
  d.depthFunc = depthColourMask >> 4 & 7;
  d.colourMask = depthColourMask >> 8 & 0xF;
  d.colourWrite = (g_regs[reg::COLORBUFFER_WRITE] & 0xF) != 0;
  // Depth is written only when the mask bit and bit 1 of the buffer's write register are both set.
  // Stencil, on the next line, depends on bit 0 of that register alone here.
  d.depthWrite = (depthColourMask >> 12 & 1) && (g_regs[reg::DEPTHBUFFER_WRITE] >> 1 & 1);
  d.stencilWrite = g_regs[reg::DEPTHBUFFER_WRITE] & 1;
  if (!d.colourWrite) d.colourTarget = nullptr;
  // The pointer goes only when both reading and writing are off for depth and stencil. A draw that
  // tests depth without writing it still needs the buffer.
  if ((g_regs[reg::DEPTHBUFFER_READ] & 3) == 0 && (g_regs[reg::DEPTHBUFFER_WRITE] & 3) == 0)
    d.depthTarget = nullptr;
  // 4. Alpha and stencil tests.
  const u32 alphaTest = g_regs[reg::FRAGOP_ALPHA_TEST], stencilTest = g_regs[reg::STENCIL_TEST],
            stencilOp = g_regs[reg::STENCIL_OP];
  d.alphaTest = alphaTest & 1;
  d.alphaFunc = alphaTest >> 4 & 7;
  d.alphaRef = u8(alphaTest >> 8);
  // Example: 0xFF800F11 enables the test with function 1, write mask 0x0F, reference 0x80 and
  // compare mask 0xFF.
  d.stencilTest = stencilTest & 1;
  d.stencilFunc = stencilTest >> 4 & 7;
  d.stencilWriteMask = u8(stencilTest >> 8);
  d.stencilRef = u8(stencilTest >> 16);
  d.stencilMask = u8(stencilTest >> 24);
  d.stencilFailOp = stencilOp & 7;
  d.stencilZFailOp = stencilOp >> 4 & 7;
  d.stencilZPassOp = stencilOp >> 8 & 7;
  // 5.
  d.blend = g_regs[reg::COLOR_OPERATION] >> 8 & 1;
  d.fragmentMode = g_regs[reg::COLOR_OPERATION] & 3;
  d.textureShadow = g_regs[reg::TEXUNIT0_SHADOW];
  d.fragmentShadow = g_regs[reg::FRAGOP_SHADOW];
  d.wBuffer = (g_regs[reg::DEPTHMAP_ENABLE] & 1) == 0;
  // 6. A shadow map is written as 32-bit pixels, all channels, no depth, tests or blending.
  if (d.fragmentMode == 3) {
    d.colourFormat = 0;
    d.colourPixelBytes = 4;
    d.colourBytes = d.width * d.height * 4;
    // The range is checked again because the first check used the register format's pixel size,
    // perhaps 2 bytes instead of 4. The new pointer also replaces a null set by the write mask
    // above.
    d.colourTarget = targetPointer("colour", d.colourAddress, d.width, d.height, 4);
    d.depthTarget = nullptr;
    d.stencilTest = d.depthWrite = d.stencilWrite = d.depthTest = d.blend = false;
    d.colourMask = 15;
  }
  // 7.
  const u32 blendFunc = g_regs[reg::BLEND_FUNC];
  d.blendRgbEquation = blendFunc & 7;
  d.blendAlphaEquation = blendFunc >> 8 & 7;
  d.blendSrcRgb = blendFunc >> 16 & 0xF;
  d.blendDstRgb = blendFunc >> 20 & 0xF;
  d.blendSrcAlpha = blendFunc >> 24 & 0xF;
  d.blendDstAlpha = blendFunc >> 28 & 0xF;
  d.logicOp = g_regs[reg::LOGIC_OP] & 0xF;
  d.blendColour = g_regs[reg::BLEND_COLOR];
  d.cullMode = g_regs[reg::FACECULLING_CONFIG] & 3;
  d.scissorMode = g_regs[reg::SCISSORTEST_MODE] & 3;
  d.scissorX0 = g_regs[reg::SCISSORTEST_START] & 0x3FF;
  d.scissorY0 = g_regs[reg::SCISSORTEST_START] >> 16 & 0x3FF;
  d.scissorX1 = g_regs[reg::SCISSORTEST_END] & 0x3FF;
  d.scissorY1 = g_regs[reg::SCISSORTEST_END] >> 16 & 0x3FF;
  // 8-9. Textures.
  for (u32 u = 0; u < 3; u++) latchTexture(u, d.textures[u]);
  d.tex2UsesCoord1 = g_regs[reg::TEXUNIT_CONFIG] >> 13 & 1;
  // 10-12. Combiner.
  for (u32 i = 0; i < 6; i++) latchStage(i, d.stages[i]);
  // Counts up to the last stage that changes anything, so trailing pass-through stages are skipped
  // while one in the middle stays. With only stages 0 and 2 active the count is 3; with none it is
  // 0.
  d.stageCount = 0;
  for (s32 i = 5; i >= 0; i--) {
    if (!isPassThrough(d.stages[i])) {
      d.stageCount = i + 1;
      break;
    }
  }
  d.bufferUpdateRgb = u8(g_regs[reg::TEXENV_UPDATE_BUFFER] >> 8 & 0xF);
  d.bufferUpdateAlpha = u8(g_regs[reg::TEXENV_UPDATE_BUFFER] >> 12 & 0xF);
  d.bufferColour = g_regs[reg::TEXENV_BUFFER_COLOR];
  // 13. Lighting matters only when a stage that counts reads its colours.
  latchLighting(d.lighting);
  // Reset for each draw, since the loop below only ever sets it.
  d.lightingUsed = false;
  if (d.lighting.enabled) {
    for (s32 i = 0; i < d.stageCount; i++) {
      for (u32 k = 0; k < 3; k++) {
        const u8 c = d.stages[i].colourSources[k], a = d.stages[i].alphaSources[k];
        // Sources 1 and 2 are the primary and secondary lighting colours. All three source slots
        // are looked at even if the stage's operation uses fewer, so the flag may be set without
        // need but is not missed.
        if (c == 1 || c == 2 || a == 1 || a == 2) d.lightingUsed = true;
      }
    }
  }
  // 14. Fog; the table stays from the last draw with fog on.
  d.fog = (g_regs[reg::TEXENV_UPDATE_BUFFER] & 7) == 5;
  d.fogFlipDepth = g_regs[reg::TEXENV_UPDATE_BUFFER] >> 16 & 1;
  d.fogColour[0] = u8(g_regs[reg::FOG_COLOR]);
  d.fogColour[1] = u8(g_regs[reg::FOG_COLOR] >> 8);
  d.fogColour[2] = u8(g_regs[reg::FOG_COLOR] >> 16);
  // The table is copied by value, so later table writes by the game do not reach this record.
  if (d.fog) std::memcpy(d.fogTable, fogLut(), sizeof d.fogTable);
  // 15-16.
  shadowAnalysisLog(d);
  // Queued last, when every field and pointer of the record is settled.
  appendDrawBatch(d);
}

}  // namespace pica
