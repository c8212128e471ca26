// The patch table: the fit and digest checks, switching words in game code, and the table's
// identity. The tests use made-up tables whose windows they fill with their own bytes.
#include <gtest/gtest.h>

#include "tests/helpers.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/patches.h"
#include "core/util/sha256.h"

namespace {

// The checked window is 48 bytes long and ends at 0x117CB8, exactly where the fixture's 0x17CB8
// bytes of code from kTextAddr end. Removing a single byte therefore makes it not fit.
constexpr u32 kCheckAddr = 0x117C88;
constexpr u32 kTextAddr = 0x100000;
constexpr u32 kOwnA = 0xE1520003, kOwnB = 0xE2A44000;  // the "game's" own words
// Both addresses lie inside the checked window, at offsets 0x18 and 0x1C, so applying the patch
// changes the very bytes that the digest covers.
const patches::Word kWords[] = {{0x117CA0, 0xE1510000}, {0x117CA4, 0xE2A04000}};

// Owns the code image and the one patch in the table. The table is given a pointer to the patch
// member, which a test may edit afterwards, so TearDown has to take the table away before the
// fixture goes.
class Patches : public ::testing::Test {
 protected:
  void SetUp() override {
    code.assign(0x17CB8, 0);
    for (size_t i = 0; i < code.size(); i++) code[i] = u8(i * 7 + 3);
    // The own words must be in place before the digest is taken, since they are part of the
    // window.
    put(0x117CA0, kOwnA);
    put(0x117CA4, kOwnB);
    // The digest starts empty and is filled in by the next line; 12 words are the 48 bytes hashed
    // there.
    patch = {"60 FPS frame limiter", kCheckAddr, 12, {}, kWords, 2};
    sha256(patch.checkSha256, &code[kCheckAddr - kTextAddr], 48);
    patches::setTable(&patch, 1);
    // Comes before log collection starts, so the collected lines stem from the test body alone.
    patches::set(patches::kFps60, true);
    testutil::startCollecting();
  }
  void TearDown() override {
    g_logSink = nullptr;
    patches::setTable(nullptr, 0);
  }
  void put(u32 addr, u32 v) { std::memcpy(&code[addr - kTextAddr], &v, 4); }
  u32 get(u32 addr) const { return rd32(&code[addr - kTextAddr]); }
  void apply() { patches::applyToMemory(code.data(), kTextAddr, code.size()); }

  std::vector<u8> code;
  patches::Patch patch;
};

TEST_F(Patches, WindowMustFitTheCode) {
  // A value that is no valid id shows that wordAt() writes the id only when it finds a word.
  int id = -5;
  EXPECT_NE(patches::wordAt(code.data(), kTextAddr, 0x17CB8, 0x117CA4, id), nullptr);
  EXPECT_EQ(id, 0);
  id = -5;
  EXPECT_EQ(patches::wordAt(code.data(), kTextAddr, 0x17CB7, 0x117CA4, id), nullptr);
  EXPECT_EQ(id, -5);
  // Loaded above the window: never fits.
  EXPECT_EQ(patches::wordAt(code.data() + 4, kCheckAddr + 4, code.size() - 4, 0x117CA4, id),
            nullptr);
  // An address near the top of the space does not wrap around into a fit.
  EXPECT_EQ(patches::wordAt(code.data(), 0xFFFFFF00u, code.size(), 0x117CA4, id), nullptr);
}

TEST_F(Patches, WordAtAnswersOnlyForPatchWords) {
  int id = -1;
  const patches::Word* w = patches::wordAt(code.data(), kTextAddr, code.size(), 0x117CA4, id);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->addr, 0x117CA4u);
  // The answer comes from the table: the code still holds kOwnB at this point.
  EXPECT_EQ(w->replacement, 0xE2A04000u);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(patches::wordAt(code.data(), kTextAddr, code.size(), 0x117CA8, id), nullptr);
  code[kCheckAddr - kTextAddr] ^= 1;  // other code: no patch anywhere
  EXPECT_EQ(patches::wordAt(code.data(), kTextAddr, code.size(), 0x117CA4, id), nullptr);
}

