#pragma once
// Code analysis: the record code discovery fills and the generator reads, and the function
// tracer and pointer trials that fill it. analyzeCode (recomp/discovery.h) drives them.

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common.h"
#include "recomp/codeimage.h"

// What one halfword of the text is, one byte per halfword in CodeAnalysis::map.
enum class CodeClass : u8 {
  kUnknown = 0,
  kArm = 1,      // both halfwords of an ARM instruction
  kThumb = 2,    // a Thumb instruction's halfword
  kLiteral = 3,  // data read by a pc-relative load
  kTable = 4,    // a jump table or the inline case table of a Thumb switch helper
};

// Discovery key of a function or path start: address * 2 + Thumb bit, so that keys sort by
// address with ARM before Thumb. (The module's function key is address | Thumb bit.)
inline u64 discoveryKey(u32 address, bool thumb) { return u64(address) * 2 + (thumb ? 1 : 0); }

struct FunctionInfo {
  u32 address = 0;  // entry, bit 0 clear
  u8 thumb = 0;
  u32 instructions = 0;  // decoded while tracing it
  u8 viaPointer = 0;     // found as an extra entry, a pointer candidate, or while tracing one
  u8 computedJump = 0;   // jumps through a register or a table of unknown size
  u8 skip = 0;           // left out by the generator; discovery never sets it
};

struct Rejection {
  std::string reason;
  u32 count = 0;
};

// The result of code discovery. The build creates it zeroed and fills `extra`; analyzeCode
// fills the rest; afterwards it is read-only. What the generator reads:
// - `image`: the code analysed;
// - `map`: the class of every halfword of text, index (address - textAddr) / 2; a run of
//   kTable halfwords right after an ARM `ldr pc, [pc, rm, lsl #2]` is its table, and a Thumb
//   BL whose return address is kTable calls a switch helper (count byte, then case bytes);
// - `functions`: every function to write, in ascending discovery key order (skip aside).
struct CodeAnalysis {
  const CodeImage* image = nullptr;
  std::vector<u8> map;                    // CodeClass per halfword of text
  std::map<u64, FunctionInfo> functions;  // by discovery key
  std::map<u32, u32> svcCounts;           // system-call number -> occurrences
  std::vector<std::string> problems;      // at most kMaxProblems, in the order found
  std::vector<Rejection> rejections;      // by reason text
  u32 tables = 0;                         // jump, branch and Thumb switch tables recognised
  u32 cases = 0;                          // their entries
  u32 switchHelpers = 0;                  // Thumb switch helpers found by the last pass
  u32 accepted = 0;                       // pointer candidates accepted as code
  u32 rejected = 0;                       // pointer candidates rejected
  u32 acceptedInSweep = 0;                // of `accepted`, from the gap sweep
  std::vector<u32> extra;  // input: extra entries (address | Thumb), sorted and unique
  u32 extraUsed = 0;       // extra entries taken as functions

  static constexpr size_t kMaxProblems = 400;

  // The class of an address in the text (image->inText(a)).
  CodeClass classAt(u32 a) const { return CodeClass(map[(a - image->textAddr) / 2]); }
};

// printf into 1024 bytes (a longer text is cut to 1023 characters).
std::string formatString(const char* fmt, ...) TQ_PRINTF(1, 2);

// Follows code from function entries path by path, classifying the text, queuing calls as
// functions and recognising tables. One per discovery pass. In a trial (PointerTrial) the first
// problem fails the trial and every change is logged so that it can be undone.
class Tracer {
 public:
  Tracer(CodeAnalysis& analysis, const CodeImage& image, std::set<u64> helpers);

  void addEntry(u32 address, bool thumb, bool quiet);
  void addBranch(u32 address, bool thumb);
  bool markBytes(u32 address, u32 count, CodeClass cls);
  void countSvc(u32 number);
  void addProblem(std::string text);
  void traceFunctions();

  // Literal words loaded by word loads, in the order found (pointer candidates).
  std::vector<u32> literals;

 private:
  friend class PointerTrial;

  void tracePath(u32 a, bool thumb);
  bool armStep(u32 a);  // true: go on at a + 4
  bool thumbStep(u32 a, u32& next);
  void setClass(u32 a, CodeClass cls);
  bool literalRule(u32 a, u32 w);
  void switchTable(u32 a);
  bool compareBound(u32 a, u32 rm, u32 cond, s64& bound) const;
  void jumpTable(u32 a, u32 w);
  // clang's ARM table: add rX, pc, #imm; ldr pc, [rX, rm, lsl #2] at a, the table at base.
  bool pcBaseTable(u32 a, u32 w);
  void tableWords(u32 a, u32 t, s64 n);
  void branchTable(u32 a, u32 w);

  CodeAnalysis& analysis_;
  const CodeImage& image_;
  std::set<u64> helpers_;
  std::deque<u64> entryQueue_;
  std::deque<u64> branchQueue_;
  FunctionInfo* current_ = nullptr;  // the function being traced

  // Trial state, set up and cleared by PointerTrial.
  bool inTrial_ = false;
  bool failed_ = false;
  std::vector<std::pair<u32, u8>> mapUndo_;  // halfword index, previous class
  std::vector<u64> trialFunctions_;
  std::vector<u32> trialSvcs_;
  u32 savedTables_ = 0, savedCases_ = 0;
  std::string failure_;
};

// Tries possible code addresses as function entries; a trial with any problem is undone
// completely. One per discovery pass.
class PointerTrial {
 public:
  PointerTrial(CodeAnalysis& analysis, const CodeImage& image, Tracer& tracer);

  // value: a possible code address, bit 0 = Thumb. Returns true when a trial ran and was
  // accepted.
  bool tryPointer(u32 value);
  // The rejection reasons so far, by reason text.
  std::vector<Rejection> reasons() const;

  // The reason a failure text counts under.
  static std::string reasonOf(const std::string& failure);

 private:
  CodeAnalysis& analysis_;
  const CodeImage& image_;
  Tracer& tracer_;
  std::set<u64> rejectedKeys_;
  std::map<std::string, u32> reasons_;
};

// A Thumb table jump at j, in one of the forms the compilers write for a switch: clang's
//   cmp rI, #k; bhi; add rI, pc; ldrb rI, [rI, #off]; lsls rI, rI, #1; add pc, rI
// (k + 1 case bytes in the text, each half the distance from j + 4), or GCC's
//   cmp rI, #k; bhi; lsls rC, rI, #2 and ldr rB, [pc, #imm] (either order); ldr rA, [rB, rC];
//   mov pc, rA
// (k + 1 case words where the literal points, bit 0 ignored; the literal load may also come
// earlier, hoisted out of a loop, with nothing between that writes rB). read(address, size, value)
// reads the image, false outside it.
struct ThumbTable {
  std::vector<u32> targets;  // case addresses, Thumb bit clear
  u32 bytesAt = 0;           // the case bytes in the text (clang's form), else 0
  u32 byteCount = 0;
};
using ImageRead = std::function<bool(u32 address, u32 size, u32& value)>;
bool thumbTable(const ImageRead& read, u32 j, ThumbTable& out);
