#pragma once
// Runs C++ functions as game threads: each function gets a key in the engine's function table,
// so a kernel thread made at that key runs it through arm::call on its own fiber, and its
// system calls go through the same hook as the interpreter's. Most kernel tests need no ARM
// code this way.
//
// A game function never returns (it ends with ExitThread or waits for ever), and it must not
// hold heap memory across a system call that may not return: a thread's fiber is deleted
// without unwinding.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/arm/engine.h"
#include "core/arm/interpreter.h"
#include "core/arm/reset.h"
#include "core/kernel/ipc.h"
#include "core/kernel/kernel.h"
#include "core/kernel/svc.h"
#include "core/memory.h"
#include "tests/helpers.h"

namespace seam {

constexpr u32 kFunctionBase = 0x00100000;  // keys of the C++ game functions
constexpr u32 kStackTop = 0x10000000;

inline std::vector<arm::FnEntry>& table() {
  static std::vector<arm::FnEntry> t;
  return t;
}

// The key of a C++ game function, added to the table on first use.
inline u32 key(arm::Fn fn) {
  auto& t = table();
  for (auto& e : t)
    if (e.fn == fn) return e.key;
  u32 k = kFunctionBase + u32(t.size()) * 0x10;
  t.push_back({k, fn});
  arm::setFunctions(t.data(), t.size());
  return k;
}

// Log lines, collected while a kernel runs.
using testutil::logged;
using testutil::loggedCount;
using testutil::logLines;

// A kernel without a game: the fixed areas a thread needs (stack, configuration memory,
// thread-local storage) mapped, the hooks installed, the clock at 0.
inline void boot() {
  ASSERT_TRUE(memory::init());
  memory::unmapAll();
  kernel::makeState();
  ASSERT_TRUE(memory::map(kStackTop - 0x10000, 0x10000));
  ASSERT_TRUE(memory::map(0x1FF80000, 0x2000));
  ASSERT_TRUE(memory::map(0x1FF82000, 0x8000));
  kernel::installHooks();
  kernel::installAccessViolationHandler();
  testutil::startCollecting();
}

inline void shutdown() {
  kernel::freeState();
  kernel::resetServices();
  g_logSink = nullptr;
  arm::reset();
}

// A game thread running fn(cpu) with r0 = arg; returns it (a handle is made too, in `handle`).
inline kernel::Thread* spawn(arm::Fn fn, s32 priority, u32 arg = 0, u32* handle = nullptr) {
  auto t = kernel::createThread(key(fn), arg, kStackTop, priority, "thread");
  if (!t) return nullptr;
  u32 h = kernel::addHandle(t);
  if (handle) *handle = h;
  return t.get();
}

// One system call from a C++ game thread: r0.. = args; returns r0.
inline u32 svc(arm::Cpu& c, u32 number, std::initializer_list<u32> args = {}) {
  int i = 0;
  for (u32 a : args) c.r[i++] = a;
  arm::g_env.svc(c, number);
  return c.r[0];
}
inline u32 svc(arm::Cpu& c, kernel::SvcId id, std::initializer_list<u32> args = {}) {
  return svc(c, u32(id), args);
}

inline void sleep(arm::Cpu& c, s64 ns) {
  svc(c, kernel::SvcId::SleepThread, {u32(u64(ns)), u32(u64(ns) >> 32)});
}
[[noreturn]] inline void exitThread(arm::Cpu& c) {
  svc(c, kernel::SvcId::ExitThread);
  for (;;) {
  }
}
// Ticks as if the thread ran `n` instructions (may be preempted).
inline void work(arm::Cpu& c, u32 n) {
  for (u32 i = 0; i < n; ++i) arm::tick(c, 1);
}

// A game thread that runs a C++ body (which may capture the test's locals) and then ends.
inline std::vector<std::function<void(arm::Cpu&)>>& bodies() {
  static std::vector<std::function<void(arm::Cpu&)>> b;
  return b;
}
inline void bodyThread(arm::Cpu& c) {
  bodies()[c.r[0]](c);
  exitThread(c);
}
inline kernel::Thread* thread(std::function<void(arm::Cpu&)> body, s32 priority = 30,
                              u32* handle = nullptr) {
  bodies().push_back(std::move(body));
  return spawn(bodyThread, priority, u32(bodies().size() - 1), handle);
}

// Game memory for a test's own data (handle lists, words for the arbiter).
constexpr u32 kData = 0x08000000;
inline void mapData() { ASSERT_TRUE(memory::map(kData, 0x10000)); }

// Runs body as a game thread until it has ended, in a bounded number of kernel slices.
inline void runThread(std::function<void(arm::Cpu&)> body) {
  kernel::Thread* t = thread(std::move(body));
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 100 && t->state != kernel::ThreadState::Dead && !kernel::g_state->stopped;
       ++i)
    kernel::run(10000);
  ASSERT_EQ(t->state, kernel::ThreadState::Dead);
}

}  // namespace seam
