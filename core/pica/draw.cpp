// Draws: the attribute layout, the index list, and the two roads: vertices loaded for the card
// (or kept there, by their hash), or shaded, assembled and clipped on the processor.
#include "core/pica/draw.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/memory.h"
#include "core/physical.h"
#include "core/pica/hw_renderer.h"
#include "core/pica/latch.h"
#include "core/pica/queue.h"
#include "core/pica/regs.h"
#include "core/pica/shader.h"
#include "core/pica/work.h"
#include "core/util/pool.h"
#include "core/util/switches.h"

namespace pica {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()) /
         1e9;
}

constexpr u64 kGolden = 0x9E3779B97F4A7C15ull;
// Bytes per component by type: signed byte, unsigned byte, 16-bit signed integer, 32-bit float, in
// the order convertElement switches on.
constexpr u32 kTypeSize[4] = {1, 1, 2, 4};
constexpr u32 kAttributes = 12;

// Where one attribute comes from. readLayout fills all but the pointer, which attachPointers adds
// to a road's own copy. An attribute that no buffer names keeps the defaults and so reads its
// fixed value.
struct AttributeSource {
  u64 address = 0;  // physical; 0: not read from memory
  u32 stride = 0;
  u32 type = 0;
  u32 components = 1;
  bool fixed = true;
  // Direct host pointer to the element of vertex index `pointerBase` (the lowest used), or null.
  const u8* pointer = nullptr;
  u32 pointerBase = 0;
  u32 bytes() const { return kTypeSize[type] * components; }
  bool fromMemory() const { return !fixed && address != 0; }
};

// Scratch lists of every draw; their storage is reused.
struct Scratch {
  std::vector<u32> indices;
  std::vector<u32> unique;
  // Slot in `unique` of each 16-bit index, -1 when unseen. The table outlives the draw, so whoever
  // fills entries must set them back to -1 or the next draw finds stale slots.
  std::vector<s32> firstUse = std::vector<s32>(0x10000, -1);
  std::vector<u32> slots;
  std::vector<ClippedVertex> shaded;
};
// There is one copy for all draws, so two draws cannot be prepared at the same time. Parallel
// batches only read the lists and write separate entries of `shaded`.
Scratch g_scratch;

// The program hash and the change count it belongs to (the count starts at 1, so 0 is never
// current).
u64 g_programHash = 0;
u64 g_programHashChanges = 0;

bool noAttributePointers() {
  static const bool set = switchSet(Switch::NoAttrPtrs);
  return set;
}
bool vsCheckOn() {
  static const bool set = switchSet(Switch::VsCheck);
  return set;
}

// A warning of one kind, logged for its first five occurrences in the process.
struct Budget {
  int left = 5;
  bool take() { return left > 0 && left-- > 0; }
};

u64 combine(u64 h, u64 v) {
  return (h ^ (v + kGolden + (h << 6) + (h >> 2))) * 0xFF51AFD7ED558CCDull;
}

// The game address of a physical range of `size` bytes whose every page is mapped, or 0.
u32 mappedRange(u64 physical, u64 size) {
  if (physical == 0 || physical > 0xFFFFFFFFull) return 0;
  const u32 address = memory::toVirtual(u32(physical));
  if (address == 0 || !memory::isRangeMapped(address, size)) return 0;
  return address;
}

