// The whole GPU emulation back to its start, in one call for everything that starts afresh.
#include "core/pica/queue.h"
#include "core/pica/regs.h"
#include "core/pica/texture.h"
#include "core/pica/work.h"

namespace pica {

void reset() {
  resetGpuState();
  g_drawQueue.count = 0;
  clearTextureCache();
  g_listLimits = ListLimits{};
  endListWork();
  g_listWork.steps.store(0, std::memory_order_relaxed);
}

}  // namespace pica
