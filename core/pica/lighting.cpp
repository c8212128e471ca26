#include "core/pica/lighting.h"

namespace pica {

void writeLightLut(u32) {}
void resetLightLuts() {}

}  // namespace pica
