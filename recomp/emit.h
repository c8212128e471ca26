#pragma once
// The instruction emitter: one decoded game instruction becomes one C++ statement of a generated
// game function. The statement works through the kit's rt helpers, which the interpreter uses
// too, so compiled code and arm::execute compute every instruction alike, on the function's
// copy `rt::Regs l` of r0-r14, the flags and the VFP registers, and on `arm::Cpu& c` for r15,
// the T bit, FPSCR and the thread's TLS word. Where something outside the function can see c
// (a call, a system call, an interpreted instruction, leaving through the dispatch), the
// statement holds "@out; " before it, where the copy must be stored into c, and after a call
// "@in; ", where it is loaded again; resolveSync turns them into statements.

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

// Bits of the state a function copies: r0-r14 (bits 0-14), N Z C V (15-18), S0-S31 (19-50).
constexpr u64 kStateR = 1, kStateN = u64(1) << 15, kStateZ = u64(1) << 16, kStateC = u64(1) << 17,
              kStateV = u64(1) << 18, kStateFlags = kStateN | kStateZ | kStateC | kStateV,
              kStateS = u64(1) << 19, kStateAll = (u64(1) << 51) - 1;
// The state a statement reads, and the state it may write.
void stateUse(const std::string& statement, u64& reads, u64& writes);
// Statements that copy state from the function's copy into c (toCpu) or back.
std::string stateCopy(u64 state, bool toCpu);
// The statement with its "@out; " marks storing store and its "@in; " marks loading load.
std::string resolveSync(const std::string& statement, u64 store, u64 load);
