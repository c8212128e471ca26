// What the tool windows decide apart from their controls: bounded texts, typed numbers, the
// settings each window changes and puts back, key names and the information texts.
#include <gtest/gtest.h>

#include <limits>

#include "core/app/tool_model.h"
#include "core/cart/info.h"
#include "core/game.h"

namespace {

// The limit counts bytes and includes the three dots: "eleven char" is 11 bytes, so at 10 it keeps
// 7 bytes, "eleven ", and adds "...". A text that just fits, such as "exactly10!", stays as it is.
TEST(ToolText, BoundingCutsVisiblyAndKeepsCharactersWhole) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  };
  const std::string e = "\xC3\xA9";  // é, two bytes
  const Case cases[] = {
      {"short", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"eleven char", 10, "eleven ..."},
      {"a" + e + "cdef", 5, "a..."},  // the cut would split the é
      {"ab" + e + e + "zz", 8, "ab" + e + e + "zz"},
      {"ab" + e + e + "zz", 7, "ab" + e + "..."},
      {"ab" + e + e + "zz", 6, "ab..."},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    const std::string got = app::boundText(c.in, c.max);
    EXPECT_EQ(got, c.out) << c.in;
    // At most, not exactly: "ab" with two é and "zz" at limit 6 has room for 3 bytes before the
    // dots, which would halve the first é, so that é goes entirely and the result is 5 bytes long.
    EXPECT_LE(got.size(), c.max);
  }
}

TEST(ToolText, PathsKeepTheirFileName) {
  const std::string path = "C:\\" + std::string(500, 'd') + "\\Game \xC3\xA9.3ds";
  // The path is 515 bytes long, so the cut has to come out of the middle for both ends to survive.
  const std::string got = app::boundPath(path, 100);
  EXPECT_LE(got.size(), 100u);
  EXPECT_EQ(got.rfind("C:\\ddd", 0), 0u);
  EXPECT_NE(got.find("..."), std::string::npos);
  // "Game é.3ds" is 11 bytes, because é takes two in UTF-8.
  EXPECT_EQ(got.substr(got.size() - 11), "Game \xC3\xA9.3ds");
  // Every byte sequence stays whole: no lone continuation byte after "...".
  const size_t dots = got.find("...");
  // UTF-8 continuation bytes have 10 as their top two bits, so masking one with 0xC0 gives 0x80.
  EXPECT_NE(u8(got[dots + 3]) & 0xC0, 0x80);
  EXPECT_EQ(app::boundPath("short", 100), "short");
}

TEST(ToolText, TypedNumbersNeverOverflow) {
  struct Case {
    const char* text;
    s32 want;
  };
  const Case cases[] = {
      {"50", 200},
      {"99999", 16384},
      {"640", 640},
      {"", 200},
      {"abc", 200},
      {"-5", 200},
      {"1024px", 1024},
      {"4294967296640", 16384},             // wraps to 640 in 32 bits
      {"999999999999999999999999", 16384},  // beyond 64 bits
      {"000000000000000800", 200},          // only the first 15 characters count
  };
  // Reading stops at the first character that is no digit, so "1024px" gives 1024, and text with
  // no number at its start falls to the lower bound. 4294967296640 is 1000 * 2^32 + 640, so
  // narrowing it before the clamp would yield a plausible 640 instead of 16384.
  for (const Case& c : cases) EXPECT_EQ(app::parseClamped(c.text, 200, 16384), c.want) << c.text;
}

TEST(VideoChoice, ApplyReadsTheControlsAndClamps) {
  app::Settings s;
  app::VideoChoice c = app::videoChoiceOf(s);
  EXPECT_EQ(c.width, "800");
  c.fit = 2;
  c.smoothing = -1;  // no selection
  // Too large an index falls back to 0, not to the highest choice.
  c.renderScale = 9;
  c.width = "50";
  c.height = "99999";
  app::applyVideoChoice(s, c);
  EXPECT_EQ(s.fit, 2);
  EXPECT_EQ(s.smoothing, 0);
  EXPECT_EQ(s.renderScale, 0);
  EXPECT_EQ(s.windowWidth, 200);
  EXPECT_EQ(s.windowHeight, 16384);
}