TEST_F(Patches, SwitchOnAndOffInGameMemory) {
  apply();
  EXPECT_EQ(get(0x117CA0), 0xE1510000u);
  EXPECT_EQ(get(0x117CA4), 0xE2A04000u);
  apply();  // still passes: the check sees the unpatched code
  EXPECT_EQ(get(0x117CA4), 0xE2A04000u);
  // The table lists replacements but not the words they replace, so switching off must bring back
  // words kept from before the patch was applied.
  patches::set(patches::kFps60, false, code.data(), kTextAddr, code.size());
  EXPECT_EQ(get(0x117CA0), kOwnA);
  EXPECT_EQ(get(0x117CA4), kOwnB);
  patches::set(patches::kFps60, true, code.data(), kTextAddr, code.size());
  EXPECT_EQ(get(0x117CA0), 0xE1510000u);
  // One line for each call that reached the code, not for each word: two applies, then off, then
  // on.
  EXPECT_EQ(testutil::logLines(),
            (std::vector<std::string>{
                "patch: 60 FPS frame limiter on", "patch: 60 FPS frame limiter on",
                "patch: 60 FPS frame limiter off", "patch: 60 FPS frame limiter on"}));
}

TEST_F(Patches, OtherCodeIsLeftAloneSilently) {
  patch.checkSha256[0] ^= 0xFF;
  std::vector<u8> before = code;
  apply();
  EXPECT_EQ(code, before) << "nothing written";
  code.resize(0x17CB7);  // the window does not fit
  before = code;
  apply();
  EXPECT_EQ(code, before);
  EXPECT_TRUE(testutil::logLines().empty());
}

TEST_F(Patches, InvalidIdsChangeNothing) {
  // The table has one entry, so 0 is the only valid id and 1 is the first past the end.
  for (int id : {1, -1, 100}) {
    patches::set(id, false, code.data(), kTextAddr, code.size());
    EXPECT_STREQ(patches::name(id), "?");
  }
  EXPECT_TRUE(patches::g_on[0].load());
  EXPECT_TRUE(testutil::logLines().empty());
  EXPECT_STREQ(patches::name(0), "60 FPS frame limiter");
}

TEST_F(Patches, TableIdFollowsEverythingButTheName) {
  const u64 id = patches::tableId();
  // A copy of the words that can be changed without touching kWords. The equal id checked below
  // shows that the words count by content, not by address.
  patches::Word words[2] = {kWords[0], kWords[1]};
  patches::Patch p = patch;
  p.words = words;
  auto idOf = [&](const patches::Patch& q) {
    patches::setTable(&q, 1);
    return patches::tableId();
  };
  EXPECT_EQ(idOf(p), id);
  p.name = "another name";
  EXPECT_EQ(idOf(p), id);
  p = patch;
  // Assigning patch undoes the previous change but also brings back the pointer to kWords, so the
  // copy has to be attached again.
  p.words = words;
  p.checkAddr += 4;
  EXPECT_NE(idOf(p), id);
  p = patch;
  p.words = words;
  // The digest is left as it was, so the word count itself must feed the id.
  p.checkWords = 11;
  EXPECT_NE(idOf(p), id);
  p = patch;
  p.words = words;
  p.checkSha256[31] ^= 1;
  EXPECT_NE(idOf(p), id);
  p = patch;
  p.words = words;
  words[1].replacement ^= 1;
  EXPECT_NE(idOf(p), id);
  words[1] = kWords[1];
  words[0].addr += 8;
  EXPECT_NE(idOf(p), id);
  words[0] = kWords[1];
  words[1] = kWords[0];  // order
  EXPECT_NE(idOf(p), id);
  patches::setTable(nullptr, 0);
  // An empty table also has an id, and it is never 0.
  EXPECT_NE(patches::tableId(), 0u);
}

}  // namespace