// Works in two passes: the formats of all attributes must be known before the buffers are walked,
// because an attribute's offset in a buffer depends on the sizes of those before it.
void readLayout(AttributeSource src[kAttributes]) {
  const u64 base = u64(g_regs[reg::ATTRIBBUFFERS_LOC]) << 3;
  const u32 formats = g_regs[reg::ATTRIBBUFFERS_FORMAT_LOW],
            high = g_regs[reg::ATTRIBBUFFERS_FORMAT_HIGH];
  for (u32 i = 0; i < kAttributes; i++) {
    const u32 nibble = i < 8 ? formats >> (4 * i) & 0xF : high >> (4 * (i - 8)) & 0xF;
    src[i] = AttributeSource();
    // The low two bits give the type, the upper two the component count less one: nibble 0xB is
    // type 3 with three components, 12 bytes of floats.
    src[i].type = nibble & 3;
    src[i].components = (nibble >> 2) + 1;
  }
  for (u32 k = 0; k < 12; k++) {
    const u32 offsetReg = g_regs[reg::attribBufferOffset(k)],
              config1 = g_regs[reg::attribBufferConfig1(k)],
              config2 = g_regs[reg::attribBufferConfig2(k)];
    const u32 n = config2 >> 28;
    u64 offset = 0;
    // The count can reach 15, but the two config words hold only twelve entries, eight in the
    // first and four in the second.
    for (u32 j = 0; j < std::min(n, 12u); j++) {
      const u32 e = j < 8 ? config1 >> (4 * j) & 0xF : config2 >> (4 * (j - 8)) & 0xF;
      if (e >= 12) {
        // Entries 12 to 15 are padding of 4, 8, 12 or 16 bytes after aligning to 4: offset 5 with
        // entry 13 becomes 8 + 8 = 16.
        offset = ((offset + 3) & ~u64(3)) + 4 * (e - 11);
        continue;
      }
      AttributeSource& a = src[e];
      const u32 size = kTypeSize[a.type];
      // Each attribute starts at a multiple of its component size: after three bytes, 16-bit
      // components begin at offset 4.
      offset = (offset + size - 1) / size * size;
      // A later buffer that names the same attribute replaces the source set by an earlier one.
      a.address = base + offsetReg + offset;
      a.stride = config2 >> 16 & 0xFF;
      a.fixed = high >> (16 + e) & 1;
      offset += u64(size) * a.components;
    }
  }
}

// Reads one element into out (its first `components` entries). Inlined, as loadAttribute is, into
// the loops over vertices.
[[gnu::always_inline]] inline void convertElement(const u8* p, u32 type, u32 components,
                                                  f32 out[4]) {
  for (u32 c = 0; c < components; c++) {
    switch (type) {
      case 0:
        // Integers are converted without scaling: byte 0xC8 gives -56.0 here and 200.0 as type 1.
        out[c] = f32(s8(p[c]));
        break;
      case 1:
        out[c] = f32(p[c]);
        break;
      case 2:
        out[c] = f32(s16(rd16(p + 2 * c)));
        break;
      default: {
        const u32 bits = rd32(p + 4 * c);
        std::memcpy(&out[c], &bits, 4);
      }
    }
  }
}

// Attribute a of vertex index `index`: the fixed value, or what memory holds over (0, 0, 0, 1).
[[gnu::always_inline]] inline void loadAttribute(const AttributeSource& a, u32 slot, u32 index,
                                                 f32 out[4]) {
  if (!a.fromMemory()) {
    std::memcpy(out, g_fixedAttrs[slot], 16);
    return;
  }
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  if (a.pointer) {
    // The pointer stands at vertex pointerBase, so the index must lie in the range attachPointers
    // was given; nothing is checked here.
    convertElement(a.pointer + u64(a.stride) * (index - a.pointerBase), a.type, a.components, out);
    return;
  }
  const u32 address = mappedRange(a.address + u64(a.stride) * index, a.bytes());
  // An element that is not mapped leaves (0, 0, 0, 1) in place, so the draw goes on with the
  // default.
  if (address != 0) convertElement(memory::ptr(address), a.type, a.components, out);
}

void logPointerFallback(u64 physical, u64 bytes) {
  static Budget budget;
  if (budget.take()) {
    logf(
        "gpu: vertex data at %08llX (%llu bytes) is not one mapped range; its vertices are read "
        "one by one",
        static_cast<unsigned long long>(physical), static_cast<unsigned long long>(bytes));
  }
}