TEST(LayoutChoice, GapsSizesAndEnabling) {
  struct Gap {
    s32 stored, index, applied;
  };
  // A stored gap is shown as the nearest choice at or below it, and applying writes that choice's
  // own value. So 12 shows as choice 1 and comes back as 8, and only from 24 on does choice 2 take
  // over.
  for (const Gap g : {Gap{0, 0, 0}, Gap{-3, 0, 0}, Gap{1, 1, 8}, Gap{12, 1, 8}, Gap{23, 1, 8},
                      Gap{24, 2, 24}, Gap{90, 2, 24}}) {
    app::Settings s;
    s.gap = g.stored;
    const app::LayoutChoice c = app::layoutChoiceOf(s);
    EXPECT_EQ(c.gapIndex, g.index) << g.stored;
    app::applyLayoutChoice(s, c);
    EXPECT_EQ(s.gap, g.applied) << g.stored;
  }
  app::Settings s;
  s.smallSize = 0.3f;
  EXPECT_EQ(app::layoutChoiceOf(s).sizePercent, 30);
  s.smallSize = 5.0f;
  EXPECT_EQ(app::layoutChoiceOf(s).sizePercent, 70);
  // Comparisons with NaN are false, so an ordinary clamp can let it through, and converting it to
  // an integer is undefined. It has to end at the lower bound, 15.
  s.smallSize = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(app::layoutChoiceOf(s).sizePercent, 15);
  app::LayoutChoice c;
  // -1 is a list without a selection; each of the three must be stored as 0, not as -1.
  c.layout = c.gapIndex = c.smallCorner = -1;
  c.sizePercent = 45;
  c.swapScreens = true;
  app::applyLayoutChoice(s, c);
  EXPECT_EQ(s.layout, 0);
  EXPECT_EQ(s.gap, 0);
  EXPECT_EQ(s.smallCorner, 0);
  EXPECT_FLOAT_EQ(s.smallSize, 0.45f);
  EXPECT_TRUE(s.swapScreens);
  const app::LayoutEnabling own = app::layoutEnabling(3);
  EXPECT_FALSE(own.gap || own.small);
  EXPECT_TRUE(own.onTop);
  EXPECT_TRUE(app::layoutEnabling(1).gap);
  EXPECT_TRUE(app::layoutEnabling(2).small);
  const app::LayoutEnabling single = app::layoutEnabling(4);
  EXPECT_FALSE(single.gap || single.small || single.onTop);
}

TEST(VolumeSession, PutsBackTheVolumeUnlessKept) {
  app::Settings s;
  s.volume = 70;
  {
    // The session writes straight into the settings it is given, and the volume at its
    // construction, 70, is the one that end() puts back.
    app::VolumeSession v(s);
    v.set(40);
    EXPECT_EQ(s.volume, 40);  // live
    v.set(100);               // Default
    v.end();
    EXPECT_EQ(s.volume, 70);
  }
  {
    app::VolumeSession v(s);
    v.set(140);
    EXPECT_EQ(s.volume, 100);
    v.set(40);
    // ok() has to come before end(): it makes the current 40 the volume that stays.
    v.ok();
    v.end();
    EXPECT_EQ(s.volume, 40);
  }
}

TEST(KeyNames, FixedNamesAndCapture) {
  struct Case {
    s32 vk;
    const wchar_t* name;
  };
  // These are Windows virtual key codes. F keys count up from 0x70, so 0x7C is 12 further, F13,
  // and 0x87 is F24. 0x2F lies just below the digit 0. The character on 0xBA depends on the
  // keyboard layout, so it has no fixed name.
  const Case cases[] = {{0, L"(none)"},       {0x20, L"Space"}, {0xA1, L"Right Shift"},
                        {0x22, L"Page Down"}, {0x70, L"F1"},    {0x7C, L"F13"},
                        {0x87, L"F24"},       {0x67, L"Num 7"}, {0x30, L"0"},
                        {0x5A, L"Z"},         {0xBA, L""},      {0x2F, L""}};
  for (const Case& c : cases) EXPECT_EQ(app::fixedKeyName(c.vk), c.name) << c.vk;

  bool pressed[256] = {};
  EXPECT_EQ(app::capturedKey(pressed), -1);
  pressed[0x10] = pressed[0xA0] = true;  // Shift comes as Shift and Left Shift
  EXPECT_EQ(app::capturedKey(pressed), 0xA0);
  // With Left Shift still held, the lower code 0x0D wins over 0xA0.
  pressed[0x0D] = true;
  EXPECT_EQ(app::capturedKey(pressed), 0x0D);
  pressed[0x07] = true;  // below the range
  EXPECT_EQ(app::capturedKey(pressed), 0x0D);

  EXPECT_EQ(app::shownKeySlot(5), app::kSlotR);
  EXPECT_EQ(app::shownKeySlot(6), app::kSlotStart);
  EXPECT_EQ(app::shownKeySlot(17), app::kSlotFastForward);
  EXPECT_EQ(app::gamepadStatus(0), L"A gamepad is connected.");
  // The index counts from 0 but the text from 1, and the number is named only when the gamepad is
  // not the first.
  EXPECT_EQ(app::gamepadStatus(1), L"A gamepad is connected (as number 2).");
  EXPECT_EQ(app::gamepadStatus(-1), L"No XInput gamepad is connected right now.");
}

