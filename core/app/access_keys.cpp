/*
 * Works out which accessibility flag words to set when the hot keys go off and when they come
 * back; the caller applies them.
 */
#include "core/app/access_keys.h"

#include <cwchar>

namespace app {

bool accessHotKeysOff(u32 flags, u32& saved, u32& newFlags) {
  if (flags & kAccessFeatureOn) return false;
  const u32 bits = flags & kAccessHotKeyBits;
  // Merging rather than overwriting keeps the bits from an earlier call, since a repeat finds the
  // flags already cleared.
  saved |= bits;
  if (!bits) return false;
  newFlags = flags & ~kAccessHotKeyBits;
  return true;
}

bool accessHotKeysRestore(u32 flags, std::optional<u32> stored, u32& saved, u32& newFlags) {
  const u32 current = flags & kAccessHotKeyBits;
  const u32 wanted = stored ? *stored & kAccessHotKeyBits : (current | saved);
  saved = 0;
  if (wanted == current) return false;
  newFlags = (flags & ~kAccessHotKeyBits) | wanted;
  return true;
}

std::optional<u32> parseAccessFlags(const wchar_t* text) {
  wchar_t* end = nullptr;
  const unsigned long v = std::wcstoul(text, &end, 10);
  if (end == text) return std::nullopt;
  return u32(v);
}

}  // namespace app