// Hashes `size` bytes in four 64-bit lanes, then folds them into h.
u64 hashBytes(u64 h, const u8* p, u64 size) {
  u64 a = h, b = h ^ 0x1234567, c = h ^ 0x89ABCDEF, d = h ^ 0x5A5A5A5A;
  u64 i = 0;
  for (; i + 32 <= size; i += 32) {
    a = (a ^ rd64(p + i)) * kGolden;
    b = (b ^ rd64(p + i + 8)) * kGolden;
    c = (c ^ rd64(p + i + 16)) * kGolden;
    d = (d ^ rd64(p + i + 24)) * kGolden;
  }
  // The last bytes, up to 31 of them, go into the first lane one by one.
  for (; i < size; i++) a = (a ^ p[i]) * 0x100000001B3ull;
  h = combine(h, a);
  h = combine(h, b);
  h = combine(h, c);
  return combine(h, d);
}

// Gives each attribute read from memory a direct pointer when the elements of vertex indices
// vLo to vHi lie in one mapped range that is contiguous in game memory; the others are read
// element by element (logged when `log`).
void attachPointers(AttributeSource* src, u32 n, u32 vLo, u32 vHi, bool log) {
  for (u32 a = 0; a < n; a++) {
    AttributeSource& s = src[a];
    if (!s.fromMemory()) continue;
    // From the first byte of vertex vLo to the last byte of vHi: vertices 10 to 12 with stride 16
    // and 12-byte elements span 2 x 16 + 12 = 44 bytes.
    const u64 size = u64(vHi - vLo) * s.stride + s.bytes();
    const u64 first = s.address + u64(s.stride) * vLo;
    const u32 pLo = mappedRange(first, size);
    const u64 pHi = first + size - 1 > 0xFFFFFFFFull ? 0 : memory::toVirtual(u32(first + size - 1));
    // The last byte must translate to exactly size - 1 past the first; otherwise the pointer would
    // run on into memory that belongs to another physical range.
    if (pLo != 0 && pHi == u64(pLo) + size - 1) {
      s.pointer = memory::ptr(pLo);
      s.pointerBase = vLo;
    } else if (log) {
      logPointerFallback(first, size);
    }
  }
}

// The vertex-data hash (bit 0 set), or 0 when the data cannot be hashed.
u64 vertexDataHash(const AttributeSource* src, u32 n, u32 vertexCount, bool compacted, u32 vLo,
                   u32 vHi, const std::vector<u32>& unique) {
  u64 h = 0x51ED27;
  h = combine(h, vertexCount);
  h = combine(h, n);
  h = combine(h, compacted ? 1 : 0);
  // Attributes interleaved in one buffer (same stride, less than a stride apart) form a group
  // whose whole range is hashed once, so every byte of every used vertex counts.
  s32 group[kAttributes];
  for (u32 a = 0; a < n; a++) group[a] = -1;
  for (u32 a = 0; a < n; a++) {
    if (!src[a].fromMemory() || group[a] >= 0) continue;
    group[a] = s32(a);
    // Repeated until nothing joins, because membership passes along a chain. With stride 32 and
    // attributes at 0, 48 and 24, the one at 48 is too far from 0 in the first round and joins in
    // the second through the one at 24.
    for (bool grew = true; grew;) {
      grew = false;
      for (u32 b = 0; b < n; b++) {
        if (group[b] >= 0 || !src[b].fromMemory() || src[b].stride != src[a].stride) continue;
        for (u32 m = 0; m < n; m++) {
          if (group[m] != s32(a)) continue;
          const u64 lo = std::min(src[m].address, src[b].address);
          const u64 hi = std::max(src[m].address, src[b].address);
          if (hi - lo < src[a].stride) {
            group[b] = s32(a);
            grew = true;
            break;
          }
        }
      }
    }
  }
  bool hashed[kAttributes] = {};
  for (u32 a = 0; a < n; a++) {
    const AttributeSource& s = src[a];
    // The layout is hashed beside the bytes, since the same bytes read with another type or stride
    // make other vertices.
    const u64 key = u64(u32(s.address)) << 32 | u64(s.stride) << 8 | u64(s.components) << 3 |
                    u64(s.type) << 1 | u64(s.fixed);
    h = combine(h, key);
    if (!s.fromMemory()) {
      h = combine(h, rd64(reinterpret_cast<const u8*>(g_fixedAttrs[a])));
      h = combine(h, rd64(reinterpret_cast<const u8*>(g_fixedAttrs[a]) + 8));
      continue;
    }
    // No pointer means the data is not one contiguous range, so the whole draw goes without a
    // hash.
    if (!s.pointer) return 0;
    if (hashed[group[a]]) continue;
    hashed[group[a]] = true;
    u64 start = ~u64(0), end = 0;
    for (u32 m = 0; m < n; m++) {
      if (group[m] != group[a]) continue;
      if (!src[m].pointer) return 0;
      start = std::min(start, src[m].address);
      end = std::max(end, src[m].address + src[m].bytes());
    }
    // end - start is the group's extent within one vertex. Positions at 0 and normals at 12, 12
    // bytes each with stride 24, give 24, and four vertices give 3 x 24 + 24 = 96 bytes. The
    // combined range is checked again because it is wider than any one member's.
    const u64 size = u64(vHi - vLo) * s.stride + (end - start);
    const u32 address = mappedRange(start + u64(s.stride) * vLo, size);
    if (address == 0 ||
        memory::toVirtual(u32(start + u64(s.stride) * vLo + size - 1)) != u64(address) + size - 1) {
      return 0;
    }
    h = hashBytes(h, memory::ptr(address), size);
  }
  // Compacted vertices are stored in order of first use, so the same memory with another order of
  // indices makes a different vertex array and needs a different hash.
  if (compacted) {
    u64 x = h;
    for (u32 u : unique) x = (x ^ u) * kGolden;
    h = combine(h, x);
  }
  // Bit 0 keeps a real hash from ever being 0, which cardRoad takes as no hash.
  return h | 1;
}

