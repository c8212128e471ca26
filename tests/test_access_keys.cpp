// The accessibility hot keys: which bits are switched off, what is put back (the user's stored
// flags first, else what the program took away) and the stored flags' text form.
#include <gtest/gtest.h>

#include "core/app/access_keys.h"

namespace {

TEST(AccessKeys, SwitchingOffTakesOnlyTheHotKeyBits) {
  const struct {
    u32 flags;
    bool set;
    u32 newFlags, saved;
  } cases[] = {
      {0x7E, true, 0x72, 12},  // Windows' default Sticky Keys flags
      {0x7F, false, 0, 0},     // the feature is on: left alone
      {0x72, false, 0, 0},     // no hot key to switch off
      {0x04, true, 0x00, 4},
  };
  for (const auto& c : cases) {
    u32 saved = 0, newFlags = 0;
    EXPECT_EQ(app::accessHotKeysOff(c.flags, saved, newFlags), c.set) << std::hex << c.flags;
    if (c.set) {
      EXPECT_EQ(newFlags, c.newFlags) << std::hex << c.flags;
    }
    EXPECT_EQ(saved, c.saved) << std::hex << c.flags;
  }
  // The timer switches them off again: the bits taken before are still remembered.
  u32 saved = 8, newFlags = 0;
  EXPECT_FALSE(app::accessHotKeysOff(0x72, saved, newFlags));
  EXPECT_EQ(saved, 8u);
}

TEST(AccessKeys, RestoringPrefersTheStoredFlags) {
  const struct {
    u32 flags;
    std::optional<u32> stored;
    u32 saved;
    bool set;
    u32 newFlags;
  } cases[] = {
      {0x72, 0x7E, 12, true, 0x7E},            // the user's stored flags
      {0x72, 0x72, 12, false, 0},              // the user keeps them off
      {0x72, std::nullopt, 12, true, 0x7E},    // unreadable: what was taken away
      {0x72, std::nullopt, 0, false, 0},       // nothing was taken
      {0x7E, 0x0072, 0, true, 0x72},           // stored off, currently on
      {0x1072, 0xFFFF0004u, 0, true, 0x1076},  // only the hot-key bits change
  };
  for (const auto& c : cases) {
    u32 saved = c.saved, newFlags = 0;
    EXPECT_EQ(app::accessHotKeysRestore(c.flags, c.stored, saved, newFlags), c.set)
        << std::hex << c.flags;
    if (c.set) {
      EXPECT_EQ(newFlags, c.newFlags) << std::hex << c.flags;
    }
    EXPECT_EQ(saved, 0u);
  }
}

TEST(AccessKeys, StoredFlagsAsText) {
  EXPECT_EQ(app::parseAccessFlags(L"510"), 510u);
  EXPECT_EQ(app::parseAccessFlags(L"126x"), 126u);
  EXPECT_EQ(app::parseAccessFlags(L"0"), 0u);
  EXPECT_EQ(app::parseAccessFlags(L""), std::nullopt);
  EXPECT_EQ(app::parseAccessFlags(L"on"), std::nullopt);
}

}  // namespace
