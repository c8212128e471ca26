// The renderer's services to the texture cache. Without a hardware renderer there are no card
// textures to forget and no frame to wait for; a renderer adds its part through its hooks.
#include "core/pica/renderer_services.h"

#include <chrono>
#include <cstdlib>

#include "core/host/memory_info.h"
#include "core/util/switches.h"

// Works out how many bytes of decoded textures may be kept, passes texture removal and the end of
// a frame on to the installed hooks, and logs memory use. textureBudget keeps the answer of
// textureBudgetFor, which falls back to a default chosen by memory size when the text is null or
// refused, and fills problem only when it is refused. The hook table is held by pointer, so it
// must stay alive while it is installed.
u64 textureBudgetFor(const char* text, u64 physicalMemory, std::string& problem) {
  if (text) {
    const char* p = text;
    u64 mib = 0;
    bool digits = *p != 0, tooBig = false;
    for (; *p; p++) {
      if (*p < '0' || *p > '9') {
        digits = false;
        break;
      }
      // Tested before the multiplication, with room for a digit of 9, so mib cannot wrap. After an
      // overflow the loop still runs on, because a later non-digit changes the message.
      if (mib > (~u64(0) - 9) / 10) tooBig = true;
      mib = tooBig ? mib : mib * 10 + u64(*p - '0');
    }
    // Past 2^44 MiB the shift would wrap: such a number is refused like any other bad text.
    if (digits && !tooBig && mib <= (~u64(0) >> 20)) return mib << 20;
    problem = std::string("gpu: TQ_TEXTURE_BUDGET_MB=\"") + text +
              (digits ? "\" is more mebibytes than a 64-bit byte count holds; ignored"
                      : "\" is not a whole number of mebibytes; ignored");
  }
  if (physicalMemory != 0 && physicalMemory <= 0x120000000ull) return 0x10000000;
  return 0x40000000;
}

u64 textureBudget() {
  // The initializer runs once, so a bad text is logged once and a later change of the switch has
  // no effect.
  static const u64 budget = [] {
    std::string problem;
    const u64 b =
        textureBudgetFor(switchText(Switch::TextureBudgetMb), host::physicalMemory(), problem);
    if (!problem.empty()) logf("%s", problem.c_str());
    return b;
  }();
  return budget;
}

namespace {
const RendererHooks* g_hooks = nullptr;
}

void setRendererHooks(const RendererHooks* hooks) { g_hooks = hooks; }

void removeTexture(const pica::DecodedTexture* texture) {
  if (g_hooks && g_hooks->removeTexture) g_hooks->removeTexture(texture);
}

void rendererCpuWrote(u32, u32) {}

void endFrame(u64 decodedBytes, u64 decodedTextures, u64 texturesDropped) {
  if (g_hooks && g_hooks->endFrame) g_hooks->endFrame();
  using Clock = std::chrono::steady_clock;
  static Clock::time_point next = Clock::now() + std::chrono::seconds(60);
  const Clock::time_point now = Clock::now();
  if (now < next) return;
  // Counted from now and not from the old deadline, so a long pause gives one line instead of a
  // burst.
  next = now + std::chrono::seconds(60);
  u64 privateBytes = 0, workingSet = 0;
  host::processMemory(privateBytes, workingSet);
  const u64 cardTextures = g_hooks && g_hooks->cardTextureBytes ? g_hooks->cardTextureBytes() : 0;
  const u64 cardVertices = g_hooks && g_hooks->cardVertexBytes ? g_hooks->cardVertexBytes() : 0;
  logf(
      "memory: %llu MB private, %llu MB working set; textures: %zu decoded (%llu MB, %llu dropped "
      "so far), %llu MB on the card; vertices: %llu MB on the card",
      static_cast<unsigned long long>(privateBytes >> 20),
      static_cast<unsigned long long>(workingSet >> 20), size_t(decodedTextures),
      static_cast<unsigned long long>(decodedBytes >> 20),
      static_cast<unsigned long long>(texturesDropped),
      static_cast<unsigned long long>(cardTextures >> 20),
      static_cast<unsigned long long>(cardVertices >> 20));
}