// ---- The card road ----

struct CardLoad {
  const AttributeSource* src;
  u32 n;
  bool compacted;
  u32 lo;
  const u32* unique;
  f32* out;
};

void loadVertices(const CardLoad& job, u32 first, u32 last) {
  for (u32 s = first; s < last; s++) {
    const u32 index = job.compacted ? job.unique[s] : job.lo + s;
    for (u32 a = 0; a < job.n; a++) {
      // The destination follows from s alone, so blocks of vertices can be loaded in parallel
      // without locking.
      loadAttribute(job.src[a], a, index, job.out + (u64(s) * job.n + a) * 4);
    }
  }
}

void fillProgramParameters(GpuDraw& gd) {
  std::memcpy(gd.floatUniforms, g_vs.c, sizeof gd.floatUniforms);
  for (u32 k = 0; k < 4; k++) {
    const u32 u = g_vs.intUniforms[k];
    gd.intUniforms[k][0] = s32(u & 0xFF);
    gd.intUniforms[k][1] = s32(u >> 8 & 0xFF);
    // The third byte is signed, the first two are not: 0xFF gives -1 here and 255 above.
    gd.intUniforms[k][2] = s32(s8(u >> 16 & 0xFF));
    gd.intUniforms[k][3] = 0;
  }
  // The fourth component of the first integer vector is free and carries the program's entry
  // point.
  gd.intUniforms[0][3] = s32(g_regs[reg::VSH_ENTRYPOINT] & 0xFFFF);
  gd.boolUniforms = 0;
  for (u32 i = 0; i < 16; i++) gd.boolUniforms |= u32(g_vs.bools[i] & 1) << i;
  for (u32 k = 0; k < 12; k++) {
    gd.inputMap[k] = k < 8 ? g_regs[reg::VSH_ATTRIBUTES_PERMUTATION_LOW] >> (4 * k) & 0xF
                           : g_regs[reg::VSH_ATTRIBUTES_PERMUTATION_HIGH] >> (4 * (k - 8)) & 0xF;
  }
  gd.outputCount = g_regs[reg::SH_OUTMAP_TOTAL] & 7;
  const u32 mask = g_regs[reg::VSH_OUTMAP_MASK];
  u32 r = 0;
  // Output k comes from the k-th set bit of the mask: mask 0x0B with three outputs selects
  // registers 0, 1 and 3. When the mask has too few bits, the remaining outputs name register 0.
  for (u32 k = 0; k < gd.outputCount; k++, r++) {
    while (r < 32 && !(mask >> r & 1)) r++;
    gd.outputRegs[k] = r < 32 ? r : 0;
    gd.outputSemantics[k] = g_regs[reg::SH_OUTMAP_O0 + k];
  }
  gd.viewportHalfWidth = float24ToFloat32(g_regs[reg::VIEWPORT_WIDTH] & 0xFFFFFF);
  gd.viewportHalfHeight = float24ToFloat32(g_regs[reg::VIEWPORT_HEIGHT] & 0xFFFFFF);
  // The shift pair cuts out a 10-bit field and extends its sign: bits 0 to 9 for x, where 0x3FF
  // gives -1, and bits 16 to 25 for y.
  gd.viewportX = f32(s32(g_regs[reg::VIEWPORT_XY] << 22) >> 22);
  gd.viewportY = f32(s32(g_regs[reg::VIEWPORT_XY] << 6) >> 22);
  gd.depthScale = float24ToFloat32(g_regs[reg::DEPTHMAP_SCALE] & 0xFFFFFF);
  gd.depthOffset = float24ToFloat32(g_regs[reg::DEPTHMAP_OFFSET] & 0xFFFFFF);
  gd.cullMode = g_regs[reg::FACECULLING_CONFIG] & 3;
}

