#pragma once
// What the renderer and the presenter share: which Direct3D 11 device to make, the adapter's log
// line, the render-scale word the shell writes for the renderer, and the PC's tier. None of it
// touches renderer state, so the shell may use it before a renderer exists. Nothing here names
// Direct3D; the device's facts come in as plain records.
#include <functional>
#include <string>

#include "common.h"

namespace pica {

// Index of the first feature level to ask for in {11_0, 10_1, 10_0}, from TQ_D3D_LEVEL. Another
// value is logged once per process (for every reader) and gives 0.
int d3dLevelFromEnv();
// The same for a given text (null: unset); bad tells that it was not accepted.
int d3dLevelIndex(const char* text, bool& bad);
// TQ_RENDERER is exactly "warp".
bool warpRequested();

// The render-scale word: bits 0-7 the requested scale (1 to 8), bit 8 the automatic flag.
void setRenderScale(int scale, u8 automatic);
u32 renderScaleWord();

// The adapter's facts for the log line and the tier.
struct AdapterFacts {
  std::string description;  // UTF-8; empty when the adapter could not be asked
  u32 vendor = 0, device = 0;
  u64 dedicatedVideoMemory = 0, sharedSystemMemory = 0;
};
// "<prefix>: <description> (vendor %04X, device %04X, %llu MB own memory, %llu MB shared),
// feature level %X".
std::string adapterLine(const char* prefix, const AdapterFacts& adapter, u32 featureLevel);

enum PcTier : int { kTierSoftware = 0, kTierLow = 1, kTierIntegrated = 2, kTierNormal = 3 };
const char* tierName(int tier);
// Largest drawing scale of each tier: 1, 2, 4, 6.
u32 tierMaxScale(int tier);
// TQ_TIER when it names a tier, else -1 (another value logged once per process).
int tierFromEnv();
int tierFromText(const char* text, bool& bad);

// What the tier is worked out from.
struct TierFacts {
  u64 physicalMemory = 0;  // 0: unknown
  u32 processors = 1;
  bool device = false;
  u32 featureLevel = 0xB000;  // counts as 11_0 without a device
  bool adapterKnown = false;
  AdapterFacts adapter;
};
struct TierDecision {
  int tier = kTierSoftware;
  std::string reasons;
  std::string line;  // the log line
};
TierDecision decideTier(const TierFacts& facts, int envTier);

// The PC's tier, kept for the process. Worked out (and logged) at the first call, and once more
// when the first call had no device and a device has appeared since: a run that drew in
// software must not cap every later run's drawing. facts() is called only when it is worked out.
int pcTierWith(bool haveDevice, const std::function<TierFacts()>& facts);
// The adapter's own video memory found when the tier was worked out (0 without a device).
u64 tierVideoMemory();
// Forgets the kept tier (tests).
void resetTierForTest();

// The drawing scale for a render-scale word: the requested scale (0 read as 1, above 8 as 8),
// capped by maxScale when the word's automatic flag is set.
u32 requestedScale(u32 word);
u32 drawingScale(u32 word, u32 maxScale);
// "gpu: drawing at ..." for a scale and the requested scale.
std::string drawingScaleLine(u32 scale, u32 requested);

}  // namespace pica
