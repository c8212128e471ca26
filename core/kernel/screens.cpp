// Until gsp::Gpu exists the game shows nothing: both screens read as opaque black and no swap
// is ever counted.
#include "core/kernel/screens.h"

bool readScreen(int screen, std::vector<u32>& pixels, int& width, int& height) {
  width = screen == 0 ? 400 : 320;
  height = 240;
  pixels.assign(size_t(width) * size_t(height), 0xFF000000u);
  return false;
}

u32 swapCount(u32) { return 0; }
