// The accessibility-key guard and the crash hooks: while the program is in front the hot keys
// of Sticky, Toggle and Filter Keys are off; they are put back when it loses the focus, when it
// ends, and from every crash path before the process goes.
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/app/access_keys.h"
#include "win/shell.h"

LPTOP_LEVEL_EXCEPTION_FILTER g_prevExceptionFilter = nullptr;

namespace {

SRWLOCK g_accessLock = SRWLOCK_INIT;
bool g_accessGuardActive = false;
u32 g_savedStickyBits = 0, g_savedToggleBits = 0, g_savedFilterBits = 0;

// Crash paths never wait long for the lock: up to 500 tries, 1 ms apart, then on without it.
bool lockFromCrash() {
  for (int i = 0; i < 500; ++i) {
    if (TryAcquireSRWLockExclusive(&g_accessLock)) return true;
    Sleep(1);
  }
  return false;
}

// The user's stored flags of one feature; none when they cannot be read.
std::optional<u32> storedFlags(const wchar_t* key) {
  DWORD type = 0;
  wchar_t buf[31] = {};
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, key, L"Flags", RRF_RT_REG_DWORD | RRF_RT_REG_SZ, &type, buf,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  if (type == REG_DWORD) {
    DWORD v;
    memcpy(&v, buf, sizeof v);
    return u32(v);
  }
  buf[30] = 0;
  return app::parseAccessFlags(buf);
}

// One feature's flags switched off or restored; `set` writes them for this session only.
template <typename T>
void guardFeature(T& info, UINT set, u32& saved, const wchar_t* key, bool restore) {
  u32 newFlags = 0;
  const u32 flags = u32(info.dwFlags);
  const bool change = restore ? app::accessHotKeysRestore(flags, storedFlags(key), saved, newFlags)
                              : app::accessHotKeysOff(flags, saved, newFlags);
  if (!change) return;
  info.dwFlags = DWORD(newFlags);
  SystemParametersInfoW(set, sizeof info, &info, 0);
}

}  // namespace

void setAccessibilityKeys(bool restore) {
  STICKYKEYS sticky = {sizeof sticky, 0};
  if (SystemParametersInfoW(SPI_GETSTICKYKEYS, sizeof sticky, &sticky, 0))
    guardFeature(sticky, SPI_SETSTICKYKEYS, g_savedStickyBits,
                 L"Control Panel\\Accessibility\\StickyKeys", restore);
  TOGGLEKEYS toggle = {sizeof toggle, 0};
  if (SystemParametersInfoW(SPI_GETTOGGLEKEYS, sizeof toggle, &toggle, 0))
    guardFeature(toggle, SPI_SETTOGGLEKEYS, g_savedToggleBits,
                 L"Control Panel\\Accessibility\\ToggleKeys", restore);
  FILTERKEYS filter = {sizeof filter, 0, 0, 0, 0, 0};
  if (!SystemParametersInfoW(SPI_GETFILTERKEYS, sizeof filter, &filter, 0)) return;
  guardFeature(filter, SPI_SETFILTERKEYS, g_savedFilterBits,
               L"Control Panel\\Accessibility\\Keyboard Response", restore);
}

void setAccessibilityGuard(bool restore, bool fromCrash) {
  if (g_automation) return;
  bool held = true;
  if (fromCrash) held = lockFromCrash();
  else AcquireSRWLockExclusive(&g_accessLock);
  if (g_accessGuardActive == restore) {
    g_accessGuardActive = !restore;
    setAccessibilityKeys(restore);
  }
  if (held) ReleaseSRWLockExclusive(&g_accessLock);
}

void renewAccessibilityGuard() {
  if (g_automation) return;
  AcquireSRWLockExclusive(&g_accessLock);
  if (g_accessGuardActive) setAccessibilityKeys(false);
  ReleaseSRWLockExclusive(&g_accessLock);
}

void restoreKeysOnCrash() { setAccessibilityGuard(true, true); }

LONG WINAPI crashFilter(EXCEPTION_POINTERS* info) {
  setAccessibilityGuard(true, true);
  return g_prevExceptionFilter ? g_prevExceptionFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

void onTerminate() {
  setAccessibilityGuard(true, true);
  std::abort();
}
