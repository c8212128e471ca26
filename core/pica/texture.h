#pragma once
// Texture decoding and the decoded-texture cache.
#include "common.h"

namespace pica {

// Marks cached textures overlapping [start, start + length) for a new hash.
void markTexturesDirty(u32 start, u32 length);
// The same, then tells the hardware renderer the processor wrote the range.
void invalidateRange(u32 start, u32 length);
// Once per VBlank: advance the cache's frame, trim against the texture budget.
void trimTextureCache();
// Removes everything (the renderer is stopping).
void clearTextureCache();

}  // namespace pica
