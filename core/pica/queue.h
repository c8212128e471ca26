#pragma once
// The queue of latched draws and its flush points.
#include <vector>

#include "common.h"
#include "core/pica/latch.h"

namespace pica {

struct GpuDraw;
struct TriangleSetup;

// Queued draws are entries 0 to count - 1. Entries are reused: the vector never shrinks and an
// entry past the count keeps its memory until a later draw overwrites it. A software flush gives
// each drawn entry the other of its two triangle stores (`spare`): the game thread then writes
// memory that the set-up threads read a flush earlier, most of which has left their caches,
// rather than lines they have just shared, each of which it would have to take back.
struct DrawQueue {
  std::vector<DrawBatch> entries;
  size_t count = 0;
  std::vector<TriangleStore> spare;
};
extern DrawQueue g_drawQueue;

// Draws everything queued (to the hardware renderer or in software) and empties the queue.
void flushDraws();
// Before the processor reads a range the card may hold newer.
void flushForRead(u32 address, u32 length);
// Before the processor overwrites a range the card may hold newer.
void flushForWrite(u32 address, u32 length);

// Queues a copy of the latched state as the next draw (its triangles and card record empty). In
// software, draws the queue first when a buffer of the new draw shares memory with a queued
// draw's buffer of another start, size or pixel size (the bands would race on those bytes).
void appendDrawBatch(const DrawBatch& state);
// Appends a triangle to the draw queued last (nothing when the queue is empty).
void pushTriangle(const ClippedVertex& a, const ClippedVertex& b, const ClippedVertex& c);
// Appends count vertices (three per triangle) to the draw queued last (nothing when the queue is
// empty).
void pushTriangles(const ClippedVertex* vertices, size_t count);
// As pushTriangles, but leaves the vertices to the caller: charges the triangles, grows the store
// of the draw queued last by `kept` vertices (count, or fewer when the budget cuts it) and
// returns where they go (unwritten), to be filled before the next queue call.
ClippedVertex* growTriangles(size_t count, size_t& kept);
// A new zero-filled card record for the draw queued last (the queue is not empty).
GpuDraw* newGpuDraw();

// True when a queued draw with a usable colour or depth target renders into
// [address, address + length); never for an empty queue or address 0.
bool queuedDrawRenders(u32 address, u32 length);

// TQ_SHADOW_LOG is 2 or more: the verbose shadow-map statistics of the software path.
bool shadowLogVerbose();

// Deals the kept triangles to `workers` (at most 65535) lists in 8-row bands by the rule of
// listsOfRows: band b belongs to list b % workers; a triangle spanning at least as many bands as
// there are lists goes to every list, otherwise to the owner of each band it touches, once each.
// Lists hold triangle indices in triangle order. A flush makes one list per band of its tallest
// target, and each band job takes its own triangles by the same rule.
void dealTriangles(const TriangleSetup* setups, const u8* kept, size_t count, u32 workers,
                   std::vector<std::vector<u32>>& lists);

}  // namespace pica
