#include "core/pica/texture.h"

#include "core/pica/hw_renderer.h"

namespace pica {

void markTexturesDirty(u32, u32) {}
void invalidateRange(u32, u32) {}
void trimTextureCache() {}
void clearTextureCache() {}

}  // namespace pica
