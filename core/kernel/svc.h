#pragma once
// The system calls by number and name, the table that dispatches them, and what their handlers
// share. Each handler takes its arguments from the game registers and answers in them.
#include "core/kernel/kernel.h"

#include <memory>

namespace kernel {

enum class SvcId : u32 {
  ControlMemory = 0x01,
  ExitProcess = 0x03,
  CreateThread = 0x08,
  ExitThread = 0x09,
  SleepThread = 0x0A,
  GetThreadPriority = 0x0B,
  SetThreadPriority = 0x0C,
  CreateMutex = 0x13,
  ReleaseMutex = 0x14,
  CreateSemaphore = 0x15,
  ReleaseSemaphore = 0x16,
  CreateEvent = 0x17,
  SignalEvent = 0x18,
  ClearEvent = 0x19,
  CreateMemoryBlock = 0x1E,
  MapMemoryBlock = 0x1F,
  UnmapMemoryBlock = 0x20,
  CreateAddressArbiter = 0x21,
  ArbitrateAddress = 0x22,
  CloseHandle = 0x23,
  WaitSynchronization1 = 0x24,
  WaitSynchronizationN = 0x25,
  DuplicateHandle = 0x27,
  GetSystemTick = 0x28,
  GetHandleInfo = 0x29,
  ConnectToPort = 0x2D,
  SendSyncRequest = 0x32,
  GetProcessId = 0x35,
  GetThreadId = 0x37,
  GetResourceLimit = 0x38,
  GetResourceLimitLimitValues = 0x39,
  GetResourceLimitCurrentValues = 0x3A,
  Break = 0x3C,
  OutputDebugString = 0x3D,
};

// The operation word of ControlMemory: an operation in the low byte, flags above it.
enum : u32 {
  kMemoryFree = 1,
  kMemoryCommit = 3,
  kMemoryMap = 4,
  kMemoryUnmap = 5,
  kMemoryProtect = 6,
  kMemoryOperation = 0xFF,  // mask
  kMemoryLinear = 0x10000,  // commit in the linear heap
};

using SvcHandler = void (*)(arm::Cpu& cpu);

struct SvcEntry {
  SvcId id;
  const char* name;
  SvcHandler handler;
};

// The entry of a system-call number, or null for one the kernel does not answer.
const SvcEntry* findSvc(u32 number);

// The memory calls (svc_memory.cpp).
void svcControlMemory(arm::Cpu& c);
void svcCreateMemoryBlock(arm::Cpu& c);
void svcMapMemoryBlock(arm::Cpu& c);
void svcUnmapMemoryBlock(arm::Cpu& c);

// Matches an object of every kind.
constexpr u32 kAnyKind = ~0u;

// The object behind the handle when it is of `kind`; else null, after answering
// ResultInvalidHandle in r0.
inline std::shared_ptr<Object> objectOrInvalid(arm::Cpu& c, u32 handle, u32 kind = kAnyKind) {
  auto object = getHandle(handle);
  if (object && kind != kAnyKind && object->kind != kind) object = nullptr;
  if (!object) c.r[0] = ResultInvalidHandle;
  return object;
}

template <class T>
std::shared_ptr<T> objectOrInvalid(arm::Cpu& c, u32 handle) {
  return std::static_pointer_cast<T>(objectOrInvalid(c, handle, T::kKind));
}

}  // namespace kernel
