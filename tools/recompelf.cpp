// Recompiles an ARM image that we linked ourselves (the interpreter's fixture, the benchmark
// workload): the generator's sources for every function of the image, written into a folder,
// from which a game module is built (cmake/game_module.cmake).
//   recompelf <image.elf> <image.bin> <folder>
// The functions and the code map come from the ELF file the image was linked into, not from code
// discovery: every function symbol of .text (bit 0 of its value is the Thumb bit) is a function,
// and the ARM mapping symbols mark the literal pools ($d) in the text. Loads from below .data
// (the text and read-only data) may be folded into constants.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/arm/engine.h"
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
  if (argc != 4) {
    std::fprintf(stderr, "usage: recompelf <image.elf> <image.bin> <folder>\n");
    return 2;
  }
  const std::vector<u8> elf = readFile(argv[1]);
  const std::vector<u8> image = readFile(argv[2]);
  if (elf.size() < 52 ||
      std::memcmp(elf.data(),
                  "\x7F"
                  "ELF\x01\x01",
                  6) != 0 ||
      image.empty()) {
    std::fprintf(stderr, "recompelf: %s is not a 32-bit little-endian ELF file, or %s is empty\n",
                 argv[1], argv[2]);
    return 1;
  }
  const auto in = [&](u64 at, u64 n) { return at + n <= elf.size(); };
  const u32 shoff = rd32(&elf[0x20]), shnum = rd16(&elf[0x30]), shstrndx = rd16(&elf[0x32]);
  std::vector<Section> sections;
  for (u32 k = 0; k < shnum && in(u64(shoff) + 40 * (k + 1), 0); k++) {
    const u8* h = &elf[shoff + 40 * k];
    sections.push_back({"", rd32(h + 4), rd32(h + 12), rd32(h + 16), rd32(h + 20), rd32(h + 24)});
  }
  if (shstrndx >= sections.size()) return 1;
  for (Section& s : sections) {
    const u32 at = sections[shstrndx].offset + rd32(&elf[shoff + 40 * (&s - sections.data())]);
    if (in(at, 1)) s.name = reinterpret_cast<const char*>(&elf[at]);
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
  const Section& strtab = sections[symtab->link];
  const u32 textIndex = u32(text - sections.data());

  GenInput input;
  input.textAddr = text->addr;
  input.textSize = text->size;
  // Writable data starts at .data (or .bss); without either the whole image is read-only.
  const Section* data = find(".data");
  if (!data) data = find(".bss");
  input.dataAddr = data ? data->addr : text->addr + u32(image.size());
  input.image = image.data();
  input.imageSize = image.size();
  input.codeHash = arm::codeFileHash(image.data(), image.size());

  struct Mark {
    u32 addr;
    u8 cls;
  };
  std::vector<Mark> marks;
  std::vector<u64> keys;  // address * 2 + Thumb bit, code discovery's order
  for (u32 at = symtab->offset; at + 16 <= symtab->offset + symtab->size && in(at, 16); at += 16) {
    const u8* s = &elf[at];
    if (rd16(s + 14) != textIndex) continue;
    const u32 value = rd32(s + 4), nameAt = strtab.offset + rd32(s);
    const std::string name = in(nameAt, 1) ? reinterpret_cast<const char*>(&elf[nameAt]) : "";
    if (name.size() >= 2 && name[0] == '$') {
      marks.push_back({value, u8(name[1] == 'a' ? 1 : name[1] == 't' ? 2 : kClassLiteral)});
    } else if ((s[12] & 15) == 2) {  // a function
      keys.push_back(u64(value & ~1u) * 2 + (value & 1));
    }
  }
  std::sort(marks.begin(), marks.end(),
            [](const Mark& a, const Mark& b) { return a.addr < b.addr; });
  std::vector<u8> map((text->size + 1) / 2, 0);
  for (size_t k = 0; k < marks.size(); k++) {
    const u32 end = k + 1 < marks.size() ? marks[k + 1].addr : text->addr + text->size;
    for (u32 a = marks[k].addr; a < end && a - text->addr < text->size; a += 2)
      map[(a - text->addr) / 2] = marks[k].cls;
  }
  input.map = &map;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (u64 k : keys) input.functions.push_back({u32(k / 2), (k & 1) != 0, false});

  GenerateStats stats;
  std::string error;
  if (!generateCode(input, argv[3], stats, error)) {
    std::fprintf(stderr, "recompelf: %s\n", error.c_str());
    return 1;
  }
  std::printf(
      "recompelf: %u functions, %u instructions (%u through the interpreter), %u files, %u table "
      "jumps\n",
      stats.functions, stats.instructions, stats.fallbacks, stats.files, stats.tableJumps);
  return 0;
}
