// Code discovery: the code image and its layout checks, the tracer's rules, pointer trials and
// their rollback, extra entries, the report, and discovery on real clang-compiled ARM and Thumb
// code (the fixture and the sample game) checked against llvm-nm's symbols of the same ELF.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "core/arm/engine.h"
#include "core/host/host.h"
#include "embed.h"
#include "layout.h"
#include "recomp/discovery.h"
#include "tests/game_folder.h"

namespace {

constexpr u32 kBase = 0x00100000;
constexpr char kMissing[] = "code.bin or exheader.bin is missing. Import the game first.";
constexpr char kNotLaidOut[] = "The segments are not laid out one after the other.";
constexpr char kDamaged[] =
    "The game's code layout in exheader.bin is damaged. Import the game again.";

void writeFile(const fs::path& p, const std::vector<u8>& bytes) {
  std::FILE* f = host::openFile(p, "wb");
  ASSERT_TRUE(f);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void writeText(const fs::path& p, const std::string& text) {
  writeFile(p, std::vector<u8>(text.begin(), text.end()));
}

struct Header {
  u32 textAddr = kBase, textPages = 1, textSize = 0x1000;
  u32 rodataAddr = kBase + 0x1000, rodataPages = 1, rodataSize = 0x800;
  u32 dataAddr = kBase + 0x2000, dataSize = 0x100;
  size_t length = 0x400;
  std::vector<u8> bytes() const {
    std::vector<u8> h(length, 0);
    if (length < 64) return h;
    fixture::put32(h, 0x10, textAddr);
    fixture::put32(h, 0x14, textPages);
    fixture::put32(h, 0x18, textSize);
    fixture::put32(h, 0x20, rodataAddr);
    fixture::put32(h, 0x24, rodataPages);
    fixture::put32(h, 0x28, rodataSize);
    fixture::put32(h, 0x30, dataAddr);
    fixture::put32(h, 0x38, dataSize);
    return h;
  }
};

std::vector<u8> patternBytes(size_t n) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; i++) v[i] = u8(i * 7 + 1);
  return v;
}

