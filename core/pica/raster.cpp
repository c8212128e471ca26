// The software rasterizer: triangle setup in 28.4 fixed point with the fill rule, row spans
// within the 8-row bands of one worker, perspective-correct attributes, and the fragment
// pipeline for every covered pixel.
#include "core/pica/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/pica/depth_test.h"
#include "core/pica/fragment.h"
#include "core/pica/queue.h"
#include "core/util/stop_request.h"

namespace pica {

namespace {

// Window positions are limited to +-2^29 sixteenths of a pixel, so that every edge product
// fits in 64 bits whatever the clipper let through.
constexpr f32 kFixedLimit = f32(1 << 29);

// std::round of v within +-2^29: below 2^23 the fraction v - trunc(v) is exact, above it every
// float is a whole number.
inline s64 roundHalfAway(f32 v) {
  s32 t = s32(v);
  const f32 fraction = v - f32(t);
  if (fraction >= 0.5f) t++;
  if (fraction <= -0.5f) t--;
  return t;
}

bool toFixed(f32 v, s64& out) {
  if (v != v) return false;
  out = roundHalfAway(std::clamp(v * 16.0f, -kFixedLimit, kFixedLimit));
  return true;
}

constexpr u32 kMortonX[8] = {0, 1, 4, 5, 16, 17, 20, 21};
constexpr u32 kMortonY[8] = {0, 2, 8, 10, 32, 34, 40, 42};

// The other two vertices of the edge opposite vertex k.
constexpr int kEdgeA[3] = {1, 2, 0};
constexpr int kEdgeB[3] = {2, 0, 1};

// Edge k's function at the point (Px, Py) in 1/16 pixels, tie-broken: the point is inside the
// edge when it is 0 or more. The band lists and the rasterizer both decide coverage by it.
inline s64 edgeAt(const TriangleSetup& s, int k, s64 Px, s64 Py) {
  const int a = kEdgeA[k], b = kEdgeB[k];
  return (Py - s.y[a]) * (s.x[b] - s.x[a]) - (Px - s.x[a]) * (s.y[b] - s.y[a]) + s.bias[k];
}

void premultiply(const ClippedVertex& v, f32 out[20]) {
  const f32 iw = v.position[3];
  for (int i = 0; i < 4; i++) out[i] = v.colour[i] * iw;
  out[4] = v.tc0[0] * iw, out[5] = v.tc0[1] * iw;
  out[6] = v.tc1[0] * iw, out[7] = v.tc1[1] * iw;
  out[8] = v.tc2[0] * iw, out[9] = v.tc2[1] * iw;
  out[10] = v.tc0w * iw, out[11] = 0.0f;
  for (int i = 0; i < 4; i++) out[12 + i] = v.quaternion[i] * iw;
  for (int i = 0; i < 3; i++) out[16 + i] = v.view[i] * iw;
  out[19] = 0.0f;
}

bool setupOne(const TriangleRef& ref, TriangleSetup& s) {
  const DrawBatch& d = g_drawQueue.entries[ref.batch];
  if (!d.colourTarget && !d.depthTarget) return false;
  const ClippedVertex* v[3] = {ref.vertices, ref.vertices + 1, ref.vertices + 2};
  s64 X[3], Y[3];
  for (int k = 0; k < 3; k++) {
    if (!toFixed(v[k]->position[0], X[k]) || !toFixed(v[k]->position[1], Y[k])) return false;
  }
  s64 A = (X[1] - X[0]) * (Y[2] - Y[0]) + (Y[0] - Y[1]) * (X[2] - X[0]);
  if (d.cullMode == 2 ? A <= 0 : d.cullMode == 1 ? A >= 0 : A == 0) return false;
  if (A < 0) {
    std::swap(X[1], X[2]);
    std::swap(Y[1], Y[2]);
    std::swap(v[1], v[2]);
    A = -A;
  }
  // The pixels whose centres (16 p + 8) lie in the triangle's box: only those can be covered,
  // and a triangle between centres is not kept at all.
  s64 minX = std::max<s64>(0, (std::min({X[0], X[1], X[2]}) + 7) >> 4);
  s64 maxX = std::min<s64>(s64(d.width) - 1, (std::max({X[0], X[1], X[2]}) - 8) >> 4);
  s64 minY = std::max<s64>(0, (std::min({Y[0], Y[1], Y[2]}) + 7) >> 4);
  s64 maxY = std::min<s64>(s64(d.height) - 1, (std::max({Y[0], Y[1], Y[2]}) - 8) >> 4);
  if (d.scissorMode == 3) {
    minX = std::max<s64>(minX, d.scissorX0);
    minY = std::max<s64>(minY, d.scissorY0);
    maxX = std::min<s64>(maxX, d.scissorX1);
    maxY = std::min<s64>(maxY, d.scissorY1);
  }
  if (minX > maxX || minY > maxY) return false;
  for (int k = 0; k < 3; k++) {
    const int a = kEdgeA[k], b = kEdgeB[k];
    s.x[k] = X[k];
    s.y[k] = Y[k];
    if (Y[a] == Y[b]) {
      s.bias[k] = Y[k] < Y[a] ? -1 : 0;
    } else {
      // Is vertex k left of the edge at its own height? Compared exactly by cross
      // multiplication: a rounded edge x can put the third vertices of two triangles sharing
      // the edge on the same side, and pixels on the edge would be drawn twice.
      const s64 lhs = (X[k] - X[a]) * (Y[b] - Y[a]);
      const s64 rhs = (X[b] - X[a]) * (Y[k] - Y[a]);
      const bool left = Y[b] > Y[a] ? lhs < rhs : lhs > rhs;
      s.bias[k] = left ? -1 : 0;
    }
  }
  s.minX = s32(minX), s.maxX = s32(maxX), s.minY = s32(minY), s.maxY = s32(maxY);
  s.invArea = 1.0f / f32(A);
  for (int k = 0; k < 3; k++) {
    s.invW[k] = v[k]->position[3];
    s.z[k] = v[k]->position[2];
    premultiply(*v[k], s.attributes[k]);
  }
  return true;
}

// False when a kept triangle's small box has no pixel centre that all three edges take, so that
// no list need draw it (its box is still charged): slivers and triangles smaller than a pixel are
// common and cost a band worker as much as a covering one. Larger boxes are left to the bands.
bool coversACentre(const TriangleSetup& s) {
  constexpr s64 kSmallBox = 16;
  if ((s64(s.maxX) - s.minX + 1) * (s64(s.maxY) - s.minY + 1) > kSmallBox) return true;
  for (s32 py = s.minY; py <= s.maxY; py++) {
    const s64 Py = 16 * s64(py) + 8;
    for (s32 px = s.minX; px <= s.maxX; px++) {
      const s64 Px = 16 * s64(px) + 8;
      bool covered = true;
      for (int k = 0; k < 3 && covered; k++) covered = edgeAt(s, k, Px, Py) >= 0;
      if (covered) return true;
    }
  }
  return false;
}

// Four floats at once: each lane is computed as the scalar expression would be.
typedef f32 Float4 __attribute__((vector_size(16)));
typedef s32 Int4 __attribute__((vector_size(16)));

inline Float4 load4(const f32* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// floor(a / b) for a >= 0 and 0 < b <= 2^35 when it is below limit (1 to 2^11), else limit:
// the columns of a box need no more, and a 64-bit integer division is slow. Below the limit both
// operands are below 2^53, so the rounded double quotient is floor(a / b), or one more when a / b
// lies just below a whole number.
inline s64 quotientWithin(s64 a, s64 b, s64 limit) {
  if (a >= b * limit) return limit;
  s64 q = s64(double(a) / double(b));
  if (q * b > a) q--;
  return q;
}

u64 rasterizeTriangle(const DrawBatch& d, const PreparedDraw& prepared, u32 batch,
                      const TriangleSetup& s, u32 worker, u32 workers) {
  // Attributes 0-11 (colour, texture coordinates), with lighting 12-19 too (11 and 19 are 0 and
  // read by nothing).
  const u32 groups = d.lightingUsed ? 5 : 3;
  Float4 a0[5], a1[5], a2[5];
  for (u32 k = 0; k < groups; k++) {
    a0[k] = load4(&s.attributes[0][4 * k]);
    a1[k] = load4(&s.attributes[1][4 * k]);
    a2[k] = load4(&s.attributes[2][4 * k]);
  }
  const u32 depthScale = d.depthFormat == 0 ? 65535 : 16777215;
  const bool anyDepth = d.depthTarget != nullptr;
  u64 pixels = 0;
  s64 D[3];
  for (int k = 0; k < 3; k++) D[k] = 16 * (s.y[kEdgeA[k]] - s.y[kEdgeB[k]]);
  // When each band the triangle touches has a list of its own (a flush's case), this list's
  // rows are its band's.
  const bool ownBands = u32(s.maxY >> 3) < workers;
  // Edge quotients past the box's last column change nothing.
  const s64 span = s64(s.maxX) - s.minX + 1;
  s32 firstRow = s.minY, lastRow = s.maxY;
  if (ownBands) {
    firstRow = std::max(firstRow, s32(worker * 8));
    lastRow = std::min(lastRow, s32(worker * 8 + 7));
  }
  for (s32 py = firstRow; py <= lastRow; py++) {
    if (!ownBands && u32(py >> 3) % workers != worker) {
      py = (py | 7);  // the loop's increment moves to the next band
      continue;
    }
    const s64 Px = 16 * s64(s.minX) + 8, Py = 16 * s64(py) + 8;
    s64 E[3];
    s64 xs = s.minX, xe = s.maxX;
    bool empty = false;
    for (int k = 0; k < 3; k++) {
      E[k] = edgeAt(s, k, Px, Py);
      if (D[k] == 0) {
        if (E[k] < 0) empty = true;
      } else if (D[k] > 0) {
        if (E[k] < 0) xs = std::max(xs, s.minX + quotientWithin(-E[k] + D[k] - 1, D[k], span));
      } else if (E[k] >= 0) {
        xe = std::min(xe, s.minX + quotientWithin(E[k], -D[k], span));
      } else {
        empty = true;
      }
    }
    if (empty || xs > xe) continue;
    for (int k = 0; k < 3; k++) E[k] += D[k] * (xs - s.minX);
    const u32 r = d.height - 1 - u32(py);
    const u32 rowBase = (r & ~7u) * d.width + kMortonY[r & 7];
    // The span's pixels lie in the rows of its tiles, up to 22 pixels apart in each: ask for
    // them before the pipeline needs them.
    for (s64 tx = xs & ~7; tx <= xe; tx += 8) {
      const size_t first = rowBase + size_t(tx) * 8;
      if (anyDepth) {
        __builtin_prefetch(d.depthTarget + first * d.depthPixelBytes);
        __builtin_prefetch(d.depthTarget + (first + 21) * d.depthPixelBytes);
      }
      if (d.colourTarget) {
        __builtin_prefetch(d.colourTarget + first * d.colourPixelBytes);
        __builtin_prefetch(d.colourTarget + (first + 21) * d.colourPixelBytes);
      }
    }
    for (s64 px = xs; px <= xe; px++, E[0] += D[0], E[1] += D[1], E[2] += D[2]) {
      if (E[0] < 0 || E[1] < 0 || E[2] < 0) continue;
      if (d.scissorMode == 1 && u32(px) >= d.scissorX0 && u32(px) <= d.scissorX1 &&
          u32(py) >= d.scissorY0 && u32(py) <= d.scissorY1) {
        continue;
      }
      pixels++;
      Fragment f;
      const f32 b0 = f32(E[0]) * s.invArea, b1 = f32(E[1]) * s.invArea, b2 = f32(E[2]) * s.invArea;
      // w is needed before the depth test only by a W-buffer.
      f32 w = 0.0f;
      f32 z = b0 * s.z[0] + b1 * s.z[1] + b2 * s.z[2];
      if (d.wBuffer) {
        w = 1.0f / (b0 * s.invW[0] + b1 * s.invW[1] + b2 * s.invW[2]);
        z *= w;
      }
      f.z = z;
      // Within 0 to depthScale, or a NaN (as 0): a plain conversion truncates it.
      const f32 scaled = f32(depthScale) * std::clamp(z, 0.0f, 1.0f);
      f.depth = scaled == scaled ? u32(s32(scaled)) : 0;
      f.x = s32(px), f.y = py;
      f.index = rowBase + (u32(px) & ~7u) * 8 + kMortonX[px & 7];
      f.storedDepth = f.storedStencil = 0;
      if (anyDepth) {
        const u8* p = d.depthTarget + size_t(f.index) * d.depthPixelBytes;
        if (d.depthPixelBytes == 4) {
          u32 v;
          std::memcpy(&v, p, sizeof v);
          f.storedDepth = v & (d.depthFormat != 0 ? 0xFFFFFF : 0xFFFF);
          if (d.depthFormat == 3) f.storedStencil = v >> 24;
        } else {
          f.storedDepth = u32(p[0]) | u32(p[1]) << 8;
          if (d.depthFormat != 0) f.storedDepth |= u32(p[2]) << 16;
          if (d.depthFormat == 3) f.storedStencil = p[3];
        }
      }
      // Without the alpha test the depth and stencil tests come first: a fragment they reject
      // needs no attributes.
      if (!d.alphaTest && (!depthStencilTestInline(d, f) || !d.colourTarget)) continue;
      if (!d.wBuffer) w = 1.0f / (b0 * s.invW[0] + b1 * s.invW[1] + b2 * s.invW[2]);
      const Float4 B0 = {b0, b0, b0, b0}, B1 = {b1, b1, b1, b1}, B2 = {b2, b2, b2, b2},
                   W = {w, w, w, w};
      for (u32 k = 0; k < groups; k++) {
        const Float4 v = (B0 * a0[k] + B1 * a1[k] + B2 * a2[k]) * W;
        std::memcpy(&f.attr[4 * k], &v, sizeof v);
      }
      // Colour bytes: x 255 + 0.5 truncated into 0 to 255, a NaN as 0, four lanes at once.
      const Float4 zero = {0, 0, 0, 0}, top = {255, 255, 255, 255};
      Float4 c = load4(f.attr) * top + Float4{0.5f, 0.5f, 0.5f, 0.5f};
      c = c > zero ? c : zero;
      c = c < top ? c : top;
      const Int4 bytes = __builtin_convertvector(c, Int4);
      std::memcpy(f.colour, &bytes, sizeof f.colour);
      shadeTestedFragment(d, prepared, batch, f);
    }
  }
  return pixels;
}

}  // namespace

void setupTriangles(int job) {
  RasterWork& w = g_rasterWork;
  const size_t n = w.triangles.size();
  const size_t first = size_t(job) * kSetupJob, last = std::min(first + kSetupJob, n);
  if (first >= last) return;
  // The draw of the job's first triangle: the last one starting at or before it.
  u32 batch = u32(std::upper_bound(w.firstOfDraw.begin(), w.firstOfDraw.end(), first) -
                  w.firstOfDraw.begin()) -
              1;
  u64 pixels = 0;
  // The vertices were written by the thread that queued them: ask for those a few triangles
  // ahead.
  constexpr size_t kAhead = 4;
  for (size_t i = first; i < last; i++) {
    while (i >= w.firstOfDraw[batch + 1]) batch++;
    const TriangleStore& vertices = g_drawQueue.entries[batch].triangles;
    const size_t at = 3 * (i - w.firstOfDraw[batch]);
    if (at + 3 * (kAhead + 1) <= vertices.size()) {
      const char* ahead = reinterpret_cast<const char*>(&vertices[at + 3 * kAhead]);
      for (size_t line = 0; line < 3 * sizeof(ClippedVertex); line += 64)
        __builtin_prefetch(ahead + line);
    }
    const TriangleRef ref{batch, &vertices[at]};
    w.triangles[i] = ref;
    TriangleSetup& s = w.setups[i];
    s.batch = batch;
    const bool kept = setupOne(ref, s);
    w.kept[i] = kept ? 1 : 0;
    w.lists[i] = kept && coversACentre(s) ? listsOfRows(s.minY, s.maxY, w.workers) : 0;
    if (kept) pixels += u64(s64(s.maxX) - s.minX + 1) * u64(s64(s.maxY) - s.minY + 1);
  }
  w.boxPixels[size_t(job)].pixels = pixels;
}

void rasterizeBand(int worker) {
  RasterWork& w = g_rasterWork;
  std::vector<u32>& list = w.workerLists[size_t(worker)];
  list.clear();
  const u32* lists = w.lists.data();
  const size_t n = w.lists.size();
  for (size_t i = 0; i < n; i++) {
    if (listTakes(lists[i], u32(worker), w.workers)) list.push_back(u32(i));
  }
  u64 pixels = 0;
  // Other threads set the triangles up: ask for the set-up of the triangle a few ahead.
  constexpr size_t kAhead = 4;
  for (size_t j = 0; j < list.size(); j++) {
    if (j + kAhead < list.size()) {
      const u8* ahead = reinterpret_cast<const u8*>(&w.setups[list[j + kAhead]]);
      for (size_t line = 0; line < sizeof(TriangleSetup); line += 64)
        __builtin_prefetch(ahead + line);
    }
    if (gameStopRequested()) break;
    const u32 i = list[j];
    // From the set-up, which is already on its way.
    const u32 batch = w.setups[i].batch;
    pixels += rasterizeTriangle(g_drawQueue.entries[batch], w.prepared[batch], batch, w.setups[i],
                                u32(worker), w.workers);
  }
  w.pixels.fetch_add(pixels);
}

}  // namespace pica
