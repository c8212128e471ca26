#pragma once
// The queue of latched draws and its flush points.
#include "common.h"

namespace pica {

// Draws everything queued (to the hardware renderer or in software) and empties the queue.
void flushDraws();
// Before the processor reads a range the card may hold newer.
void flushForRead(u32 address, u32 length);
// Before the processor overwrites a range the card may hold newer.
void flushForWrite(u32 address, u32 length);

}  // namespace pica
