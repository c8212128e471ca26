// Physical to game addresses until the kernel's own translation is in.
#include "common.h"

namespace kernel {

u32 toVirtual(u32 physical);

u32 toVirtual(u32 physical) {
  if (physical >= 0x20000000 && physical <= 0x27FFFFFF) return physical - 0x0C000000;
  if (physical >= 0x18000000 && physical <= 0x185FFFFF) return physical | 0x07000000;
  if (physical >= 0x1FF00000 && physical <= 0x1FF7FFFF) return physical;
  return 0;
}

}  // namespace kernel
