// The draw queue: latched draws wait here until a flush hands them to the hardware renderer or
// rasterizes them on the worker pool, in 8-row bands with one writer per pixel.
#include "core/pica/queue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "core/arm/engine.h"
#include "core/host/host.h"
#include "core/host/path.h"
#include "core/pica/draw.h"
#include "core/pica/hw_renderer.h"
#include "core/pica/raster.h"
#include "core/pica/regs.h"
#include "core/pica/texture.h"
#include "core/pica/work.h"
#include "core/util/pool.h"
#include "core/util/switches.h"

namespace pica {

DrawQueue g_drawQueue;
RasterWork g_rasterWork;

namespace {

// Lists of a flush at most (a 8192-row target); taller targets share lists between bands.
constexpr u32 kMaxBandLists = 1024;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()) /
         1e9;
}

// Ten seconds of the emulated clock.
constexpr u64 kDumpPeriod = 2681118560ull;

bool overlaps(u32 start, u32 length, u32 otherStart, u32 otherLength) {
  // In 64 bits, so a range reaching the top of the address space does not wrap to nothing.
  return u64(start) < u64(otherStart) + otherLength && u64(otherStart) < u64(start) + length;
}

// A buffer as the band workers see it: the same start, size and pixel size give every byte to
// the same worker in every draw.
struct Layout {
  u32 address, width, height, pixelBytes;
  bool operator==(const Layout&) const = default;
};

int layoutsOf(const DrawBatch& d, Layout out[2]) {
  int n = 0;
  if (d.colourTarget) out[n++] = {d.colourAddress, d.width, d.height, d.colourPixelBytes};
  if (d.depthTarget) out[n++] = {d.depthAddress, d.width, d.height, d.depthPixelBytes};
  return n;
}

bool layoutsClash(const Layout& a, const Layout& b) {
  const u64 aEnd = u64(a.address) + tiledExtent(a.width, a.height, a.pixelBytes);
  const u64 bEnd = u64(b.address) + tiledExtent(b.width, b.height, b.pixelBytes);
  return !(a == b) && a.address < bEnd && b.address < aEnd;
}

// True when a buffer of the draw shares memory with a queued draw's buffer laid out differently:
// the bands would give the same bytes to different workers, which race.
bool sharesMemoryDifferently(const DrawBatch& d) {
  Layout mine[2], theirs[2];
  const int n = layoutsOf(d, mine);
  for (size_t i = 0; i < g_drawQueue.count; i++) {
    const int m = layoutsOf(g_drawQueue.entries[i], theirs);
    for (int a = 0; a < n; a++)
      for (int b = 0; b < m; b++)
        if (layoutsClash(mine[a], theirs[b])) return true;
  }
  return false;
}

// ---- Shadow-map debugging aids of the software path ----

struct ShadowDump {
  bool read = false;
  std::string folder;
  u64 period = ~u64(0);
  std::vector<u32> dumped;
};
ShadowDump g_shadowDump;

std::unordered_map<u32, ShadowMapStats> g_shadowMaps;
struct ShadowTotals {
  u32 drawsFlushed = 0;
  u64 shadowDraws = 0, hardAndSoftDraws = 0, mixedDraws = 0, mixedPixelTotal = 0;
  u64 lastPeriod = ~u64(0);
};
ShadowTotals g_shadowTotals;

void writeWords(const fs::path& path, const void* data, size_t bytes) {
  FILE* f = host::openFile(path, "wb");
  if (!f) return;
  std::fwrite(data, 1, bytes, f);
  std::fclose(f);
}