// TQ_VS_CHECK: the processor's results for a few vertices of sampled draws, for the renderer to
// compare with its own shader.
void sampleForCheck(GpuDraw& gd, u32 vertexCount) {
  static u64 draws = 0;
  static std::unordered_map<u64, u32> sampled;
  if (++draws % 7 != 0) return;
  if (sampled[gd.programHash]++ >= 400) return;
  analyzeVertexProgram();
  const u32 n = gd.attributeCount;
  for (u32 s = 0; s < std::min(vertexCount, 48u); s++) {
    f32 inputs[16][4], outputs[16][4] = {};
    for (auto& in : inputs) in[0] = in[1] = in[2] = 0.0f, in[3] = 1.0f;
    for (u32 a = 0; a < n; a++) {
      std::memcpy(inputs[gd.inputMap[a]], &gd.vertexData[(u64(s) * n + a) * 4], 16);
    }
    runVertexShader(inputs, outputs);
    ClippedVertex v;
    mapVsOutputs(v, outputs);
    gd.vsCheckSamples.push_back(v);
  }
}

// Fills a GpuDraw with what the card needs to shade the draw itself: vertices as four floats per
// attribute, zero-based indices and the program's parameters. The caller guarantees at least one
// index, without which lo and hi would have no meaning.
void cardRoad(HwRenderer& renderer, const AttributeSource* src, u32 count, u32 topology,
              bool indexed) {
  Scratch& sc = g_scratch;
  GpuDraw& gd = *newGpuDraw();
  gd.programHash = g_programHash;
  u32 lo = ~0u, hi = 0;
  for (u32 i : sc.indices) lo = std::min(lo, i), hi = std::max(hi, i);
  const u64 range = u64(hi) - lo + 1;
  bool compacted = false;
  u32 vertexCount = u32(range);
  u32 vLo = lo, vHi = hi;
  sc.unique.clear();
  // Indices scattered over a wide range are renumbered so that unused vertices are not loaded: 100
  // indices over 1000 vertices pass the limit of 264 and leave at most 100 vertices.
  if (indexed && range > 2 * u64(count) + 64) {
    compacted = true;
    for (u32& i : sc.indices) {
      s32& slot = sc.firstUse[i & 0xFFFF];
      if (slot < 0) {
        slot = s32(sc.unique.size());
        sc.unique.push_back(i);
      }
      i = u32(slot);
    }
    for (u32 u : sc.unique) sc.firstUse[u & 0xFFFF] = -1;
    // The indices are slots now and start at 0. vLo and vHi keep the original numbers, which still
    // say where the vertices lie in memory.
    lo = 0;
    vertexCount = u32(sc.unique.size());
  }
  const u32 n = std::min((g_regs[reg::ATTRIBBUFFERS_FORMAT_HIGH] >> 28) + 1, kAttributes);
  gd.attributeCount = n;

  AttributeSource local[kAttributes];
  std::copy(src, src + kAttributes, local);
  if (!noAttributePointers()) {
    // Must come before the hash, which gives up on any memory attribute without a pointer.
    attachPointers(local, n, vLo, vHi, true);
    gd.vertexHash = vertexDataHash(local, n, vertexCount, compacted, vLo, vHi, sc.unique);
  }
  // When the renderer already holds these vertices, loading them is skipped; indices and
  // parameters are still built for each draw.
  const bool keep = gd.vertexHash != 0 && renderer.verticesOnCard(gd.vertexHash);
  if (!keep) {
    const Clock::time_point t0 = Clock::now();
    gd.vertexData.resize(u64(vertexCount) * n * 4);
    const CardLoad job{local, n, compacted, lo, sc.unique.data(), gd.vertexData.data()};
    if (vertexCount <= 8192) {
      loadVertices(job, 0, vertexCount);
    } else {
      // Blocks of 4096: 10000 vertices make three, the last covering 8192 to 9999.
      parallelFor(int((vertexCount + 4095) / 4096), [&](int j) {
        const u32 first = u32(j) * 4096;
        loadVertices(job, first, std::min(first + 4096, vertexCount));
      });
    }
    gpuStats().shadeSeconds += secondsSince(t0);
  }
  const Clock::time_point t1 = Clock::now();
  gd.indices.clear();
  // A fan is rewritten as a list: five vertices become (0,1,2), (0,2,3), (0,3,4). A strip keeps
  // its indices and is only marked as one.
  if (topology == 2 && count >= 3) {
    gd.indices.reserve((count - 2) * 3);
    for (u32 m = 2; m < count; m++) {
      gd.indices.push_back(sc.indices[0] - lo);
      gd.indices.push_back(sc.indices[m - 1] - lo);
      gd.indices.push_back(sc.indices[m] - lo);
    }
  } else {
    gd.indices.resize(count);
    for (u32 m = 0; m < count; m++) gd.indices[m] = sc.indices[m] - lo;
  }
  gd.strip = topology == 1;
  gpuStats().indexSeconds += secondsSince(t1);
  fillProgramParameters(gd);
  // vertexData is empty when the vertices stayed on the card, and then there is nothing to sample.
  if (vsCheckOn() && !gd.vertexData.empty()) sampleForCheck(gd, vertexCount);
  gpuStats().vertices += vertexCount;
  gpuStats().triangles += count / 3;
}

