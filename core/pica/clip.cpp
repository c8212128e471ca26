// Output mapping, primitive assembly and the Sutherland-Hodgman clipper of the processor road.
#include "core/pica/clip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/pica/queue.h"
#include "core/pica/regs.h"
#include "core/util/pool.h"

namespace pica {

namespace {

constexpr u32 kFloats = 22;

// Where each 5-bit output semantic lands in the record (-1: dropped).
constexpr s8 kSemanticSlot[32] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  //
    18, -1, 19, 20, 21, -1, 16, 17, -1, -1, -1, -1, -1, -1, -1, -1,
};

struct Plane {
  f32 x, y, z, w, e;
};

f32 bitsToFloat(u32 bits) {
  f32 f;
  std::memcpy(&f, &bits, 4);
  return f;
}

const Plane kPlanes[kClipPlanes] = {
    {-1, 0, 0, 1, 0}, {1, 0, 0, 1, 0}, {0, -1, 0, 1, 0}, {0, 1, 0, 1, 0},
    {0, 0, -1, 0, 0}, {0, 0, 1, 1, 0}, {0, 0, 0, 1, 0},
};

// The last plane keeps w >= 0.00001 (the float with bits 0x3727C5AC).
f32 planeBias(u32 p) { return p == 6 ? bitsToFloat(0x3727C5AC) : 0.0f; }

f32 distance(u32 p, const ClippedVertex& v) {
  const Plane& pl = kPlanes[p];
  return pl.x * v.position[0] + pl.y * v.position[1] + pl.z * v.position[2] + pl.w * v.position[3] -
         planeBias(p);
}

// A NaN distance counts as inside.
bool inside(f32 d) { return !(d < 0.0f); }

ClippedVertex lerp(const ClippedVertex& a, const ClippedVertex& b, f32 t) {
  f32 fa[kFloats], fb[kFloats], out[kFloats];
  std::memcpy(fa, &a, sizeof fa);
  std::memcpy(fb, &b, sizeof fb);
  for (u32 i = 0; i < kFloats; i++) out[i] = fa[i] + t * (fb[i] - fa[i]);
  ClippedVertex v;
  std::memcpy(&v, out, sizeof v);
  return v;
}

s32 signed10(u32 v) { return s32(v << 22) >> 22; }

// Window positions beyond this many pixels (or not finite) cannot be set up in 28.4 fixed point
// on every host; such a polygon is dropped.
constexpr f32 kMaxWindowCoord = 16777216.0f;

bool usableWindowPosition(const ClippedVertex& v) {
  return std::fabs(v.position[0]) <= kMaxWindowCoord &&
         std::fabs(v.position[1]) <= kMaxWindowCoord && std::isfinite(v.position[2]) &&
         std::isfinite(v.position[3]);
}

}  // namespace

void readVsOutputMap(VsOutputMap& map) {
  map.count = 0;
  const u32 n = g_regs[reg::SH_OUTMAP_TOTAL] & 7;
  const u32 mask = g_regs[reg::VSH_OUTMAP_MASK];
  u32 r = 0;
  for (u32 k = 0; k < n; k++, r++) {
    while (r < 16 && !(mask >> r & 1)) r++;
    if (r >= 16) break;
    const u32 word = g_regs[reg::SH_OUTMAP_O0 + k];
    for (u32 c = 0; c < 4; c++) {
      const s8 slot = kSemanticSlot[word >> (8 * c) & 0x1F];
      if (slot < 0) continue;
      map.from[map.count] = u8(4 * r + c);
      map.slot[map.count] = u8(slot);
      map.count++;
    }
  }
}

void mapVsOutputs(ClippedVertex& out, const f32 outputs[16][4], const VsOutputMap& map) {
  f32 f[kFloats] = {};
  const f32* all = &outputs[0][0];
  for (u32 e = 0; e < map.count; e++) {
    const u32 slot = map.slot[e];
    f32 value = all[map.from[e]];
    if (slot >= 8 && slot <= 11) {
      // min(|v|, 1) without a call: |v| is never -0, and a NaN is taken first.
      const f32 magnitude = std::fabs(value);
      value = std::isnan(value) ? 1.0f : magnitude < 1.0f ? magnitude : 1.0f;
    }
    f[slot] = value;
  }
  std::memcpy(&out, f, sizeof out);
}

