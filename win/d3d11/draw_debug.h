#pragma once
// The drawing's debugging switches, each an environment variable read once per process:
// TQ_SHADOW_DUMP (folder for shadow-map dumps), TQ_SHOW (1-7: one combiner input instead of
// the picture), TQ_DRAW_IDS (every draw in a colour of its own), TQ_SHADOW_LIT (shadow
// textures read as fully lit); and the vertex-shader check's comparison. Nothing here names
// Direct3D.
#include <string>
#include <vector>

#include "common.h"

namespace pica {

struct DrawBatch;
struct GpuDraw;
class SurfaceSet;

struct DrawDebugSwitches {
  bool shadowDump = false;
  std::string shadowDumpFolder;
  int show = 0;  // 1-7, else 0
  bool drawIds = false;
  bool shadowLit = false;
};
// Read at the first call.
const DrawDebugSwitches& drawDebugSwitches();
// Tests: read the environment again and start the counters afresh.
void resetDrawDebugForTest();

// drawBatches step 15, after the combiner, fog and misc fields of the Draw image are written:
// the lighting fields, the shadow words and the debugging bits below, in one call.
void fillDrawExtras(const DrawBatch& batch, u8* image);

// The debugging bits of a Draw image, after misc.z was written: TQ_SHOW's input in bits 17-19,
// TQ_SHADOW_LIT's 0x8000 beside 0x2000, TQ_DRAW_IDS's 0x10000 with the next draw number in
// shadowCfg.z.
void applyDrawDebugFields(u8* image);

// TQ_SHADOW_DUMP: a batch reading a shadow map through unit 0 dumps that map once per 10
// emulated seconds ("%03llu-%08X-%ux%u.bin" in the folder: 32-bit pixels, top row first),
// never in the first 10 seconds; now is the kernel's tick count.
void shadowDumpStep(const DrawBatch& batch, SurfaceSet& surfaces, u64 now);

// The vertex-shader check: the card's rows (24 floats per sample: position, colour, tc01,
// tc2w, quat, view) against the samples the processor made; counts and logs as "vs check:".
// budget is the renderer's report budget (60 when made).
struct VsCheckOutcome {
  u32 differences = 0;
  std::string first;
};
VsCheckOutcome compareVsCheck(const GpuDraw& draw, const f32* rows, u32 samples, int& budget);

}  // namespace pica
