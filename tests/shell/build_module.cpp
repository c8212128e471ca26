// Builds the game module of the game folder beside this program (userdata/game) with the
// toolchain beside it, as the Windows program's Run command does; for the shell tests, which
// build under Debian's Wine (the stand-in compiler needs it) and run the program under Wine 10.
// Prints the error and exits 1 when the build fails.
#include <cstdio>
#include <string>

#include "core/host/path.h"
#include "recomp/build.h"

int main() {
  BuildProgress progress;
  std::string error;
  if (buildGameModule(gameDir(), &progress, nullptr, error)) return 0;
  std::fprintf(stderr, "build_module: %s\n", error.c_str());
  return 1;
}
