/*
 * Finds out which parts of the text segment are code and reports on the result. analyzeCode
 * repeats runPass, which traces from the entry point and the extra entries, then tries pointers
 * from data, literals and untraced text, and last sweeps the gaps. Each pass returns the Thumb
 * switch helpers it recognised, and these are the input of the next one, because knowing them
 * changes how calls to them are traced. discoveryReport and functionList only read the finished
 * analysis.
 */
#include "recomp/discovery.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <set>

namespace {

// Borrows its entries: the pointer must refer to an array that lives as long as the program.
struct BuiltinList {
  u64 codeHash;
  const u32* entries;
  u64 count;
};

// Entries of the known builds that neither calls nor pointers reach. None are known yet:
// discovery then relies on what it finds itself, and the interpreter runs the rest.
constexpr std::array<BuiltinList, 0> kBuiltinLists{};

// The characters strtoull itself skips in the C locale. They are skipped here first so that a sign
// behind them can be seen.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// One unsigned number at p in the given base, as strtoull reads it but without a sign and
// within the limit; p moves past it.
bool readNumber(const char*& p, int base, unsigned long long limit, unsigned long long& out) {
  while (isSpace(*p)) p++;
  // strtoull accepts "-1" and wraps it to the largest value, so signs are refused before it runs.
  if (*p == '-' || *p == '+') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(p, &end, base);
  // Covers no digits at all, a value too large for 64 bits and one above the caller's limit; p and
  // out stay as they were apart from the skipped spaces.
  if (end == p || errno == ERANGE || v > limit) return false;
  p = end;
  out = v;
  return true;
}

// Thumb encodings: subs Rd, Rn, #1, then subs r0, #imm8, then lsrs Rd, Rm, #imm5. These are the
// first steps a helper takes with the return address.
bool isSwitchStep(u16 h) {
  return (h & 0xFFC0) == 0x1E40 || (h & 0xFF00) == 0x3800 || (h & 0xF800) == 0x0800;
}

// The tracer's literal words, from the first, while trials append more.
void tryLiterals(PointerTrial& trial, Tracer& tracer, const CodeImage& image) {
  // An index and a fresh size() each time, because an accepted trial can append to the vector and
  // move its storage.
  for (size_t i = 0; i < tracer.literals.size(); i++) {
    const u32 lit = tracer.literals[i];
    if (image.wordIn(lit)) trial.tryPointer(image.word(lit));
  }
}

// One full discovery from a cleared state, with the helpers in known taken as given. The order
// matters: sure entries are traced before guesses, so that a doubtful pointer is judged against a
// map that already shows the certain code.
std::set<u64> runPass(CodeAnalysis& an, const CodeImage& image, const std::set<u64>& known) {
  // One class per halfword, rounded up: a text of 5 bytes gets 3 entries.
  an.map.assign(size_t((u64(image.textSize) + 1) / 2), 0);
  an.functions.clear();
  an.svcCounts.clear();
  an.problems.clear();
  an.tables = an.cases = an.accepted = an.rejected = 0;
  Tracer tracer(an, image, known);
  PointerTrial trial(an, image, tracer);

  tracer.addEntry(image.textAddr, false, false);
  tracer.traceFunctions();

  an.extraUsed = 0;
  for (u32 e : an.extra) {
    // Bit 0 is the Thumb flag and ARM code is word-aligned, so 0x00100002 is no valid entry, while
    // 0x00100003 means Thumb code at 0x00100002.
    if ((e & 3) == 2) continue;
    const u32 a = e & ~1u;
    if (!image.inText(a)) continue;
    const CodeClass c = an.classAt(a);
    // An entry is dropped when its address has already been traced as the other instruction set or
    // as data.
    if (c == CodeClass::kUnknown || c == ((e & 1) ? CodeClass::kThumb : CodeClass::kArm)) {
      tracer.addEntry(a, e & 1, true);
      an.extraUsed++;
    }
  }
  tracer.traceFunctions();

  // Rodata and data (bss excluded).
  const u64 dataEnd = u64(image.dataAddr) + image.dataSize;
  for (u64 j = (u64(image.rodataAddr) + 3) & ~u64(3); j + 4 <= dataEnd; j += 4)
    if (image.wordIn(u32(j))) trial.tryPointer(image.word(u32(j)));

  tryLiterals(trial, tracer, image);

  // Words of the text that tracing left unclassified may be tables of function pointers, so their
  // values are tried as well.
  const u64 textEnd = u64(image.textAddr) + image.textSize;
  const u64 textStart = (u64(image.textAddr) + 3) & ~u64(3);
  for (u64 k = textStart; k + 4 <= textEnd; k += 4)
    if (an.classAt(u32(k)) == CodeClass::kUnknown && image.wordIn(u32(k)))
      trial.tryPointer(image.word(u32(k)));
  tryLiterals(trial, tracer, image);

  // Gap sweep: unknown words where other code or data ends or an ARM push of lr begins.
  // An address is accepted once: an accepted trial need not change the class of its own word,
  // and accepting it again would sweep for ever.
  an.acceptedInSweep = 0;
  std::set<u32> accepted;
  for (bool again = true; again;) {
    again = false;
    for (u64 k = textStart; k + 4 <= textEnd; k += 4) {
      const u32 a = u32(k);
      if (an.classAt(a) != CodeClass::kUnknown || accepted.count(a)) continue;
      // The halfword before a being classified means something ends right here. The masked word is
      // an ARM push (stmdb sp!) whose register list includes lr, a common function start.
      const bool start = a == image.textAddr || an.classAt(a - 2) != CodeClass::kUnknown ||
                         (image.wordIn(a) && (image.word(a) & 0xFFFF4000) == 0xE92D4000);
      if (start && trial.tryPointer(a)) {
        accepted.insert(a);
        an.acceptedInSweep++;
        // A newly traced function can end beside another gap, so the sweep starts over until a
        // round accepts nothing.
        again = true;
        tryLiterals(trial, tracer, image);
      }
    }
  }

  an.rejections = trial.reasons();

  std::set<u64> helpers;
  for (const auto& [key, f] : an.functions) {
    // The shape test below reads three halfwords, so 6 bytes must lie in the image.
    if (!f.thumb || !image.inText(f.address + 8) || !image.inImage(f.address, 6)) continue;
    const u16 h0 = image.half(f.address), h1 = image.half(f.address + 2),
              h2 = image.half(f.address + 4);
    // A helper reads lr to find the table behind its call: either push of low registers, mov of lr
    // to a low register and a switch step, or the mov and the step without the push.
    if (((h0 & 0xFF00) == 0xB400 && (h1 & 0xFF78) == 0x4670 && isSwitchStep(h2)) ||
        ((h0 & 0xFF78) == 0x4670 && isSwitchStep(h1)))
      helpers.insert(key);
  }
  an.switchHelpers = u32(helpers.size());
  return helpers;
}

}  // namespace