// ---- The processor road ----

struct ShadeJob {
  const AttributeSource* src;
  u32 n;
  u32 permutation[kAttributes];
  VsOutputMap outputs;
};

// Shades the vertices 64b to 64b + 63 of `unique`, the last batch stopping at the list's end. It
// writes only its own entries of `shaded`, so batches may run on several threads.
void runVertexBatch(const ShadeJob& job, u32 b) {
  Scratch& sc = g_scratch;
  // A stop or a spent list leaves the draw out: the rest of its batches are skipped.
  if (workOver() || g_listWork.steps.load(std::memory_order_relaxed) > g_listLimits.steps) return;
  const u32 end = std::min(u32(sc.unique.size()), 64 * b + 64);
  u64 steps = 0;
  for (u32 i = 64 * b; i < end; i++) {
    f32 inputs[16][4], outputs[16][4] = {};
    for (auto& in : inputs) in[0] = in[1] = in[2] = 0.0f, in[3] = 1.0f;
    for (u32 a = 0; a < job.n; a++) {
      // The permutation names the input register of attribute a. Registers that no attribute
      // reaches keep (0, 0, 0, 1), and of two attributes sent to one register the later wins.
      loadAttribute(job.src[a], a, sc.unique[i], inputs[job.permutation[a]]);
    }
    steps += runVertexShader(inputs, outputs);
    mapVsOutputs(sc.shaded[i], outputs, job.outputs);
  }
  // Added once per batch, so the threads do not contend for the counter at every vertex; the limit
  // check above therefore sees a batch's cost only after it ends.
  g_listWork.steps.fetch_add(steps, std::memory_order_relaxed);
}

