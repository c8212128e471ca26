#pragma once
// Draws: vertex loading, shading on the processor or hand-over to the card.
#include "common.h"

namespace pica {

// A draw trigger (DRAWARRAYS or DRAWELEMENTS) with the current registers.
void draw(bool indexed);

}  // namespace pica
