#include "core/pica/hw_renderer.h"

namespace pica {

HwRenderer* g_renderer = nullptr;

}  // namespace pica
