// The software rasterizer on a fixed scene (400 x 240, RGBA8 colour with a 24-bit depth and
// stencil buffer, 4000 textured, bilinear-filtered, depth-tested and blended triangles over four
// draws): triangles and pixels per second at 1, 2, 4, 8 and 16 threads. The pool's size is
// fixed per process, so each thread count runs in a child process with TQ_THREADS set.
// Usage: raster_bench [seconds per measurement]   (default 1)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/host/path.h"
#include "core/host/process.h"
#include "core/memory.h"
#include "core/pica/latch.h"
#include "core/pica/queue.h"
#include "core/pica/regs.h"
#include "core/pica/texture.h"
#include "core/util/pool.h"

namespace {

using namespace pica;

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

constexpr u32 kVram = 0x1F000000, kWidth = 400, kHeight = 240, kTriangles = 4000;

// The state holds a pointer to the texture beside it, so a filled Scene must stay where it is and
// outlive the draws made from it.
struct Scene {
  DecodedTexture texture;
  std::vector<ClippedVertex> vertices;  // three per triangle
  DrawBatch state;
};

void makeScene(Scene& s) {
  s.texture.width = s.texture.height = 64;
  for (u32 i = 0; i < 64 * 64; i++) s.texture.pixels.push_back(0xFF000000u | (i * 2654435761u));
  DrawBatch& d = s.state;
  d.width = kWidth, d.height = kHeight;
  d.colourTarget = memory::ptr(kVram);
  d.colourAddress = kVram;
  d.colourBytes = kWidth * kHeight * 4;
  d.colourWrite = true, d.colourMask = 15;
  // The colour buffer takes 400 * 240 * 4 = 384000 bytes, less than the 0x100000 between the two
  // targets, so they don't overlap, and both fit in the 0x200000 bytes child() maps.
  d.depthTarget = memory::ptr(kVram + 0x100000);
  d.depthAddress = kVram + 0x100000;
  d.depthFormat = 3, d.depthPixelBytes = 4, d.depthBytes = kWidth * kHeight * 4;
  d.depthTest = true, d.depthFunc = 7, d.depthWrite = true;  // greater or equal
  d.blend = true, d.blendSrcRgb = 6, d.blendDstRgb = 7;
  d.textures[0].enabled = true, d.textures[0].decoded = &s.texture, d.textures[0].linear = true;
  d.textures[0].wrapS = d.textures[0].wrapT = 2;
  d.stageCount = 1;
  CombinerStage& st = d.stages[0];
  st.colourSources[0] = st.alphaSources[0] = 3;  // texture times vertex colour
  st.colourSources[1] = st.alphaSources[1] = 0;
  st.colourOp = st.alphaOp = 1;
  // The fixed seed gives every child process the same triangles, so the thread counts are compared
  // on equal work.
  std::mt19937 rng(1);
  std::uniform_real_distribution<f32> x(0, kWidth), y(0, kHeight), off(-16, 16), unit(0, 1);
  for (u32 t = 0; t < kTriangles; t++) {
    const f32 cx = x(rng), cy = y(rng);
    for (int k = 0; k < 3; k++) {
      ClippedVertex v{};
      // Each corner lies within 16 pixels of the centre on both axes, so a triangle fits in a 32 x
      // 32 box. Centres near an edge put corners off the screen: cx = 5 can give x = -11.
      v.position[0] = cx + off(rng), v.position[1] = cy + off(rng);
      v.position[2] = unit(rng), v.position[3] = 0.5f + unit(rng);
      for (int c = 0; c < 4; c++) v.colour[c] = unit(rng);
      v.tc0[0] = unit(rng) * 4, v.tc0[1] = unit(rng) * 4;
      s.vertices.push_back(v);
    }
  }
}

// Measures one thread count, the one this process was started with: it redraws the same scene
// until the time is up, then prints the rates. The clock is read only between whole passes, so the
// last one may run past the requested time.
int child(double seconds) {
  if (!memory::init() || !memory::map(kVram, 0x200000)) {
    std::fprintf(stderr, "raster_bench: no game memory\n");
    return 1;
  }
  Scene s;
  makeScene(s);
  const int threads = workerCount();
  u64 triangles = 0, flushes = 0;
  // The pixel counter is a running total, so the rate comes from its difference over the loop.
  const u64 pixelsBefore = gpuStats().pixels;
  const double t0 = now();
  double t1 = t0;
  while (t1 - t0 < seconds) {
    // Zero is the lowest depth, so under the greater-or-equal test the first fragment at a pixel
    // passes. Without the clear, depths left by the last pass would reject fragments and later
    // passes would blend less.
    std::memset(memory::ptr(kVram + 0x100000), 0, kWidth * kHeight * 4);
    for (u32 draw = 0; draw < 4; draw++) {
      appendDrawBatch(s.state);
      // 12000 vertices over four draws give 3000 each, or 1000 triangles: draw 1 takes vertices
      // 3000 to 5999.
      const size_t per = s.vertices.size() / 4;
      for (size_t i = draw * per; i + 3 <= (draw + 1) * per; i += 3) {
        pushTriangle(s.vertices[i], s.vertices[i + 1], s.vertices[i + 2]);
      }
    }
    // Flushed before the clock is read, so that the queued triangles are drawn inside the time
    // they are counted in.
    flushDraws();
    triangles += kTriangles;
    flushes++;
    t1 = now();
  }
  const double elapsed = t1 - t0;
  const double pixels = double(gpuStats().pixels - pixelsBefore);
  std::printf(
      "%2d threads: %8.3f M triangles/s  %8.2f M pixels/s  (%llu flushes, %.0f pixels each)\n",
      threads, double(triangles) / elapsed / 1e6, pixels / elapsed / 1e6,
      static_cast<unsigned long long>(flushes), pixels / double(flushes));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return child(std::atof(argv[2]));
  if (argc >= 2) seconds = std::atof(argv[1]);
  // Written as a negation so that NaN is caught along with zero, negative numbers and text that
  // atof turns into 0.
  if (!(seconds > 0)) seconds = 1.0;
  std::printf(
      "software rasterizer: %u triangles a frame into %ux%u, textured, blended, depth-tested\n",
      kTriangles, kWidth, kHeight);
  // The children write to the same output, so a heading still in this process's buffer could
  // appear after their lines.
  std::fflush(stdout);
  const std::string program = host::pathToUtf8(host::programPath());
  int failed = 0;
  for (int threads : {1, 2, 4, 8, 16}) {
    const std::string value = std::to_string(threads);
#ifdef _WIN32
    // Set in this process's own environment, which the child started by std::system inherits.
    _putenv_s("TQ_THREADS", value.c_str());
#else
    setenv("TQ_THREADS", value.c_str(), 1);
#endif
    // The quotes keep a program path with spaces in one piece.
    const std::string command = "\"" + program + "\" --child " + std::to_string(seconds);
    // A failed child is remembered for the exit code, but the remaining thread counts still run.
    if (std::system(command.c_str()) != 0) failed = 1;
  }
  return failed;
}
