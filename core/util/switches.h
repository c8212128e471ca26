#pragma once
// The TQ_ environment switches: one table of what each does, the values it takes, what holds
// when it is unset and when the program reads it, and the one place that reads them. The
// README's switch table is made from this one (tests/test_switches.cpp keeps them equal).
// Readers call switchText at the moment the table names; a switch read once keeps its first
// answer in its reader.

#include <cstddef>

#include "common.h"

enum class Switch : u8 {
  Interpret,
  Watch,
  InterpStats,
  Threads,
  NoAttrPtrs,
  VsCheck,
  ShadowLog,
  ShadowDump,
  TexDump,
  GpuCost,
  DspLog,
  Renderer,
  D3dLevel,
  Tier,
  TextureBudgetMb,
  ShadowMode,
  CpuVertices,
  ShaderSync,
  ShaderDump,
  DrawIds,
  LutDump,
  ShadowLit,
  Show,
  Toolchain,
  BuildJobs,
  KeepGen,
};
constexpr size_t kSwitchCount = size_t(Switch::KeepGen) + 1;

struct SwitchInfo {
  Switch id;
  const char* name;    // the environment variable, "TQ_THREADS"
  const char* use;     // what it does
  const char* values;  // the values it takes; any other is logged and ignored where noted
  const char* unset;   // what holds without it
  const char* read;    // when it is read
};

// Every switch, in the order of Switch.
const SwitchInfo* switchTable();
const SwitchInfo& switchInfo(Switch s);

// The switch's value as the environment holds it at this moment, or null when it is unset.
const char* switchText(Switch s);
// Whether the switch is set at all (an empty value counts as set).
inline bool switchSet(Switch s) { return switchText(s) != nullptr; }

#ifdef _WIN32
// The value as UTF-16, for switches that name files (TQ_TOOLCHAIN), or null when unset.
const wchar_t* switchWideText(Switch s);
#endif