void dumpShadowMaps() {
  if (!g_shadowDump.read) {
    g_shadowDump.read = true;
    if (const char* v = switchText(Switch::ShadowDump)) g_shadowDump.folder = v;
  }
  if (g_shadowDump.folder.empty()) return;
  for (size_t i = 0; i < g_drawQueue.count; i++) {
    const TextureUnit& unit = g_drawQueue.entries[i].textures[0];
    if (!unit.enabled || unit.type != 2 || !unit.decoded) continue;
    const u64 now = arm::clock().ticks;
    const u64 period = now / kDumpPeriod;
    if (period != g_shadowDump.period) {
      g_shadowDump.period = period;
      g_shadowDump.dumped.clear();
    }
    if (now < kDumpPeriod) continue;
    bool seen = false;
    for (u32 a : g_shadowDump.dumped) seen = seen || a == unit.address;
    if (seen) continue;
    g_shadowDump.dumped.push_back(unit.address);
    char name[64];
    std::snprintf(name, sizeof name, "%03llu-%08X-%ux%u",
                  static_cast<unsigned long long>(period * 10), unit.address, unit.decoded->width,
                  unit.decoded->height);
    const fs::path folder = host::pathFromUtf8(g_shadowDump.folder);
    const std::vector<u32>& pixels = unit.decoded->pixels;
    writeWords(folder / (std::string(name) + ".bin"), pixels.data(), pixels.size() * 4);
    auto it = g_shadowMaps.find(unit.address);
    if (it != g_shadowMaps.end() && it->second.mixed.size() == pixels.size()) {
      writeWords(folder / (std::string(name) + ".mixed"), it->second.mixed.data(),
                 it->second.mixed.size());
      std::fill(it->second.mixed.begin(), it->second.mixed.end(), u8(0));
    }
  }
}

void prepareShadowStats() {
  RasterWork& w = g_rasterWork;
  const size_t n = g_drawQueue.count;
  if (w.shadowCapacity < n) {
    w.shadow.reset(new DrawShadowCounters[n]);
    w.shadowCapacity = n;
  }
  for (size_t i = 0; i < n; i++) {
    DrawShadowCounters& c = w.shadow[i];
    c.entry = nullptr;
    c.serial = u32(i) + g_shadowTotals.drawsFlushed + 1;
    c.casterKinds = 0;
    c.mixedPixels = 0;
    const DrawBatch& d = g_drawQueue.entries[i];
    if (d.fragmentMode != 3 || !d.colourTarget) continue;
    ShadowMapStats& s = g_shadowMaps[d.colourAddress];
    const size_t pixels = size_t(d.width) * d.height;
    if (s.lastSoftDraw.size() != pixels) {
      s.lastSoftDraw.assign(pixels, 0);
      s.mixed.assign(pixels, 0);
    }
    c.entry = &s;
  }
}

void reportShadowStats() {
  ShadowTotals& t = g_shadowTotals;
  for (size_t i = 0; i < g_drawQueue.count; i++) {
    const DrawShadowCounters& c = g_rasterWork.shadow[i];
    if (!c.entry) continue;
    t.shadowDraws++;
    if (c.casterKinds == 3) t.hardAndSoftDraws++;
    const u32 mixed = c.mixedPixels;
    if (mixed != 0) {
      t.mixedDraws++;
      t.mixedPixelTotal += mixed;
      if (t.mixedDraws <= 40) {
        logf("shadow: a draw into %08X has %u pixels where a hard caster follows a soft one",
             g_drawQueue.entries[i].colourAddress, mixed);
      }
    }
  }
  t.drawsFlushed += u32(g_drawQueue.count);
  const u64 period = arm::clock().ticks / kDumpPeriod;
  if (period != t.lastPeriod) {
    t.lastPeriod = period;
    logf(
        "shadow: at %llu s %llu shadow draws, %llu of them with hard and soft casters, %llu with "
        "%llu pixels where a hard caster follows a soft one",
        static_cast<unsigned long long>(period * 10),
        static_cast<unsigned long long>(t.shadowDraws),
        static_cast<unsigned long long>(t.hardAndSoftDraws),
        static_cast<unsigned long long>(t.mixedDraws),
        static_cast<unsigned long long>(t.mixedPixelTotal));
  }
}

