// Writes the kit the program carries into a folder, with "module.rsp": the compile flags of a
// module source built against that folder (for compiling a game module by hand).
//   writekit <folder>
#include <cstdio>
#include <string>

#include "core/host/file.h"
#include "core/module/kit.h"

namespace {

bool writeAll(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::FILE* f = host::openFile(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: writekit <folder>\n");
    return 2;
  }
  const Kit& kit = kitInfo();
  std::error_code ec;
  fs::path dir = fs::absolute(argv[1], ec);
  for (const KitFile& f : kit.files) {
    if (!writeAll(dir / fs::path(f.path), f.text)) {
      std::fprintf(stderr, "writekit: could not write %s\n", f.path.c_str());
      return 1;
    }
  }
  char hash[48];
  std::snprintf(hash, sizeof hash, " -DTQ_KIT_HASH=0x%08Xu -I", kit.hash);
  std::string rsp = kit.flags + hash + "\"" + dir.generic_string() + "\"\n";
  if (!writeAll(dir / "module.rsp", rsp)) {
    std::fprintf(stderr, "writekit: could not write module.rsp\n");
    return 1;
  }
  std::printf("kit hash 0x%08X, %zu files in %s\n", kit.hash, kit.files.size(),
              dir.string().c_str());
  return 0;
}
