// The VFP half of arm::execute (program side only, not part of the kit).
#pragma once

#include "core/arm/cpu.h"
#include "core/arm/decoder.h"

namespace arm {

// Runs one VFP instruction whose condition already passed.
void executeVfp(Cpu& c, const Instr& i, u32 addr);

}  // namespace arm
