#pragma once
// The instruction emitter: one decoded game instruction becomes one C++ statement of a generated
// game function. The statement works on `arm::Cpu& c` through the kit's rt helpers, which the
// interpreter uses too, so compiled code and arm::execute compute every instruction alike.

#include <map>
#include <set>
#include <string>

#include "common.h"
#include "core/arm/decoder.h"

// printf into a text of any length (never cut short).
std::string formatCode(const char* format, ...) TQ_PRINTF(1, 2);

// The generator's record of the function being written.
struct FunctionBody {
  u32 address = 0;  // entry, bit 0 clear
  bool thumb = false;
  std::map<u32, arm::Instr> instructions;  // every instruction walked for it, by address
  std::set<u32> labels;                    // reached other than by falling through
  std::set<u32> switchCalls;               // Thumb bl sites followed by an inline case table
};

// One per generation. The image fields are the code image's text start, text size, data start
// and bytes (from textAddr on); moduleKeys holds the key of every function being written.
struct GenContext {
  u32 textAddr = 0;
  u32 textSize = 0;
  u32 dataAddr = 0;
  const u8* image = nullptr;
  size_t imageSize = 0;
  std::set<u32> moduleKeys;
  // The generator's counts (handed back as its stats).
  u32 functions = 0;
  u32 instructions = 0;
  u32 fallbacks = 0;
  u32 files = 0;
  u32 tableJumps = 0;
};

// One per instruction.
struct EmitContext {
  const FunctionBody* function = nullptr;
  u32 address = 0;
  u32 following = 0;  // address + size
  u32 pc = 0;         // what the instruction reads as r15: address + 8 (ARM) or + 4 (Thumb)
  u8 thumb = 0;
  std::set<u32>* callees = nullptr;  // keys this source file names; each gets a prototype
};

// The statement of one instruction (no label, no indentation, no condition).
std::string emitInstruction(GenContext& g, const EmitContext& e, const arm::Instr& i);
// The statement with the condition wrapper around it: alone for cond 14, else "if (...) { }".
std::string wrapCondition(u8 cond, const std::string& statement);
// The condition expression of cond 0 to 13.
extern const char* const kConditionTexts[14];

std::string emitRegister(u32 pc, u8 reg);
std::string emitShifter(u32 pc, const arm::Instr& i);
std::string emitBlockTransfer(GenContext& g, const EmitContext& e, const arm::Instr& i);
std::string emitCall(const EmitContext& e, u32 key);
std::string emitTailJump(std::set<u32>& callees, u32 key);
std::string emitFallback(GenContext& g, const EmitContext& e, const arm::Instr& i);
// "a_%08X" or "t_%08X" of a function key.
std::string functionName(u32 key);
