// Discovery time on about 4 MiB of clang-built ARM and Thumb code (the discovery fixture with
// 560 copies of its kernels), and on its first eighth, quarter and half, so that the growth with
// the size of the code can be read off.
#include <chrono>
#include <cstdio>

#include "core/host/path.h"
#include "recomp/discovery.h"
#include "tests/discovery/layout.h"

#ifndef DISCOVERY_BENCH_DIR
#define DISCOVERY_BENCH_DIR "."
#endif

// discovery_bench [FOLDER]: FOLDER holds code.bin and symbols.txt (llvm-nm -n --special-syms);
// by default the image the build made.
int main(int argc, char** argv) {
  const fs::path dir = host::pathFromUtf8(argc > 1 ? argv[1] : DISCOVERY_BENCH_DIR);
  std::vector<u8> code = readWholeFile(dir / "code.bin");
  std::vector<u8> symbols = readWholeFile(dir / "symbols.txt");
  if (code.empty() || symbols.empty()) {
    std::fprintf(stderr, "discovery_bench: no image in %s\n", host::pathToUtf8(dir).c_str());
    return 1;
  }
  fixture::Layout l =
      fixture::parseSymbols(reinterpret_cast<const char*>(symbols.data()), symbols.size());
  const u32 text = l.textEnd - l.textStart;
  std::printf("%10s %10s %10s %12s %10s\n", "text KiB", "functions", "accepted", "time ms",
              "ns/byte");
  for (u32 part : {8u, 4u, 2u, 1u}) {
    CodeImage im;
    im.textAddr = l.textStart;
    im.textSize = text / part;
    im.rodataAddr = l.rodataStart;
    im.rodataSize = l.rodataEnd - l.rodataStart;
    im.dataAddr = l.dataStart;
    im.dataSize = l.dataEnd - l.dataStart;
    im.image = code;
    im.image.resize(size_t(im.dataAddr - im.textAddr) + im.dataSize);
    CodeAnalysis an;
    auto start = std::chrono::steady_clock::now();
    analyzeCode(an, im);
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%10u %10zu %10u %12.1f %10.1f\n", im.textSize / 1024, an.functions.size(),
                an.accepted, ms, ms * 1e6 / im.textSize);
  }
  return 0;
}
