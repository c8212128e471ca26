#pragma once
// The shaded vertex record, primitive assembly and clipping of the processor road.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common.h"

namespace pica {

// One vertex: the shader's outputs placed by their semantics. The processor road's shaded
// vertex, a shader-check sample of the card road, and one corner of a queued triangle.
struct ClippedVertex {
  f32 position[4];  // clip space as shaded; after clipping x, y, z in the window and 1/w
  f32 quaternion[4];
  f32 colour[4];  // min(|v|, 1) each, a NaN as 1
  f32 tc0[2];
  f32 tc1[2];
  f32 tc2[2];
  f32 tc0w;
  f32 view[3];
};
static_assert(sizeof(ClippedVertex) == 22 * sizeof(f32), "22 floats in a row");

// An allocator whose resize leaves new elements unwritten (default-initialised): a store that
// the clipper fills in parallel need not be zeroed by one thread first.
template <class T>
struct UnzeroedAllocator : std::allocator<T> {
  UnzeroedAllocator() = default;
  template <class U>
  UnzeroedAllocator(const UnzeroedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A draw's queued triangles, three vertices each.
using TriangleStore = std::vector<ClippedVertex, UnzeroedAllocator<ClippedVertex>>;

constexpr u32 kClipPlanes = 7;
// The polygon buffers of one clip: a triangle cut by all seven planes needs at most 10
// vertices; appending stops at 11.
constexpr u32 kClipBufferVertices = 12;
constexpr u32 kClipMaxVertices = 11;

// Fills out from the 16 output registers by the output map (registers SH_OUTMAP_TOTAL,
// SH_OUTMAP_O0-O6, VSH_OUTMAP_MASK).
void mapVsOutputs(ClippedVertex& out, const f32 outputs[16][4]);

// The same output map read once, for the vertices of one draw: (register x 4 + component, slot)
// in the order the registers apply them, a later entry over an earlier one.
struct VsOutputMap {
  u32 count = 0;
  u8 from[28];
  u8 slot[28];
};
void readVsOutputMap(VsOutputMap& map);
void mapVsOutputs(ClippedVertex& out, const f32 outputs[16][4], const VsOutputMap& map);

// Clips the triangle (winding order) against the clip volume, maps what is left to the window
// and queues it as a fan of triangles (pushTriangle); one triangle counted when anything is
// left.
void clipTriangle(const ClippedVertex& a, const ClippedVertex& b, const ClippedVertex& c);

// The triangles of a draw: vertex m is shaded[slots[m]]. Topology 0 and 3 list, 1 strip, 2 fan.
void assemblePrimitives(u32 topology, const u32* slots, size_t count, const ClippedVertex* shaded);

}  // namespace pica