TEST(InfoTexts, SelfTestAndBuild) {
  // An empty text for a test means that it passed; otherwise the text is the reason for the
  // failure.
  EXPECT_EQ(app::selfTestText("", ""), "SHA-256: passed\r\nTest images, import: passed\r\n");
  EXPECT_EQ(app::selfTestReading("bad digest"), "FAILED (bad digest)");
  EXPECT_LE(app::selfTestReading(std::string(5000, 'x')).size(), 130u);
  EXPECT_EQ(app::buildText(game::kKnownBuildDigests[0]), "the tested European build");
  EXPECT_EQ(app::buildText(game::kKnownBuildDigests[1]), "the tested American build");
  // The whole digest must match: one character more and the build counts as unknown.
  EXPECT_EQ(app::buildText(std::string(game::kKnownBuildDigests[1]) + "0"),
            "a version not tested yet");
  EXPECT_EQ(app::buildText(""), "a version not tested yet");
}

TEST(InfoTexts, GameInformation) {
  EXPECT_EQ(app::gameInfoText(nullptr), "No game imported yet. Use File > Open Cartridge Image...");
  cart::Info i;
  i.productCode = "CTR-P-AFWP";
  i.region = "Europe";
  i.titleId = 0x0004000000F3A500ull;
  i.appName = "Fenwaring";
  i.sdkVersion = "CTR_SDK-11_4_0_200_none";
  i.source = "game.3ds";
  i.codeSize = 1023;
  i.codeSha256 = game::kKnownBuildDigests[0];
  i.textAddr = 0x100000;
  i.textSize = 2048;
  i.roSize = 1024;
  i.dataSize = 4095;
  i.bssSize = 0;
  i.romfsFiles = 12;
  i.romfsSize = 1572864;  // 1.5 MiB
  // Sizes are divided and rounded down: 1023 bytes show as 0 KB, 4095 as 3 KB and 1.5 MiB as 1 MB.
  // The title ID is padded to 16 hex digits.
  EXPECT_EQ(app::gameInfoText(&i),
            "Game: CTR-P-AFWP, Europe\r\nTitle ID: 0004000000F3A500\r\nProgram: Fenwaring\r\n"
            "SDK: CTR_SDK-11_4_0_200_none\r\nImported from: game.3ds\r\n\r\n"
            "Code: 0 KB, SHA-256\r\n  " +
                std::string(game::kKnownBuildDigests[0]) +
                "\r\n  the tested European build\r\n"
                "text 0x00100000 (2 KB), rodata 1 KB, data 3 KB, bss 0 KB\r\n\r\n"
                "Game files: 12, 1 MB");
  // Texts of any length from game.ini: each is cut where it shows, the numbers stay.
  i.appName = std::string(511, 'N');
  i.sdkVersion = std::string(511, 'S');
  i.productCode = std::string(511, 'P');
  i.region = std::string(511, 'R');
  i.codeSha256 = std::string(511, 'A');
  i.source = std::string(511, 'd');
  const std::string t = app::gameInfoText(&i);
  // The six texts alone come to 3066 bytes, so the bound holds only because each one is shortened
  // by itself.
  EXPECT_LE(t.size(), 1023u);
  EXPECT_NE(t.find("NNN...\r\nSDK: SSS"), std::string::npos);
  EXPECT_NE(t.find("a version not tested yet"), std::string::npos);
  // These 22 bytes are the last line with its line break. Finding them whole shows that the end of
  // the text was not cut off.
  EXPECT_EQ(t.substr(t.size() - 22), "\r\nGame files: 12, 1 MB");
}

}  // namespace
