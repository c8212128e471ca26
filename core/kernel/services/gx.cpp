// The GX command queue in the GSP shared memory and the GPU memory operations behind it. Each
// operation is offered to the hardware renderer first, and otherwise runs over game memory,
// keeping the renderer and the decoded-texture cache coherent. Every range is checked page by
// page before it is touched: an unusable one makes the command do nothing, with a log line.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/kernel/services/gsp.h"
#include "core/memory.h"
#include "core/pica/hw_renderer.h"
#include "core/pica/queue.h"
#include "core/pica/regs.h"
#include "core/pica/texture.h"
#include "core/util/pool.h"
#include "core/util/switches.h"

namespace kernel {

namespace {

constexpr u64 kSpace = u64(1) << 32;

u64 g_gpuCost = 12;
bool g_gpuCostRead = false;
int g_transferLogBudget = 12;
// The largest input a display transfer over its own input copies before converting.
constexpr u64 kOverlapCopyLimit = u64(64) << 20;

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// [addr, addr + size) lies below 4 GiB and every page of it is mapped.
bool usable(u64 addr, u64 size) {
  return addr < kSpace && size <= kSpace - addr && memory::isRangeMapped(u32(addr), size);
}

// A length for the coherence calls, cut at the end of the address space.
u32 clampLength(u32 addr, u64 length) { return u32(std::min(length, kSpace - addr - 1)); }

// Unusable ranges are logged, the first few of each kind.
void noteSkipped(const char* what, u64 addr, u64 size) {
  static int budget = 16;
  if (budget <= 0) return;
  --budget;
  logf("gsp: %s at %08llX (%llX bytes) lies outside the game's memory; skipped", what,
       static_cast<unsigned long long>(addr), static_cast<unsigned long long>(size));
}

u32 bytesPerPixel(u32 format) { return format == 0 ? 4 : format == 1 ? 3 : 2; }

// Pixel index of (x, y) in an image w pixels wide, stored in 8 x 8 Morton-ordered tiles.
constexpr u8 kMortonX[8] = {0, 1, 4, 5, 16, 17, 20, 21};
constexpr u8 kMortonY[8] = {0, 2, 8, 10, 32, 34, 40, 42};
inline u64 tiledIndex(u32 x, u32 y, u32 w) {
  return u64(y & ~7u) * w + u64(x >> 3) * 64 + kMortonX[x & 7] + kMortonY[y & 7];
}
// Pixels a tiled image of w x h spans: its last row of tiles taken whole.
u64 tiledExtent(u32 w, u32 h) {
  if (!w || !h) return 0;
  return u64((h - 1) & ~7u) * w + u64((w + 7) >> 3) * 64;
}

struct Rgba {
  u32 r, g, b, a;
};

inline __attribute__((always_inline)) Rgba decodePixel(const u8* p, u32 format) {
  auto w5 = [](u32 v) { return v << 3 | v >> 2; };
  switch (format) {
    case 0:
      return {p[3], p[2], p[1], p[0]};
    case 1:
      return {p[2], p[1], p[0], 255};
    case 2: {
      const u32 v = p[0] | p[1] << 8;
      const u32 g = v >> 5 & 63;
      return {w5(v >> 11), g << 2 | g >> 4, w5(v & 31), 255};
    }
    case 3: {
      const u32 v = p[0] | p[1] << 8;
      return {w5(v >> 11), w5(v >> 6 & 31), w5(v >> 1 & 31), v & 1 ? 255u : 0u};
    }
    default: {
      const u32 v = p[0] | p[1] << 8;
      return {(v >> 12) * 17, (v >> 8 & 15) * 17, (v >> 4 & 15) * 17, (v & 15) * 17};
    }
  }
}

inline __attribute__((always_inline)) void encodePixel(u8* p, u32 format, Rgba c) {
  u32 v;
  switch (format) {
    case 0:
      p[0] = u8(c.a), p[1] = u8(c.b), p[2] = u8(c.g), p[3] = u8(c.r);
      return;
    case 1:
      p[0] = u8(c.b), p[1] = u8(c.g), p[2] = u8(c.r);
      return;
    case 2:
      v = (c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3;
      break;
    case 3:
      v = (c.r >> 3) << 11 | (c.g >> 3) << 6 | (c.b >> 3) << 1 | c.a >> 7;
      break;
    default:
      v = (c.r >> 4) << 12 | (c.g >> 4) << 8 | (c.b >> 4) << 4 | c.a >> 4;
      break;
  }
  p[0] = u8(v);
  p[1] = u8(v >> 8);
}

// One display transfer's geometry; the pixel formats are template arguments, so that the inner
// loop has no format switch.
struct Transfer {
  const u8* in;
  u8* out;
  u32 inW, inH, cols, rows, halveX, halveY;
  bool inLinear, outTiled, flip;
};

template <u32 In, u32 Out>
void convertRows(const Transfer& t, u32 y0, u32 y1) {
  constexpr u32 inBytes = In == 0 ? 4 : In == 1 ? 3 : 2;
  constexpr u32 outBytes = Out == 0 ? 4 : Out == 1 ? 3 : 2;
  auto at = [&](u32 x, u32 y) {
    return t.in + inBytes * (t.inLinear ? u64(y) * t.inW + x : tiledIndex(x, y, t.inW));
  };
  for (u32 y = y0; y < y1; ++y) {
    const u32 sy = y << t.halveY;
    if (sy >= t.inH) continue;
    const u32 dy = t.flip ? t.rows - 1 - y : y;
    for (u32 x = 0; x < t.cols; ++x) {
      const u32 sx = x << t.halveX;
      if (sx >= t.inW) break;
      Rgba c = decodePixel(at(sx, sy), In);
      if (t.halveX) {
        u32 n = 1;
        auto add = [&](u32 px, u32 py) {
          if (px >= t.inW || py >= t.inH) return;
          const Rgba o = decodePixel(at(px, py), In);
          c.r += o.r, c.g += o.g, c.b += o.b, c.a += o.a;
          ++n;
        };
        add(sx + 1, sy);
        if (t.halveY) {
          add(sx, sy + 1);
          add(sx + 1, sy + 1);
        }
        c = {c.r / n, c.g / n, c.b / n, c.a / n};
      }
      encodePixel(
          t.out + outBytes * (t.outTiled ? tiledIndex(x, dy, t.cols) : u64(dy) * t.cols + x), Out,
          c);
    }
  }
}

using Converter = void (*)(const Transfer&, u32, u32);
template <u32 In>
constexpr Converter kRow[5] = {convertRows<In, 0>, convertRows<In, 1>, convertRows<In, 2>,
                               convertRows<In, 3>, convertRows<In, 4>};
constexpr const Converter* kConverters[5] = {kRow<0>, kRow<1>, kRow<2>, kRow<3>, kRow<4>};

}  // namespace

u64 gpuCostFrom(const char* text, std::string& problem) {
  if (!text) return 12;
  const long long v = std::strtoll(text, nullptr, 10);
  if (v < 0) {
    problem = std::string("gsp: TQ_GPU_COST=\"") + text + "\" is below 0; ignored";
    return 12;
  }
  return u64(v);
}

void requestDma(u32 source, u32 destination, u32 size) {
  if (size && usable(source, size) && usable(destination, size)) {
    pica::flushForRead(source, size);
    pica::flushForRead(destination, size);
    std::memmove(memory::ptr(destination), memory::ptr(source), size);
    pica::invalidateRange(destination, size);
  } else if (size) {
    noteSkipped(usable(source, size) ? "a DMA destination" : "a DMA source",
                usable(source, size) ? destination : source, size);
  }
  pushInterrupt(kIrqDma);
}

void runGxCommandList(u32 address, u32 size) {
  const u64 before = pica::gpuStats().work;
  pica::runCommandList(address, size);
  const u64 work = pica::gpuStats().work - before;
  if (!g_gpuCostRead) {
    g_gpuCostRead = true;
    std::string problem;
    g_gpuCost = gpuCostFrom(switchText(Switch::GpuCost), problem);
    if (!problem.empty()) logf("%s", problem.c_str());
  }
  // The list's running time in emulated ticks; a huge vertex count waits long, never wraps.
  const u64 cost =
      g_gpuCost && work > (~u64(0) - 2000) / g_gpuCost ? ~u64(0) - 2000 : work * g_gpuCost;
  addTimer(cost + 2000, onCommandListDone);
}

void onCommandListDone() { pushInterrupt(kIrqP3d); }

void memoryFill(u32 start, u32 value, u32 end, u32 control) {
  if (start >= end || start == 0) return;
  const u32 length = end - start;
  if (!usable(start, length)) {
    noteSkipped("a memory fill", start, length);
    return;
  }
  pica::flushDraws();
  const int width = control >> 8 & 3;
  pica::HwRenderer* renderer = pica::hwRenderer();
  if (renderer && renderer->fillOnCard(start, end, value, width)) return;
  pica::flushForWrite(start, length);
  u8* p = memory::ptr(start);
  if (width == 0) {
    const u8 v[2] = {u8(value), u8(value >> 8)};
    for (u32 i = 0; i + 2 <= length; i += 2) std::memcpy(p + i, v, 2);
  } else if (width == 1) {
    const u8 v[3] = {u8(value), u8(value >> 8), u8(value >> 16)};
    for (u32 i = 0; i + 3 <= length; i += 3) std::memcpy(p + i, v, 3);
  } else {
    const u8 v[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
    for (u32 i = 0; i + 4 <= length; i += 4) std::memcpy(p + i, v, 4);
  }
  pica::invalidateRange(start, length);
  if (renderer) renderer->cpuFilled(start, end, value, width);
}

void displayTransfer(u32 source, u32 destination, u32 inputSize, u32 outputSize, u32 flags) {
  pica::flushDraws();
  pica::HwRenderer* renderer = pica::hwRenderer();
  if (renderer && renderer->transferOnCard(source, destination, inputSize, outputSize, flags))
    return;
  const u32 inW = inputSize & 0xFFFF, inH = inputSize >> 16;
  const u32 outW = outputSize & 0xFFFF, outH = outputSize >> 16;
  if (g_transferLogBudget > 0) {
    --g_transferLogBudget;
    logf("gsp: display transfer %08X (%ux%u) -> %08X (%ux%u) flags %08X", source, inW, inH,
         destination, outW, outH, flags);
  }
  const u32 inFormat = flags >> 8 & 7, outFormat = flags >> 12 & 7;
  const u32 inBytes = bytesPerPixel(inFormat), outBytes = bytesPerPixel(outFormat);
  if (!outW || !inW) return;
  const bool inLinear = flags & 2;
  const bool keepLayout = flags & 0x20;
  const bool outTiled = inLinear != keepLayout;
  const u32 scaling = flags >> 24 & 3;
  const u32 halveX = scaling != 0, halveY = scaling == 2;
  const u32 cols = outW >> halveX, rows = outH >> halveY;
  // What is read and written, tiled images taken to whole tiles, all in 64 bits.
  const u64 inSpan = (inLinear ? u64(inW) * inH : tiledExtent(inW, inH)) * inBytes;
  const u64 outSpan = (outTiled ? tiledExtent(cols, rows) : u64(cols) * rows) * outBytes;
  const u64 outNominal = u64(outW) * outH * outBytes;
  if (!usable(source, inSpan)) return noteSkipped("a display transfer's source", source, inSpan);
  if (!usable(destination, std::max(outSpan, outNominal)))
    return noteSkipped("a display transfer's destination", destination,
                       std::max(outSpan, outNominal));
  pica::flushForRead(source, u32(inSpan));
  pica::flushForWrite(destination, u32(outSpan));
  // An output that overlaps the input would have the row jobs read each other's results: the
  // input is read from a copy then, or, past kOverlapCopyLimit, by this thread alone.
  const bool overlaps =
      u64(source) < u64(destination) + outSpan && u64(destination) < u64(source) + inSpan;
  std::vector<u8> inputCopy;
  if (overlaps && inSpan <= kOverlapCopyLimit)
    inputCopy.assign(memory::ptr(source), memory::ptr(source) + inSpan);
  const Transfer t{inputCopy.empty() ? memory::ptr(source) : inputCopy.data(),
                   memory::ptr(destination),
                   inW,
                   inH,
                   cols,
                   rows,
                   halveX,
                   halveY,
                   inLinear,
                   outTiled,
                   bool(flags & 1)};
  const auto convert = kConverters[std::min(inFormat, 4u)][std::min(outFormat, 4u)];
  const int jobs = int((u64(rows) + 15) >> 4);
  auto run = [&](int job) {
    const u32 y0 = u32(job) * 16;
    convert(t, y0, std::min(y0 + 16, rows));
  };
  // Tiled rows of a width that is no multiple of 8 overlap in memory: such a transfer runs on
  // this thread alone, so that no two jobs write the same bytes.
  if ((outTiled && (cols & 7)) || (overlaps && inputCopy.empty()))
    for (int j = 0; j < jobs; ++j) run(j);
  else parallelFor(jobs, run);
  pica::invalidateRange(destination, u32(outSpan));
}

void textureCopy(u32 source, u32 destination, u32 size, u32 inputLine, u32 outputLine) {
  pica::flushDraws();
  pica::HwRenderer* renderer = pica::hwRenderer();
  if (renderer && renderer->copyOnCard(source, destination, size, inputLine, outputLine)) return;
  if (g_transferLogBudget > 0) {
    --g_transferLogBudget;
    logf("gsp: texture copy %08X -> %08X size %X in %08X out %08X", source, destination, size,
         inputLine, outputLine);
  }
  if (!size) return;
  if (!memory::isMapped(source) || !memory::isMapped(destination))
    return noteSkipped("a texture copy", memory::isMapped(source) ? destination : source, size);
  const u64 inWidth = u64(inputLine & 0xFFFF) * 16, inGap = u64(inputLine >> 16) * 16;
  const u64 outWidth = u64(outputLine & 0xFFFF) * 16, outGap = u64(outputLine >> 16) * 16;
  pica::flushForRead(source, clampLength(source, size + size / (inWidth ? inWidth : 16) * inGap));
  pica::flushForRead(destination,
                     clampLength(destination, size + size / (outWidth ? outWidth : 16) * outGap));
  u64 s = source, d = destination, left = size;
  u64 inRest = inWidth ? inWidth : left, outRest = outWidth ? outWidth : left;
  while (left) {
    const u64 chunk = std::min({inRest, outRest, left});
    // A chunk may span many pages: all of them must be there, or the copy stops here.
    if (!usable(s, chunk) || !usable(d, chunk)) {
      noteSkipped("the rest of a texture copy", usable(s, chunk) ? d : s, left);
      break;
    }
    std::memmove(memory::ptr(u32(d)), memory::ptr(u32(s)), chunk);
    s += chunk, d += chunk, left -= chunk, inRest -= chunk, outRest -= chunk;
    if (!inRest) {
      if (inWidth) s += inGap;
      inRest = inWidth ? inWidth : left;
    }
    if (!outRest) {
      if (outWidth) d += outGap;
      outRest = outWidth ? outWidth : left;
    }
  }
  pica::invalidateRange(destination, clampLength(destination, d - destination));
}

void processGxQueue() {
  const u32 base = gspSharedAddress();
  if (!base) return;
  const u32 queue = base + kGspCommandQueue;
  u32 count = memory::read<u8>(queue + 1);
  if (!count) return;
  // The game owns these bytes: an index past the last slot is taken modulo the slots, and no
  // more commands run than there are slots.
  u32 index = memory::read<u8>(queue) % kGxSlots;
  count = std::min(count, kGxSlots);
  while (count) {
    u32 w[8];
    std::memcpy(w, memory::ptr(queue + 0x20 + 0x20 * index), sizeof w);
    const u32 id = w[0] & 0xFF;
    const auto t0 = std::chrono::steady_clock::now();
    switch (id) {
      case 0:
        requestDma(w[1], w[2], w[3]);
        break;
      case 1:
        runGxCommandList(w[1], w[2]);
        break;
      case 2:
        memoryFill(w[1], w[2], w[3], w[7] & 0xFFFF);
        memoryFill(w[4], w[5], w[6], w[7] >> 16);
        if (w[1]) pushInterrupt(kIrqPsc0);
        if (w[4]) pushInterrupt(kIrqPsc1);
        break;
      case 3:
        if (w[5] & 8) textureCopy(w[1], w[2], w[3], w[4], w[5]);
        else displayTransfer(w[1], w[2], w[3], w[4], w[5]);
        pushInterrupt(kIrqPpf);
        break;
      case 4:
        textureCopy(w[1], w[2], w[3], w[4], w[5]);
        pushInterrupt(kIrqPpf);
        break;
      case 5:
        break;
      default: {
        char text[32];
        std::snprintf(text, sizeof text, "GX command 0x%02X", id);
        logMissing(text);
        break;
      }
    }
    if (id != 1) pica::gpuStats().gxCommandSeconds += secondsSince(t0);
    index = (index + 1) % kGxSlots;
    --count;
    memory::write<u8>(queue, u8(index));
    memory::write<u8>(queue + 1, u8(count));
  }
}

}  // namespace kernel
