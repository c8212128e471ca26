// Vertex shading on the processor (vertices per second through the interpreter, on one thread
// and on the worker pool), whole draws (processor road: load, shade, assemble, clip; card road:
// load and hash for a renderer that keeps nothing) and texture decoding (texels per second for
// RGBA8, ETC1 and I4), and how soon a hostile command list ends: cut by its work budget, and
// after a stop request with the budget lifted (the target: well under one second).
// Usage: gpu_bench [seconds per measurement]   (default 1)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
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
#include "core/util/stop_request.h"

namespace {

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A typical transform: position by a 4 x 4 matrix in c0-c3, normal by c4-c6 and a
// dot product for a light term, colour and texture coordinate passed through with a scale.
void loadTransformProgram() {
  using pica::g_vs;
  std::memset(&g_vs, 0, sizeof g_vs);
  for (int i = 0; i < 96; i++)
    for (int k = 0; k < 4; k++) g_vs.c[i][k] = f32((i * 7 + k * 3) % 11) * 0.25f - 1.0f;
  g_vs.operandDescs[0] = 0xF | 0x1B << 5 | 0x1B << 14;  // xyzw, swizzles xyzw
  g_vs.operandDescs[1] = 0x8 | 0x1B << 5 | 0x1B << 14;  // x only
  g_vs.operandDescs[2] = 0x4 | 0x1B << 5 | 0x1B << 14;  // y only
  g_vs.operandDescs[3] = 0x2 | 0x1B << 5 | 0x1B << 14;  // z only
  g_vs.operandDescs[4] = 0x1 | 0x1B << 5 | 0x1B << 14;  // w only
  auto common = [](u32 op, u32 dest, u32 src1, u32 src2, u32 desc) {
    return op << 26 | dest << 21 | src1 << 12 | src2 << 7 | desc;
  };
  const u32 program[] = {
      common(0x02, 0x10, 0x20, 0x00, 1),  // r0.x = dp4(c0, v0)
      common(0x02, 0x10, 0x21, 0x00, 2),  // r0.y = dp4(c1, v0)
      common(0x02, 0x10, 0x22, 0x00, 3),  // r0.z = dp4(c2, v0)
      common(0x02, 0x10, 0x23, 0x00, 4),  // r0.w = dp4(c3, v0)
      common(0x13, 0x00, 0x10, 0x00, 0),  // o0 = r0
      common(0x01, 0x11, 0x24, 0x01, 1),  // r1.x = dp3(c4, v1)
      common(0x01, 0x11, 0x25, 0x01, 2),
      common(0x01, 0x11, 0x26, 0x01, 3),
      common(0x01, 0x12, 0x27, 0x11, 0),  // r2 = dp3(c7, r1)
      common(0x0C, 0x12, 0x28, 0x12, 0),  // r2 = max(c8, r2)
      common(0x08, 0x01, 0x29, 0x02, 0),  // o1 = c9 * v2 (colour)
      common(0x08, 0x02, 0x2A, 0x03, 0),  // o2 = c10 * v3 (texture coordinate)
      common(0x00, 0x03, 0x2B, 0x12, 0),  // o3 = c11 + r2
      0x22u << 26,                        // END
  };
  for (u32 i = 0; i < sizeof program / 4; i++) {
    g_vs.code[i] = program[i];
    pica::noteVsCodeWrite(i);
  }
  pica::noteVsOperandWrite();
  pica::analyzeVertexProgram();
}

void benchShader(double seconds) {
  loadTransformProgram();
  constexpr int kBatch = 4096;
  std::vector<f32> inputs(size_t(kBatch) * 64), outputs(size_t(kBatch) * 64);
  std::mt19937 rng(3);
  for (f32& f : inputs) f = f32(rng() % 2000) / 1000.0f - 1.0f;
  auto shade = [&](int i) {
    auto in = reinterpret_cast<const f32(*)[4]>(&inputs[size_t(i) * 64]);
    auto out = reinterpret_cast<f32(*)[4]>(&outputs[size_t(i) * 64]);
    std::memset(out, 0, 64 * sizeof(f32));
    pica::runVertexShader(in, out);
  };

  double t0 = now(), t = t0;
  u64 vertices = 0;
  while (t - t0 < seconds) {
    for (int i = 0; i < kBatch; i++) shade(i);
    vertices += kBatch;
    t = now();
  }
  std::printf("  vertex shader, 1 thread     %8.2f M vertices/s (14-instruction program)\n",
              double(vertices) / (t - t0) / 1e6);

  t0 = now(), t = t0, vertices = 0;
  while (t - t0 < seconds) {
    // Chunks of 64 vertices: one task per vertex would measure the pool, not the shader.
    parallelFor(kBatch / 64, [&](int chunk) {
      for (int i = chunk * 64; i < chunk * 64 + 64; i++) shade(i);
    });
    vertices += kBatch;
    t = now();
  }
  std::printf("  vertex shader, %2d threads    %8.2f M vertices/s\n", workerCount(),
              double(vertices) / (t - t0) / 1e6);
}

// A renderer that runs every vertex program and keeps no vertices: draws take the card road and
// load everything.
struct LoadingRenderer : pica::HwRenderer {
  void drawBatches(pica::DrawBatch*, size_t) override {}
  void readbackRange(u32, u32) override {}
  void cpuWrote(u32, u32) override {}
  void rangeOverwritten(u32, u32) override {}
  void cpuFilled(u32, u32, u32, int) override {}
  bool transferOnCard(u32, u32, u32, u32, u32) override { return false; }
  bool copyOnCard(u32, u32, u32, u32, u32) override { return false; }
  bool fillOnCard(u32, u32, u32, int) override { return false; }
  bool textureSurface(u32, u32, u32) override { return false; }
  bool prepareVertexShader(u64) override { return true; }
  void cpuWorkReport(std::string&) override {}
  bool verticesOnCard(u64) override { return false; }
  bool screenPicture(int, u32, u32, u32, u32, std::vector<u32>&, int&, int&) override {
    return false;
  }
};

// Indexed triangle lists of 3 x 6000 indices over 6000 vertices of four attributes (position,
// normal, colour bytes, texture coordinate) in one interleaved buffer of the linear heap. The
// processor road's time includes clipping the many triangles the random transform sends out of
// the volume.
void benchDraws(double seconds) {
  using pica::g_regs;
  namespace reg = pica::reg;
  constexpr u32 kVertices = 6000, kIndices = 3 * kVertices, kStride = 36;
  constexpr u32 kHeap = 0x14000000, kIndexOffset = 0x100000;
  if (!memory::init() || !memory::map(kHeap, 0x200000) || !memory::map(0x1F000000, 0x200000)) {
    std::printf("  draws: no game memory\n");
    return;
  }
  loadTransformProgram();
  std::mt19937 rng(7);
  u8* buffer = memory::ptr(kHeap);
  for (u32 v = 0; v < kVertices; v++) {
    f32 f[6];
    for (f32& x : f) x = f32(rng() % 2000) / 1000.0f - 1.0f;
    std::memcpy(buffer + v * kStride, f, 24);
    for (u32 k = 0; k < 4; k++) buffer[v * kStride + 24 + k] = u8(rng());
    std::memcpy(buffer + v * kStride + 28, f, 8);
  }
  u16* indices = reinterpret_cast<u16*>(memory::ptr(kHeap + kIndexOffset));
  for (u32 i = 0; i < kIndices; i++) indices[i] = u16(rng() % kVertices);
  g_regs[reg::ATTRIBBUFFERS_LOC] = 0x20000000 >> 3;
  g_regs[reg::ATTRIBBUFFERS_FORMAT_LOW] =
      0xBBu | 0xDu << 8 | 0x7u << 12;  // float x3, float x3, u8 x4, float x2
  g_regs[reg::ATTRIBBUFFERS_FORMAT_HIGH] = 3u << 28;
  g_regs[reg::attribBufferConfig1(0)] = 0x3210;
  g_regs[reg::attribBufferConfig2(0)] = kStride << 16 | 4u << 28;
  g_regs[reg::INDEXBUFFER_CONFIG] = kIndexOffset | 1u << 31;
  g_regs[reg::NUMVERTICES] = kIndices;
  g_regs[reg::VSH_ATTRIBUTES_PERMUTATION_LOW] = 0x3210;
  g_regs[reg::SH_OUTMAP_TOTAL] = 4;
  g_regs[reg::VSH_OUTMAP_MASK] = 0xF;
  g_regs[reg::SH_OUTMAP_O0] = 0x03020100;
  g_regs[reg::SH_OUTMAP_O1] = 0x0B0A0908;
  g_regs[reg::SH_OUTMAP_O2] = 0x1F1F0D0C;
  g_regs[reg::SH_OUTMAP_O3] = 0x1F141312;
  g_regs[reg::VIEWPORT_WIDTH] = g_regs[reg::VIEWPORT_HEIGHT] = 0x3F0000;  // 1.0
  g_regs[reg::COLORBUFFER_LOC] = 0x18000000 >> 3;
  g_regs[reg::FRAMEBUFFER_DIM] = 400 | 239u << 12;
  g_regs[reg::COLORBUFFER_WRITE] = 0xF;

  LoadingRenderer card;
  for (pica::HwRenderer* renderer :
       {static_cast<pica::HwRenderer*>(nullptr), static_cast<pica::HwRenderer*>(&card)}) {
    pica::setHwRenderer(renderer);
    double t0 = now(), t = t0;
    u64 vertices = 0;
    while (t - t0 < seconds) {
      pica::draw(true);
      pica::flushDraws();
      vertices += kVertices;
      t = now();
    }
    std::printf("  draw, %s %8.2f M vertices/s (%d threads)\n",
                renderer ? "card road (load, hash)   " : "processor road (clip)    ",
                double(vertices) / (t - t0) / 1e6, workerCount());
  }
  pica::setHwRenderer(nullptr);
}

void benchTexture(const char* name, u32 format, double seconds) {
  const u32 size = 256;
  std::vector<u8> data(pica::textureReadSize(format, size, size));
  std::mt19937 rng(5);
  for (u8& b : data) b = u8(rng());
  std::vector<u32> pixels(size_t(size) * size);
  double t0 = now(), t = t0;
  u64 texels = 0;
  while (t - t0 < seconds) {
    pica::convertTexture(data.data(), size, size, format, pixels.data());
    texels += u64(size) * size;
    t = now();
  }
  double hashBytes = 0, t1 = now(), th = t1;
  volatile u64 sink = 0;
  while (th - t1 < seconds / 4) {
    sink = sink ^ pica::textureContentHash(data.data(), data.size());
    hashBytes += double(data.size());
    th = now();
  }
  std::printf("  decode %-6s                %8.1f M texels/s   (content hash %6.0f MB/s)\n", name,
              double(texels) / (t - t0) / 1e6, hashBytes / (th - t1) / 1e6);
}

// The hostile list: a vertex program of one word that jumps to itself, then 8 draws of 2^20
// vertices. Timed once cut by the list's budget, then with the budget lifted and a stop asked
// for after `seconds`: the time from the request to the list's end.
void benchStop(double seconds) {
  constexpr u32 kList = 0x14180000;
  const u32 words[] = {0,          0x000F02CB,  // program upload index 0
                       0xB4000001, 0x000F02CC,  // jump to word 0 (boolean 0 is not 1)
                       0,          0x000F02BA,  // entry 0
                       1u << 20,   0x000F0228,  // 2^20 vertices
                       1,          0x007F022E,  // 8 non-indexed draws
                       1,          1,          1, 1, 1, 1, 1, 0};
  std::memcpy(memory::ptr(kList), words, sizeof words);
  pica::setHwRenderer(nullptr);
  double t0 = now();
  pica::runCommandList(kList, sizeof words);
  std::printf("  looping list cut by its budget   %8.1f ms\n", (now() - t0) * 1e3);

  pica::g_listLimits = {~u64(0), ~u64(0), ~u64(0), ~u64(0), ~u64(0)};
  std::atomic<double> ended{0.0};
  std::thread gpu([&] {
    pica::runCommandList(kList, sizeof words);
    ended.store(now());
  });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double asked = now();
  g_gameStopRequest.store(true);
  gpu.join();
  std::printf("  looping list, stop request       %8.1f ms to end (budget lifted; target < 1000)\n",
              (ended.load() - asked) * 1e3);
  g_gameStopRequest.store(false);
  pica::g_listLimits = pica::ListLimits{};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  std::printf("GPU on the processor (%.1f s per measurement)\n", seconds);
  benchShader(seconds);
  benchDraws(seconds);
  benchTexture("RGBA8", 0, seconds);
  benchTexture("ETC1", 12, seconds);
  benchTexture("I4", 10, seconds);
  benchStop(seconds);
  return 0;
}
