#pragma once
// Lighting lookup tables (shared copy-on-write with queued draws) and lighting on the processor.
#include "common.h"

namespace pica {

// One table word from the lighting-table data registers.
void writeLightLut(u32 value);
// Replaces the current tables by a zeroed block; blocks held by queued draws stay with them.
void resetLightLuts();

}  // namespace pica
