// Crash hooks: what every crash path does before the process ends. The accessibility-key guard
// that they restore is switched on by the window management that follows; until then the
// guard stays inactive and restoring has nothing to do.
#include <cstdlib>

#include "win/shell.h"

LPTOP_LEVEL_EXCEPTION_FILTER g_prevExceptionFilter = nullptr;

namespace {

SRWLOCK g_accessLock = SRWLOCK_INIT;
bool g_accessGuardActive = false;

// Crash paths never wait long for the lock: up to 500 tries, 1 ms apart, then on without it.
bool lockFromCrash() {
  for (int i = 0; i < 500; ++i) {
    if (TryAcquireSRWLockExclusive(&g_accessLock)) return true;
    Sleep(1);
  }
  return false;
}

void restoreFromCrash() {
  if (g_automation) return;
  const bool held = lockFromCrash();
  if (g_accessGuardActive) g_accessGuardActive = false;
  if (held) ReleaseSRWLockExclusive(&g_accessLock);
}

}  // namespace

void restoreKeysOnCrash() { restoreFromCrash(); }

LONG WINAPI crashFilter(EXCEPTION_POINTERS* info) {
  restoreFromCrash();
  return g_prevExceptionFilter ? g_prevExceptionFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

void onTerminate() {
  restoreFromCrash();
  std::abort();
}
