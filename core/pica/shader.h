#pragma once
// The vertex shader run on the processor, and the change tracking of the uploaded program.
#include "common.h"

namespace pica {

// A program word changed value at index.
void noteVsCodeWrite(u32 index);
// An operand descriptor changed value.
void noteVsOperandWrite();

}  // namespace pica
