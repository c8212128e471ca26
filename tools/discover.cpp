// Runs code discovery on an imported game folder and writes what it found:
//   discover GAMEFOLDER [OUTDIR]
// Reads GAMEFOLDER/code.bin and exheader.bin and the entries file of the module folder beside
// it, and writes OUTDIR/discovery.txt (the report) and OUTDIR/functions.txt (one line per
// function). OUTDIR defaults to the current folder.

#include <chrono>
#include <cstdio>
#include <string>

#include "core/host/host.h"
#include "core/host/path.h"
#include "core/module/kit.h"
#include "recomp/discovery.h"

namespace {

bool writeText(const fs::path& path, const std::string& text) {
  std::FILE* f = host::openFile(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: discover GAMEFOLDER [OUTDIR]\n");
    return 1;
  }
  const fs::path game = host::pathFromUtf8(argv[1]);
  const fs::path outDir = argc > 2 ? host::pathFromUtf8(argv[2]) : fs::path(".");

  CodeImage image;
  std::string error;
  if (!loadCodeImage(image, game / "code.bin", game / "exheader.bin", error)) {
    std::fprintf(stderr, "discover: %s\n", error.c_str());
    return 1;
  }
  CodeAnalysis analysis;
  analysis.extra = extraEntries(recompDir(game), image.codeHash);
  auto start = std::chrono::steady_clock::now();
  analyzeCode(analysis, image);
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  std::error_code ec;
  fs::create_directories(outDir, ec);
  const fs::path report = outDir / "discovery.txt", list = outDir / "functions.txt";
  if (!writeText(report, discoveryReport(analysis)) || !writeText(list, functionList(analysis))) {
    std::fprintf(stderr, "discover: could not write %s and %s\n", host::pathToUtf8(report).c_str(),
                 host::pathToUtf8(list).c_str());
    return 1;
  }
  std::printf("discover: %zu functions, %zu problems, %u extra entries used, %.1f ms; wrote %s\n",
              analysis.functions.size(), analysis.problems.size(), analysis.extraUsed, ms,
              host::pathToUtf8(report).c_str());
  return 0;
}
