#pragma once
// The software rasterizer's side of a flush: triangle setup and the band workers. The flush
// (queue.cpp) fills the work lists and runs these as pool jobs.
#include <atomic>
#include <memory>
#include <vector>

#include "common.h"
#include "core/pica/clip.h"

namespace pica {

struct TriangleSetup {
  s64 x[3];  // 28.4 fixed point
  s64 y[3];
  s64 bias[3];  // fill-rule bias of the edge opposite each vertex: 0 or -1
  // Inclusive box of the pixels whose centres lie in the triangle's box, after clamping and
  // scissor.
  s32 minX, maxX, minY, maxY;
  f32 invArea;
  f32 attributes[3][20];
  f32 invW[3];
  f32 z[3];
};

// One queued triangle: its draw and its first vertex (three in a row).
struct TriangleRef {
  u32 batch;
  const ClippedVertex* vertices;
};

// Per draw of one flush, for the verbose shadow-map statistics (null entry: not counted).
struct ShadowMapStats {
  std::vector<u32> lastSoftDraw;  // per pixel: serial of the last soft caster
  std::vector<u8> mixed;          // per pixel: a hard caster followed a soft one
};
struct DrawShadowCounters {
  ShadowMapStats* entry = nullptr;
  u32 serial = 0;
  std::atomic<u32> casterKinds{0};  // 1 hard, 2 soft
  std::atomic<u32> mixedPixels{0};
};

// The work lists of a software flush, kept from flush to flush so their memory is reused.
struct RasterWork {
  std::vector<TriangleRef> triangles;
  std::vector<TriangleSetup> setups;
  std::vector<u8> kept;
  // One list per 8-row band of the flush's tallest target (a single list when bands would race),
  // each drawn by whichever pool thread takes it.
  std::vector<std::vector<u32>> workerLists;
  u32 workers = 1;  // the number of lists
  std::atomic<u64> pixels{0};
  // Verbose shadow statistics of the queued draws (entries 0 to queue count - 1).
  std::unique_ptr<DrawShadowCounters[]> shadow;
  size_t shadowCapacity = 0;
};
extern RasterWork g_rasterWork;

// Sets up triangles 256 job to min(256 job + 256, n) - 1 of the triangle list and writes their
// kept flags (1: to be drawn).
void setupTriangles(int job);
// Draws list `worker` in order, only on the rows of the bands of that list; adds the pixels it
// processed to g_rasterWork.pixels once, at its end.
void rasterizeBand(int worker);

}  // namespace pica
