/*
 * Reads the renderer's switches, packs and unpacks the render-scale word, and sorts the PC into a
 * tier that caps automatic scaling. pcTierWith takes the lock, asks for the facts only when no
 * kept tier will do, lets decideTier choose the tier and word the log line, and stores the result
 * along with the video memory that tierVideoMemory returns. The scale word is a single atomic, so
 * a reader gets the scale and the automatic flag from the same write.
 */
#include "win/d3d11/render_settings.h"
#include "core/util/switches.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

namespace pica {
namespace {

std::atomic<u32> g_renderScale{1};
std::atomic<bool> g_levelLogged{false}, g_tierLogged{false};

std::string format(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Text beyond 1023 characters is cut off, not written past the buffer.
std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

void appendReason(std::string& reasons, const char* reason) {
  if (!reasons.empty()) reasons += ", ";
  reasons += reason;
}

// The tier kept for the process, and whether a device was there when it was worked out.
std::mutex g_tierLock;
// -1 means not worked out yet.
int g_tier = -1;
bool g_tierHadDevice = false, g_tierFromEnv = false;
u64 g_videoMemory = 0;

}  // namespace

// The index is also the offset into the renderer's list of feature levels, so both must keep the
// same order.
int d3dLevelIndex(const char* text, bool& bad) {
  bad = false;
  if (!text || !*text || std::strcmp(text, "11_0") == 0) return 0;
  if (std::strcmp(text, "10_1") == 0) return 1;
  if (std::strcmp(text, "10_0") == 0) return 2;
  bad = true;
  return 0;
}

int d3dLevelFromEnv() {
  const char* text = switchText(Switch::D3dLevel);
  bool bad = false;
  const int index = d3dLevelIndex(text, bad);
  // exchange returns the old flag, so only one of several threads logs the bad text.
  if (bad && !g_levelLogged.exchange(true))
    logf("gpu: TQ_D3D_LEVEL=%s is not 11_0, 10_1 or 10_0 (ignored)", text);
  return index;
}

bool warpRequested() {
  const char* text = switchText(Switch::Renderer);
  return text && std::strcmp(text, "warp") == 0;
}

void setRenderScale(int scale, u8 automatic) {
  const u32 s = scale < 2 ? 1 : scale > 8 ? 8 : u32(scale);
  // Scale 4 with automatic 1 gives 0x104. The flag must be 0 or 1, because drawingScale tests bit
  // 8 alone.
  g_renderScale.exchange(u32(automatic) << 8 | s);
}

u32 renderScaleWord() { return g_renderScale.load(); }

std::string adapterLine(const char* prefix, const AdapterFacts& a, u32 featureLevel) {
  return format(
      "%s: %s (vendor %04X, device %04X, %llu MB own memory, %llu MB shared), "
      "feature level %X",
      prefix, a.description.c_str(), a.vendor, a.device,
      static_cast<unsigned long long>(a.dedicatedVideoMemory >> 20),
      static_cast<unsigned long long>(a.sharedSystemMemory >> 20), featureLevel);
}

const char* tierName(int tier) {
  static const char* const names[] = {"software", "low", "integrated", "normal"};
  return tier >= 0 && tier <= 3 ? names[tier] : "software";
}

u32 tierMaxScale(int tier) {
  static const u32 scales[] = {1, 2, 4, 6};
  return tier >= 0 && tier <= 3 ? scales[tier] : 1;
}

int tierFromText(const char* text, bool& bad) {
  bad = false;
  if (!text || !*text) return -1;
  for (int t = 0; t <= 3; t++)
    if (std::strcmp(text, tierName(t)) == 0) return t;
  bad = true;
  return -1;
}

int tierFromEnv() {
  const char* text = switchText(Switch::Tier);
  bool bad = false;
  const int tier = tierFromText(text, bad);
  if (bad && !g_tierLogged.exchange(true))
    logf("gpu: TQ_TIER=%s is not software, low, integrated or normal (ignored)", text);
  return tier;
}

TierDecision decideTier(const TierFacts& f, int envTier) {
  TierDecision d;
  const u32 level = f.device ? f.featureLevel : 0xB000;
  // The order of the branches is the precedence: a tier from the switch wins over every measured
  // fact, even without a device.
  if (envTier >= 0) {
    d.tier = envTier;
    appendReason(d.reasons, "TQ_TIER");
  } else if (f.device && f.adapterKnown && f.adapter.vendor == 0x1414) {
    // init turns this vendor id away for a hardware device but not for one asked for as WARP, so
    // it can still arrive here.
    d.tier = kTierSoftware;
    appendReason(d.reasons, "Direct3D on the processor");
  } else if (f.device) {
    // The reasons add up in the log line, and a single one is enough for the low tier. Unknown
    // memory (0) is not counted as little.
    if (level < 0xB000) appendReason(d.reasons, "feature level below 11_0");
    if (f.processors <= 2) appendReason(d.reasons, "at most 2 logical processors");
    if (f.physicalMemory >= 1 && f.physicalMemory <= 0x120000000ull)
      appendReason(d.reasons, "at most 4.5 GB of memory");
    if (!d.reasons.empty()) {
      d.tier = kTierLow;
    } else if (f.adapter.dedicatedVideoMemory <= 0x3FFFFFFF) {
      // Exactly 1 GB (0x40000000) is no longer integrated but normal.
      d.tier = kTierIntegrated;
      appendReason(d.reasons, "less than 1 GB of video memory of its own");
    } else {
      d.tier = kTierNormal;
    }
  } else {
    d.tier = kTierSoftware;
    appendReason(d.reasons, "the software rasterizer draws");
  }
  char adapterText[384];
  if (f.device)
    std::snprintf(adapterText, sizeof adapterText,
                  "%s, feature level %X, %llu MB of video memory of its own",
                  f.adapter.description.c_str(), level,
                  static_cast<unsigned long long>(f.adapter.dedicatedVideoMemory >> 20));
  else std::snprintf(adapterText, sizeof adapterText, "no Direct3D 11 device");
  const bool any = !d.reasons.empty();
  d.line = format("gpu: this PC's tier: %s%s%s%s; %s; %d logical processors, %.1f GB of memory",
                  tierName(d.tier), any ? " (" : "", any ? d.reasons.c_str() : "", any ? ")" : "",
                  adapterText, int(f.processors), double(f.physicalMemory) / double(1ull << 30));
  return d;
}

int pcTierWith(bool haveDevice, const std::function<TierFacts()>& facts) {
  std::lock_guard<std::mutex> lock(g_tierLock);
  // A tier forced by the switch stays when a device appears later, since new facts could not
  // change it.
  if (g_tier >= 0 && (g_tierHadDevice || !haveDevice || g_tierFromEnv)) return g_tier;
  // facts() runs with the lock held, so it must not call pcTierWith or tierVideoMemory: the mutex
  // is not recursive.
  const TierFacts f = facts();
  const int env = tierFromEnv();
  const TierDecision d = decideTier(f, env);
  logf("%s", d.line.c_str());
  g_tier = d.tier;
  g_tierHadDevice = f.device;
  g_tierFromEnv = env >= 0;
  g_videoMemory = f.device ? f.adapter.dedicatedVideoMemory : 0;
  return g_tier;
}

u64 tierVideoMemory() {
  std::lock_guard<std::mutex> lock(g_tierLock);
  return g_videoMemory;
}

void resetTierForTest() {
  std::lock_guard<std::mutex> lock(g_tierLock);
  g_tier = -1;
  g_tierHadDevice = g_tierFromEnv = false;
  g_videoMemory = 0;
}

u32 requestedScale(u32 word) {
  const u32 s = word & 0xFF;
  return s == 0 ? 1 : s > 8 ? 8 : s;
}

u32 drawingScale(u32 word, u32 maxScale) {
  const u32 requested = requestedScale(word);
  // With maxScale 4, the word 0x106 draws at 4, while 0x006 has no automatic flag and draws at 6.
  return (word & 0x100) && maxScale < requested ? maxScale : requested;
}

std::string drawingScaleLine(u32 scale, u32 requested) {
  if (scale < requested)
    return format(
        "gpu: drawing at %u x the 3DS resolution (the window would take %u x, more than "
        "this PC's tier draws)",
        scale, requested);
  return format("gpu: drawing at %u x the 3DS resolution", scale);
}

}  // namespace pica
