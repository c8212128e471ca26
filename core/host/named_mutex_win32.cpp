/*
 * Takes a mutex of the current Windows session in the constructor, within a time limit, and gives
 * it back in the destructor.
 */
#include "core/host/named_mutex.h"

#include <windows.h>

namespace host {

NamedMutex::NamedMutex(const std::wstring& name, unsigned timeoutMs) {
  const std::wstring full = L"Local\\" + name;
  handle_ = CreateMutexW(nullptr, FALSE, full.c_str());
  if (!handle_) return;
  const DWORD r = WaitForSingleObject(handle_, timeoutMs);
  // WAIT_ABANDONED grants ownership too: the last owner ended without releasing it.
  held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

NamedMutex::~NamedMutex() {
  if (!handle_) return;
  if (held_) ReleaseMutex(handle_);
  CloseHandle(handle_);
}

}  // namespace host