TEST(CodeImage, LoadsLaysOutAndRefuses) {
  const fs::path dir = fs::current_path() / "codeimage";
  fs::create_directories(dir);
  struct Case {
    const char* name;
    Header header;
    size_t codeSize;
    const char* error;  // null: loads
  };
  Header shortHeader;
  shortHeader.length = 63;
  Header exact;
  exact.length = 64;
  Header gap;
  gap.rodataAddr += 0x1000;
  gap.dataAddr += 0x1000;
  Header oversizedText;
  oversizedText.textSize = 0x1001;  // more than its one page
  Header oversizedRodata;
  oversizedRodata.rodataSize = 0x2000;
  Header wrapped;  // text in the last page: in 32 bits rodata would follow it at address 0
  wrapped.textAddr = 0xFFFFF000;
  wrapped.rodataAddr = 0;
  wrapped.dataAddr = 0x1000;
  Header dataPast4G;
  dataPast4G.textAddr = 0xFFFF0000;
  dataPast4G.rodataAddr = 0xFFFF1000;
  dataPast4G.dataAddr = 0xFFFF2000;
  dataPast4G.dataSize = 0x10000;
  Header huge;
  huge.dataSize = 0x20000000;  // 512 MiB of data
  const Case cases[] = {
      {"loads", Header(), 0x2100, nullptr},
      {"header of exactly 64 bytes", exact, 0x2100, nullptr},
      {"short code padded", Header(), 100, nullptr},
      {"long code cut", Header(), 0x3000, nullptr},
      {"header of 63 bytes", shortHeader, 0x2100, kMissing},
      {"empty code", Header(), 0, kMissing},
      {"gap after text", gap, 0x2100, kNotLaidOut},
      {"wrapped layout", wrapped, 0x2100, kNotLaidOut},
      {"text larger than its pages", oversizedText, 0x2100, kDamaged},
      {"rodata larger than its pages", oversizedRodata, 0x2100, kDamaged},
      {"data past 4 GiB", dataPast4G, 0x2100, kDamaged},
      {"far too large", huge, 0x2100, kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> code = patternBytes(c.codeSize);
    writeFile(dir / "code.bin", code);
    writeFile(dir / "exheader.bin", c.header.bytes());
    CodeImage image;
    std::string error;
    bool ok = loadCodeImage(image, dir / "code.bin", dir / "exheader.bin", error);
    if (c.error) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
      EXPECT_TRUE(image.image.empty());
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(image.textAddr, c.header.textAddr);
    EXPECT_EQ(image.textSize, c.header.textSize);
    EXPECT_EQ(image.rodataAddr, c.header.rodataAddr);
    EXPECT_EQ(image.dataSize, c.header.dataSize);
    const size_t size = c.header.dataAddr - c.header.textAddr + c.header.dataSize;
    ASSERT_EQ(image.image.size(), size);
    EXPECT_EQ(image.codeHash, arm::codeFileHash(code.data(), code.size()));
    for (size_t i = 0; i < size; i++) ASSERT_EQ(image.image[i], i < code.size() ? code[i] : 0) << i;
  }
  CodeImage image;
  std::string error;
  EXPECT_FALSE(loadCodeImage(image, dir / "none.bin", dir / "exheader.bin", error));
  EXPECT_EQ(error, kMissing);
}

// A code image of the given ARM words (or bytes) at kBase: text only, image as long as text.
CodeImage armImage(const std::vector<u32>& words) {
  CodeImage im;
  im.textAddr = kBase;
  im.textSize = u32(words.size() * 4);
  im.rodataAddr = im.dataAddr = kBase + ((im.textSize + 4095) & ~4095u);
  for (u32 w : words)
    for (int i = 0; i < 4; i++) im.image.push_back(u8(w >> (8 * i)));
  return im;
}
CodeImage thumbImage(const std::vector<u16>& halves) {
  CodeImage im;
  im.textAddr = kBase;
  im.textSize = u32(halves.size() * 2);
  im.rodataAddr = im.dataAddr = kBase + ((im.textSize + 4095) & ~4095u);
  for (u16 h : halves) {
    im.image.push_back(u8(h));
    im.image.push_back(u8(h >> 8));
  }
  return im;
}

void startAnalysis(CodeAnalysis& an, const CodeImage& im) {
  an.image = &im;
  an.map.assign((im.textSize + 1) / 2, 0);
}

u32 bl(u32 from, u32 to) { return 0xEB000000 | (((to - from - 8) >> 2) & 0xFFFFFF); }
std::pair<u16, u16> thumbBl(u32 from, u32 to) {
  u32 off = to - (from + 4);
  return {u16(0xF000 | ((off >> 12) & 0x7FF)), u16(0xF800 | ((off >> 1) & 0x7FF))};
}

constexpr u32 kNop = 0xE1A00000, kBxLr = 0xE12FFF1E;
constexpr u32 kFill = 0xE1A01001;  // mov r1, r1: leaves r0 alone

TEST(Tracer, JumpTableBoundFromTheCompare) {
  struct Case {
    const char* name;
    u32 jump;
    u32 entries;  // cases taken
  };
  const Case cases[] = {
      {"ldrls uses the bound plus one", 0x979FF100, 6},
      {"ldrlo uses the bound", 0x379FF100, 5},
      {"ldrge counts the table", 0xA79FF100, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // cmp r0, #5 ten instructions before the jump; eight code addresses follow the jump, then
    // the cases themselves.
    std::vector<u32> w = {0xE3500005};
    for (int i = 0; i < 9; i++) w.push_back(kFill);
    const u32 jumpAt = kBase + 4 * u32(w.size());
    w.push_back(c.jump);
    w.push_back(kBxLr);
    const u32 caseAt = jumpAt + 8 + 8 * 4;
    for (u32 i = 0; i < 8; i++) w.push_back(caseAt + 8 * i);
    for (u32 i = 0; i < 8; i++) {
      w.push_back(kNop);
      w.push_back(kBxLr);
    }
    CodeImage im = armImage(w);
    CodeAnalysis an;
    startAnalysis(an, im);
    Tracer t(an, im, {});
    t.addEntry(kBase, false, false);
    t.traceFunctions();
    EXPECT_EQ(an.tables, 1u);
    EXPECT_EQ(an.cases, c.entries);
    for (u32 i = 0; i < 8; i++) {
      EXPECT_EQ(an.classAt(jumpAt + 8 + 4 * i),
                i < c.entries ? CodeClass::kTable : CodeClass::kUnknown)
          << i;
      EXPECT_EQ(an.classAt(caseAt + 8 * i), i < c.entries ? CodeClass::kArm : CodeClass::kUnknown)
          << i;
    }
    EXPECT_TRUE(an.problems.empty());
  }
}

TEST(Tracer, ReturnsComputedJumpsAndModeSwitches) {
  {  // ARM mov pc, lr returns; the word after it stays unknown.
    CodeImage im = armImage({kNop, 0xE1A0F00E, 0xFFFFFFFF});
    CodeAnalysis an;
    startAnalysis(an, im);
    Tracer t(an, im, {});
    t.addEntry(kBase, false, false);
    t.traceFunctions();
    EXPECT_EQ(an.functions.at(discoveryKey(kBase, false)).computedJump, 0);
    EXPECT_EQ(an.classAt(kBase + 8), CodeClass::kUnknown);
    EXPECT_TRUE(an.problems.empty());
  }
  {  // Thumb mov pc, lr is a computed jump.
    CodeImage im = thumbImage({0x2001, 0x46F7, 0xFFFF});
    CodeAnalysis an;
    startAnalysis(an, im);
    Tracer t(an, im, {});
    t.addEntry(kBase, true, false);
    t.traceFunctions();
    EXPECT_EQ(an.functions.at(discoveryKey(kBase, true)).computedJump, 1);
    ASSERT_EQ(an.problems.size(), 1u);
    EXPECT_EQ(an.problems[0], "0x00100002: Thumb computed jump");
  }
  {  // Thumb bx pc continues as ARM at the next word of the same function.
    CodeImage im = thumbImage({0x2001, 0x4778, 0x0000, 0xE12F, 0xFF1E, 0xE12F});
    // movs r0, #1; bx pc; (pad); ARM at +4: 0xE12F0000? use the ARM word at +4 below
    im.image[4] = 0x1E;
    im.image[5] = 0xFF;
    im.image[6] = 0x2F;
    im.image[7] = 0xE1;  // bx lr at kBase + 4
    CodeAnalysis an;
    startAnalysis(an, im);
    Tracer t(an, im, {});
    t.addEntry(kBase, true, false);
    t.traceFunctions();
    EXPECT_EQ(an.functions.size(), 1u);
    EXPECT_EQ(an.classAt(kBase + 2), CodeClass::kThumb);
    EXPECT_EQ(an.classAt(kBase + 4), CodeClass::kArm);
    EXPECT_EQ(an.classAt(kBase + 6), CodeClass::kArm);
    EXPECT_EQ(an.functions.at(discoveryKey(kBase, true)).instructions, 3u);
    EXPECT_TRUE(an.problems.empty());
  }
  {  // smmul with 15 in bits 15..12 is no load into pc: the function goes on to its call.
    CodeImage im = armImage({0xE752F514, bl(kBase + 4, kBase + 12), kBxLr, kBxLr});
    CodeAnalysis an;
    startAnalysis(an, im);
    Tracer t(an, im, {});
    t.addEntry(kBase, false, false);
    t.traceFunctions();
    EXPECT_EQ(an.functions.size(), 2u);
    EXPECT_EQ(an.functions.at(discoveryKey(kBase, false)).computedJump, 0);
  }
}

TEST(Tracer, EntriesAndBranchesIntoTracedCode) {
  // 0: mov r1, r1; 4: bl 4; 8: beq 0; 12: b 0. The call makes a function inside traced code,
  // which keeps 0 instructions; both branches join traced code quietly.
  CodeImage im = armImage({kFill, bl(kBase + 4, kBase + 4), 0x0AFFFFFC, 0xEAFFFFFB, 0xFFFFFFFF});
  CodeAnalysis an;
  startAnalysis(an, im);
  Tracer t(an, im, {});
  t.addEntry(kBase, false, false);
  t.traceFunctions();
  ASSERT_EQ(an.functions.size(), 2u);
  EXPECT_EQ(an.functions.at(discoveryKey(kBase, false)).instructions, 4u);
  EXPECT_EQ(an.functions.at(discoveryKey(kBase + 4, false)).instructions, 0u);
  EXPECT_EQ(an.functions.at(discoveryKey(kBase + 4, false)).viaPointer, 0);
  EXPECT_EQ(an.classAt(kBase + 16), CodeClass::kUnknown);
  EXPECT_TRUE(an.problems.empty());
}

TEST(Tracer, KeepsFourHundredProblems) {
  CodeImage im = armImage({kBxLr});
  CodeAnalysis an;
  startAnalysis(an, im);
  Tracer t(an, im, {});
  for (u32 i = 0; i < 405; i++) t.addEntry(0x200000 + 4 * i, false, false);
  ASSERT_EQ(an.problems.size(), 400u);
  EXPECT_EQ(an.problems[0], "call to 0x00200000 (ARM) outside the code");
  EXPECT_EQ(an.problems[399], "call to 0x0020063C (ARM) outside the code");
}

TEST(Tracer, ReadsStopAtTheEndOfTheImage) {
  // A Thumb call of a switch helper whose count byte promises more cases than the image holds.
  auto [hi, lo] = thumbBl(kBase + 10, kBase);
  CodeImage im = thumbImage({0xB402, 0x4671, 0x1E49, 0x4770, 0xB500, hi, lo, 0x0140});
  CodeAnalysis an;
  startAnalysis(an, im);
  Tracer t(an, im, {discoveryKey(kBase, true)});
  t.addEntry(kBase + 8, true, false);
  t.traceFunctions();
  // The one case byte (1) lands past the text; the second would be read past the image.
  EXPECT_EQ(an.problems,
            (std::vector<std::string>{"branch to 0x00100010 outside the code",
                                      "0x0010000A: reads past the end of the code image"}));
  EXPECT_EQ(an.cases, 1u);
  EXPECT_EQ(an.tables, 1u);

  // An ARM instruction in the last six bytes of an image: its word would run past the end.
  CodeImage arm = armImage({kNop, 0});
  arm.textSize = 6;
  arm.image.resize(6);
  CodeAnalysis an2;
  startAnalysis(an2, arm);
  Tracer t2(an2, arm, {});
  t2.addEntry(kBase, false, false);
  t2.traceFunctions();
  EXPECT_EQ(an2.problems,
            std::vector<std::string>{"0x00100004: reads past the end of the code image"});
}

// Everything a trial may change, as bytes.
std::string snapshot(const CodeAnalysis& an, const Tracer& t) {
  std::string s(an.map.begin(), an.map.end());
  s += formatString("|%u %u %u|", an.tables, an.cases, an.accepted);
  for (const auto& [k, f] : an.functions)
    s += formatString("%llx:%08X %u %u %u %u %u;", (unsigned long long)k, f.address, f.thumb,
                      f.instructions, f.viaPointer, f.computedJump, f.skip);
  for (const auto& [n, c] : an.svcCounts) s += formatString("s%u=%u;", n, c);
  for (const std::string& p : an.problems) s += p + ";";
  for (u32 l : t.literals) s += formatString("l%08X;", l);
  return s;
}

TEST(PointerTrial, RejectedTrialLeavesEverythingAsBefore) {
  // 0x00: the entry: svc 2, a literal load, bx lr; literal at 0x0C.
  // 0x10: the candidate: cmp r0, #1; ldrls pc, [pc, r0, lsl #2]; b 0x24; 2 table words;
  //       0x24: svc 1; ldr r1, [pc, #4]; bl 0x40; udf (the trial fails here); literal.
  // 0x40: a function the candidate calls. 0x50, 0x54: the cases.
  std::vector<u32> w(24, 0);
  w[0] = 0xEF000002;
  w[1] = 0xE59F0000;  // ldr r0, [pc] -> 0x0C
  w[2] = kBxLr;
  w[3] = 0x12345678;
  w[4] = 0xE3500001;
  w[5] = 0x979FF100;
  w[6] = 0xEA000001;  // b 0x24
  w[7] = kBase + 0x50;
  w[8] = kBase + 0x54;
  w[9] = 0xEF000001;
  w[10] = 0xE59F1004;  // ldr r1, [pc, #4] -> 0x34
  w[11] = bl(kBase + 0x2C, kBase + 0x40);
  w[12] = 0xE7F000F0;
  w[13] = kBase + 0x60;
  w[16] = 0xEF000002;
  w[17] = kBxLr;
  w[20] = kBxLr;
  w[21] = kBxLr;
  CodeImage im = armImage(w);
  CodeAnalysis an;
  startAnalysis(an, im);
  Tracer t(an, im, {});
  t.addEntry(kBase, false, false);
  t.traceFunctions();
  PointerTrial trial(an, im, t);
  const std::string before = snapshot(an, t);
  ASSERT_EQ(an.svcCounts.at(2), 1u);
  ASSERT_EQ(t.literals.size(), 1u);

  EXPECT_FALSE(trial.tryPointer(kBase + 0x10));
  EXPECT_EQ(snapshot(an, t), before);
  EXPECT_EQ(an.rejected, 1u);
  EXPECT_EQ(an.accepted, 0u);
  ASSERT_EQ(trial.reasons().size(), 1u);
  EXPECT_EQ(trial.reasons()[0].reason, "undefined ARM instruction 0xxxxxxxxx");
  // Tried once: a second try of the same key does nothing.
  EXPECT_FALSE(trial.tryPointer(kBase + 0x10));
  EXPECT_EQ(an.rejected, 1u);
  // The function the failed trial called is still unknown, so it can be tried on its own.
  EXPECT_TRUE(trial.tryPointer(kBase + 0x40));
  EXPECT_EQ(an.accepted, 1u);
  EXPECT_EQ(an.svcCounts.at(2), 2u);
  EXPECT_EQ(an.functions.at(discoveryKey(kBase + 0x40, false)).viaPointer, 1);
  // Inside known code: ignored without counting.
  EXPECT_FALSE(trial.tryPointer(kBase + 4));
  EXPECT_EQ(an.rejected + an.accepted, 2u);
  // The same address as Thumb is a key of its own and is tried.
  trial.tryPointer(kBase + 0x11);
  EXPECT_EQ(an.rejected + an.accepted, 3u);
}

TEST(Discovery, GapSweepTakesAnArmPushNothingRefersTo) {
  // bx lr; a word that is no instruction; push {r4, lr}; mov r0, #1; pop {r4, pc}.
  CodeImage im = armImage({kBxLr, 0xFFFFFFFF, 0xE92D4010, 0xE3A00001, 0xE8BD8010});
  CodeAnalysis an;
  analyzeCode(an, im);
  ASSERT_TRUE(an.functions.count(discoveryKey(kBase + 8, false)));
  EXPECT_EQ(an.functions.at(discoveryKey(kBase + 8, false)).instructions, 3u);
  EXPECT_EQ(an.functions.at(discoveryKey(kBase + 8, false)).viaPointer, 1);
  EXPECT_EQ(an.acceptedInSweep, 1u);
  EXPECT_EQ(an.accepted, 1u);
  EXPECT_EQ(an.rejected, 1u);  // the word after bx lr
  EXPECT_EQ(an.classAt(kBase + 4), CodeClass::kUnknown);
  EXPECT_EQ(an.switchHelpers, 0u);
  EXPECT_EQ(an.functions.size(), 2u);
}

TEST(Discovery, GapSweepEndsWhenAnAcceptedWordStaysUnknown) {
  // Found by the fuzzer: a gap-sweep trial that is accepted without its own word becoming code
  // made the sweep start over for ever.
  const u8 bytes[] = {0x0b, 0x80, 0x4d, 0x00, 0xff, 0x00, 0xff, 0xe1, 0xe1, 0xe1, 0xff, 0xe1,
                      0xe1, 0xe1, 0xe1, 0xe1, 0x00, 0xe1, 0x0b, 0x2a, 0xff, 0xff, 0xff, 0x3b,
                      0x79, 0x79, 0x79, 0x79, 0x79, 0x79, 0x79, 0x79, 0x01, 0x00, 0x10, 0x00,
                      0x79, 0x79, 0x79, 0x79, 0x2a, 0x79, 0x79, 0x79, 0x79, 0x5e, 0x3b};
  CodeImage im;
  im.image.assign(bytes + 4, bytes + sizeof bytes);
  const u32 n = u32(im.image.size());
  im.textAddr = 0x00100000;
  im.textSize = rd32(bytes) % (n + 1);
  im.rodataAddr = im.dataAddr = im.textAddr + im.textSize;
  im.dataSize = n - im.textSize;
  CodeAnalysis an;
  for (u32 i = 0; i + 4 <= im.dataSize && i < 16; i += 4)
    an.extra.push_back(rd32(&im.image[im.textSize + i]));
  analyzeCode(an, im);
  EXPECT_LE(an.acceptedInSweep, im.textSize / 4);
}

TEST(PointerTrial, ReasonsCountUnderOneRow) {
  struct Case {
    const char* failure;
    const char* reason;
  };
  const Case cases[] = {
      {"0x00101234: undefined ARM instruction 0xE7F000F0", "undefined ARM instruction 0xxxxxxxxx"},
      {"call to 0x00300000 (ARM) outside the code", "call to 0xxxxxxxxx (ARM) outside the cod"},
      {"0x00100010: code runs into data", "code runs into data"},
      {"0x00100010: literal 0x0010AB00 lies in code", "literal 0xxxxxxxxx lies in code"},
      {"branch to 0x00400000 outside the code", "branch to 0xxxxxxxxx outside the code"},
  };
  for (const Case& c : cases) EXPECT_EQ(PointerTrial::reasonOf(c.failure), c.reason);
}

TEST(ExtraEntries, FileRecordsAndRanges) {
  const fs::path dir = fs::current_path() / "entries";
  fs::create_directories(dir);
  const u64 hash = 0x0123456789ABCDEFull;
  const fs::path file = dir / entriesFileName(hash);
  EXPECT_EQ(entriesFileName(hash), "entries-0123456789ABCDEF.txt");
  struct Case {
    const char* name;
    const char* text;  // null: no file
    std::vector<u32> want;
  };
  const Case cases[] = {
      {"no file", nullptr, {}},
      {"records", "00100000 5\n00100231 17\n", {0x100000, 0x100231}},
      {"third record malformed",
       "00100008 1\n00100004 2\nzz 3\n00100010 4\n",
       {0x100004, 0x100008}},
      {"case and zeros", "abc 1\n00000ABC 2\r\n", {0xABC}},
      {"key beyond 32 bits ends the reading", "10 1\n100000000 1\n20 1\n", {0x10}},
      {"negative key ends the reading", "10 1\n-10 1\n", {0x10}},
      {"missing count", "10 1\n20", {0x10}},
      {"count beyond 64 bits", "10 1\n20 99999999999999999999\n", {0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(file, ec);
    if (c.text) writeText(file, c.text);
    EXPECT_EQ(extraEntries(dir, hash), c.want);
    EXPECT_EQ(extraEntries(dir, hash + 1), std::vector<u32>{});
  }
  EXPECT_TRUE(builtinEntries(hash).empty());
}

TEST(Discovery, ExtraEntriesAreTakenByMode) {
  // ARM entry at 0 that calls an ARM function at 0x10; Thumb code at 0x20.
  std::vector<u32> w(12, kBxLr);
  w[0] = bl(kBase, kBase + 0x10);
  w[8] = 0x47704770;  // bx lr twice, Thumb
  CodeImage im = armImage(w);
  CodeAnalysis an;
  an.extra = {kBase + 0x10,  // an existing ARM function: counted
              kBase + 0x11,  // its address as Thumb: ARM code there, skipped
              kBase + 0x1A,  // bit 1 without bit 0: skipped
              kBase + 0x21,  // Thumb code: taken
              0x00900000};   // outside the text: dropped quietly
  analyzeCode(an, im);
  EXPECT_EQ(an.extraUsed, 2u);
  EXPECT_TRUE(an.functions.count(discoveryKey(kBase + 0x20, true)));
  EXPECT_EQ(an.functions.at(discoveryKey(kBase + 0x20, true)).viaPointer, 1);
  EXPECT_FALSE(an.functions.count(discoveryKey(kBase + 0x10, true)));
  EXPECT_TRUE(an.problems.empty());
}

TEST(Discovery, ReportLinesAsWritten) {
  CodeImage im;
  im.textAddr = kBase;
  im.textSize = 0x50;
  im.rodataAddr = kBase + 0x1000;
  im.rodataSize = 0x800;
  im.dataAddr = kBase + 0x2000;
  im.dataSize = 0x400;
  im.image.assign(0x2400, 0);
  im.image[0x30] = 0x55;  // the second unknown run is a gap, the first is zero
  CodeAnalysis an;
  an.image = &im;
  an.map.assign(0x28, 0);
  for (int i = 0; i < 8; i++) an.map[i] = u8(CodeClass::kArm);     // 16 bytes ARM
  for (int i = 8; i < 12; i++) an.map[i] = u8(CodeClass::kThumb);  // 8 bytes Thumb
  an.map[12] = u8(CodeClass::kLiteral);
  an.map[13] = u8(CodeClass::kTable);
  // 14..21 unknown zeros (16 bytes); 23..39 unknown with data (34 bytes)
  an.map[22] = u8(CodeClass::kLiteral);
  an.functions[discoveryKey(kBase, false)] = {kBase, 0, 4, 0, 1, 0};
  an.functions[discoveryKey(kBase + 0x10, true)] = {kBase + 0x10, 1, 3, 1, 0, 0};
  an.svcCounts = {{0x32, 2}, {0x0A, 1}};
  an.problems = {"0x00100004: code runs into data"};
  an.rejections = {{"code runs into data", 3}};
  an.tables = 2;
  an.cases = 9;
  an.switchHelpers = 1;
  an.accepted = 5;
  an.acceptedInSweep = 2;
  an.rejected = 3;
  EXPECT_EQ(discoveryReport(an),
            "text 0x00100000 0 KB, rodata 0x00101000 2 KB, data 0x00102000 1 KB\n"
            "functions: 1 ARM (4 instructions), 1 Thumb (3 instructions); 1 found only through "
            "pointers\n"
            "text: ARM 20.00%, Thumb 10.00%, literals 5.00%, tables 2.50%, zero 20.00%, unknown "
            "42.50% in 1 gaps\n"
            "pointer candidates: 5 accepted as code (2 of them where other code ends or a push "
            "starts), 3 rejected\n"
            "  rejected for code runs into data: 3\n"
            "switch tables: 2 with 9 cases; Thumb switch helpers: 1; functions with computed "
            "jumps: 1\n"
            "system calls: 0A(1) 32(2)\n"
            "largest unknown gaps:\n"
            "  0x0010002E     34 bytes\n"
            "problems (1):\n"
            "  0x00100004: code runs into data\n");
  EXPECT_EQ(functionList(an), "00100000 arm 4 indirect\n00100010 thumb 3 pointer\n");
}

// ---- Discovery on the clang-built fixture, against llvm-nm ----

struct Fixture {
  fixture::Layout layout;
  CodeImage image;
  CodeAnalysis analysis;
};

const Fixture& discovered() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    fx->layout =
        fixture::parseSymbols(discoverySymbols, size_t(discoverySymbolsEnd - discoverySymbols));
    // A folder per test: ctest runs the tests of this program side by side in one folder.
    const fs::path dir =
        fs::current_path() /
        (std::string("fixture-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    writeFile(dir / "code.bin", std::vector<u8>(discoveryCode, discoveryCodeEnd));
    writeFile(dir / "exheader.bin", fixture::makeExheader(fx->layout));
    std::string error;
    EXPECT_TRUE(loadCodeImage(fx->image, dir / "code.bin", dir / "exheader.bin", error)) << error;
    analyzeCode(fx->analysis, fx->image);
    return fx;
  }();
  return *f;
}

const fixture::Symbol* symbolNamed(const fixture::Layout& l, const std::string& name) {
  for (const fixture::Symbol& s : l.symbols)
    if (s.name == name) return &s;
  return nullptr;
}

// Function symbols the code never reaches in a way discovery may follow, and why.
const std::map<std::string, const char*> kUnreached = {
    {"t_movpc", "returns with mov pc, r3: a Thumb computed jump"},
    {"iw_thumb_pc", "calls t_movpc, so its pointer trial fails"},
    {"pc_literal", "loads its own instruction with ldr r2, [pc, #-8]: a literal in code"},
    {"t_ldr_pc", "called only by iw_thumb_pc; the gap sweep then reads its Thumb code as ARM"},
};

// Functions in which the gap sweep takes words for ARM code that are not (llvm-nm's mapping
// symbols say data or Thumb): it starts where known code ends, and a trial is accepted when the
// words decode as plain ARM instructions up to known ARM code.
const std::map<std::string, const char*> kMisread = {
    {"fcompare", "a literal pool of doubles (0x80000000, 0, ...) running into fconvert"},
    {"t_ldr_pc", "Thumb code no accepted code reaches, running into a_add7"},
};

// The function symbol at or before an address.
std::string ownerOf(const fixture::Layout& l, u32 a) {
  std::string owner;
  for (const fixture::Symbol& s : l.symbols) {
    if (s.address > a) break;
    if ((s.type == 't' || s.type == 'T') && s.name[0] != '$' && !l.isLinkerMark(s.name))
      owner = s.name;
  }
  return owner;
}

// What a program's check against its symbols is given: the program discovered, the functions
// it never reaches in a way discovery may follow, and those in which the gap sweep misreads
// data or Thumb code as ARM, each with why.
struct Oracle {
  const fixture::Layout& layout;
  const CodeImage& image;
  const CodeAnalysis& analysis;
  const std::map<std::string, const char*>& unreached;
  const std::map<std::string, const char*>& misread;
  bool registerThumbCallbacks;  // "tcb_" functions: Thumb code called through adr + blx only
};

// Every function symbol of the text is found, in its mode, unless it is listed as unreached;
// every listed one is indeed not found.
int checkEveryFunctionFound(const Oracle& o) {
  const fixture::Layout& l = o.layout;
  int checked = 0;
  std::set<std::string> unreached;
  for (const fixture::Symbol& s : l.symbols) {
    if ((s.type != 't' && s.type != 'T') || s.name[0] == '$' || l.isLinkerMark(s.name)) continue;
    if (!o.image.inText(s.address)) continue;
    const bool thumb = l.regionAt(s.address) == 't';
    const bool found = o.analysis.functions.count(discoveryKey(s.address, thumb)) != 0;
    // Thumb code reached only through an address computed in a register (adr + blx) has no
    // pointer anywhere, and the gap sweep tries ARM code only.
    if (!found &&
        ((o.registerThumbCallbacks && s.name.rfind("tcb_", 0) == 0) || o.unreached.count(s.name))) {
      unreached.insert(s.name);
      continue;
    }
    EXPECT_TRUE(found) << s.name << (thumb ? " (Thumb)" : " (ARM)");
    checked++;
  }
  for (const auto& [name, why] : o.unreached)
    EXPECT_TRUE(unreached.count(name)) << name << ": " << why;
  return checked;
}

// Every found entry that is no symbol's start is a case of a switch, pool padding, code after an
// instruction that never falls through, or lies in a function listed as misread.
void checkEveryOtherEntryExplained(const Oracle& o) {
  const fixture::Layout& l = o.layout;
  std::set<u32> starts;
  for (const fixture::Symbol& s : l.symbols)
    if ((s.type == 't' || s.type == 'T') && s.name[0] != '$') starts.insert(s.address);
  // Words of the data regions inside the text: clang's ARM jump tables hold case addresses.
  std::set<u32> tableWords;
  for (u32 a = o.image.textAddr; a + 4 <= o.image.textAddr + o.image.textSize; a += 4)
    if (l.regionAt(a) == 'd') tableWords.insert(o.image.word(a));
  for (const auto& [key, fn] : o.analysis.functions) {
    if (starts.count(fn.address)) continue;
    SCOPED_TRACE(formatString("entry 0x%08X", fn.address));
    EXPECT_TRUE(fn.viaPointer);
    EXPECT_FALSE(fn.thumb);
    if (tableWords.count(fn.address)) continue;  // a case of a switch clang jumps to by table
    const char region = l.regionAt(fn.address);
    if (region == 'd' && o.image.word(fn.address) == kNop) continue;  // pool padding, run on
    if (region != 'a') {
      EXPECT_TRUE(o.misread.count(ownerOf(l, fn.address))) << ownerOf(l, fn.address);
      continue;
    }
    // Code after an instruction that never falls through: reached only through a return
    // address computed in a register, or not at all; taken by the gap sweep.
    ASSERT_EQ(region, 'a');
    const u32 before = o.image.word(fn.address - 4);
    const bool noFallThrough =
        (before >> 28) == 14 &&
        (((before >> 25) & 7) == 5 || (before & 0x0FFFFFF0) == 0x012FFF10 ||
         (before & 0x0E108000) == 0x08108000 || (before & 0x0C10F000) == 0x0410F000);
    EXPECT_TRUE(noFallThrough) << formatString("word before: 0x%08X", before);
  }
}

// The code map agrees with llvm-nm's mapping symbols ($a, $t, $d) but in the misread functions,
// and every misread function is misread.
void checkClassesAgree(const Oracle& o) {
  std::set<std::string> misread;
  for (u32 i = 0; i < o.analysis.map.size(); i++) {
    const u32 a = o.image.textAddr + 2 * i;
    const CodeClass c = CodeClass(o.analysis.map[i]);
    if (c == CodeClass::kUnknown) continue;
    const char region = o.layout.regionAt(a);
    const char want = c == CodeClass::kArm ? 'a' : c == CodeClass::kThumb ? 't' : 'd';
    if (region == want) continue;
    // The assembler's nop padding at the end of a literal pool runs on into the next function.
    if (c == CodeClass::kArm && region == 'd' && o.image.word(a & ~3u) == kNop) continue;
    EXPECT_EQ(c, CodeClass::kArm) << formatString("0x%08X", a);
    misread.insert(ownerOf(o.layout, a));
  }
  std::set<std::string> want;
  for (const auto& [name, why] : o.misread) want.insert(name);
  EXPECT_EQ(misread, want);
}

Oracle fixtureOracle() {
  const Fixture& f = discovered();
  return {f.layout, f.image, f.analysis, kUnreached, kMisread, true};
}

TEST(DiscoveryFixture, FindsEveryFunctionSymbolInItsMode) {
  ASSERT_EQ(discovered().image.textAddr, kBase);
  EXPECT_GT(checkEveryFunctionFound(fixtureOracle()), 500);
}

TEST(DiscoveryFixture, EveryOtherEntryIsExplained) {
  checkEveryOtherEntryExplained(fixtureOracle());
}

TEST(DiscoveryFixture, ClassesAgreeWithTheMappingSymbols) { checkClassesAgree(fixtureOracle()); }

TEST(DiscoveryFixture, SwitchTablesOfKnownSizes) {
  const Fixture& f = discovered();
  const CodeAnalysis& an = f.analysis;
  auto at = [&](const char* name) {
    const fixture::Symbol* s = symbolNamed(f.layout, name);
    EXPECT_TRUE(s) << name;
    return s ? s->address : 0;
  };
  // ARM branch table: cmp r0, #4; addls pc, pc, r0, lsl #2; b default; five b's.
  const u32 bt = at("branchTable5");
  for (u32 i = 0; i < 5; i++) {
    const u32 b = bt + 12 + 4 * i;
    EXPECT_EQ(an.classAt(b), CodeClass::kArm);
    const u32 target = b + 8 + u32(s32(f.image.word(b) << 8) >> 6);
    EXPECT_EQ(an.classAt(target), CodeClass::kArm) << i;
  }
  // ARM jump table: cmp r0, #3; ldrlo pc, [pc, r0, lsl #2]; b default; three words.
  const u32 jt = at("jumpTableLo3");
  for (u32 i = 0; i < 3; i++) {
    EXPECT_EQ(an.classAt(jt + 12 + 4 * i), CodeClass::kTable) << i;
    EXPECT_EQ(an.classAt(f.image.word(jt + 12 + 4 * i)), CodeClass::kArm) << i;
  }
  EXPECT_EQ(an.classAt(jt + 24), CodeClass::kArm);
  // Thumb switch helper call: count byte 3, four case bytes, one pad byte.
  const u32 hu = at("helperUser4");
  const u32 table = hu + 6;
  EXPECT_EQ(an.classAt(hu + 2), CodeClass::kThumb);
  EXPECT_EQ(an.classAt(hu + 4), CodeClass::kUnknown);  // the BL's second half keeps its class
  for (u32 i = 0; i < 6; i += 2) EXPECT_EQ(an.classAt(table + i), CodeClass::kTable);
  ASSERT_EQ(f.image.byte(table), 3);
  for (u32 i = 0; i < 4; i++)
    EXPECT_EQ(an.classAt(table + 2 * f.image.byte(table + 1 + i)), CodeClass::kThumb);
  EXPECT_EQ(an.switchHelpers, 1u);
  EXPECT_TRUE(an.functions.count(discoveryKey(at("switchHelper"), true)));
  // clang's own ARM tables (add r3, pc, #0; ldr pc, [r3, r0, lsl #2]), bounded by the cmp and bhi
  // before them: dispatch's nine cases and pick's four (inlined into runGroup; the rest go to its
  // default by a compare) are branches of their functions, not functions of their own.
  for (const char* name : {"dispatch", "runGroup"}) {
    SCOPED_TRACE(name);
    const u32 fn = at(name);
    EXPECT_EQ(an.functions.at(discoveryKey(fn, false)).computedJump, 0);
    u32 table = fn;
    while (f.layout.regionAt(table) != 'd') table += 4;
    u32 n = 0;
    for (; f.layout.regionAt(table + 4 * n) == 'd' && f.image.word(table + 4 * n) > fn; n++) {
      const u32 target = f.image.word(table + 4 * n);
      EXPECT_EQ(an.classAt(table + 4 * n), CodeClass::kTable) << n;
      EXPECT_EQ(an.classAt(target), CodeClass::kArm) << n;
      EXPECT_FALSE(an.functions.count(discoveryKey(target, false))) << n;
    }
    EXPECT_EQ(n, std::string(name) == "dispatch" ? 9u : 4u);
  }
  // clang's Thumb-1 byte table (cmp r0, #8; bhi; add r0, pc; ldrb r0, [r0, #4]; lsls r0, r0, #1;
  // add pc, r0): dispatch_t's nine case bytes are a table, each case a branch of it.
  {
    const u32 fn = at("dispatch_t");
    ASSERT_TRUE(an.functions.count(discoveryKey(fn, true)));
    EXPECT_EQ(an.functions.at(discoveryKey(fn, true)).computedJump, 0);
    u32 j = fn;
    while (f.image.half(j) != 0x4487) j += 2;  // add pc, r0
    for (u32 i = 0; i < 9; i++) {
      EXPECT_EQ(an.classAt((j + 2 + i) & ~1u), CodeClass::kTable) << i;
      EXPECT_EQ(an.classAt(j + 4 + 2 * f.image.byte(j + 2 + i)), CodeClass::kThumb) << i;
    }
  }
  EXPECT_EQ(an.tables, 3u + 2u + 1u);
  EXPECT_EQ(an.cases, 5u + 3u + 4u + 9u + 4u + 9u);
  EXPECT_EQ(an.svcCounts, (std::map<u32, u32>{{0x32, 1}}));
  EXPECT_TRUE(an.problems.empty()) << an.problems[0];
}

// ---- The sample game (all ARM) as the module build sees it: its imported code.bin and
// extended header, against llvm-nm's symbols of its ELF ----

struct Sample {
  fixture::Layout layout;
  CodeImage image;
  CodeAnalysis analysis;
};

const Sample& sampleDiscovered() {
  static Sample* s = [] {
    auto* sx = new Sample;
    sx->layout = fixture::parseSymbols(sampleSymbols, size_t(sampleSymbolsEnd - sampleSymbols));
    const fs::path dir =
        fs::current_path() /
        (std::string("sample-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    folder::write(dir, folder::Game());
    std::string error;
    EXPECT_TRUE(loadCodeImage(sx->image, dir / "code.bin", dir / "exheader.bin", error)) << error;
    analyzeCode(sx->analysis, sx->image);
    return sx;
  }();
  return *s;
}

// The sample game is ARM code only (built with -marm): every function is reached by calls
// from its entry, and nothing of it is out of discovery's reach.
const std::map<std::string, const char*> kSampleUnreached = {};
const std::map<std::string, const char*> kSampleMisread = {
    {"_start",
     "the layout words after its first branch (\"CVSL\", the segment ends and the stack size) "
     "decode as ARM up to known code, so the gap sweep takes them"},
};

Oracle sampleOracle() {
  const Sample& s = sampleDiscovered();
  return {s.layout, s.image, s.analysis, kSampleUnreached, kSampleMisread, false};
}

TEST(DiscoverySample, FindsEveryFunctionSymbolInItsMode) {
  const Sample& s = sampleDiscovered();
  ASSERT_EQ(s.image.textAddr, kBase);
  ASSERT_EQ(s.image.textSize, s.layout.textEnd - kBase);
  EXPECT_GT(checkEveryFunctionFound(sampleOracle()), 40);
  EXPECT_TRUE(s.analysis.problems.empty()) << s.analysis.problems[0];
}

TEST(DiscoverySample, EveryOtherEntryIsExplained) { checkEveryOtherEntryExplained(sampleOracle()); }

TEST(DiscoverySample, ClassesAgreeWithTheMappingSymbols) { checkClassesAgree(sampleOracle()); }

}  // namespace
