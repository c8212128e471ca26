// Recompiles an ARM image that we linked ourselves (the interpreter's fixture, the benchmark
// workload) as the module build recompiles a game: code discovery from the ELF entry point, then
// the generator's sources, written into a folder from which a game module is built
// (cmake/game_module.cmake).
//   recompelf [--symbols] <image.elf> <image.bin> <folder>
// The ELF file gives what the extended header gives for a game: where text, read-only data and
// data lie; the image is its flat copy from the text on. With --symbols the functions and the
// code map come from the ELF file instead of code discovery: every function symbol of .text (bit
// 0 of its value is the Thumb bit) is a function, and the ARM mapping symbols mark the literal
// pools ($d) in the text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/arm/engine.h"
#include "recomp/discovery.h"
#include "recomp/generate.h"

namespace {

std::vector<u8> readFile(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

struct Section {
  std::string name;
  u32 type, addr, offset, size, link;
};

}  // namespace

int main(int argc, char** argv) {
  const bool symbols = argc == 5 && std::strcmp(argv[1], "--symbols") == 0;
  if (argc != 4 && !symbols) {
    std::fprintf(stderr, "usage: recompelf [--symbols] <image.elf> <image.bin> <folder>\n");
    return 2;
  }
  const char* elfPath = argv[argc - 3];
  const char* binPath = argv[argc - 2];
  const fs::path folder = argv[argc - 1];
  const std::vector<u8> elf = readFile(elfPath);
  const std::vector<u8> bin = readFile(binPath);
  if (elf.size() < 52 || std::memcmp(elf.data(), "\x7F\x45\x4C\x46\x01\x01", 6) != 0 ||
      bin.empty()) {
    std::fprintf(stderr, "recompelf: %s is not a 32-bit little-endian ELF file, or %s is empty\n",
                 elfPath, binPath);
    return 1;
  }
  const auto in = [&](u64 at, u64 n) { return at + n <= elf.size(); };
  const u32 entry = rd32(&elf[0x18]);
  const u32 shoff = rd32(&elf[0x20]), shnum = rd16(&elf[0x30]), shstrndx = rd16(&elf[0x32]);
  std::vector<Section> sections;
  for (u32 k = 0; k < shnum && in(u64(shoff) + 40 * (k + 1), 0); k++) {
    const u8* h = &elf[shoff + 40 * k];
    sections.push_back({"", rd32(h + 4), rd32(h + 12), rd32(h + 16), rd32(h + 20), rd32(h + 24)});
  }
  if (shstrndx >= sections.size()) return 1;
  for (size_t k = 0; k < sections.size(); k++) {
    const u64 at = u64(sections[shstrndx].offset) + rd32(&elf[shoff + 40 * k]);
    if (in(at, 1)) sections[k].name = reinterpret_cast<const char*>(&elf[at]);
  }
  const auto find = [&](const char* name) -> const Section* {
    for (const Section& s : sections)
      if (s.name == name) return &s;
    return nullptr;
  };
  const Section* text = find(".text");
  const Section* symtab = find(".symtab");
  if (!text || !symtab || symtab->link >= sections.size()) {
    std::fprintf(stderr, "recompelf: no .text or .symtab\n");
    return 1;
  }

  // The layout an extended header would give: text, read-only data, then writable data (.data,
  // else .bss); the image is the flat file padded with zeros to the end of the data.
  const Section* rodata = find(".rodata");
  const Section* data = find(".data");
  if (!data) data = find(".bss");
  const u32 end = text->addr + u32(bin.size());
  CodeImage image;
  image.textAddr = text->addr;
  image.textSize = text->size;
  image.rodataAddr = rodata ? rodata->addr : end;
  image.rodataSize = rodata ? rodata->size : 0;
  image.dataAddr = data ? data->addr : std::max(end, image.rodataAddr + image.rodataSize);
  image.dataSize = data && data->type != 8 ? data->size : 0;  // bss (NOBITS) holds no bytes
  image.image = bin;
  image.image.resize(size_t(image.dataAddr - image.textAddr) + image.dataSize);
  image.codeHash = arm::codeFileHash(bin.data(), bin.size());

  CodeAnalysis analysis;
  analysis.image = &image;
  GenInput input;
  std::vector<u8> map;
  if (symbols) {
    const Section& strtab = sections[symtab->link];
    const u32 textIndex = u32(text - sections.data());
    struct Mark {
      u32 addr;
      u8 cls;
    };
    std::vector<Mark> marks;
    std::vector<u64> keys;  // address * 2 + Thumb bit, code discovery's order
    for (u32 at = symtab->offset; at + 16 <= symtab->offset + symtab->size && in(at, 16);
         at += 16) {
      const u8* s = &elf[at];
      if (rd16(s + 14) != textIndex) continue;
      const u32 value = rd32(s + 4);
      const u64 nameAt = u64(strtab.offset) + rd32(s);
      const std::string name = in(nameAt, 1) ? reinterpret_cast<const char*>(&elf[nameAt]) : "";
      if (name.size() >= 2 && name[0] == '$') {
        marks.push_back({value, u8(name[1] == 'a'   ? CodeClass::kArm
                                   : name[1] == 't' ? CodeClass::kThumb
                                                    : CodeClass::kLiteral)});
      } else if ((s[12] & 15) == 2) {  // a function
        keys.push_back(u64(value & ~1u) * 2 + (value & 1));
      }
    }
    std::sort(marks.begin(), marks.end(),
              [](const Mark& a, const Mark& b) { return a.addr < b.addr; });
    map.assign((text->size + 1) / 2, 0);
    for (size_t k = 0; k < marks.size(); k++) {
      const u32 stop = k + 1 < marks.size() ? marks[k + 1].addr : text->addr + text->size;
      for (u32 a = marks[k].addr; a < stop && a - text->addr < text->size; a += 2)
        map[(a - text->addr) / 2] = marks[k].cls;
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    input = genInput(image, analysis);
    input.map = &map;
    for (u64 k : keys) input.functions.push_back({u32(k / 2), (k & 1) != 0, false});
  } else {
    // The ELF entry point is the one extra entry; discovery finds the rest.
    analysis.extra = {entry};
    analyzeCode(analysis, image);
    input = genInput(image, analysis);
    std::printf("recompelf: discovery found %zu functions (%u through pointers), %zu problems\n",
                analysis.functions.size(), analysis.accepted, analysis.problems.size());
  }

  GenerateStats stats;
  std::string error;
  if (!generateCode(input, folder, stats, error)) {
    std::fprintf(stderr, "recompelf: %s\n", error.c_str());
    return 1;
  }
  std::printf(
      "recompelf: %u functions, %u instructions (%u through the interpreter), %u files, %u table "
      "jumps\n",
      stats.functions, stats.instructions, stats.fallbacks, stats.files, stats.tableJumps);
  return 0;
}
