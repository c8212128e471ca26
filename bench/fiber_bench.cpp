// Prints the cost of one fiber switch.
#include <chrono>
#include <cstdio>

#include "core/host/fiber.h"

namespace {

// The fiber main runs on, which bounce switches back to; it has to be set before the first switch
// to the other fiber.
host::Fiber* g_home = nullptr;
unsigned long long g_count = 0;

// Never returns: each switch into this fiber resumes just after the last switchToFiber, loops
// round, counts once and goes straight back.
void bounce(void*) {
  for (;;) {
    ++g_count;
    host::switchToFiber(g_home);
  }
}

}  // namespace

int main() {
  g_home = host::currentFiber();
  host::Fiber* other = host::createFiber(0x10000, 0x100000, bounce, nullptr);
  if (!g_home || !other) {
    std::printf("fiber_bench: could not create fibers\n");
    return 1;
  }
  constexpr int kRounds = 2000000;
  for (int i = 0; i < 1000; ++i) host::switchToFiber(other);  // warm up
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) host::switchToFiber(other);
  auto t1 = std::chrono::steady_clock::now();
  double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
  // Each round is two switches: there and back.
  std::printf("fiber switch: %.1f ns (%d round trips)\n", ns / (2.0 * kRounds), kRounds);
  host::deleteFiber(other);
  // With every switch made, g_count is 1000 + 2000000 = 2001000, the warm-up included.
  return g_count >= kRounds ? 0 : 1;
}