// Shades each distinct vertex once and lets assembly find it through `slots`. A draw emptied by an
// earlier check comes through here too, with nothing to shade.
void processorRoad(const AttributeSource* src, u32 count, u32 topology, bool indexed) {
  Scratch& sc = g_scratch;
  sc.unique.clear();
  sc.slots.resize(count);
  if (indexed) {
    for (u32 m = 0; m < count; m++) {
      // Indices 7, 9, 7, 8 give unique 7, 9, 8 and slots 0, 1, 0, 2.
      s32& slot = sc.firstUse[sc.indices[m] & 0xFFFF];
      if (slot < 0) {
        slot = s32(sc.unique.size());
        sc.unique.push_back(sc.indices[m]);
      }
      sc.slots[m] = u32(slot);
    }
    for (u32 u : sc.unique) sc.firstUse[u & 0xFFFF] = -1;
  } else {
    // Consecutive numbers have no duplicates to merge, and they may exceed the 16 bits that
    // firstUse covers.
    sc.unique.assign(sc.indices.begin(), sc.indices.end());
    for (u32 m = 0; m < count; m++) sc.slots[m] = m;
  }
  // Sized before the batches start, because they write into it in parallel and the storage must
  // not move.
  sc.shaded.resize(sc.unique.size());
  analyzeVertexProgram();

  const Clock::time_point t0 = Clock::now();
  const u32 n = std::min((g_regs[reg::ATTRIBBUFFERS_FORMAT_HIGH] >> 28) + 1, kAttributes);
  // Direct pointers spare the loads an address translation and a mapping check per element.
  AttributeSource local[kAttributes];
  std::copy(src, src + kAttributes, local);
  // An empty list has no smallest or largest element to dereference.
  if (!noAttributePointers() && !sc.unique.empty()) {
    const auto [lo, hi] = std::minmax_element(sc.unique.begin(), sc.unique.end());
    attachPointers(local, n, *lo, *hi, false);
  }
  ShadeJob job{local, n, {}, {}};
  for (u32 a = 0; a < kAttributes; a++) {
    job.permutation[a] = a < 8
                             ? g_regs[reg::VSH_ATTRIBUTES_PERMUTATION_LOW] >> (4 * a) & 0xF
                             : g_regs[reg::VSH_ATTRIBUTES_PERMUTATION_HIGH] >> (4 * (a - 8)) & 0xF;
  }
  readVsOutputMap(job.outputs);
  const u32 batches = u32((sc.unique.size() + 63) / 64);
  if (batches > 4) {
    parallelFor(int(batches), [&](int b) { runVertexBatch(job, u32(b)); });
  } else {
    for (u32 b = 0; b < batches; b++) runVertexBatch(job, b);
  }
  gpuStats().shadeSeconds += secondsSince(t0);
  gpuStats().vertices += sc.unique.size();
  // Skipped batches leave unshaded entries in `shaded`, so nothing is assembled unless this check
  // passes.
  if (!checkShading()) return;
  assemblePrimitives(topology, sc.slots.data(), count, sc.shaded.data());
}

// The draw's index list; false when it cannot be read (the draw keeps no vertices).
bool gatherIndices(bool indexed, u32& count) {
  Scratch& sc = g_scratch;
  // Tested before the resize, so an oversized count never allocates. The count is passed back as
  // 0, and draw() goes by that, not by the return value.
  if (count > kMaxDrawVertices) {
    static Budget budget;
    if (budget.take()) {
      logf(
          "gpu: a draw of %u vertices is larger than the emulation takes (%u); the draw is left "
          "out",
          count, kMaxDrawVertices);
    }
    count = 0;
  }
  sc.indices.resize(count);
  if (!indexed) {
    const u32 first = g_regs[reg::VERTEX_OFFSET];
    // The sum can wrap past 32 bits here; draw() checks the last vertex number afterwards and
    // empties such a draw.
    for (u32 m = 0; m < count; m++) sc.indices[m] = first + m;
    return true;
  }
  const u64 list =
      (u64(g_regs[reg::ATTRIBBUFFERS_LOC]) << 3) + (g_regs[reg::INDEXBUFFER_CONFIG] & 0x0FFFFFFF);
  // Bit 31 selects 16-bit indices over 8-bit ones; the low 28 bits are the list's byte offset from
  // the attribute base.
  const bool wide = g_regs[reg::INDEXBUFFER_CONFIG] >> 31;
  if (count == 0) return true;
  const u32 address = mappedRange(list, u64(count) << (wide ? 1 : 0));
  if (address == 0) {
    static Budget budget;
    if (budget.take()) {
      logf(
          "gpu: a draw's index list at %08llX lies outside the game's memory; the draw is left "
          "out",
          static_cast<unsigned long long>(list));
    }
    count = 0;
    sc.indices.clear();
    return false;
  }
  const u8* p = memory::ptr(address);
  if (wide) {
    for (u32 m = 0; m < count; m++) sc.indices[m] = rd16(p + 2 * m);
  } else {
    for (u32 m = 0; m < count; m++) sc.indices[m] = p[m];
  }
  return true;
}

}  // namespace

