#pragma once
// The HLSL texts the renderer carries: the "pica" program (vsMain for vertices shaded on the
// processor, psMain for the pixel pipeline) and the frame around translated vertex shaders
// (source "picavs", entry vsPica).
#include <string>

namespace pica {

extern const char* const kPicaProgram;
extern const char* const kVsPrologue;
extern const char* const kVsEpilogue;

// The frame around an empty body: what start-up compiles to make the translated shaders' input
// layouts.
std::string vsPicaTemplate();

}  // namespace pica
