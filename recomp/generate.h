#pragma once
// The C++ generator: one C++ function per discovered game function, spread over numbered game
// files of about 40000 instructions, and functions.cpp with the module's function table.

#include <string>
#include <vector>

#include "common.h"
#include "recomp/analysis.h"
#include "recomp/codeimage.h"
#include "recomp/emit.h"

// What the generator reads of the code and of code discovery's result: genInput fills it from the
// code image and the analysis; tests and tools/recompelf fill it by hand.
struct GenInput {
  u32 textAddr = 0;
  u32 textSize = 0;
  u32 dataAddr = 0;
  const u8* image = nullptr;  // game bytes from textAddr on: text, rodata, data
  size_t imageSize = 0;
  u64 codeHash = 0;  // of code.bin; XOR patches::tableId() names what the module was made from
  // One code class per halfword of text (index (address - textAddr) / 2); may be empty, which
  // reads as unknown everywhere.
  const std::vector<u8>* map = nullptr;
  struct Function {
    u32 address;  // bit 0 clear
    bool thumb;
    bool skip;  // left out of the module
  };
  std::vector<Function> functions;  // in discovery order: ascending address, ARM first
};

// The code classes the generator tells apart (CodeClass of the analysis).
constexpr u8 kClassLiteral = u8(CodeClass::kLiteral);
constexpr u8 kClassTable = u8(CodeClass::kTable);

struct GenerateStats {
  u32 functions = 0;
  u32 instructions = 0;
  u32 fallbacks = 0;
  u32 files = 0;
  u32 tableJumps = 0;
};

// The generator's view of a code image and code discovery's analysis of it (both must outlive
// the result).
GenInput genInput(const CodeImage& image, const CodeAnalysis& analysis);

// Writes game_NNN.cpp files and functions.cpp into folder (made when missing; its old .cpp files
// are deleted first). False with a sentence in error when a file cannot be written.
bool generateCode(const GenInput& input, const fs::path& folder, GenerateStats& stats,
                  std::string& error);
// The same for the result of code discovery: every function of the analysis whose skip is clear.
bool generateCode(const CodeImage& image, const CodeAnalysis& analysis, const fs::path& folder,
                  GenerateStats& stats, std::string& error);

// The first line of every generated file.
extern const char kBanner[];
// Functions are cut into files at this many pending instructions.
constexpr u32 kFileInstructions = 40000;
// A function of at most this many instructions that calls nothing and jumps into no other
// function is copied into its callers in the same file (TQ_INLINE).
constexpr size_t kInlineInstructions = 32;

// Parts of generateCode, for tests: walks one function as the generator does, and writes its text.
FunctionBody walkFunction(GenContext& g, const GenInput& input, u32 address, bool thumb);
std::string functionText(GenContext& g, const GenInput& input, const FunctionBody& f,
                         std::set<u32>& callees);
