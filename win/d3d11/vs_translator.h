#pragma once
// Turns the PICA vertex program in a pica::VsState into the body of an HLSL vertex shader.
// Portable text generation: the Direct3D 11 renderer compiles the result, the native tests
// check it. The program's control flow becomes blocks dispatched by `switch (ip)` inside a
// bounded loop, with calls, ifs and loops kept on a frame stack inside the shader.
#include <string>
#include <vector>

#include "common.h"

namespace pica {

struct VsState;

// Source name, entry point and target of every translated shader.
constexpr const char* kVsSourceName = "picavs";
constexpr const char* kVsEntry = "vsPica";
constexpr const char* kVsTarget = "vs_4_0";

struct VsTranslator {
  const pica::VsState* vs = nullptr;  // code words and operand descriptors are read from here
  std::string text;                   // the HLSL written so far
  u32 depth = 0;                      // indentation depth of the next lines
};

// Appends 4 + 2 x depth spaces, the line and a newline.
void emitLine(VsTranslator& t, const std::string& line);
// printf-style into a 512-byte buffer: results beyond 511 characters are cut.
std::string formatText(const char* format, ...) TQ_PRINTF(1, 2);
// One source operand: optional "-", the register (uniforms relative to a0x, a0y or aL are
// clamped to 0-95), a point and the four swizzle letters.
std::string sourceOperand(u32 reg, u32 selector, u32 swizzle, bool negate);
// One masked assignment of expression to an output or temporary; nothing for mask 0.
void writeDestination(VsTranslator& t, u32 reg, u32 mask, const std::string& expression);
// The statements of the arithmetic, compare or address instruction at index.
void translateInstruction(VsTranslator& t, u32 index);
// The condition of a flow word on cmpx and cmpy.
std::string conditionText(u32 word);
// The line that pushes one frame (nothing happens in the shader when the stack is full).
void pushFrame(VsTranslator& t, const std::string& end, const std::string& ret, bool isLoop,
               const std::string& start, const std::string& repeat, const std::string& step);
// Which indices 0..n start a block of the n-word program (n + 1 entries; bit 0 always set).
std::vector<bool> vsBlockStarts(const u32* code, u32 n);
// Replaces the text with the body of the n-word program.
void translateProgram(VsTranslator& t, u32 n);
// The words of pica::g_vs that count: min(pica::vsCodeHighIndex() + 1, 4096).
u32 vsProgramLength();
// The body of the program now in pica::g_vs. Always succeeds.
std::string translateVertexShader();
// The complete shader text: kVsPrologue, the body, kVsEpilogue (shader_texts.h).
std::string vsShaderText(const std::string& body);

}  // namespace pica
