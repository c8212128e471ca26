// What bounds the GPU's work: one command list's budgets, each cut with its log line, and the
// stop request, which ends a list that would otherwise run for days.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "core/pica/draw.h"
#include "core/pica/hw_renderer.h"
#include "core/pica/queue.h"
#include "core/pica/regs.h"
#include "core/pica/shader.h"
#include "core/pica/texture.h"
#include "core/pica/work.h"
#include "core/util/pool.h"
#include "tests/helpers.h"

namespace {

using namespace pica;
using namespace std::chrono_literals;

// Game memory: the list, vertices and indices in the linear heap (physical 0x20000000), the
// colour target in VRAM (physical 0x18000000).
constexpr u32 kHeapPhys = 0x20000000, kHeap = 0x14000000, kHeapSize = 0x200000;
constexpr u32 kVramPhys = 0x18000000, kVram = 0x1F000000, kVramSize = 0x200000;
constexpr u32 kList = kHeap + 0x100000;
constexpr u32 kBufferOffset = 0x1000;
constexpr u32 kIndexOffset = 0x80000;

u32 f24(f32 f) {
  u32 b;
  std::memcpy(&b, &f, 4);
  if ((b & 0x7FFFFFFF) == 0) return (b >> 31) << 23;
  return (b >> 31) << 23 | (((b >> 23) & 0xFF) - 64) << 16 | (b >> 7 & 0xFFFF);
}

// Vertex-program words: mov o[out] = v[in], end, and an unconditional jump to `target` (the
// jump is taken because boolean uniform 0 is 0 and the word asks for 1).
u32 mov(u32 out, u32 in) { return 0x13u << 26 | out << 21 | in << 12; }
constexpr u32 kIdentity = 0x1B;  // swizzle xyzw, in operand descriptor 0
constexpr u32 kDesc = 0xF | kIdentity << 5 | kIdentity << 14 | kIdentity << 23;
constexpr u32 kEndWord = 0x22u << 26;
u32 jumpTo(u32 target) { return 0x2Du << 26 | target << 10 | 1; }

// A command list of single-register writes, in the PICA command format.
struct List {
  std::vector<u32> words;
  List& set(u32 id, u32 value) {
    words.push_back(value);
    words.push_back(id | 0xFu << 16);
    return *this;
  }
  // `times` writes of the same register in one command (extra words, no stepping).
  List& repeat(u32 id, u32 value, u32 times) {
    words.push_back(value);
    words.push_back(id | 0xFu << 16 | (times - 1) << 20);
    for (u32 i = 1; i < times; i++) words.push_back(value);
    if (words.size() & 1) words.push_back(0);
    return *this;
  }
  // The program, from word 0, and its entry at 0.
  List& program(const std::vector<u32>& code) {
    set(reg::VSH_CODETRANSFER_INDEX, 0);
    for (u32 w : code) set(reg::VSH_CODETRANSFER_DATA0, w);
    return set(reg::VSH_OPDESCS_INDEX, 0)
        .set(reg::VSH_OPDESCS_DATA0, kDesc)
        .set(reg::VSH_ENTRYPOINT, 0);
  }
  void run() const {
    std::memcpy(memory::ptr(kList), words.data(), words.size() * 4);
    runCommandList(kList, u32(words.size() * 4));
  }
};

// The looping program the hostile case uses: one word that jumps to itself, then 8 draws of
// 2^20 vertices each.
List loopingList() {
  List l;
  l.program({jumpTo(0)});
  l.set(reg::NUMVERTICES, 1u << 20);
  l.repeat(reg::DRAWARRAYS, 1, 8);
  return l;
}

struct Vertex {
  f32 x, y, z;
  u8 r, g, b, a;
};

class GpuBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory::init());
    memory::unmapAll();
    ASSERT_TRUE(memory::map(kHeap, kHeapSize));
    ASSERT_TRUE(memory::map(kVram, kVramSize));
    setHwRenderer(nullptr);
    pica::reset();
    g_gameStopRequest.store(false);
    testutil::startCollecting();
    // Outputs: o0 position, o1 colour; attribute 0 (float x 3) to v0, 1 (ubyte x 4) to v1.
    g_regs[reg::SH_OUTMAP_TOTAL] = 2;
    g_regs[reg::VSH_OUTMAP_MASK] = 3;
    g_regs[reg::SH_OUTMAP_O0] = 0x03020100;
    g_regs[reg::SH_OUTMAP_O1] = 0x0B0A0908;
    g_regs[reg::VSH_ATTRIBUTES_PERMUTATION_LOW] = 0x10;
    g_regs[reg::VIEWPORT_WIDTH] = f24(200);
    g_regs[reg::VIEWPORT_HEIGHT] = f24(120);
    g_regs[reg::DEPTHMAP_SCALE] = f24(1);
    g_regs[reg::ATTRIBBUFFERS_LOC] = kHeapPhys >> 3;
    g_regs[reg::ATTRIBBUFFERS_FORMAT_LOW] = 0xDB;
    g_regs[reg::ATTRIBBUFFERS_FORMAT_HIGH] = 1u << 28;
    g_regs[reg::attribBufferOffset(0)] = kBufferOffset;
    g_regs[reg::attribBufferConfig1(0)] = 0x10;
    g_regs[reg::attribBufferConfig2(0)] = 16u << 16 | 2u << 28;
    g_regs[reg::INDEXBUFFER_CONFIG] = kIndexOffset | 1u << 31;
    g_regs[reg::COLORBUFFER_LOC] = kVramPhys >> 3;
    g_regs[reg::FRAMEBUFFER_DIM] = 400 | 239u << 12;
    g_regs[reg::COLORBUFFER_WRITE] = 0xF;
    g_regs[reg::DEPTH_COLOR_MASK] = 0xFu << 8;
    // Half the viewport in one triangle, drawn again and again by an index list.
    const Vertex big[3] = {{-1.0f, -1.0f, -0.5f, 255, 0, 0, 255},
                           {1.0f, -1.0f, -0.5f, 0, 255, 0, 255},
                           {-1.0f, 1.0f, -0.5f, 0, 0, 255, 255}};
    std::memcpy(memory::ptr(kHeap + kBufferOffset), big, sizeof big);
    std::vector<u16> indices(3000);
    for (size_t i = 0; i < indices.size(); i++) indices[i] = u16(i % 3);
    std::memcpy(memory::ptr(kHeap + kIndexOffset), indices.data(), indices.size() * 2);
  }
  void TearDown() override {
    g_gameStopRequest.store(false);
    testutil::stopCollecting();
    pica::reset();
  }
};

