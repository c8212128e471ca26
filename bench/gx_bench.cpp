// Software GPU memory operations per second: the display transfers a game makes every frame
// (top screen tiled RGBA8 to linear RGB8, plain and halved) and a screen-sized memory fill.
// Usage: gx_bench [repeats]   (default 200)

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/kernel/services/gsp.h"
#include "core/memory.h"
#include "core/util/pool.h"

namespace {

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

template <class F>
void measure(const char* what, int repeats, F&& op) {
  op();  // warm up
  const double t0 = now();
  for (int i = 0; i < repeats; ++i) op();
  const double seconds = (now() - t0) / repeats;
  std::printf("%-44s %8.3f ms  %8.0f per second\n", what, seconds * 1e3, 1 / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  constexpr u32 kSrc = 0x14000000, kDst = 0x14200000;
  if (!memory::init() || !memory::map(kSrc, 0x400000)) {
    std::fprintf(stderr, "gx_bench: the address space could not be set up\n");
    return 1;
  }
  for (u32 i = 0; i < 0x200000; i += 4) memory::write<u32>(kSrc + i, i * 2654435761u);
  std::printf("%d threads take part\n", workerCount());
  const u32 screen = 240u << 16 | 400;
  measure("display transfer 400x240 RGBA8 tiled->RGB8", repeats,
          [&] { kernel::displayTransfer(kSrc, kDst, screen, screen, 1u << 12); });
  measure("display transfer 400x240 halved both ways", repeats,
          [&] { kernel::displayTransfer(kSrc, kDst, screen, screen, 1u << 12 | 2u << 24); });
  measure("memory fill 400x240 RGB8", repeats,
          [&] { kernel::memoryFill(kDst, 0x204080, kDst + 400 * 240 * 3, 1u << 8); });
  return 0;
}
