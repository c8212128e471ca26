// A second copy of the program for the build tests: builds the game folder given on the command
// line and prints every stage it passes through, then "result 1" or "result 0 <error>".
#include <atomic>
#include <cstdio>
#include <thread>

#include "core/host/path.h"
#include "tests/build/sources.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  BuildProgress progress;
  progress.stage = -1;
  std::atomic<bool> finished{false}, cancel{false};
  std::thread watcher([&] {
    int last = -1;
    while (!finished) {
      const int s = progress.stage.load();
      if (s != last) {
        std::printf("stage %d\n", s);
        std::fflush(stdout);
        last = s;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::string error;
  const bool ok = buildGameModule(host::pathFromUtf8(argv[1]), &progress, &cancel, error,
                                  buildtest::sourcesOf());
  finished = true;
  watcher.join();
  std::printf("stage %d\nresult %d %s\n", progress.stage.load(), ok ? 1 : 0, error.c_str());
  std::fflush(stdout);
  return ok ? 0 : 1;
}
