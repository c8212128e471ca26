#pragma once
// What the build tests hand the module build in place of generated code: a tiny game folder and
// a hand-written functions.cpp with one compiled function, written through the sources seam.

#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "core/patches.h"
#include "recomp/build.h"
#include "tests/helpers.h"

namespace buildtest {

constexpr u32 kTextAddr = 0x00100000;

// code.bin of `words` ARM words (bx lr by default) and an extended header laying it out.
inline void writeGame(const fs::path& game, u32 salt = 0) {
  fs::create_directories(game);
  std::vector<u8> code(16);
  testutil::put32(code, 0, 0xE3A00000u | (salt & 0xFF));  // mov r0, #salt
  testutil::put32(code, 4, 0xE12FFF1Eu);                  // bx lr
  testutil::put32(code, 8, 0xE12FFF1Eu);
  testutil::put32(code, 12, 0xE12FFF1Eu);
  std::vector<u8> header(64);
  testutil::put32(header, 0x10, kTextAddr);
  testutil::put32(header, 0x14, 1);  // text pages
  testutil::put32(header, 0x18, u32(code.size()));
  testutil::put32(header, 0x20, kTextAddr + 0x1000);
  testutil::put32(header, 0x30, kTextAddr + 0x1000);
  for (auto& [name, bytes] : {std::pair{"code.bin", &code}, std::pair{"exheader.bin", &header}}) {
    std::FILE* f = std::fopen((game / name).string().c_str(), "wb");
    std::fwrite(bytes->data(), 1, bytes->size(), f);
    std::fclose(f);
  }
}

// The function table of a module for this code, with one function that sets r0 to 42, plus
// `extra` appended to the file (a syntax error, a marker, ...).
inline std::string functionsText(u64 madeFrom, const std::string& extra = "") {
  char tail[128];
  std::snprintf(tail, sizeof tail, "extern const u64 tq_madeFrom = 0x%016llXull;\n",
                static_cast<unsigned long long>(madeFrom));
  return "#include \"core/arm/module.h\"\n"
         "void a_00100000(arm::Cpu& c) { c.r[0] = 42; c.r[15] = c.r[14]; }\n"
         "extern const arm::FnEntry tq_table[] = {{0x00100000u, a_00100000}};\n"
         "extern const size_t tq_tableCount = 1;\n" +
         std::string(tail) + extra;
}

// A sources step writing functions.cpp and any further files given (name, text).
inline GenerateSources sourcesOf(std::vector<std::pair<std::string, std::string>> more = {},
                                 std::string extra = "", int* calls = nullptr) {
  return [=](const CodeImage& image, const CodeAnalysis&, const fs::path& gen, SourceStats& stats,
             std::string& error) {
    if (calls) ++*calls;
    fs::create_directories(gen);
    auto put = [&](const std::string& name, const std::string& text) {
      std::FILE* f = std::fopen((gen / name).string().c_str(), "wb");
      if (!f) return false;
      const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
      return std::fclose(f) == 0 && ok;
    };
    if (!put("functions.cpp", functionsText(image.codeHash ^ patches::tableId(), extra))) {
      error = "Could not write the function table.";
      return false;
    }
    for (auto& [name, text] : more)
      if (!put(name, text)) {
        error = "Could not write the generated code.";
        return false;
      }
    stats.functions = 1;
    stats.instructions = 2;
    stats.files = u32(more.size());
    return true;
  };
}

}  // namespace buildtest
