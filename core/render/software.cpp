// The renderer's services in a build without the Direct3D 11 renderer: no hardware renderer is
// ever installed, so the GPU emulation draws in software.
#include <chrono>
#include <cstdlib>
#include <string>

#include "core/host/sysmem.h"
#include "core/pica/texture.h"
#include "core/render/renderer.h"

namespace {

s64 steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr s64 kMemoryLinePeriod = 60000000000;
s64 g_memoryLineDue = 0;

}  // namespace

bool startRenderer() {
  const char* choice = std::getenv("TQ_RENDERER");
  if (choice && std::string(choice) == "software")
    logf("gpu: drawing in software at the 3DS resolution (TQ_RENDERER=software)");
  else logf("gpu: no Direct3D 11 device; drawing in software");
  return false;
}

void stopRenderer() { pica::clearTextureCache(); }

u64 textureBudget() {
  static const u64 budget = [] {
    if (const char* mb = std::getenv("TQ_TEXTURE_BUDGET_MB"))
      return u64(std::strtoull(mb, nullptr, 10)) << 20;
    const u64 total = host::totalPhysicalMemory();
    return total >= 1 && total <= 0x120000000ull ? u64(0x10000000) : u64(0x40000000);
  }();
  return budget;
}

void removeTexture(const pica::DecodedTexture*) {}

void endFrame(u64 decodedBytes, u64 decodedCount, u64 droppedSoFar) {
  const s64 now = steadyNanoseconds();
  if (g_memoryLineDue == 0) g_memoryLineDue = now + kMemoryLinePeriod;
  if (now < g_memoryLineDue) return;
  g_memoryLineDue = now + kMemoryLinePeriod;
  u64 privateBytes = 0, workingSet = 0;
  host::processMemory(privateBytes, workingSet);
  logf(
      "memory: %llu MB private, %llu MB working set; textures: %llu decoded (%llu MB, %llu "
      "dropped so far), %llu MB on the card; vertices: %llu MB on the card",
      static_cast<unsigned long long>(privateBytes >> 20),
      static_cast<unsigned long long>(workingSet >> 20),
      static_cast<unsigned long long>(decodedCount),
      static_cast<unsigned long long>(decodedBytes >> 20),
      static_cast<unsigned long long>(droppedSoFar), 0ull, 0ull);
}
