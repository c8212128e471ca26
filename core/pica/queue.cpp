#include "core/pica/queue.h"

namespace pica {

void flushDraws() {}
void flushForRead(u32, u32) {}
void flushForWrite(u32, u32) {}

}  // namespace pica
