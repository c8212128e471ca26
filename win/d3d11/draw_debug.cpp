/*
 * Reads the debugging switches once and applies them to draws: bits patched into the Draw constant
 * image, shadow maps written to files, and card vertices compared with the processor's. The
 * switches are fetched lazily through drawDebugSwitches, so the first caller fixes them until the
 * test reset. Draw numbers, the dump window with its list of addresses and the comparison counts
 * are file-level state that carries over from one draw to the next.
 */
#include "win/d3d11/draw_debug.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/pica/draw.h"
#include "core/pica/latch.h"
#include "core/pica/texture.h"
#include "core/util/switches.h"
#include "win/d3d11/lighting.h"
#include "win/d3d11/shadow_config.h"
#include "win/d3d11/surfaces.h"

namespace pica {

namespace {

DrawDebugSwitches readSwitches() {
  DrawDebugSwitches s;
  if (const char* v = switchText(Switch::ShadowDump)) s.shadowDump = true, s.shadowDumpFolder = v;
  const char* show = switchText(Switch::Show);
  const int n = show ? std::atoi(show) : 0;
  // atoi gives 0 for text that is not a number, so such text and numbers outside 1 to 7 both leave
  // the picture as it is.
  s.show = n >= 1 && n <= 7 ? n : 0;
  s.drawIds = switchSet(Switch::DrawIds);
  s.shadowLit = switchSet(Switch::ShadowLit);
  return s;
}

DrawDebugSwitches g_switches;
bool g_read = false;
s32 g_drawNumber = 0;
u64 g_dumpWindow = 0;
std::vector<u32> g_dumped;
s32 g_compared = 0;
s32 g_differed = 0;

constexpr u64 kTenSeconds = 2681118560ull;

}  // namespace

const DrawDebugSwitches& drawDebugSwitches() {
  if (!g_read) g_switches = readSwitches(), g_read = true;
  return g_switches;
}

void resetDrawDebugForTest() {
  g_read = false;
  g_drawNumber = 0;
  g_dumpWindow = 0;
  g_dumped.clear();
  g_compared = g_differed = 0;
}

void fillDrawExtras(const DrawBatch& batch, u8* image) {
  // The debugging step comes last: it reads back the flags word and may replace one of the shadow
  // words with a draw number, which a later filler could overwrite.
  fillLightingFields(batch, image);
  fillShadowFields(batch, image);
  applyDrawDebugFields(image);
}

void applyDrawDebugFields(u8* image) {
  const DrawDebugSwitches& s = drawDebugSwitches();
  u32 flags;
  // The image is plain bytes, so the word is copied out and back with memcpy instead of through a
  // cast pointer. The bits are added with OR, which keeps the flags already there.
  std::memcpy(&flags, image + kDrawMiscOffset + 8, 4);
  // Input 3 becomes 3 << 17 = 0x60000, clear of the 0x8000 and 0x10000 bits set below.
  if (s.show) flags |= u32(s.show) << 17;
  if (s.shadowLit && (flags & 0x2000)) flags |= 0x8000;
  if (s.drawIds) {
    flags |= 0x10000;
    // Counted up before use, so the first draw gets 1 and not 0.
    const u32 number = u32(++g_drawNumber);
    std::memcpy(image + kShadowCfgOffset + 8, &number, 4);
  }
  std::memcpy(image + kDrawMiscOffset + 8, &flags, 4);
}

void shadowDumpStep(const DrawBatch& batch, SurfaceSet& surfaces, u64 now) {
  const DrawDebugSwitches& sw = drawDebugSwitches();
  const TextureUnit& unit = batch.textures[0];
  if (!sw.shadowDump || !unit.enabled || unit.type != 2) return;
  const u64 window = now / kTenSeconds;
  // A new window empties the list, so an address dumped in window 3 can be dumped again in window
  // 4. This runs before the test for window 0, which keeps the stored window in step.
  if (window != g_dumpWindow) g_dumpWindow = window, g_dumped.clear();
  if (window == 0) return;
  if (std::find(g_dumped.begin(), g_dumped.end(), unit.address) != g_dumped.end()) return;
  std::vector<u32> pixels;
  u32 width = 0, height = 0;
  Surface* source = nullptr;
  // Without decoded pixels the map has to come from a tiled colour surface with exactly the unit's
  // address and size. If there is none, or the batch is drawing into that address itself, the
  // return leaves the address unlisted, so a later batch in the same window can still dump it.
  if (!unit.decoded) {
    for (const auto& s : surfaces.surfaces()) {
      if (!s->depth && !s->linear && s->address == unit.address && s->width == unit.width &&
          s->height == unit.height) {
        source = s.get();
        break;
      }
    }
    if (!source || source->address == batch.colourAddress) return;
  }
  // Listed before the readback and the file are tried, so a failure in either is not repeated for
  // each batch; the next attempt comes in the next window.
  g_dumped.push_back(unit.address);
  if (unit.decoded) {
    width = unit.decoded->width, height = unit.decoded->height;
    pixels = unit.decoded->pixels;
  } else {
    surfaces.upload(*source);
    surfaces.flushPlanes(*source);
    if (!surfaces.readPicture(*source, pixels, width, height)) return;
  }
  char name[64];
  // Window 12, address 0x18000000 and 256 x 256 give "012-18000000-256x256.bin".
  std::snprintf(name, sizeof name, "%03llu-%08X-%ux%u.bin", static_cast<unsigned long long>(window),
                unit.address, width, height);
  const fs::path path = fs::path(sw.shadowDumpFolder) / name;
  FILE* f = std::fopen(path.string().c_str(), "wb");
  if (!f) return;
  // A decoded texture smaller than it says writes what it has.
  const size_t count = std::min(pixels.size(), size_t(width) * height);
  std::fwrite(pixels.data(), 4, count, f);
  std::fclose(f);
}

VsCheckOutcome compareVsCheck(const GpuDraw& draw, const f32* rows, u32 samples, int& budget) {
  static const char* const kNames[6] = {"pos", "color", "tc01", "tc2w", "quat", "view"};
  VsCheckOutcome out;
  // Limits the loop to the samples that exist; rows must still hold 24 floats for each one
  // compared.
  samples = std::min<u32>(samples, u32(draw.vsCheckSamples.size()));
  for (u32 i = 0; i < samples; i++) {
    const ClippedVertex& v = draw.vsCheckSamples[i];
    const f32* p = v.position;
    // Laid out in the order of the card's rows, six groups of four, with 0 in the two unused
    // slots. Depth gets scale and offset applied here, with w as the factor of the offset, because
    // the stored sample has not had them.
    const f32 ref[24] = {p[0],
                         p[1],
                         p[2] * draw.depthScale + p[3] * draw.depthOffset,
                         p[3],
                         v.colour[0],
                         v.colour[1],
                         v.colour[2],
                         v.colour[3],
                         v.tc0[0],
                         v.tc0[1],
                         v.tc1[0],
                         v.tc1[1],
                         v.tc2[0],
                         v.tc2[1],
                         v.tc0w,
                         0.0f,
                         v.quaternion[0],
                         v.quaternion[1],
                         v.quaternion[2],
                         v.quaternion[3],
                         v.view[0],
                         v.view[1],
                         v.view[2],
                         0.0f};
    const f32* card = rows + 24 * size_t(i);
    // The tolerance is a thousandth of the reference, but at least 0.001: a reference of 200
    // allows 0.2, one of 0.5 allows 0.001. The first difference is kept as text, where k = 9 reads
    // as tc01.y.
    for (u32 k = 0; k < 24; k++) {
      // A comparison with NaN is false, so it never counts as a difference.
      if (!(std::fabs(ref[k] - card[k]) > 0.001f * std::max(std::fabs(ref[k]), 1.0f))) continue;
      if (out.differences++ == 0) {
        char text[160];
        std::snprintf(text, sizeof text, "vertex %u %s.%c cpu %g card %g", i, kNames[k / 4],
                      "xyzw"[k % 4], double(ref[k]), double(card[k]));
        out.first = text;
      }
    }
  }
  // The totals count each comparison, even when the budget for detailed reports is used up.
  g_compared++;
  if (out.differences) g_differed++;
  if (g_compared % 100 == 0) logf("vs check: %d draws compared, %d differ", g_compared, g_differed);
  if (out.differences && budget > 0) {
    budget--;
    logf("vs check %016llX: %u vertices, %d differences%s%s",
         static_cast<unsigned long long>(draw.programHash), samples, int(out.differences),
         out.first.empty() ? "" : ", first: ", out.first.c_str());
    // The budget was lowered just above, so starting from 60 the first 19 reports, which leave 59
    // down to 41, also print the whole first vertex.
    if (budget >= 41 && samples > 0) {
      const ClippedVertex& v = draw.vsCheckSamples[0];
      logf("  cpu  pos %g %g %g %g color %g %g %g %g tc0 %g %g quat %g %g %g %g view %g %g %g",
           double(v.position[0]), double(v.position[1]), double(v.position[2]),
           double(v.position[3]), double(v.colour[0]), double(v.colour[1]), double(v.colour[2]),
           double(v.colour[3]), double(v.tc0[0]), double(v.tc0[1]), double(v.quaternion[0]),
           double(v.quaternion[1]), double(v.quaternion[2]), double(v.quaternion[3]),
           double(v.view[0]), double(v.view[1]), double(v.view[2]));
      const f32* r = rows;
      logf("  card pos %g %g %g %g color %g %g %g %g tc0 %g %g quat %g %g %g %g view %g %g %g",
           double(r[0]), double(r[1]), double(r[2]), double(r[3]), double(r[4]), double(r[5]),
           double(r[6]), double(r[7]), double(r[8]), double(r[9]), double(r[16]), double(r[17]),
           double(r[18]), double(r[19]), double(r[20]), double(r[21]), double(r[22]));
      std::string inputs;
      const u32 count = std::min<u32>(draw.attributeCount, 12);
      for (u32 a = 0; a < count; a++) {
        // The first vertex's attributes sit at the front of vertexData, four floats each; short
        // data ends the list instead of being read past its end.
        if (draw.vertexData.size() < size_t(a + 1) * 4) break;
        const f32* x = &draw.vertexData[size_t(a) * 4];
        char one[96];
        std::snprintf(one, sizeof one, " a%u->v%u(%g %g %g %g)", a, draw.inputMap[a], double(x[0]),
                      double(x[1]), double(x[2]), double(x[3]));
        inputs += one;
      }
      logf("  inputs%s", inputs.c_str());
    }
  }
  return out;
}

}  // namespace pica