void mapVsOutputs(ClippedVertex& out, const f32 outputs[16][4]) {
  VsOutputMap map;
  readVsOutputMap(map);
  mapVsOutputs(out, outputs, map);
}

namespace {

// The window mapping of the current registers.
struct Viewport {
  f32 hw, hh, vx, vy, ds, dof;
};

Viewport currentViewport() {
  return {float24ToFloat32(g_regs[reg::VIEWPORT_WIDTH] & 0xFFFFFF),
          float24ToFloat32(g_regs[reg::VIEWPORT_HEIGHT] & 0xFFFFFF),
          f32(signed10(g_regs[reg::VIEWPORT_XY])),
          f32(signed10(g_regs[reg::VIEWPORT_XY] >> 16)),
          float24ToFloat32(g_regs[reg::DEPTHMAP_SCALE] & 0xFFFFFF),
          float24ToFloat32(g_regs[reg::DEPTHMAP_OFFSET] & 0xFFFFFF)};
}

// Clips one triangle and maps what is left to the window: the polygon's vertices (in one of
// `buffers`) and their number, 0 when nothing is left.
u32 clipPolygon(const ClippedVertex& a, const ClippedVertex& b, const ClippedVertex& c,
                const Viewport& view, ClippedVertex (&buffers)[2][kClipBufferVertices],
                ClippedVertex*& polygon) {
  ClippedVertex* in = buffers[0];
  ClippedVertex* out = buffers[1];
  in[0] = a;
  in[1] = b;
  in[2] = c;
  u32 count = 3;
  for (u32 p = 0; p < kClipPlanes; p++) {
    f32 d[kClipBufferVertices];
    bool allInside = true;
    for (u32 i = 0; i < count; i++) {
      d[i] = distance(p, in[i]);
      allInside = allInside && inside(d[i]);
    }
    if (allInside) continue;
    u32 made = 0;
    for (u32 i = 0; i < count && made < kClipMaxVertices; i++) {
      const u32 j = i + 1 == count ? 0 : i + 1;
      const bool inI = inside(d[i]), inJ = inside(d[j]);
      if (inI) out[made++] = in[i];
      if (inI != inJ && made <= kClipMaxVertices - 1) {
        out[made++] = lerp(in[i], in[j], d[i] / (d[i] - d[j]));
      }
    }
    if (made < 3) return 0;
    ClippedVertex* t = in;
    in = out;
    out = t;
    count = made;
  }

  for (u32 i = 0; i < count; i++) {
    f32* pos = in[i].position;
    const f32 iw = 1.0f / pos[3];
    pos[0] = (pos[0] * iw + 1.0f) * view.hw + view.vx;
    pos[1] = (pos[1] * iw + 1.0f) * view.hh + view.vy;
    pos[2] = pos[2] * iw * view.ds + view.dof;
    pos[3] = iw;
    if (!usableWindowPosition(in[i])) return 0;
  }
  polygon = in;
  return count;
}

// Writes the polygon as a fan of triangles, (p0, pk, pk+1) for k = 1 to count - 2; returns the
// vertices written.
size_t writeFan(const ClippedVertex* polygon, u32 count, ClippedVertex* to) {
  size_t n = 0;
  for (u32 k = 1; k + 1 < count; k++) {
    to[n++] = polygon[0];
    to[n++] = polygon[k];
    to[n++] = polygon[k + 1];
  }
  return n;
}

// The most vertices one clipped triangle gives: a fan of kClipMaxVertices - 2 triangles.
constexpr size_t kFanVertices = 3 * (kClipMaxVertices - 2);

// The clipped triangles of one run of primitives, where they start in the draw's store, and how
// many primitives left anything. A cache line each: the counts move with every vertex, on a
// different thread for each chunk. The vertices' storage grows by doubling and is never zeroed.
struct alignas(64) ClipChunk {
  std::unique_ptr<ClippedVertex[]> vertices;
  size_t capacity = 0;
  size_t size = 0;
  size_t at = 0;
  u64 triangles = 0;
  ClippedVertex* room(size_t n) {
    if (size + n > capacity) {
      const size_t grown = std::max(size + n, 2 * capacity);
      std::unique_ptr<ClippedVertex[]> more(new ClippedVertex[grown]);
      std::copy(vertices.get(), vertices.get() + size, more.get());
      vertices = std::move(more);
      capacity = grown;
    }
    return vertices.get() + size;
  }
};
std::vector<ClipChunk> g_clipChunks;

// Primitives per pool job: clipping is independent per primitive, and the chunks are joined in
// order, so the queue holds the triangles as a serial run would give them.
constexpr size_t kClipChunk = 128;

}  // namespace

