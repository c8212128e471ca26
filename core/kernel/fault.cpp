// Faults of game threads and the reports that describe the kernel's state.
#include "core/kernel/kernel.h"

#include "core/arm/decoder.h"
#include "core/arm/interpreter.h"

#include "core/host/process.h"
#include "core/memory.h"

#include <cstdio>

namespace kernel {

namespace {

// Null until setCrashHook is called; run once the fault report is written.
void (*g_crashHook)() = nullptr;

// The return after the switch covers a value outside the enumeration, as a damaged thread record
// might hold.
const char* stateName(ThreadState state) {
  switch (state) {
    case ThreadState::Ready:
      return "ready";
    case ThreadState::Running:
      return "running";
    case ThreadState::Waiting:
      return "waiting";
    case ThreadState::Dead:
      return "dead";
  }
  return "unknown";
}

}  // namespace

// The memory layer's fault hook. It logs where the access went, which host code made it and the
// state of the kernel's threads, then ends the process with code 3; it never returns to the
// faulting access. It must also work without a kernel state, hence the null checks.
void onAccessViolation(u64 offset, bool write, uintptr_t hostPc) {
  Thread* running = g_state ? g_state->current : nullptr;
  // An access that runs past the 4 GiB end shows its whole offset.
  log("kernel: the game touched unmapped memory at %08llX (%s) in thread %u",
      static_cast<unsigned long long>(offset), write ? "write" : "read", running ? running->id : 0);
  std::string module;
  uintptr_t moduleBase = 0;
  if (hostPc && host::findModule(hostPc, module, moduleBase)) {
    // Cuts the folders off, whichever slash the system uses.
    auto slash = module.find_last_of("\\/");
    if (slash != std::string::npos) module.erase(0, slash + 1);
    // The offset from the module's base stays the same wherever the module was loaded, so it can
    // be looked up in that build's symbols.
    log("kernel: the access came from %s+%llX on PC thread %lu", module.c_str(),
        static_cast<unsigned long long>(hostPc - moduleBase),
        static_cast<unsigned long>(host::currentThreadId()));
  }
  if (running) log("%s", registerDump(running->cpu).c_str());
  log("%s", threadReport().c_str());
  log("%s", missingReport().c_str());
  // exitNow runs no exit handlers, so text still buffered for standard output would be lost.
  std::fflush(stdout);
  if (g_crashHook) g_crashHook();
  host::exitNow(3);
}

// Turns a fault in emulated code into a stop reason: what happened, the address, the instruction
// and the registers. A breakpoint instruction is also logged as an assertion.
void handleFault(arm::Cpu& cpu, const arm::Instr& instr, u32 address, const char* why) {
  char text[256];
  std::snprintf(text, sizeof text, "%s at %08X (%s %s)", why ? why : "fault", address,
                arm::mnemonic(instr).c_str(), cpu.thumb ? "thumb" : "arm");
  if (instr.op == arm::Op::Bkpt) {
    Thread* t = g_state ? g_state->current : nullptr;
    log("kernel: assertion in thread %u", t ? t->id : 0);
  }
  // The thread never returns from stop: nothing on its stack may own memory.
  char reason[800];
  // Has room for everything: at most 255 characters of text, a newline, 511 of registers and the
  // terminator make 768. The string from registerDump is freed at the end of this statement,
  // before stop is called.
  std::snprintf(reason, sizeof reason, "%s\n%s", text, registerDump(cpu).c_str());
  stop(reason);
}

void setCrashHook(void (*hook)()) { g_crashHook = hook; }

// boot calls this for every game, but the hook needs setting only once per process.
void installAccessViolationHandler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  memory::setFaultHook(&onAccessViolation);
}

// One line per thread, with what a waiting thread waits for; empty when there is no kernel state.
std::string threadReport() {
  std::string out;
  if (!g_state) return out;
  for (auto& t : g_state->threads) {
    std::string detail;
    if (t->state == ThreadState::Waiting) {
      if (t->waitReason == WaitReason::Arbiter) {
        char a[32];
        std::snprintf(a, sizeof a, " on address %08X", t->arbiterAddress);
        detail = a;
      } else if (t->waitReason == WaitReason::Sleep) {
        detail = " sleeping";
      } else if (t->waitReason == WaitReason::Objects) {
        detail = " on";
        for (auto& o : t->waited) detail += " " + o->name;
        if (t->waitAll) detail += " (all)";
      }
    }
    char line[256];
    const int n = std::snprintf(line, sizeof line,
                                "thread %u (%s) priority %d %s%s  pc=%08X lr=%08X sp=%08X\n", t->id,
                                t->name.c_str(), t->priority, stateName(t->state), detail.c_str(),
                                t->cpu.r[15], t->cpu.r[14], t->cpu.r[13]);
    // A line cut short (a wait on many objects) still ends, so the next thread keeps its own.
    if (n >= int(sizeof line)) line[sizeof line - 2] = '\n';
    out += line;
  }
  return out;
}

// Used both for the crash log and for the stop reason; the text ends without a newline, so callers
// add their own.
std::string registerDump(const arm::Cpu& c) {
  char text[512];
  std::snprintf(text, sizeof text,
                "r0=%08X r1=%08X r2=%08X r3=%08X r4=%08X r5=%08X r6=%08X r7=%08X\n"
                "r8=%08X r9=%08X r10=%08X r11=%08X r12=%08X sp=%08X lr=%08X pc=%08X %s cpsr=%08X",
                c.r[0], c.r[1], c.r[2], c.r[3], c.r[4], c.r[5], c.r[6], c.r[7], c.r[8], c.r[9],
                c.r[10], c.r[11], c.r[12], c.r[13], c.r[14], c.r[15], c.thumb ? "thumb" : "arm",
                c.cpsr());
  return text;
}

// Lists each missing feature once with its count; empty when nothing was recorded.
std::string missingReport() {
  if (!g_state || g_state->missing.empty()) return {};
  std::string out = "Missing:\n";
  for (auto& [text, count] : g_state->missing)
    out += "  " + text + "  (" + std::to_string(count) + "x)\n";
  return out;
}

// Returns a copy, so it stays valid after shutdown frees the state; empty when no kernel exists.
std::string stopReason() { return g_state ? g_state->stopReason : std::string(); }

}  // namespace kernel
