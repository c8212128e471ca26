// The software rasterizer's hooks. For now nothing is drawn: every triangle is left out.
#include "core/pica/raster.h"

#include <algorithm>

namespace pica {

void setupTriangles(int job) {
  const size_t n = g_rasterWork.triangles.size();
  const size_t first = size_t(job) * 256, last = std::min(first + 256, n);
  for (size_t i = first; i < last; i++) g_rasterWork.kept[i] = 0;
}

void rasterizeBand(int) {}

}  // namespace pica