// In flight when a budget or the stop is seen: a batch of 64 vertices on every thread.
u64 inFlightSteps() { return u64(workerCount()) * 64 * kVsMaxSteps; }

TEST_F(GpuBounds, LoopingProgramListIsCutAtItsStepBudget) {
  loopingList().run();
  EXPECT_TRUE(testutil::logged(
      "gpu: a command list does more work than one list may (vertex-program steps"));
  EXPECT_EQ(testutil::loggedCount("gpu: a command list does more work"), 1);
  const u64 steps = g_listWork.steps.load();
  EXPECT_GT(steps, g_listLimits.steps);
  EXPECT_LE(steps, g_listLimits.steps + inFlightSteps());
  EXPECT_EQ(gpuStats().draws, 1u);  // the other seven are left out
  EXPECT_EQ(g_drawQueue.count, 0u);
  // The next list starts with a fresh budget.
  testutil::startCollecting();
  List()
      .program({mov(0, 0), mov(1, 1), kEndWord})
      .set(reg::NUMVERTICES, 3)
      .set(reg::DRAWELEMENTS, 1)
      .run();
  EXPECT_FALSE(testutil::logged("gpu: a command list does more work"));
  EXPECT_EQ(gpuStats().draws, 2u);
}

// Each budget with a small limit: the draws past it are left out, and the line names it.
TEST_F(GpuBounds, EachBudgetCutsTheRestOfTheList) {
  const std::vector<u32> program = {mov(0, 0), mov(1, 1), kEndWord};
  // One triangle alone: the pixels it covers and its box.
  List().program(program).set(reg::NUMVERTICES, 3).set(reg::DRAWELEMENTS, 1).run();
  const u64 covered = gpuStats().pixels, box = g_listWork.pixels;
  ASSERT_GT(covered, 1000u);
  ASSERT_GE(box, covered);
  struct Case {
    const char* name;
    u64 ListLimits::*limit;
    u64 value;
    u32 drawSize;     // indices of each of the 10 indexed draws (3 to a triangle)
    u64 expectDraws;  // draws that got past their start
    u64 expectDrawn;  // triangles rasterized
  };
  const Case cases[] = {
      {"draws", &ListLimits::draws, 4, 3, 4, 4},
      {"vertices", &ListLimits::vertices, 9, 3, 3, 3},
      {"triangles", &ListLimits::triangles, 5, 3, 6, 5},
      {"pixels", &ListLimits::pixels, 7 * box + box / 2, 3, 10, 7},
      // Three steps a vertex and three distinct vertices a draw: the fourth draw's shading
      // passes 30 and is left out.
      {"vertex-program steps", &ListLimits::steps, 30, 6, 4, 3 * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::startCollecting();
    gpuStats() = GpuStats{};
    g_listLimits = ListLimits{};
    g_listLimits.*c.limit = c.value;
    List l;
    l.program(program).set(reg::NUMVERTICES, c.drawSize);
    l.repeat(reg::DRAWELEMENTS, 1, 10);
    l.run();
    EXPECT_EQ(testutil::loggedCount("gpu: a command list does more work than one list may (" +
                                    std::string(c.name) + ":"),
              1);
    EXPECT_EQ(gpuStats().draws, c.expectDraws);
    EXPECT_EQ(gpuStats().pixels, c.expectDrawn * covered);
  }
}

TEST_F(GpuBounds, StopRequestCutsTheLoopingList) {
  // With every budget lifted only the stop request can end this list: 8 x 2^20 vertices of
  // 100000 steps each would take days.
  g_listLimits = ListLimits{~u64(0), ~u64(0), ~u64(0), ~u64(0), ~u64(0)};
  std::atomic<bool> done{false};
  std::thread gpu([&] {
    loopingList().run();
    done.store(true);
  });
  // Once the program is running, ask for the stop.
  const auto limit = std::chrono::steady_clock::now() + 300s;
  while (g_listWork.steps.load() == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(1ms);
  ASSERT_GT(g_listWork.steps.load(), 0u);
  g_gameStopRequest.store(true);
  const auto asked = std::chrono::steady_clock::now();
  while (!done.load() && std::chrono::steady_clock::now() < asked + 120s)
    std::this_thread::sleep_for(1ms);
  if (!done.load()) {
    ADD_FAILURE() << "the list did not end within 120 s of the stop request";
    std::abort();  // the thread cannot be joined
  }
  gpu.join();
  EXPECT_TRUE(
      testutil::logged("gpu: the game is being stopped; the rest of its command list is "
                       "left out"));
  EXPECT_FALSE(testutil::logged("gpu: a command list does more work"));
  EXPECT_EQ(gpuStats().draws, 1u);
  EXPECT_LT(g_listWork.steps.load(), u64(1) << 40);
  EXPECT_EQ(g_drawQueue.count, 0u);
}

TEST_F(GpuBounds, StopRequestBeforeAListOrAFlushDrawsNothing) {
  g_gameStopRequest.store(true);
  List()
      .program({mov(0, 0), mov(1, 1), kEndWord})
      .set(reg::NUMVERTICES, 3)
      .set(reg::DRAWELEMENTS, 1)
      .run();
  EXPECT_TRUE(testutil::logged("gpu: the game is being stopped"));
  EXPECT_EQ(gpuStats().draws, 0u);
  // Draws queued outside a list, then a flush after the request: no pixel is drawn.
  g_gameStopRequest.store(false);
  writeRegister(reg::VSH_CODETRANSFER_INDEX, 0, 0xF);
  for (u32 w : {mov(0, 0), mov(1, 1), kEndWord}) writeRegister(reg::VSH_CODETRANSFER_DATA0, w, 0xF);
  writeRegister(reg::VSH_OPDESCS_INDEX, 0, 0xF);
  writeRegister(reg::VSH_OPDESCS_DATA0, kDesc, 0xF);
  g_regs[reg::NUMVERTICES] = 30;
  draw(true);
  EXPECT_EQ(g_drawQueue.entries[0].triangles.size(), 30u);
  g_gameStopRequest.store(true);
  flushDraws();
  EXPECT_EQ(gpuStats().pixels, 0u);
  EXPECT_EQ(g_drawQueue.count, 0u);
}

}  // namespace