void rasterizeQueue() {
  RasterWork& w = g_rasterWork;
  static const bool verbose = shadowLogVerbose();
  dumpShadowMaps();
  if (verbose) prepareShadowStats();

  // One list per 8-row band of the tallest target, taken by whichever thread is free: a thread
  // that the system holds back delays only the band it holds. A draw whose colour and depth
  // share memory laid out differently, or whose tile rows share memory (a width that is not a
  // multiple of 8), races with itself across bands and is drawn as one list.
  bool oneList = false;
  u32 tallest = 0;
  for (size_t i = 0; i < g_drawQueue.count; i++) {
    const DrawBatch& d = g_drawQueue.entries[i];
    Layout own[2];
    const int targets = layoutsOf(d, own);
    if (targets == 0) continue;
    if ((targets == 2 && layoutsClash(own[0], own[1])) || d.width % 8 != 0) oneList = true;
    tallest = std::max(tallest, d.height);
  }
  w.workers = oneList ? 1 : std::clamp((tallest + 7) / 8, 1u, kMaxBandLists);
  w.workerLists.resize(w.workers);

  // The set-up jobs find their triangles from each draw's first.
  w.firstOfDraw.resize(g_drawQueue.count + 1);
  size_t n = 0;
  for (size_t i = 0; i < g_drawQueue.count; i++) {
    w.firstOfDraw[i] = n;
    n += g_drawQueue.entries[i].triangles.size() / 3;
  }
  w.firstOfDraw[g_drawQueue.count] = n;
  w.triangles.resize(n);
  w.setups.resize(n);
  w.kept.resize(n);
  w.lists.resize(n);
  const size_t jobs = (n + kSetupJob - 1) / kSetupJob;
  w.boxPixels.resize(jobs);
  parallelFor(int(jobs), [](int job) { setupTriangles(job); });
  // The boxes are charged in triangle order; when they all fit (or nothing is counted), at once.
  u64 boxes = 0;
  for (size_t j = 0; j < jobs; j++) boxes += w.boxPixels[j].pixels;
  if (!chargeAllPixels(boxes)) {
    for (size_t i = 0; i < n; i++) {
      const TriangleSetup& s = w.setups[i];
      if (!w.kept[i]) continue;
      const u64 box = u64(std::max<s64>(0, s64(s.maxX) - s.minX + 1)) *
                      u64(std::max<s64>(0, s64(s.maxY) - s.minY + 1));
      if (!chargePixels(box)) w.kept[i] = 0, w.lists[i] = 0;
    }
  }

  w.prepared.resize(g_drawQueue.count);
  for (size_t i = 0; i < g_drawQueue.count; i++) prepareDraw(g_drawQueue.entries[i], w.prepared[i]);
  // Each band job takes its own triangles from their lists.
  w.pixels = 0;
  parallelFor(int(w.workers), [](int worker) { rasterizeBand(worker); });
  gpuStats().pixels += w.pixels.load();

  if (verbose) reportShadowStats();
  for (size_t i = 0; i < g_drawQueue.count; i++) {
    const DrawBatch& d = g_drawQueue.entries[i];
    if (d.colourTarget) markTexturesDirty(d.colourAddress, d.colourBytes);
    if (d.depthTarget) markTexturesDirty(d.depthAddress, d.depthBytes);
  }
  DrawQueue& q = g_drawQueue;
  if (q.spare.size() < q.count) q.spare.resize(q.count);
  for (size_t i = 0; i < q.count; i++) {
    q.entries[i].triangles.clear();
    q.entries[i].triangles.swap(q.spare[i]);
  }
}

}  // namespace

bool shadowLogVerbose() {
  const char* v = switchText(Switch::ShadowLog);
  return v && std::atoi(v) >= 2;
}

void dealTriangles(const TriangleSetup* setups, const u8* kept, size_t count, u32 workers,
                   std::vector<std::vector<u32>>& lists) {
  lists.resize(workers);
  for (auto& l : lists) l.clear();
  if (workers == 0) return;
  for (size_t i = 0; i < count; i++) {
    if (!kept[i]) continue;
    const u32 taken = listsOfRows(setups[i].minY, setups[i].maxY, workers);
    for (u32 k = 0; k < workers; k++)
      if (listTakes(taken, k, workers)) lists[k].push_back(u32(i));
  }
}

