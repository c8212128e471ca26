/*
 * Declares the translation from physical to game addresses.
 */
#pragma once
#include "common.h"

namespace kernel {
/* Yields 0 outside three fixed ranges; 0x20000000 gives 0x14000000. */
u32 toVirtual(u32 physical);
}
