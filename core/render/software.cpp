// The renderer's services in a build without the Direct3D 11 renderer: no hardware renderer is
// ever installed, so the GPU emulation draws in software.
#include <cstdlib>
#include <string>

#include "core/pica/texture.h"
#include "core/render/renderer.h"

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
    // The machine's memory is not asked here: the larger budget applies.
    return u64(0x40000000);
  }();
  return budget;
}

void removeTexture(const pica::DecodedTexture*) {}

void endFrame(u64, u64, u64) {}
