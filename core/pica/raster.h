#pragma once
// The software rasterizer's side of a flush: triangle setup and the band workers. The flush
// (queue.cpp) fills the work lists and runs these as pool jobs.
#include <atomic>
#include <memory>
#include <vector>

#include "common.h"
#include "core/pica/clip.h"
#include "core/pica/fragment.h"

namespace pica {

struct TriangleSetup {
  s64 x[3];  // 28.4 fixed point
  s64 y[3];
  s64 bias[3];  // fill-rule bias of the edge opposite each vertex: 0 or -1
  // Inclusive box of the pixels whose centres lie in the triangle's box, after clamping and
  // scissor.
  s32 minX, maxX, minY, maxY;
  u32 batch;  // the draw's number in the queue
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

// A kept triangle's lists among `workers` (1 to 65535) for its rows minY to maxY (0 or more):
// the first list and how many follow it, wrapping round, as first | count << 16. Band b (8 rows)
// belongs to list b % workers; a triangle spanning at least as many bands as there are lists
// goes to every list, otherwise to the owner of each band it touches, once each.
inline u32 listsOfRows(s32 minY, s32 maxY, u32 workers) {
  const u32 lo = u32(minY) >> 3, hi = u32(maxY) >> 3;
  const u64 bands = u64(hi) - lo + 1;
  if (bands >= workers) return workers << 16;
  return lo % workers | u32(bands) << 16;
}
// True when list `worker` of `workers` takes a triangle of listsOfRows's `lists`.
inline bool listTakes(u32 lists, u32 worker, u32 workers) {
  const u32 first = lists & 0xFFFF, count = lists >> 16;
  return (worker >= first ? worker - first : worker + workers - first) < count;
}

// The work lists of a software flush, kept from flush to flush so their memory is reused.
struct RasterWork {
  std::vector<TriangleRef> triangles;
  std::vector<TriangleSetup> setups;
  std::vector<u8> kept;
  // Per triangle, the lists that take it (listsOfRows; a count of 0 when it is not kept, or when
  // its box is small and holds no pixel centre it covers).
  std::vector<u32> lists;
  // Per queued draw, the index of its first triangle, and one past the last at the end.
  std::vector<size_t> firstOfDraw;
  // Per queued draw, its state as the fragment pipeline uses it.
  std::vector<PreparedDraw> prepared;
  // Per set-up job, the pixels of its kept triangles' boxes, 64 bytes apart so that no two
  // share a cache line.
  struct JobPixels {
    u64 pixels;
    u8 apart[56];
  };
  std::vector<JobPixels> boxPixels;
  // One list per 8-row band of the flush's tallest target (a single list when bands would race),
  // each filled and drawn by whichever pool thread takes it.
  std::vector<std::vector<u32>> workerLists;
  u32 workers = 1;  // the number of lists
  std::atomic<u64> pixels{0};
  // Verbose shadow statistics of the queued draws (entries 0 to queue count - 1).
  std::unique_ptr<DrawShadowCounters[]> shadow;
  size_t shadowCapacity = 0;
};
extern RasterWork g_rasterWork;

// Triangles per set-up job.
constexpr size_t kSetupJob = 64;
// Sets up triangles kSetupJob job to min(kSetupJob (job + 1), n) - 1 of the queue (n the
// triangle count, firstOfDraw filled): writes their references, set-ups, kept flags (1: to be
// drawn), lists among `workers` and the job's box pixels.
void setupTriangles(int job);
// Takes the triangles of list `worker` (those whose lists include it) and draws them in order,
// only on the rows of the bands of that list; adds the pixels it processed to
// g_rasterWork.pixels once, at its end.
void rasterizeBand(int worker);

}  // namespace pica
