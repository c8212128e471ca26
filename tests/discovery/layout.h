#pragma once
// Reads `llvm-nm -n --special-syms` of a discovery fixture: its symbols, the mapping symbols
// ($a ARM, $t Thumb, $d data) and the segment layout that image.ld marks, from which an
// extended header is made.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"

namespace fixture {

struct Symbol {
  u32 address;
  char type;  // llvm-nm's letter
  std::string name;
};

struct Layout {
  std::vector<Symbol> symbols;  // ascending address, mapping symbols included
  u32 textStart = 0, textEnd = 0, rodataStart = 0, rodataEnd = 0, dataStart = 0, dataEnd = 0;

  // 'a', 't' or 'd' by the mapping symbol at or before the address; 0 before the first.
  char regionAt(u32 a) const {
    char r = 0;
    for (const Symbol& s : symbols) {
      if (s.address > a) break;
      if (s.name.size() >= 2 && s.name[0] == '$') r = s.name[1];
    }
    return r;
  }
  bool isLinkerMark(const std::string& name) const {
    return name == "__text_start" || name == "__text_end" || name == "__rodata_start" ||
           name == "__rodata_end" || name == "__data_start" || name == "__data_end";
  }
};

inline Layout parseSymbols(const char* text, size_t size) {
  Layout l;
  std::string all(text, size);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    unsigned address = 0;
    char type = 0;
    char name[256] = {};
    if (std::sscanf(line.c_str(), "%x %c %255s", &address, &type, name) != 3) continue;
    l.symbols.push_back({address, type, name});
    std::string n = name;
    if (n == "__text_start") l.textStart = address;
    if (n == "__text_end") l.textEnd = address;
    if (n == "__rodata_start") l.rodataStart = address;
    if (n == "__rodata_end") l.rodataEnd = address;
    if (n == "__data_start") l.dataStart = address;
    if (n == "__data_end") l.dataEnd = address;
  }
  return l;
}

inline void put32(std::vector<u8>& b, size_t at, u32 v) {
  for (int i = 0; i < 4; i++) b[at + i] = u8(v >> (8 * i));
}

// An extended header of 0x400 bytes with the code-set fields of the layout.
inline std::vector<u8> makeExheader(const Layout& l) {
  std::vector<u8> h(0x400, 0);
  auto pages = [](u32 size) { return (size + 4095) / 4096; };
  put32(h, 0x10, l.textStart);
  put32(h, 0x14, pages(l.textEnd - l.textStart));
  put32(h, 0x18, l.textEnd - l.textStart);
  put32(h, 0x20, l.rodataStart);
  put32(h, 0x24, pages(l.rodataEnd - l.rodataStart));
  put32(h, 0x28, l.rodataEnd - l.rodataStart);
  put32(h, 0x30, l.dataStart);
  put32(h, 0x34, pages(l.dataEnd - l.dataStart));
  put32(h, 0x38, l.dataEnd - l.dataStart);
  return h;
}

}  // namespace fixture