std::vector<u32> builtinEntries(u64 codeHash) {
  for (const BuiltinList& list : kBuiltinLists)
    if (list.codeHash == codeHash) return std::vector<u32>(list.entries, list.entries + list.count);
  return {};
}

std::string entriesFileName(u64 codeHash) {
  return formatString("entries-%016llX.txt", (unsigned long long)codeHash);
}

// The set merges both sources, which gives the ascending order and removes duplicates.
std::vector<u32> extraEntries(const fs::path& moduleFolder, u64 codeHash) {
  std::vector<u32> builtin = builtinEntries(codeHash);
  std::set<u32> keys(builtin.begin(), builtin.end());
  std::vector<u8> file = readWholeFile(moduleFolder / entriesFileName(codeHash));
  std::string text(file.begin(), file.end());  // NUL-terminated by std::string
  const char* p = text.c_str();
  const char* end = p + text.size();
  for (;;) {
    unsigned long long key = 0, count = 0;
    if (p >= end || !readNumber(p, 16, 0xFFFFFFFFull, key)) break;
    // The count is read only to check the record. A key whose count is missing or malformed is not
    // added.
    if (p >= end || !readNumber(p, 10, ~0ull, count)) break;
    keys.insert(u32(key));
  }
  return std::vector<u32>(keys.begin(), keys.end());
}

// Stops early once a pass finds the very helpers it was given; a game without any needs one pass.
// After the third pass its result stands, settled or not. The analysis keeps a pointer to image,
// which must outlive it.
void analyzeCode(CodeAnalysis& analysis, const CodeImage& image) {
  analysis.image = &image;
  std::set<u64> known;
  for (int pass = 0; pass < 3; pass++) {
    std::set<u64> found = runPass(analysis, image, known);
    if (found == known) break;
    known = std::move(found);
  }
}

