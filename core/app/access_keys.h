#pragma once
// The accessibility hot keys (Sticky, Toggle and Filter Keys): while the program is in front
// their hot keys are switched off, so that holding or tapping Shift during play does not pop up
// a system dialog; afterwards they are put back as the user stored them.
#include <optional>

#include "common.h"

namespace app {

constexpr u32 kAccessFeatureOn = 1;    // the feature itself is on: left alone
constexpr u32 kAccessHotKeyBits = 12;  // the hot key is active (4), confirm the hot key (8)

// Switching off: collects the hot-key bits into saved; true with the flags to set when any was
// set and the feature itself is off.
bool accessHotKeysOff(u32 flags, u32& saved, u32& newFlags);

// Restoring: the user's stored flags when they could be read, else the current bits and the
// saved ones; saved is cleared. True with the flags to set when the hot-key bits change.
bool accessHotKeysRestore(u32 flags, std::optional<u32> stored, u32& saved, u32& newFlags);

// The stored flags written as text: a decimal number, none when the text holds no number.
std::optional<u32> parseAccessFlags(const wchar_t* text);

}  // namespace app
