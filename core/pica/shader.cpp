#include "core/pica/shader.h"

namespace pica {

void noteVsCodeWrite(u32) {}
void noteVsOperandWrite() {}

}  // namespace pica
