// The GSP service and the GPU memory operations, against bytes worked out here from the
// formats' definitions (Morton order by bit interleaving, channels by their bit fields).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/runner.h"
#include "core/kernel/services/gsp.h"
#include "core/memory.h"
#include "core/pica/hw_renderer.h"
#include "core/pica/regs.h"
#include "core/pica/work.h"
#include "core/util/stop_request.h"
#include "tests/kernel_seam.h"

namespace {

using namespace kernel;

constexpr u32 kSrc = 0x14100000;
constexpr u32 kDst = 0x14200000;
constexpr u32 kAreaSize = 0x80000;
constexpr u32 kShared = 0x1E000000;
constexpr u8 kUntouched = 0xCD;

class Gsp : public ::testing::Test {
 protected:
  void SetUp() override {
    seam::boot();
    ASSERT_TRUE(memory::map(kSrc, kAreaSize));
    ASSERT_TRUE(memory::map(kDst, kAreaSize));
    ASSERT_TRUE(memory::map(kShared, kGspSharedSize));
    std::memset(memory::ptr(kDst), kUntouched, kAreaSize);
    service = makeGsp();
    g_gsp->memory->address = kShared;
  }
  void TearDown() override {
    pica::setHwRenderer(nullptr);
    service.reset();
    g_gsp.reset();
    seam::shutdown();
  }
  // An event registered for the interrupts.
  std::shared_ptr<Event> registerEvent() {
    auto e = std::make_shared<Event>(ResetType::Sticky, "irq");
    g_gsp->interruptEvent = e;
    return e;
  }
  std::vector<u8> relayQueue() {
    const u32 count = memory::read<u8>(kShared + 1), index = memory::read<u8>(kShared);
    std::vector<u8> ids;
    for (u32 k = 0; k < count && k < 52; ++k)
      ids.push_back(memory::read<u8>(kShared + 0x0C + (index + k) % 52));
    return ids;
  }
  std::shared_ptr<Service> service;
};

// ---- pixels, as the test sees them -------------------------------------------------------

struct Px {
  u32 r, g, b, a;
  bool operator==(const Px&) const = default;
};

// Morton index inside a tile by interleaving x and y bits (x in the even bits).
u32 morton(u32 x, u32 y) {
  u32 m = 0;
  for (int bit = 0; bit < 3; ++bit)
    m |= (x >> bit & 1) << (2 * bit) | (y >> bit & 1) << (2 * bit + 1);
  return m;
}
u64 tiledPos(u32 x, u32 y, u32 w) {
  return u64(y / 8 * 8) * w + u64(x / 8) * 64 + morton(x % 8, y % 8);
}

// Each format as bit fields {shift, width} of a little-endian value of size bytes, in the order
// red, green, blue, alpha (width 0: no such channel, reads as 255).
struct Field {
  int shift, width;
};
struct Format {
  int size;
  Field f[4];
};
const Format kFormats[5] = {
    {4, {{24, 8}, {16, 8}, {8, 8}, {0, 8}}},  // RGBA8: bytes A, B, G, R
    {3, {{16, 8}, {8, 8}, {0, 8}, {0, 0}}},   // RGB8: bytes B, G, R
    {2, {{11, 5}, {5, 6}, {0, 5}, {0, 0}}},   // RGB565
    {2, {{11, 5}, {6, 5}, {1, 5}, {0, 1}}},   // RGB5A1
    {2, {{12, 4}, {8, 4}, {4, 4}, {0, 4}}},   // RGBA4
};

// Widening by bit replication: 5 bits v<<3|v>>2, 6 bits v<<2|v>>4, 4 bits v*17, 1 bit 0 or 255.
u32 widen(u32 v, int width) {
  if (width == 8) return v;
  if (width == 1) return v ? 255 : 0;
  u32 out = 0;
  for (int filled = 0; filled < 8; filled += width) out = out << width | v;
  return out >> ((8 + width - 1) / width * width - 8);
}

Px readPx(const u8* p, int format) {
  const Format& f = kFormats[format];
  u32 v = 0;
  for (int i = 0; i < f.size; ++i) v |= u32(p[i]) << (8 * i);
  u32 c[4];
  for (int k = 0; k < 4; ++k)
    c[k] = f.f[k].width ? widen(v >> f.f[k].shift & ((1u << f.f[k].width) - 1), f.f[k].width) : 255;
  return {c[0], c[1], c[2], c[3]};
}

void writePx(u8* p, int format, Px px) {
  const Format& f = kFormats[format];
  const u32 c[4] = {px.r, px.g, px.b, px.a};
  u32 v = 0;
  for (int k = 0; k < 4; ++k)
    if (f.f[k].width) v |= (c[k] >> (8 - f.f[k].width)) << f.f[k].shift;
  for (int i = 0; i < f.size; ++i) p[i] = u8(v >> (8 * i));
}

TEST(GspPixels, TheTestsOwnWideningMatchesKnownValues) {
  EXPECT_EQ(widen(31, 5), 255u);
  EXPECT_EQ(widen(16, 5), 132u);  // 10000 -> 10000100
  EXPECT_EQ(widen(63, 6), 255u);
  EXPECT_EQ(widen(32, 6), 130u);  // 100000 -> 10000010
  EXPECT_EQ(widen(9, 4), 153u);
}

// ---- display transfers ----------------------------------------------------------------------

struct TransferCase {
  const char* name;
  u32 inW, inH, inFormat, outW, outH, outFormat, flags;  // flags without the formats
};

const TransferCase kTransfers[] = {
    {"RGBA8 tiled to RGB8 linear", 16, 16, 0, 16, 16, 1, 0},
    {"RGB8 linear to RGBA8 tiled", 16, 8, 1, 16, 8, 0, 2},
    {"tiled kept tiled", 24, 16, 0, 24, 16, 0, 0x20},
    {"linear kept linear, width halved", 12, 6, 2, 12, 6, 3, 0x2 | 0x20 | 1 << 24},
    {"RGBA4 tiled to RGB565 linear, both halved", 24, 16, 4, 24, 16, 2, 2 << 24},
    {"odd size, flipped", 13, 5, 3, 13, 5, 4, 0x2 | 0x20 | 1},
    {"odd size, both halved", 7, 3, 0, 7, 3, 0, 0x2 | 0x20 | 2 << 24},
    {"scaling 3 halves the width only", 8, 8, 0, 8, 8, 1, 0x2 | 0x20 | 3 << 24},
    {"linear rows to a partial tile row", 8, 4, 0, 8, 4, 2, 0x2},
    {"output larger than input", 8, 8, 1, 16, 16, 1, 0x2 | 0x20},
    {"RGB5A1 alpha through RGBA8", 8, 8, 3, 8, 8, 0, 0x2 | 0x20},
    {"tiled output of a width no multiple of 8", 10, 40, 2, 10, 40, 4, 0x2 | 1},
};

TEST_F(Gsp, DisplayTransfersMatchTheFormatDefinitions) {
  for (const auto& t : kTransfers) {
    SCOPED_TRACE(t.name);
    std::memset(memory::ptr(kDst), kUntouched, kAreaSize);
    const bool inLinear = t.flags & 2, keep = t.flags & 0x20;
    const bool outTiled = inLinear != keep;
    const u32 scaling = t.flags >> 24 & 3;
    const u32 hx = scaling != 0, hy = scaling == 2;
    const int inBytes = kFormats[t.inFormat].size, outBytes = kFormats[t.outFormat].size;
    // A source picture with every channel varied, stored in its format and layout.
    std::vector<Px> picture(t.inW * t.inH);
    for (u32 y = 0; y < t.inH; ++y)
      for (u32 x = 0; x < t.inW; ++x) {
        const Px p{(x * 37 + y * 11) & 0xFF, (x * 5 + y * 53) & 0xFF, (x * y * 7 + 3) & 0xFF,
                   (x + y) & 1 ? 0xFFu : (x * 29) & 0xFF};
        u8* at = memory::ptr(kSrc) + inBytes * (inLinear ? y * t.inW + x : tiledPos(x, y, t.inW));
        writePx(at, t.inFormat, p);
        picture[y * t.inW + x] = readPx(at, t.inFormat);  // what the format keeps of it
      }
    // Expected destination bytes.
    const u32 cols = t.outW >> hx, rows = t.outH >> hy;
    std::vector<u8> expected(kAreaSize, kUntouched);
    for (u32 y = 0; y < rows; ++y)
      for (u32 x = 0; x < cols; ++x) {
        const u32 sx = x << hx, sy = y << hy;
        if (sx >= t.inW || sy >= t.inH) continue;
        u32 sum[4] = {}, n = 0;
        for (u32 dy = 0; dy <= hy; ++dy)
          for (u32 dx = 0; dx <= hx; ++dx)
            if (sx + dx < t.inW && sy + dy < t.inH) {
              const Px p = picture[(sy + dy) * t.inW + sx + dx];
              sum[0] += p.r, sum[1] += p.g, sum[2] += p.b, sum[3] += p.a, ++n;
            }
        const u32 row = t.flags & 1 ? rows - 1 - y : y;
        const u64 at = outBytes * (outTiled ? tiledPos(x, row, cols) : u64(row) * cols + x);
        writePx(expected.data() + at, t.outFormat,
                {sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n});
      }
    displayTransfer(kSrc, kDst, t.inH << 16 | t.inW, t.outH << 16 | t.outW,
                    t.flags | t.inFormat << 8 | t.outFormat << 12);
    const u8* got = memory::ptr(kDst);
    size_t bad = 0;
    for (size_t i = 0; i < expected.size() && bad < 5; ++i)
      if (got[i] != expected[i]) {
        ADD_FAILURE() << "byte " << i << ": " << int(got[i]) << " expected " << int(expected[i]);
        ++bad;
      }
  }
}

TEST_F(Gsp, TopScreenTransferWritesExactlyItsBytes) {
  // 400 x 240 RGBA8 tiled to RGB8 linear: 400 x 240 x 3 bytes, nothing after them.
  ASSERT_TRUE(memory::map(0x14300000, 0x100000));
  std::memset(memory::ptr(0x14300000), kUntouched, 0x100000);
  displayTransfer(kSrc, 0x14300000, 240u << 16 | 400, 240u << 16 | 400, 0 << 8 | 1 << 12);
  EXPECT_NE(memory::read<u8>(0x14300000 + 400 * 240 * 3 - 1), kUntouched);
  EXPECT_EQ(memory::read<u8>(0x14300000 + 400 * 240 * 3), kUntouched);
}

// A transfer whose output overlaps its input converts the input as it was before the transfer,
// whatever the pool's size (gsp.cmake runs this with TQ_THREADS 1, 2 and 8): its result is the
// same transfer's from an untouched copy of the memory into another area.
TEST_F(Gsp, OverlappingTransfersReadTheirInputAsItWas) {
  constexpr u32 kArea = 0x14400000, kSize = 0x40000, kAt = 0x18000;
  ASSERT_TRUE(memory::map(kArea, kSize));
  constexpr u32 w = 128, h = 96;  // six 16-row jobs, three when halved
  u32 seed = 2024;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  int badRounds = 0;
  for (int round = 0; round < 200; ++round) {
    const u32 inFormat = next() % 5, outFormat = next() % 5;
    const u32 flags = (next() % 2 ? 2 : 0) | (next() % 2 ? 0x20 : 0) | next() % 2 |
                      next() % 3 << 24 | inFormat << 8 | outFormat << 12;
    // Output from 16 KiB before the input to 16 KiB after it, in 256-byte steps.
    const u32 out = kAt + u32(int(next() % 129) - 64) * 256;
    u8* area = memory::ptr(kArea);
    for (u32 i = 0; i < kSize; ++i) area[i] = u8((i * 2654435761u + u32(round) * 40503u) >> 13);
    std::memcpy(memory::ptr(kSrc), area, kSize);
    std::memcpy(memory::ptr(kDst), area, kSize);
    displayTransfer(kSrc + kAt, kDst + out, h << 16 | w, h << 16 | w, flags);
    displayTransfer(kArea + kAt, kArea + out, h << 16 | w, h << 16 | w, flags);
    if (std::memcmp(area, memory::ptr(kDst), kSize) != 0) {
      ++badRounds;
      ADD_FAILURE() << "round " << round << ": flags " << std::hex << flags << " output at " << out
                    << " (input at " << kAt << ")";
    }
  }
  EXPECT_EQ(badRounds, 0) << "of 200 rounds";
}

TEST_F(Gsp, TransfersIntoUnmappedMemoryAreSkipped) {
  const u32 top = kDst + kAreaSize;  // the first unmapped byte
  struct Case {
    u32 src, dst, in, out, flags;
  } cases[] = {
      // The destination's last tile row reaches past the mapped area.
      {kSrc, top - 8 * 8 * 4 + 4, 8u << 16 | 8, 4u << 16 | 8, 0x2},
      // The source reaches past its area.
      {kSrc + kAreaSize - 16, kDst, 8u << 16 | 8, 8u << 16 | 8, 0x2 | 0x20},
      // Sizes whose product passes 4 GiB.
      {kSrc, kDst, 0xFFFFu << 16 | 0xFFFF, 0xFFFFu << 16 | 0xFFFF, 0},
  };
  for (auto& c : cases) {
    std::memset(memory::ptr(kDst), kUntouched, kAreaSize);
    displayTransfer(c.src, c.dst, c.in, c.out, c.flags);
    for (u32 i = 0; i < kAreaSize; i += 4) ASSERT_EQ(memory::read<u8>(kDst + i), kUntouched) << i;
  }
  EXPECT_TRUE(seam::logged("gsp: a display transfer's destination at"));
  EXPECT_TRUE(seam::logged("gsp: a display transfer's source at"));
}

TEST_F(Gsp, OnlyTheFirstTwelveTransfersAndCopiesAreLogged) {
  // Other tests of this program may have used some of the budget: count from here.
  for (int i = 0; i < 20; ++i) {
    displayTransfer(kSrc, kDst, 8u << 16 | 8, 8u << 16 | 8, 2);
    textureCopy(kSrc, kDst, 16, 0, 0);
  }
  EXPECT_LE(seam::loggedCount("gsp: display transfer ") + seam::loggedCount("gsp: texture copy "),
            12);
}

// ---- fills --------------------------------------------------------------------------------

TEST_F(Gsp, FillsWriteWholeUnitsOnly) {
  struct Case {
    u32 start, length, value, control;
    std::vector<u8> bytes;  // expected, then untouched
  } cases[] = {
      {kDst, 10, 0x11223344, 2 << 8, {0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11}},
      {kDst, 10, 0x11223344, 3 << 8, {0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11}},
      {kDst, 10, 0x11223344, 1 << 8, {0x44, 0x33, 0x22, 0x44, 0x33, 0x22, 0x44, 0x33, 0x22}},
      {kDst, 9, 0x11223344, 0, {0x44, 0x33, 0x44, 0x33, 0x44, 0x33, 0x44, 0x33}},
      {kDst + 1, 4, 0xAABBCCDD, 0xFF00 & (2 << 8), {kUntouched, 0xDD, 0xCC, 0xBB, 0xAA}},
      {kDst, 0, 5, 0, {}},  // start = end
  };
  for (auto& c : cases) {
    std::memset(memory::ptr(kDst), kUntouched, 64);
    memoryFill(c.start, c.value, c.start + c.length, c.control);
    for (size_t i = 0; i < 16; ++i)
      EXPECT_EQ(memory::read<u8>(kDst + u32(i)), i < c.bytes.size() ? c.bytes[i] : kUntouched)
          << c.length << " " << c.control << " byte " << i;
  }
  // Start after end, start 0 and an unmapped tail do nothing.
  memoryFill(kDst + 8, 1, kDst, 2 << 8);
  memoryFill(0, 1, 64, 2 << 8);
  memoryFill(kDst + kAreaSize - 8, 1, kDst + kAreaSize + 8, 2 << 8);
  EXPECT_EQ(memory::read<u8>(kDst + kAreaSize - 8), kUntouched);
  EXPECT_TRUE(seam::logged("gsp: a memory fill at"));
}

// ---- texture copies -----------------------------------------------------------------------

TEST_F(Gsp, TextureCopiesFollowLinesAndGaps) {
  struct Case {
    u32 size, inWidth, inGap, outWidth, outGap;  // widths and gaps in 16-byte units
  } cases[] = {
      {64, 2, 1, 0, 0},   // source bytes 0-31 and 48-79 to 0-63
      {64, 0, 0, 0, 0},   // one plain line
      {100, 3, 2, 2, 2},  // size not a multiple of a line
      {96, 2, 0, 1, 3},   // ends exactly at a line end: the gap after it counts
      {200, 1, 5, 4, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.size);
    for (u32 i = 0; i < 4096; ++i) memory::write<u8>(kSrc + i, u8(i * 7 + 1));
    std::memset(memory::ptr(kDst), kUntouched, 4096);
    std::vector<u8> expected(4096, kUntouched);
    const u32 inW = c.inWidth * 16, outW = c.outWidth * 16;
    for (u32 i = 0; i < c.size; ++i) {
      const u32 from = inW ? i / inW * (inW + c.inGap * 16) + i % inW : i;
      const u32 to = outW ? i / outW * (outW + c.outGap * 16) + i % outW : i;
      expected[to] = u8(from * 7 + 1);
    }
    textureCopy(kSrc, kDst, c.size, c.inGap << 16 | c.inWidth, c.outGap << 16 | c.outWidth);
    EXPECT_EQ(0, std::memcmp(memory::ptr(kDst), expected.data(), 4096));
  }
}

TEST_F(Gsp, TextureCopyStopsWhereMemoryEnds) {
  // Lines of 32 bytes with 16-byte gaps from near the end of the source area: the copy stops
  // at the first line that would leave it, having copied the lines before.
  const u32 src = kSrc + kAreaSize - 100;
  for (u32 i = 0; i < 100; ++i) memory::write<u8>(src + i, u8(i + 1));
  textureCopy(src, kDst, 256, 1u << 16 | 2, 0);
  EXPECT_EQ(memory::read<u8>(kDst), 1);
  EXPECT_EQ(memory::read<u8>(kDst + 32), 49);
  EXPECT_EQ(memory::read<u8>(kDst + 63), 80);
  EXPECT_EQ(memory::read<u8>(kDst + 64), kUntouched);
  EXPECT_TRUE(seam::logged("gsp: the rest of a texture copy at"));
}

// ---- DMA and the command queue --------------------------------------------------------------

void putCommand(u32 slot, std::initializer_list<u32> words) {
  u32 w[8] = {};
  int i = 0;
  for (u32 v : words) w[i++] = v;
  std::memcpy(memory::ptr(kShared + 0x820 + 0x20 * slot), w, sizeof w);
}

TEST_F(Gsp, QueueRunsFromItsIndexAroundTheSlots) {
  registerEvent();
  for (u32 i = 0; i < 64; ++i) memory::write<u8>(kSrc + i, u8(i));
  putCommand(14, {0, kSrc, kDst, 16});
  putCommand(0, {0, kSrc + 16, kDst + 16, 16});
  putCommand(1, {0, kSrc + 32, kDst + 32, 16});  // not run: count 2
  memory::write<u8>(kShared + 0x800, 14);
  memory::write<u8>(kShared + 0x801, 2);
  processGxQueue();
  EXPECT_EQ(memory::read<u8>(kShared + 0x800), 1);
  EXPECT_EQ(memory::read<u8>(kShared + 0x801), 0);
  EXPECT_EQ(memory::read<u8>(kDst + 31), 31);
  EXPECT_EQ(memory::read<u8>(kDst + 32), kUntouched);
  EXPECT_EQ(relayQueue(), (std::vector<u8>{kIrqDma, kIrqDma}));
}

TEST_F(Gsp, QueueIndexAndCountFromTheGameAreKeptInBounds) {
  registerEvent();
  for (u32 s = 0; s < kGxSlots; ++s) putCommand(s, {5});  // FlushCacheRegions: no interrupt
  putCommand(5, {0, kSrc, kDst, 4});
  memory::write<u8>(kShared + 0x800, 200);  // 200 mod 15 = 5
  memory::write<u8>(kShared + 0x801, 255);
  processGxQueue();
  EXPECT_EQ(memory::read<u8>(kShared + 0x800), 5);
  EXPECT_EQ(memory::read<u8>(kShared + 0x801), 0);
  EXPECT_EQ(relayQueue(), (std::vector<u8>{kIrqDma}));  // slot 5 ran once
}

TEST_F(Gsp, DmaOutsideMemoryStillRaisesItsInterrupt) {
  registerEvent();
  requestDma(kSrc + kAreaSize - 8, kDst, 64);  // runs off the source area
  requestDma(kSrc, kDst, 0);
  EXPECT_EQ(memory::read<u8>(kDst), kUntouched);
  EXPECT_EQ(relayQueue(), (std::vector<u8>{kIrqDma, kIrqDma}));
  EXPECT_TRUE(seam::logged("gsp: a DMA source at"));
}

TEST_F(Gsp, QueueCommandsRaiseTheirInterrupts) {
  registerEvent();
  putCommand(0, {2, kDst, 1, kDst + 8, 0, 0, 0, 2u << 8});  // only fill 0
  putCommand(1, {3, kSrc, kDst, 8u << 16 | 8, 8u << 16 | 8, 2});
  putCommand(2, {4, kSrc, kDst, 16, 0, 0});
  putCommand(3, {3, kSrc, kDst, 16, 0, 0, 8});  // texture-copy bit: a copy
  putCommand(4, {0x77});
  memory::write<u8>(kShared + 0x801, 5);
  processGxQueue();
  EXPECT_EQ(relayQueue(), (std::vector<u8>{kIrqPsc0, kIrqPpf, kIrqPpf, kIrqPpf}));
  EXPECT_TRUE(seam::logged("missing: GX command 0x77"));
}

TEST_F(Gsp, CommandListCompletionWaitsForItsVertices) {
  registerEvent();
  // One list draws 1000 vertices, the other none.
  const u32 list = kSrc;
  const u32 words[] = {1000, pica::reg::NUMVERTICES | 0xFu << 16, 0,
                       pica::reg::DRAWARRAYS | 0xFu << 16};
  std::memcpy(memory::ptr(list), words, sizeof words);
  const size_t before = g_state->timers.size();
  runGxCommandList(list, 16);
  runGxCommandList(list, 0);
  ASSERT_EQ(g_state->timers.size(), before + 2);
  EXPECT_EQ(g_state->timers[before].due, now() + 14000);
  EXPECT_EQ(g_state->timers[before + 1].due, now() + 2000);
  g_state->timers[before].callback();
  EXPECT_EQ(relayQueue(), (std::vector<u8>{kIrqP3d}));
}

// A game whose command list would run for days (a vertex program that jumps to itself, 8 draws
// of 2^20 vertices, every work budget lifted) sends it through the queue; the stop request
// ends the list inside the game's request, and the game's frame ends.
TEST_F(Gsp, StopRequestEndsAGameInsideALoopingCommandList) {
  registerEvent();
  const u32 words[] = {0,        0x000F02CB, 0xB4000001, 0x000F02CC, 0, 0x000F02BA,
                       1u << 20, 0x000F0228, 1,          0x007F022E, 1, 1,
                       1,        1,          1,          1,          1, 0};
  std::memcpy(memory::ptr(kSrc), words, sizeof words);
  putCommand(0, {1, kSrc, sizeof words});
  memory::write<u8>(kShared + 0x801, 1);
  pica::g_listLimits = {~u64(0), ~u64(0), ~u64(0), ~u64(0), ~u64(0)};
  pica::g_listWork.steps.store(0);
  pica::gpuStats() = pica::GpuStats{};
  bool answered = false;
  seam::thread([&](arm::Cpu& c) {
    u32* buf = reinterpret_cast<u32*>(memory::ptr(c.tls + 0x80));
    buf[0] = 0x000C0000;  // TriggerCmdReqQueue
    Request request;
    request.commandBuffer = buf;
    request.caller = g_state->current;
    service->handleRequest(request);
    answered = buf[1] == 0;
    seam::sleep(c, -1);
  });
  std::atomic<bool> asked{false};
  std::thread stopper([&] {
    using namespace std::chrono_literals;
    const auto limit = std::chrono::steady_clock::now() + 300s;
    while (pica::g_listWork.steps.load() == 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(1ms);
    asked.store(pica::g_listWork.steps.load() != 0);
    g_gameStopRequest.store(true);
  });
  EXPECT_TRUE(run(runner::kFrameTicks));
  stopper.join();
  g_gameStopRequest.store(false);
  pica::g_listLimits = pica::ListLimits{};
  EXPECT_TRUE(asked.load());
  EXPECT_TRUE(answered);
  EXPECT_TRUE(
      seam::logged("gpu: the game is being stopped; the rest of its command list is left "
                   "out"));
  EXPECT_EQ(pica::gpuStats().draws, 1u);
}

TEST(GspCost, FromTheEnvironmentText) {
  std::string problem;
  EXPECT_EQ(gpuCostFrom(nullptr, problem), 12u);
  EXPECT_EQ(gpuCostFrom("30", problem), 30u);
  EXPECT_EQ(gpuCostFrom("+7x", problem), 7u);
  EXPECT_EQ(gpuCostFrom("fast", problem), 0u);
  EXPECT_TRUE(problem.empty());
  EXPECT_EQ(gpuCostFrom("-5", problem), 12u);
  EXPECT_EQ(problem, "gsp: TQ_GPU_COST=\"-5\" is below 0; ignored");
}

// ---- interrupts, VBlank, screens ----------------------------------------------------------

TEST_F(Gsp, RelayQueueWrapsAndReportsAFullQueue) {
  auto e = registerEvent();
  memory::write<u8>(kShared + 0, 50);
  memory::write<u8>(kShared + 1, 3);
  pushInterrupt(4);
  EXPECT_EQ(memory::read<u8>(kShared + 0x0C + 1), 4);
  EXPECT_EQ(memory::read<u8>(kShared + 1), 4);
  EXPECT_TRUE(e->signalled);
  e->signalled = false;
  memory::write<u8>(kShared + 1, 52);
  onVBlank();
  EXPECT_EQ(memory::read<u8>(kShared + 1), 52);
  EXPECT_EQ(memory::read<u8>(kShared + 2), 1);
  EXPECT_TRUE(e->signalled);
  // Without an event nothing is queued.
  g_gsp->interruptEvent.reset();
  memory::write<u8>(kShared + 1, 0);
  pushInterrupt(4);
  EXPECT_EQ(memory::read<u8>(kShared + 1), 0);
}

TEST_F(Gsp, VBlankLatchesPostedSwapsOnly) {
  registerEvent();
  const u32 info = kShared + 0x240;  // bottom screen
  memory::write<u8>(info, 3);        // entry 1
  memory::write<u8>(info + 1, 1);
  memory::write<u32>(info + 0x20 + 0x04, 0x14001000);
  memory::write<u32>(info + 0x20 + 0x08, 0x14002000);
  memory::write<u32>(info + 0x20 + 0x0C, 480);
  memory::write<u32>(info + 0x20 + 0x10, 2);
  onVBlank();
  onVBlank();
  EXPECT_EQ(memory::read<u8>(info + 1), 0);
  EXPECT_EQ(swapCount(1), 1u);
  EXPECT_EQ(swapCount(0), 0u);
  EXPECT_EQ(swapCount(7), 0u);
  const auto& fb = g_gsp->framebuffers[1];
  EXPECT_TRUE(fb.valid);
  EXPECT_EQ(fb.leftAddress, 0x14001000u);
  EXPECT_EQ(fb.rightAddress, 0x14002000u);
  EXPECT_EQ(fb.stride, 480u);
  EXPECT_EQ(fb.format, 2u);
  EXPECT_EQ(relayQueue(), (std::vector<u8>{2, 3, 2, 3}));
  // SetBufferSwap makes a screen valid without counting a swap.
  setBufferSwap(2, 1, 2, 3, 4);
  EXPECT_TRUE(g_gsp->framebuffers[0].valid);
  EXPECT_EQ(swapCount(0), 0u);
}

TEST_F(Gsp, ScreensAreReadUprightFromTheirColumns) {
  std::vector<u32> pixels;
  int w = 0, h = 0;
  EXPECT_FALSE(readScreen(0, pixels, w, h));  // nothing shown yet
  EXPECT_EQ(w, 400);
  EXPECT_EQ(pixels.size(), 400u * 240);
  EXPECT_EQ(pixels[0], 0xFF000000u);
  // Top screen, RGB565, stride 0 (480 bytes a column), given by its physical address.
  for (u32 x = 0; x < 400; ++x)
    for (u32 y = 0; y < 240; ++y) {
      const u16 v = u16((x & 31) << 11 | (y & 63) << 5 | 31);
      memory::write<u16>(kSrc + x * 480 + (239 - y) * 2, v);
    }
  setBufferSwap(0, kSrc - 0x14000000 + 0x20000000, 0, 0, 2);
  ASSERT_TRUE(readScreen(0, pixels, w, h));
  for (u32 x : {0u, 17u, 399u})
    for (u32 y : {0u, 100u, 239u}) {
      const u32 r = widen(x & 31, 5), g = widen(y & 63, 6);
      EXPECT_EQ(pixels[y * 400 + x], r | g << 8 | 255u << 16 | 0xFF000000u) << x << "," << y;
    }
  // Bottom screen, RGBA8 with a wider stride; alpha is not used.
  for (u32 x = 0; x < 320; ++x)
    memory::write<u32>(kDst + x * 1024 + 239 * 4, 0x00112233u + x);  // bytes A, B, G, R
  setBufferSwap(1, kDst, 0, 1024, 0);
  ASSERT_TRUE(readScreen(1, pixels, w, h));
  EXPECT_EQ(w, 320);
  EXPECT_EQ(pixels[5], 0xFF221100u);  // bytes 38 22 11 00: R 0x00, G 0x11, B 0x22, A unused
}

// Every pixel of both screens in every format, from columns packed tight and spread wider, against
// the test's own reading of a pixel.
TEST_F(Gsp, ScreensReadEveryPixelOfEveryFormat) {
  u64 seed = 3;
  for (u32 i = 0; i < kAreaSize; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    memory::write<u8>(kSrc + i, u8(seed >> 56));
  }
  std::vector<u32> pixels;
  for (int screen = 0; screen < 2; ++screen)
    for (int format = 0; format < 5; ++format)
      for (u32 extra : {0u, 36u}) {
        const u32 bpp = u32(kFormats[format].size), column = bpp * 240 + extra;
        setBufferSwap(u32(screen), kSrc, 0, extra ? column : 0, u32(format));
        int w = 0, h = 0;
        ASSERT_TRUE(readScreen(screen, pixels, w, h));
        ASSERT_EQ(w, screen == 0 ? 400 : 320);
        ASSERT_EQ(h, 240);
        for (int x = 0; x < w; ++x)
          for (int y = 0; y < 240; ++y) {
            const Px px = readPx(memory::ptr(kSrc) + column * u32(x) + bpp * u32(239 - y), format);
            ASSERT_EQ(pixels[size_t(y) * u32(w) + u32(x)],
                      px.r | px.g << 8 | px.b << 16 | 0xFF000000u)
                << "screen " << screen << " format " << format << " stride " << column << " at "
                << x << "," << y;
          }
      }
}

TEST_F(Gsp, ScreensOutsideMemoryReadAsBlack) {
  std::vector<u32> pixels;
  int w = 0, h = 0;
  struct Case {
    u32 address, stride, format;
  } cases[] = {
      {kDst + kAreaSize - 0x1000, 0, 0},         // columns run past the area
      {kDst, 1u << 30, 0},                       // a stride whose product passes 4 GiB
      {kDst + kAreaSize - 320 * 4 - 100, 4, 0},  // stride below a column: the last column runs out
      {0x10000000, 0, 0},                        // neither mapped nor a known physical address
  };
  for (auto& c : cases) {
    setBufferSwap(1, c.address, 0, c.stride, c.format);
    EXPECT_FALSE(readScreen(1, pixels, w, h)) << std::hex << c.address;
    EXPECT_EQ(pixels[0], 0xFF000000u);
  }
}

// ---- the hardware renderer gets every operation first ------------------------------------------

struct FakeRenderer : pica::HwRenderer {
  bool accept = false;
  std::vector<std::string> calls;
  void note(const char* what, std::initializer_list<u32> args) {
    std::string s = what;
    for (u32 a : args) s += " " + std::to_string(a);
    calls.push_back(s);
  }
  void drawBatches(pica::DrawBatch*, size_t) override {}
  void readbackRange(u32, u32) override {}
  void cpuWrote(u32, u32) override {}
  void rangeOverwritten(u32, u32) override {}
  void cpuFilled(u32 s, u32 e, u32 v, int w) override { note("cpuFilled", {s, e, v, u32(w)}); }
  bool transferOnCard(u32 s, u32 d, u32 i, u32 o, u32 f) override {
    note("transferOnCard", {s, d, i, o, f});
    return accept;
  }
  bool copyOnCard(u32 s, u32 d, u32 n, u32 i, u32 o) override {
    note("copyOnCard", {s, d, n, i, o});
    return accept;
  }
  bool fillOnCard(u32 s, u32 e, u32 v, int w) override {
    note("fillOnCard", {s, e, v, u32(w)});
    return accept;
  }
  bool textureSurface(u32, u32, u32) override { return false; }
  bool prepareVertexShader(u64) override { return false; }
  void cpuWorkReport(std::string&) override {}
  bool verticesOnCard(u64) override { return false; }
  bool screenPicture(int screen, u32 address, u32 stride, u32 format, u32 lines,
                     std::vector<u32>& pixels, int& width, int& height) override {
    note("screenPicture", {u32(screen), address, stride, format, lines});
    if (!accept) return false;
    width = 800;
    height = 480;
    pixels.assign(800 * 480, 0xFF00FF00u);
    return true;
  }
};

TEST_F(Gsp, OperationsAreOfferedToTheRendererFirst) {
  FakeRenderer fake;
  pica::setHwRenderer(&fake);
  for (bool accept : {true, false}) {
    fake.accept = accept;
    fake.calls.clear();
    std::memset(memory::ptr(kDst), kUntouched, 64);
    memoryFill(kDst, 0x11223344, kDst + 8, 2 << 8);
    displayTransfer(kSrc, kDst + 16, 8u << 16 | 8, 8u << 16 | 8, 0x2 | 0x20);
    textureCopy(kSrc, kDst + 32, 16, 0, 0);
    setBufferSwap(0, kDst, 0, 0, 1);
    std::vector<u32> pixels;
    int w = 0, h = 0;
    EXPECT_TRUE(readScreen(0, pixels, w, h));
    EXPECT_EQ(w, accept ? 800 : 400);
    const std::string end = std::to_string(kDst + 8);
    std::vector<std::string> expected = {
        "fillOnCard " + std::to_string(kDst) + " " + end + " 287454020 2",
        "transferOnCard " + std::to_string(kSrc) + " " + std::to_string(kDst + 16) +
            " 524296 524296 34",
        "copyOnCard " + std::to_string(kSrc) + " " + std::to_string(kDst + 32) + " 16 0 0",
        "screenPicture 0 " + std::to_string(kDst) + " 720 1 400"};
    if (!accept)  // declined: done in memory, and the fill reported once
      expected.insert(expected.begin() + 1,
                      "cpuFilled " + std::to_string(kDst) + " " + end + " 287454020 2");
    EXPECT_EQ(fake.calls, expected);
    EXPECT_EQ(memory::read<u8>(kDst) == kUntouched, accept);
    EXPECT_EQ(memory::read<u8>(kDst + 16) == kUntouched, accept);
  }
  pica::setHwRenderer(nullptr);
}

// ---- the register window and the IPC commands ----------------------------------------------

TEST_F(Gsp, RegisterWindowIsBounded) {
  memory::write<u32>(kSrc, 0xAAAAAAAA);
  memory::write<u32>(kSrc + 4, 0xBBBBBBBB);
  writeHwRegs(0xFFC, 8, kSrc);
  u32 v;
  std::memcpy(&v, g_gsp->hwRegs + 0xFFC, 4);
  EXPECT_EQ(v, 0xAAAAAAAAu);
  std::memset(memory::ptr(kDst), kUntouched, 16);
  readHwRegs(0xFFC, 8, kDst, 0x100);
  EXPECT_EQ(memory::read<u32>(kDst), 0xAAAAAAAAu);
  EXPECT_EQ(memory::read<u32>(kDst + 4), 0u);
  // Size 6 copies two words; the caller's buffer bounds what is written.
  std::memset(memory::ptr(kDst), kUntouched, 16);
  readHwRegs(0xFF8, 6, kDst, 0x100);
  EXPECT_EQ(memory::read<u32>(kDst + 4), 0xAAAAAAAAu);
  EXPECT_EQ(memory::read<u8>(kDst + 8), kUntouched);
  std::memset(memory::ptr(kDst), kUntouched, 16);
  readHwRegs(0, 0xFFFFFFFF, kDst, 8);
  EXPECT_EQ(memory::read<u8>(kDst + 8), kUntouched);
  // Offsets that would wrap, huge sizes and unmapped buffers touch nothing outside.
  writeHwRegs(0xFFFFFFFC, 8, kSrc);
  writeHwRegs(0, 0xFFFFFFFF, kSrc + kAreaSize - 8);
  readHwRegs(0xFFFFFFFC, 8, kDst, 8);
  EXPECT_EQ(memory::read<u32>(kDst), 0u);
  readHwRegs(0, 64, kDst + kAreaSize - 8, 64);
  EXPECT_TRUE(seam::logged("gsp: a register write's source at"));
  EXPECT_TRUE(seam::logged("gsp: a register read's buffer at"));
}

TEST_F(Gsp, IpcCommandsAnswerInPlace) {
  u32 buf[64] = {};
  Request request;
  request.commandBuffer = buf;
  auto call = [&](std::initializer_list<u32> words) {
    std::memset(buf, 0, sizeof buf);
    int i = 0;
    for (u32 v : words) buf[i++] = v;
    service->handleRequest(request);
  };
  call({0x00050200, 1, 0, 0x14005000, 0x14006000, 240 * 2, 3});
  EXPECT_EQ(buf[0], 0x00050040u);
  EXPECT_EQ(buf[1], 0u);
  call({0x00180000});
  EXPECT_EQ(buf[0], 0x00180240u);
  const u32 capture[8] = {0, 0, 0, 0, 0x14005000, 0x14006000, 3, 480};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[2 + i], capture[i]) << i;
  auto event = std::make_shared<Event>(ResetType::OneShot, "irq");
  const u32 handle = addHandle(event);
  call({0x00130042, 1, 0, handle});
  EXPECT_EQ(buf[0], 0x00130082u);
  EXPECT_EQ(buf[1], 0x00002A07u);
  EXPECT_EQ(g_gsp->interruptEvent, event);
  EXPECT_EQ(getHandle(buf[4]), g_gsp->memory);
  call({0x00140000});
  EXPECT_EQ(g_gsp->interruptEvent, nullptr);
  call({0x00080082});
  EXPECT_EQ(buf[0], 0x00080040u);
  // ReadHWRegs answers into the caller's static buffer 0, no more than it holds.
  Thread caller("caller");
  caller.cpu.tls = 0x1FF82000;
  memory::write<u32>(caller.cpu.tls + 0x180, 8 << 14 | 2);
  memory::write<u32>(caller.cpu.tls + 0x184, kDst);
  std::memcpy(g_gsp->hwRegs + 0x10, "\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
  std::memset(memory::ptr(kDst), kUntouched, 16);
  request.caller = &caller;
  call({0x00040080, 0x10, 12});
  EXPECT_EQ(buf[0], 0x00040042u);
  EXPECT_EQ(buf[2], 12u << 14 | 2);
  EXPECT_EQ(buf[3], kDst);
  EXPECT_EQ(memory::read<u32>(kDst + 4), 0x08070605u);
  EXPECT_EQ(memory::read<u8>(kDst + 8), kUntouched);
  call({0x00060082});
  EXPECT_EQ(buf[0], 0x00060040u);
  EXPECT_TRUE(seam::logged("missing: gsp::Gpu command 0x0006"));
}

}  // namespace
