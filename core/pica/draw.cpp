#include "core/pica/draw.h"

namespace pica {

void draw(bool) {}

}  // namespace pica
