#include <windows.h>

#include "core/host/power.h"

namespace host {

namespace {

// The record and class of SetProcessInformation's power throttling, declared here because older
// headers lack them.
struct PowerThrottlingState {
  ULONG version;
  ULONG controlMask;
  ULONG stateMask;
};
constexpr int kProcessPowerThrottling = 4;
constexpr ULONG kExecutionSpeed = 0x1;

}  // namespace

void disablePowerThrottling() {
  // Looked up at run time: Windows before 8 has no SetProcessInformation.
  using Fn = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto set = kernel ? reinterpret_cast<Fn>(
                          reinterpret_cast<void*>(GetProcAddress(kernel, "SetProcessInformation")))
                    : nullptr;
  if (!set) return;
  PowerThrottlingState state{1, kExecutionSpeed, 0};
  set(GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof state);
}

}  // namespace host