std::string discoveryReport(const CodeAnalysis& an) {
  const CodeImage& im = *an.image;
  std::string out;
  out += formatString("text 0x%08X %u KB, rodata 0x%08X %u KB, data 0x%08X %u KB\n", im.textAddr,
                      im.textSize / 1024, im.rodataAddr, im.rodataSize / 1024, im.dataAddr,
                      im.dataSize / 1024);

  u32 nArm = 0, nThumb = 0, nPointer = 0, nComputed = 0;
  unsigned long long iArm = 0, iThumb = 0;
  for (const auto& [key, f] : an.functions) {
    (f.thumb ? nThumb : nArm)++;
    (f.thumb ? iThumb : iArm) += f.instructions;
    nPointer += f.viaPointer != 0;
    nComputed += f.computedJump != 0;
  }
  out += formatString(
      "functions: %u ARM (%llu instructions), %u Thumb (%llu instructions); %u found only through "
      "pointers\n",
      nArm, iArm, nThumb, iThumb, nPointer);

  // Bytes of the text by class; runs of unknown halfwords are zero padding or gaps.
  u64 bytes[5] = {}, zero = 0;
  struct Gap {
    u32 address, size;
  };
  std::vector<Gap> gaps;
  const size_t halves = an.map.size();
  // The last halfword of an odd-sized text counts one byte: for 5 bytes, entry 2 gives min(2, 5 -
  // 4) = 1.
  auto bytesOf = [&](size_t i) { return u32(std::min<u64>(2, u64(im.textSize) - 2 * i)); };
  for (size_t i = 0; i < halves;) {
    if (an.map[i] != u8(CodeClass::kUnknown)) {
      if (an.map[i] < 5) bytes[an.map[i]] += bytesOf(i);
      i++;
      continue;
    }
    // Joins a run of unknown halfwords into one gap. A run with only zero bytes is counted as
    // padding, and one nonzero byte makes the whole run a gap.
    size_t j = i;
    u32 size = 0;
    bool allZero = true;
    for (; j < halves && an.map[j] == u8(CodeClass::kUnknown); j++) {
      const u32 n = bytesOf(j);
      for (u32 b = 0; b < n; b++)
        if (2 * j + b < im.image.size() && im.image[2 * j + b] != 0) allZero = false;
      size += n;
    }
    if (allZero) zero += size;
    else gaps.push_back({u32(im.textAddr + 2 * i), size});
    i = j;
  }
  u64 gapBytes = 0;
  for (const Gap& g : gaps) gapBytes += g.size;
  auto pct = [&](u64 n) { return im.textSize ? 100.0 * double(n) / double(im.textSize) : 0.0; };
  out += formatString(
      "text: ARM %.2f%%, Thumb %.2f%%, literals %.2f%%, tables %.2f%%, zero %.2f%%, unknown %.2f%% "
      "in %u gaps\n",  // a count below 2^31: text halfwords
      pct(bytes[1]), pct(bytes[2]), pct(bytes[3]), pct(bytes[4]), pct(zero), pct(gapBytes),
      unsigned(gaps.size()));

  out += formatString(
      "pointer candidates: %u accepted as code (%u of them where other code ends or a push "
      "starts), %u rejected\n",
      an.accepted, an.acceptedInSweep, an.rejected);
  for (const Rejection& r : an.rejections)
    out += formatString("  rejected for %s: %u\n", r.reason.c_str(), r.count);
  out += formatString(
      "switch tables: %u with %u cases; Thumb switch helpers: %u; functions with computed jumps: "
      "%u\n",
      an.tables, an.cases, an.switchHelpers, nComputed);
  out += "system calls:";
  for (const auto& [number, count] : an.svcCounts) out += formatString(" %02X(%u)", number, count);
  out += "\n";

  // A stable sort keeps gaps of equal size in address order, so reports of the same analysis
  // compare line by line.
  std::stable_sort(gaps.begin(), gaps.end(),
                   [](const Gap& a, const Gap& b) { return a.size > b.size; });
  out += "largest unknown gaps:\n";
  for (size_t i = 0; i < gaps.size() && i < 25; i++)
    out += formatString("  0x%08X %6u bytes\n", gaps[i].address, gaps[i].size);
  out += formatString("problems (%u):\n", unsigned(an.problems.size()));  // at most 400
  for (size_t i = 0; i < an.problems.size() && i < 40; i++) out += "  " + an.problems[i] + "\n";
  return out;
}

std::string functionList(const CodeAnalysis& an) {
  std::string out;
  for (const auto& [key, f] : an.functions)
    out += formatString("%08X %s %u%s%s\n", f.address, f.thumb ? "thumb" : "arm", f.instructions,
                        f.viaPointer ? " pointer" : "", f.computedJump ? " indirect" : "");
  return out;
}
