#pragma once
// Physical addresses as the game hands them to the GPU and to the services: the linear heap,
// VRAM and DSP memory, each at its fixed place in the game's address space.

#include "common.h"

namespace memory {

// Physical to game address; 0 outside the linear heap, VRAM and DSP memory.
inline u32 toVirtual(u32 physical) {
  if (physical >= 0x20000000 && physical <= 0x27FFFFFF) return physical - 0x0C000000;
  if (physical >= 0x18000000 && physical <= 0x185FFFFF) return physical | 0x07000000;
  if (physical >= 0x1FF00000 && physical <= 0x1FF7FFFF) return physical;
  return 0;
}

}  // namespace memory