void appendDrawBatch(const DrawBatch& state) {
  DrawQueue& q = g_drawQueue;
  if (q.count != 0 && !hwRenderer() && sharesMemoryDifferently(state)) flushDraws();
  if (q.entries.size() == q.count) q.entries.emplace_back();
  DrawBatch& e = q.entries[q.count];
  TriangleStore keep;
  keep.swap(e.triangles);
  e = state;
  e.triangles.swap(keep);
  e.triangles.clear();
  e.gpuDraw.reset();
  q.count++;
}

void pushTriangle(const ClippedVertex& a, const ClippedVertex& b, const ClippedVertex& c) {
  if (g_drawQueue.count == 0 || !chargeTriangle()) return;
  TriangleStore& t = g_drawQueue.entries[g_drawQueue.count - 1].triangles;
  t.push_back(a);
  t.push_back(b);
  t.push_back(c);
}

void pushTriangles(const ClippedVertex* vertices, size_t count) {
  size_t kept = 0;
  ClippedVertex* to = growTriangles(count, kept);
  if (kept != 0) std::copy(vertices, vertices + kept, to);
}

ClippedVertex* growTriangles(size_t count, size_t& kept) {
  kept = 0;
  if (g_drawQueue.count == 0 || count == 0) return nullptr;
  // Each triangle is charged to the list's budget, as pushTriangle does; a cut keeps those before.
  while (kept + 3 <= count && chargeTriangle()) kept += 3;
  TriangleStore& t = g_drawQueue.entries[g_drawQueue.count - 1].triangles;
  const size_t at = t.size();
  t.resize(at + kept);
  return t.data() + at;
}

GpuDraw* newGpuDraw() {
  DrawBatch& d = g_drawQueue.entries[g_drawQueue.count - 1];
  d.gpuDraw = std::make_shared<GpuDraw>();
  return d.gpuDraw.get();
}

bool queuedDrawRenders(u32 address, u32 length) {
  if (g_drawQueue.count == 0 || address == 0) return false;
  for (size_t i = 0; i < g_drawQueue.count; i++) {
    const DrawBatch& d = g_drawQueue.entries[i];
    if (d.colourTarget && d.colourAddress != 0 &&
        overlaps(d.colourAddress, d.colourBytes, address, length)) {
      return true;
    }
    if (d.depthTarget && d.depthAddress != 0 &&
        overlaps(d.depthAddress, d.depthBytes, address, length)) {
      return true;
    }
  }
  return false;
}

void flushDraws() {
  DrawQueue& q = g_drawQueue;
  if (q.count == 0) return;
  const Clock::time_point t0 = Clock::now();
  if (HwRenderer* renderer = hwRenderer()) {
    renderer->drawBatches(q.entries.data(), q.count);
    gpuStats().flushSeconds += secondsSince(t0);
    for (size_t i = 0; i < q.count; i++) {
      q.entries[i].triangles.clear();
      q.entries[i].gpuDraw.reset();
    }
    q.count = 0;
    return;
  }
  rasterizeQueue();
  q.count = 0;
  gpuStats().flushSeconds += secondsSince(t0);
}

void flushForRead(u32 address, u32 length) {
  HwRenderer* renderer = hwRenderer();
  if (!renderer || length == 0) return;
  if (queuedDrawRenders(address, length)) flushDraws();
  renderer->readbackRange(address, length);
}

void flushForWrite(u32 address, u32 length) {
  HwRenderer* renderer = hwRenderer();
  if (!renderer || length == 0) return;
  if (queuedDrawRenders(address, length)) flushDraws();
  renderer->rangeOverwritten(address, length);
  renderer->readbackRange(address, length);
}

}  // namespace pica