// Covers the code words up to vsCodeHighIndex() and 128 operand descriptors. Uniforms and the
// entry point are left out: they change without a new program and reach the card through
// fillProgramParameters.
u64 shaderProgramHash() {
  u64 h = 0xCBF29CE484222325ull;
  const u32 words = std::min(vsCodeHighIndex() + 1, 4096u);
  for (u32 i = 0; i < words; i++) h = (h ^ g_vs.code[i]) * 0x100000001B3ull;
  for (u32 i = 0; i < 128; i++) h = (h ^ g_vs.operandDescs[i]) * 0x100000001B3ull;
  return h;
}

void draw(bool indexed) {
  // A refused draw returns before any state is latched or counted. The charge is capped like the
  // draw, so an absurd vertex count costs no more than the largest one accepted.
  if (!chargeDraw(std::min(g_regs[reg::NUMVERTICES], kMaxDrawVertices))) return;
  GpuStats& stats = gpuStats();
  const Clock::time_point start = Clock::now();
  latchDrawState();
  stats.setupSeconds += secondsSince(start);
  stats.draws++;
  const Clock::time_point indexStart = Clock::now();

  AttributeSource src[kAttributes];
  readLayout(src);
  u32 count = g_regs[reg::NUMVERTICES];
  const u32 topology = g_regs[reg::PRIMITIVE_CONFIG] >> 8 & 3;
  gatherIndices(indexed, count);
  if (!indexed && count != 0) {
    // A non-indexed draw far past 2^32 would wrap its vertex numbers; the range must stay sane.
    const u64 last = u64(g_regs[reg::VERTEX_OFFSET]) + count - 1;
    // Offset 0xFFFFFFF0 with 32 vertices ends at 0x10000000F and is left out.
    if (last > 0xFFFFFFFFull) {
      static Budget budget;
      if (budget.take()) {
        logf(
            "gpu: a draw's vertices %08X to %llX run past the last vertex number; the draw is "
            "left out",
            g_regs[reg::VERTEX_OFFSET], static_cast<unsigned long long>(last));
      }
      count = 0;
      g_scratch.indices.clear();
    }
  }
  stats.indexSeconds += secondsSince(indexStart);

  HwRenderer* renderer = hwRenderer();
  if (count != 0 && renderer) {
    // Hashing the program takes thousands of steps, so it is repeated only when the change count
    // has moved.
    if (g_programHashChanges != g_vsChanges) {
      g_programHashChanges = g_vsChanges;
      g_programHash = shaderProgramHash();
    }
    const Clock::time_point t0 = Clock::now();
    const bool onCard = renderer->prepareVertexShader(g_programHash);
    stats.setupSeconds += secondsSince(t0);
    if (onCard) {
      cardRoad(*renderer, src, count, topology, indexed);
      stats.drawSeconds += secondsSince(start);
      return;
    }
  }
  // Reached without a renderer, when prepareVertexShader declines the program, or when the count
  // is 0.
  processorRoad(src, count, topology, indexed);
  stats.drawSeconds += secondsSince(start);
}

}  // namespace pica
