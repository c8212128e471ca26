/*
 * Packs the render scale's factor and automatic flag into one atomic word, so readers get both
 * together.
 */
#include "win/renderer_settings.h"

#include <atomic>

namespace {
// Bits 0-3 the factor, bit 8 automatic.
std::atomic<int> g_renderScaleWord{1};
}  // namespace

void setRenderScale(int factor, bool automatic) {
  g_renderScaleWord.exchange((factor & 0xF) | (automatic ? 0x100 : 0));
}

int renderScaleWord() { return g_renderScaleWord.load(); }