void clipTriangle(const ClippedVertex& a, const ClippedVertex& b, const ClippedVertex& c) {
  ClippedVertex buffers[2][kClipBufferVertices];
  ClippedVertex* polygon = nullptr;
  const u32 count = clipPolygon(a, b, c, currentViewport(), buffers, polygon);
  if (count == 0) return;
  ClippedVertex fan[kFanVertices];
  pushTriangles(fan, writeFan(polygon, count, fan));
  gpuStats().triangles++;
}

void assemblePrimitives(u32 topology, const u32* slots, size_t count, const ClippedVertex* shaded) {
  const bool chained = topology == 1 || topology == 2;
  const size_t primitives = chained ? (count >= 3 ? count - 2 : 0) : count / 3;
  // Primitive k's vertices. In a strip, vertex m >= 2 follows the last even and odd ones before
  // it, in the order that keeps the winding.
  auto corners = [=](size_t k, u32 out[3]) {
    if (topology == 1) {
      const size_t m = k + 2;
      out[0] = slots[m % 2 == 0 ? m - 2 : m - 1];
      out[1] = slots[m % 2 == 0 ? m - 1 : m - 2];
      out[2] = slots[m];
    } else if (topology == 2) {
      out[0] = slots[0], out[1] = slots[k + 1], out[2] = slots[k + 2];
    } else {
      out[0] = slots[3 * k], out[1] = slots[3 * k + 1], out[2] = slots[3 * k + 2];
    }
  };
  const Viewport view = currentViewport();
  const size_t chunks = (primitives + kClipChunk - 1) / kClipChunk;
  if (g_clipChunks.size() < chunks) g_clipChunks.resize(chunks);
  auto clipChunk = [&](int j) {
    ClipChunk& chunk = g_clipChunks[size_t(j)];
    chunk.size = 0;
    chunk.triangles = 0;
    ClippedVertex buffers[2][kClipBufferVertices];
    const size_t last = std::min(primitives, (size_t(j) + 1) * kClipChunk);
    // Indices may point anywhere in the shaded vertices, which other threads just wrote: ask for
    // the vertices a few primitives ahead.
    constexpr size_t kAhead = 8;
    for (size_t k = size_t(j) * kClipChunk; k < last; k++) {
      if (k + kAhead < last) {
        u32 ahead[3];
        corners(k + kAhead, ahead);
        for (u32 a : ahead) {
          __builtin_prefetch(&shaded[a]);
          __builtin_prefetch(reinterpret_cast<const u8*>(&shaded[a]) + sizeof(ClippedVertex) - 1);
        }
      }
      u32 v[3];
      corners(k, v);
      ClippedVertex* polygon = nullptr;
      const u32 n = clipPolygon(shaded[v[0]], shaded[v[1]], shaded[v[2]], view, buffers, polygon);
      if (n == 0) continue;
      chunk.size += writeFan(polygon, n, chunk.room(kFanVertices));
      chunk.triangles++;
    }
  };
  if (chunks > 1) {
    parallelFor(int(chunks), clipChunk);
  } else if (chunks == 1) {
    clipChunk(0);
  }
  size_t total = 0;
  for (size_t j = 0; j < chunks; j++) {
    ClipChunk& chunk = g_clipChunks[j];
    chunk.at = total;
    total += chunk.size;
    gpuStats().triangles += chunk.triangles;
  }
  // The store grows once, by what the list's budget lets through, and every chunk copies its
  // part of that into place on the pool.
  size_t kept = 0;
  ClippedVertex* store = growTriangles(total, kept);
  auto place = [&](int j) {
    const ClipChunk& chunk = g_clipChunks[size_t(j)];
    if (chunk.at >= kept) return;
    const size_t n = std::min(chunk.size, kept - chunk.at);
    std::copy(chunk.vertices.get(), chunk.vertices.get() + n, store + chunk.at);
  };
  if (kept == 0) return;
  if (chunks > 1) {
    parallelFor(int(chunks), place);
  } else {
    place(0);
  }
}

}  // namespace pica
