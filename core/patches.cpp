/*
 * Checks by the SHA-256 of a window of the loaded code whether a patch was made for it, then
 * writes either the replacement words or the game's own words. applyToMemory saves the own words
 * the first time the check passes; later calls use them to repeat the check on patched code and to
 * switch a patch off. A patch's table row, its switch in g_on and its saved words share one index.
 */
#include "core/patches.h"

#include <cstring>
#include <vector>

#include "core/game.h"
#include "core/util/sha256.h"

namespace patches {

static_assert(kCount == 1, "one initial value per patch below");
std::atomic<bool> g_on[kCount] = {true};

namespace {

constexpr Word kFps60Words[] = {
    {game::kFps60Words[0][0], game::kFps60Words[0][1]},
    {game::kFps60Words[1][0], game::kFps60Words[1][1]},
};

int hexDigit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                : 0;
}

Patch makeFps60() {
  Patch p{
      "60 FPS frame limiter", game::kFps60CheckAddr, game::kFps60CheckWords, {}, kFps60Words, 2};
  const char* digest = game::kFps60CheckDigest;
  // Two hex digits make one byte, high half first: "a7" gives 10 << 4 | 7 = 0xA7.
  for (int i = 0; i < 32; i++)
    p.checkSha256[i] = u8(hexDigit(digest[2 * i]) << 4 | hexDigit(digest[2 * i + 1]));
  return p;
}

const Patch kBuiltIn[] = {makeFps60()};

// The game's own words, taken from the first code that passes a patch's check.
struct Kept {
  bool kept = false;
  std::vector<u32> own;
};

const Patch* g_table = kBuiltIn;
size_t g_tableCount = sizeof kBuiltIn / sizeof kBuiltIn[0];
Kept g_kept[kCount];

// The window of p inside [textAddr, textAddr + size), in 64 bits so no address wraps.
bool fits(const Patch& p, u32 textAddr, size_t size) {
  // For text at 0x100000, a window of 4 words at 0x100100 needs a size of at least 0x110. The
  // first test keeps the subtraction from going below zero.
  return textAddr <= p.checkAddr &&
         u64(size) >= u64(p.checkAddr) + 4 * u64(p.checkWords) - textAddr;
}

bool digestMatches(const Patch& p, const u8* window) {
  u8 digest[32];
  sha256(digest, window, size_t(p.checkWords) * 4);
  return std::memcmp(digest, p.checkSha256, 32) == 0;
}

// Offset of a word inside the patch's window, or -1 when it lies outside.
long long windowOffset(const Patch& p, u32 addr) {
  u64 off = u64(addr) - p.checkAddr;
  if (addr < p.checkAddr || off + 4 > 4 * u64(p.checkWords)) return -1;
  return static_cast<long long>(off);
}

bool insideText(u32 addr, u32 textAddr, size_t size) {
  return addr >= textAddr && u64(addr) - textAddr + 4 <= u64(size);
}

void mix(u64& h, u64 v, int bytes) {
  for (int i = 0; i < bytes; i++) {
    h ^= (v >> (8 * i)) & 0xFF;
    h *= 0x100000001B3ull;
  }
}

}  // namespace

void setTable(const Patch* table, size_t count) {
  if (!table) {
    g_table = kBuiltIn;
    g_tableCount = sizeof kBuiltIn / sizeof kBuiltIn[0];
  } else {
    g_table = table;
    // g_on and g_kept have kCount entries, so more rows would index past their ends.
    g_tableCount = count < size_t(kCount) ? count : size_t(kCount);
  }
  // Row i may now be a different patch, which must not get the words saved for the old one.
  for (auto& k : g_kept) k = Kept{};
}

const Word* wordAt(const u8* text, u32 textAddr, size_t size, u32 addr, int& id) {
  for (size_t i = 0; i < g_tableCount; i++) {
    const Patch& p = g_table[i];
    if (!text || !fits(p, textAddr, size)) continue;
    const Word* found = nullptr;
    for (size_t w = 0; w < p.wordCount; w++)
      if (p.words[w].addr == addr) found = &p.words[w];
    if (!found) continue;
    // The digest comes last, so an address that no patch lists costs no hashing. The text is
    // hashed as it stands, so replacement words already written inside the window make it fail.
    if (!digestMatches(p, text + (p.checkAddr - textAddr))) continue;
    id = int(i);
    return found;
  }
  return nullptr;
}

void applyToMemory(u8* text, u32 textAddr, size_t size) {
  for (size_t i = 0; i < g_tableCount; i++) {
    const Patch& p = g_table[i];
    Kept& kept = g_kept[i];
    // Code that does not fit or fails the check is another version: left alone, silently.
    if (!text || !fits(p, textAddr, size)) continue;
    // Check an unpatched copy, so code that holds the replacement words still passes.
    std::vector<u8> copy(text + (p.checkAddr - textAddr),
                         text + (p.checkAddr - textAddr) + 4 * size_t(p.checkWords));
    // Puts the own words back into the copy where the replacement now stands; other differences
    // stay and fail the check.
    if (kept.kept) {
      for (size_t w = 0; w < p.wordCount; w++) {
        long long off = windowOffset(p, p.words[w].addr);
        if (off >= 0 && rd32(&copy[size_t(off)]) == p.words[w].replacement)
          std::memcpy(&copy[size_t(off)], &kept.own[w], 4);
      }
    }
    if (!digestMatches(p, copy.data())) continue;
    // Saved once, and after the check: on this first pass the copy was an unchanged image of the
    // text, so the window is known to hold the game's own words.
    if (!kept.kept) {
      kept.own.assign(p.wordCount, 0);
      for (size_t w = 0; w < p.wordCount; w++)
        if (insideText(p.words[w].addr, textAddr, size))
          kept.own[w] = rd32(text + (p.words[w].addr - textAddr));
      kept.kept = true;
    }
    bool on = g_on[i].load();
    for (size_t w = 0; w < p.wordCount; w++) {
      if (!insideText(p.words[w].addr, textAddr, size)) continue;
      u32 v = on ? p.words[w].replacement : kept.own[w];
      std::memcpy(text + (p.words[w].addr - textAddr), &v, 4);
    }
    logf("patch: %s %s", p.name, on ? "on" : "off");
  }
}

void set(int id, bool on, u8* text, u32 textAddr, size_t size) {
  if (id < 0 || id >= kCount) return;
  // Stored first, because applyToMemory reads the switch. Without text, the words in memory stay
  // as they are until the next applyToMemory.
  g_on[id].store(on);
  if (text) applyToMemory(text, textAddr, size);
}

u64 tableId() {
  // Everything of the table but the names, in order.
  u64 h = 0x5041544348544142ull;
  for (size_t i = 0; i < g_tableCount; i++) {
    const Patch& p = g_table[i];
    mix(h, p.checkAddr, 4);
    mix(h, p.checkWords, 4);
    for (u8 b : p.checkSha256) mix(h, b, 1);
    // The count marks where this row's words end. Switch states are not mixed in, so turning a
    // patch off keeps the id.
    mix(h, p.wordCount, 4);
    for (size_t w = 0; w < p.wordCount; w++) {
      mix(h, p.words[w].addr, 4);
      mix(h, p.words[w].replacement, 4);
    }
  }
  return h;
}

const char* name(int id) {
  if (id < 0 || size_t(id) >= g_tableCount) return "?";
  return g_table[id].name;
}

}  // namespace patches
