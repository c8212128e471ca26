/*
 * Turns a batch's lighting snapshot into bytes of the Draw constant buffer, and its lookup tables
 * into float texels. fillLightingFields works alone on an image; LightTableUpload::prepare
 * compares the batch's table block with the one it holds, converts a new one through
 * lightTableTexels and then runs the dump hook. The two dump hooks share one switch for the file
 * prefix but count their files separately, in process-wide counters.
 */
#include "win/d3d11/lighting.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/pica/latch.h"
#include "core/pica/lighting.h"
#include "core/pica/register_map.h"
#include "core/util/switches.h"

namespace pica {

namespace {

// memcpy keeps the write valid whatever the alignment of the byte image.
void putU32(u8* image, u32 offset, u32 value) { std::memcpy(image + offset, &value, 4); }
void putF32(u8* image, u32 offset, f32 value) { std::memcpy(image + offset, &value, 4); }
void putRgb(u8* image, u32 offset, const f32 rgb[3], f32 w) {
  for (u32 i = 0; i < 3; i++) putF32(image, offset + 4 * i, rgb[i]);
  putF32(image, offset + 12, w);
}

// rawRegs begins at LIGHT0, so an id below that would wrap and index far outside the array.
u32 rawReg(const LightingSnapshot& l, u32 id) { return l.rawRegs[id - reg::LIGHT0]; }

int g_lightDumps = 0;
int g_fogDumps = 0;

}  // namespace

void fillLightingFields(const DrawBatch& batch, u8* image) {
  // Clears 1184 - 240 = 944 bytes and stops before the shadow fields, which are not this
  // function's. Unlit batches and lights past the count therefore read as zero.
  std::memset(image + kLightMiscOffset, 0, kShadowCfgOffset - kLightMiscOffset);
  if (!batch.lightingUsed) return;
  const LightingSnapshot& l = batch.lighting;
  // The count register gives 1 to 8; a record from elsewhere is held to that.
  const u32 count = l.lightCount < 1 ? 1 : l.lightCount > 8 ? 8 : l.lightCount;
  const u32 c0 = rawReg(l, reg::LIGHTING_CONFIG0);
  putU32(image, kLightMiscOffset, count);
  putU32(image, kLightMiscOffset + 4, c0);
  putU32(image, kLightMiscOffset + 8, rawReg(l, reg::LIGHTING_CONFIG1));
  putU32(image, kLightMiscOffset + 12, c0 >> 4 & 15);
  putU32(image, kLutSelOffset, rawReg(l, reg::LIGHTING_LUTINPUT_SELECT));
  putU32(image, kLutSelOffset + 4, rawReg(l, reg::LIGHTING_LUTINPUT_ABS));
  putU32(image, kLutSelOffset + 8, rawReg(l, reg::LIGHTING_LUTINPUT_SCALE));
  putRgb(image, kAmbientOffset, l.ambient, 0.0f);
  for (u32 k = 0; k < count; k++) {
    const LightRecord& L = l.lights[k];
    // A light takes six rows of 16 bytes. Eight lights end at 288 + 8 * 96 = 1056, exactly where
    // lightParams begins.
    const u32 at = kLightsOffset + 96 * k;
    putRgb(image, at, L.specular0, 0.0f);
    putRgb(image, at + 16, L.specular1, 0.0f);
    putRgb(image, at + 32, L.diffuse, 0.0f);
    putRgb(image, at + 48, L.ambient, 0.0f);
    putRgb(image, at + 64, L.position, L.directional ? 1.0f : 0.0f);
    putRgb(image, at + 80, L.spotDirection, L.twoSidedDiffuse ? 1.0f : 0.0f);
    // The flags travel as a float; their largest value is 31, so it is exact. Distance attenuation
    // with shadow gives 4 + 16 = 20.0.
    const u32 flags = (L.geometricFactor0 ? 1u : 0u) | (L.geometricFactor1 ? 2u : 0u) |
                      (L.distanceAttenuation ? 4u : 0u) | (L.spotAttenuation ? 8u : 0u) |
                      (L.shadow ? 16u : 0u);
    const u32 p = kLightParamsOffset + 16 * k;
    putF32(image, p, L.distanceScale);
    putF32(image, p + 4, L.distanceBias);
    putF32(image, p + 8, f32(L.lightNumber & 7));
    putF32(image, p + 12, f32(flags));
  }
}

void lightTableTexels(const LightLuts& luts, f32* out) {
  for (u32 t = 0; t < 24; t++) {
    for (u32 i = 0; i < 256; i++) {
      const u32 e = luts.tables[t][i];
      // The delta is sign and magnitude, not two's complement: 0xFFF000 gives value 0 and delta
      // -1.
      f32 delta = f32(e >> 12 & 0x7FF) / 2047.0f;
      if (e >> 23 & 1) delta = -delta;
      out[2 * (t * 256 + i)] = f32(e & 0xFFF) / 4095.0f;
      out[2 * (t * 256 + i) + 1] = delta;
    }
  }
}

bool LightTableUpload::prepare(const DrawBatch& batch, f32* texels) {
  // A batch with lighting on always holds a block; one without leaves the texture alone.
  if (!batch.lightingUsed || !batch.lighting.luts || batch.lighting.luts == last_) return false;
  // Holding the old block until now kept its address from being reused, so equal pointers really
  // mean the same block.
  last_ = batch.lighting.luts;
  lightTableTexels(*last_, texels);
  dumpLightTablesHook(batch);
  return true;
}

void dumpLightTablesHook(const DrawBatch& batch) {
  const char* prefix = switchText(Switch::LutDump);
  if (!prefix || g_lightDumps >= 3 || batch.fog || !batch.lighting.luts) return;
  // The number is used up even when the file cannot be opened.
  const std::string name = std::string(prefix) + "." + std::to_string(g_lightDumps++) + ".txt";
  FILE* f = std::fopen(name.c_str(), "w");
  if (!f) return;
  const LightingSnapshot& l = batch.lighting;
  std::fprintf(f, "config0 %08X config1 %08X inputs %08X abs %08X scales %08X\n",
               rawReg(l, reg::LIGHTING_CONFIG0), rawReg(l, reg::LIGHTING_CONFIG1),
               rawReg(l, reg::LIGHTING_LUTINPUT_SELECT), rawReg(l, reg::LIGHTING_LUTINPUT_ABS),
               rawReg(l, reg::LIGHTING_LUTINPUT_SCALE));
  for (int t = 0; t < 24; t++) {
    std::fprintf(f, "table %d:", t);
    for (int i = 0; i < 256; i++) std::fprintf(f, " %08X", l.luts->tables[t][i]);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
}

void dumpFogTableHook(const u32 table[128]) {
  const char* prefix = switchText(Switch::LutDump);
  if (!prefix || g_fogDumps > 2) return;
  const std::string name = std::string(prefix) + ".fog" + std::to_string(g_fogDumps++) + ".txt";
  FILE* f = std::fopen(name.c_str(), "w");
  if (!f) return;
  for (int i = 0; i < 128; i++) std::fprintf(f, " %08X", table[i]);
  std::fclose(f);
}

}  // namespace pica
