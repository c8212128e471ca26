#include "recomp/analysis.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "core/arm/decoder.h"

std::string formatString(const char* fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  if (n < 0) return std::string();
  return std::string(buf);
}

namespace {

const char* modeName(bool thumb) { return thumb ? "Thumb" : "ARM"; }

bool isCode(CodeClass c) { return c == CodeClass::kArm || c == CodeClass::kThumb; }

u32 ror32(u32 v, u32 n) { return n == 0 ? v : (v >> n) | (v << (32 - n)); }

// Data processing with rd = 15 (not the multiply and extra load/store space).
bool dataProcessingIntoPc(u32 w) {
  if (((w >> 26) & 3) != 0 || ((w >> 12) & 0xF) != 15) return false;
  return !(((w >> 25) & 1) == 0 && (w & 0x80) && (w & 0x10));
}

// LDR/LDRB, not the media instructions that share the pattern (bit 25 and bit 4 set): smmul,
// smuad, smusd and usad8 have 15 in bits 15..12 and would read as loads into pc.
bool isLdrLdrb(u32 w) { return (w & 0x0C100000) == 0x04100000 && (w & 0x02000010) != 0x02000010; }

constexpr char kPastImage[] = "0x%08X: reads past the end of the code image";

}  // namespace

// ---- Tracer ----

Tracer::Tracer(CodeAnalysis& analysis, const CodeImage& image, std::set<u64> helpers)
    : analysis_(analysis), image_(image), helpers_(std::move(helpers)) {}

void Tracer::addEntry(u32 address, bool thumb, bool quiet) {
  bool valid = image_.inText(address) && (address & 1) == 0 && (thumb || (address & 3) == 0);
  if (!valid) {
    if (!quiet)
      addProblem(formatString("call to 0x%08X (%s) outside the code", address, modeName(thumb)));
    return;
  }
  u64 key = discoveryKey(address, thumb);
  if (analysis_.functions.count(key)) return;
  FunctionInfo info;
  info.address = address;
  info.thumb = thumb;
  info.viaPointer = quiet ? 1 : inTrial_;
  analysis_.functions.emplace(key, info);
  if (inTrial_) trialFunctions_.push_back(key);
  entryQueue_.push_back(key);
}

void Tracer::addBranch(u32 address, bool thumb) {
  if (image_.inText(address)) branchQueue_.push_back(discoveryKey(address, thumb));
  else addProblem(formatString("branch to 0x%08X outside the code", address));
}

void Tracer::setClass(u32 a, CodeClass cls) {
  u32 index = (a - image_.textAddr) / 2;
  u8& slot = analysis_.map[index];
  if (slot == u8(cls)) return;
  if (inTrial_) mapUndo_.push_back({index, slot});
  slot = u8(cls);
}

bool Tracer::markBytes(u32 address, u32 count, CodeClass cls) {
  if (!image_.inText(address)) return image_.inImage(address, count);
  const u64 end = u64(address) + count;
  for (u64 x = address; x < end; x += 2) {
    if (x > 0xFFFFFFFFull || !image_.inText(u32(x))) return true;
    CodeClass c = analysis_.classAt(u32(x));
    if (isCode(c)) return false;
    setClass(u32(x), cls);
  }
  return true;
}

void Tracer::countSvc(u32 number) {
  analysis_.svcCounts[number]++;
  if (inTrial_) trialSvcs_.push_back(number);
}

void Tracer::addProblem(std::string text) {
  if (inTrial_) {
    if (!failed_) failure_ = std::move(text);
    failed_ = true;
    return;
  }
  if (analysis_.problems.size() < CodeAnalysis::kMaxProblems)
    analysis_.problems.push_back(std::move(text));
}

void Tracer::traceFunctions() {
  while (!entryQueue_.empty() && !failed_) {
    u64 key = entryQueue_.front();
    entryQueue_.pop_front();
    auto it = analysis_.functions.find(key);
    if (it == analysis_.functions.end()) {
      FunctionInfo info;
      info.address = u32(key / 2);
      info.thumb = key & 1;
      it = analysis_.functions.emplace(key, info).first;
      if (inTrial_) trialFunctions_.push_back(key);
    }
    current_ = &it->second;
    branchQueue_.clear();
    branchQueue_.push_back(key);
    while (!branchQueue_.empty() && !failed_) {
      u64 k = branchQueue_.front();
      branchQueue_.pop_front();
      u32 a = u32(k / 2);
      if (image_.inText(a)) tracePath(a, k & 1);
    }
  }
  current_ = nullptr;
}

void Tracer::tracePath(u32 a, bool thumb) {
  const CodeClass mine = thumb ? CodeClass::kThumb : CodeClass::kArm;
  for (;;) {
    if (failed_) return;
    CodeClass c = analysis_.classAt(a);
    if (c == mine) return;  // joined code traced already
    if (isCode(c)) {
      addProblem(
          formatString("0x%08X: reached as %s and as %s", a, modeName(thumb), modeName(!thumb)));
      return;
    }
    if (c != CodeClass::kUnknown) {
      addProblem(formatString("0x%08X: code runs into data", a));
      return;
    }
    u32 next = 0;
    if (thumb) {
      if (!thumbStep(a, next)) return;
    } else {
      if (!armStep(a)) return;
      next = a + 4;
    }
    if (!image_.inText(next)) return;
    a = next;
  }
}

bool Tracer::armStep(u32 a) {
  if (a & 3) return false;
  if (image_.inText(a + 2) && analysis_.classAt(a + 2) != CodeClass::kUnknown) {
    addProblem(formatString("0x%08X: ARM instruction overlaps", a));
    return false;
  }
  if (!image_.wordIn(a)) {
    addProblem(formatString(kPastImage, a));
    return false;
  }
  setClass(a, CodeClass::kArm);
  if (image_.inText(a + 2)) setClass(a + 2, CodeClass::kArm);
  current_->instructions++;
  const u32 w = image_.word(a);
  if (arm::decodeArm(w, a).op == arm::Op::Undefined) {
    addProblem(formatString("0x%08X: undefined ARM instruction 0x%08X", a, w));
    return false;
  }
  const u32 cond = w >> 28;
  const bool al = cond == 14;
  const u32 target = a + 8 + u32(s32(w << 8) >> 6);
  const u32 rd = (w >> 12) & 0xF, rn = (w >> 16) & 0xF;
  const bool branch = ((w >> 25) & 7) == 5;

  if (cond == 15) {
    if (branch) addEntry(target + ((w >> 24) & 1) * 2, true, false);  // BLX immediate
    return true;
  }
  if (((w >> 24) & 0xF) == 0xF) {  // SVC
    if (w & 0xFFFF00) {
      addProblem(formatString("0x%08X: svc 0x%06X", a, w & 0xFFFFFF));
      return false;
    }
    countSvc(w & 0xFF);
    return true;
  }
  if (branch && (w >> 24) & 1) {  // BL
    addEntry(target, false, false);
    return true;
  }
  if (branch) {  // B
    addBranch(target, false);
    return !al;
  }
  if ((w & 0x0FFFFFD0) == 0x012FFF10)  // BX / BLX register
    return !(((w >> 5) & 1) == 0 && al);
  if ((w & 0x0E108000) == 0x08108000) return !al;  // LDM with pc
  if ((w & 0x0FF000F0) == 0x07F000F0) {
    addProblem(formatString("0x%08X: undefined ARM instruction 0x%08X", a, w));
    return false;
  }
  if (isLdrLdrb(w)) {
    if (((w >> 25) & 1) == 0 && ((w >> 24) & 1) && rn == 15) {
      bool goOn = literalRule(a, w);
      return goOn && !(rd == 15 && al);
    }
    if (rd == 15) {
      if ((w & 0x03000FF0) == 0x03000100 && rn == 15) jumpTable(a, w);
      else if (pcBaseTable(a, w)) {
      } else if (rn != 13) current_->computedJump = 1;
      return !al;
    }
    return true;
  }
  if ((w & 0x0F4F0090) == 0x014F0090 && (w & 0x60) != 0) {  // halfword/doubleword from pc
    u32 offset = ((w >> 8) & 0xF) * 16 + (w & 0xF);
    u32 lit = (w >> 23) & 1 ? a + 8 + offset : a + 8 - offset;
    markBytes(lit & ~1u, (w & 0x00100060) == 0x40 ? 8 : 4, CodeClass::kLiteral);
    return true;
  }
  if ((w & 0x0E1F0E00) == 0x0C1F0A00) {  // VFP load from pc
    u32 offset = (w & 0xFF) * 4;
    u32 lit = (w >> 23) & 1 ? a + 8 + offset : a + 8 - offset;
    markBytes(lit, (w >> 8) & 1 ? 8 : 4, CodeClass::kLiteral);
    return true;
  }
  if (dataProcessingIntoPc(w)) {
    const u32 opcode = (w >> 21) & 0xF;
    if (((w >> 23) & 3) == 2) return true;  // tests
    if (opcode == 4 && (w & 0x020F0FF0) == 0x000F0100) {
      branchTable(a, w);
    } else if (opcode == 13 && ((w >> 25) & 1) == 0 && (w & 0xF) == 14) {
      // mov pc, lr: a return
    } else {
      current_->computedJump = 1;
    }
    return !al;
  }
  return true;
}

// Returns whether the path goes on (a jump through the literal ends it later).
bool Tracer::literalRule(u32 a, u32 w) {
  const u32 offset = w & 0xFFF;
  const u32 lit = (w >> 23) & 1 ? a + 8 + offset : a + 8 - offset;
  const bool byte = (w >> 22) & 1;
  if (!markBytes(lit & ~1u, byte ? 2 : 4, CodeClass::kLiteral)) {
    addProblem(formatString("0x%08X: literal 0x%08X lies in code", a, lit));
  } else if ((offset & 3) == 0 && !byte && image_.wordIn(lit)) {
    literals.push_back(lit);
  }
  if (((w >> 12) & 0xF) == 15 && image_.wordIn(lit)) {
    u32 v = image_.word(lit);
    addEntry(v & ~1u, v & 1, false);  // a jump through a literal calls a function
  }
  return true;
}

bool Tracer::thumbStep(u32 a, u32& next) {
  if (!image_.inImage(a, 2)) {
    addProblem(formatString(kPastImage, a));
    return false;
  }
  setClass(a, CodeClass::kThumb);
  current_->instructions++;
  const u16 hw = image_.half(a);
  const u16 second = image_.inText(a + 2) && image_.inImage(a + 2, 2) ? image_.half(a + 2) : 0;
  if (arm::decodeThumb(hw, second, a).op == arm::Op::Undefined) {
    addProblem(formatString("0x%08X: undefined Thumb instruction 0x%04X", a, hw));
    return false;
  }
  next = a + 2;
  if ((hw & 0xF800) == 0xF000) {  // BL/BLX pair
    const u16 s = second;
    const u32 target = a + 4 + (u32(s32(u32(hw) << 21) >> 21) << 12) + (s & 0x7FF) * 2;
    if ((s & 0xF800) == 0xE800) {
      addEntry(target & ~3u, false, false);
    } else {
      addEntry(target, true, false);
      if (helpers_.count(discoveryKey(target, true))) {
        switchTable(a);
        return false;
      }
    }
    if (analysis_.classAt(a + 2) != CodeClass::kUnknown)
      addProblem(formatString("0x%08X: Thumb bl overlaps", a));
    setClass(a + 2, CodeClass::kThumb);
    next = a + 4;
    return true;
  }
  if ((hw & 0xFF00) == 0xDF00) {
    countSvc(hw & 0xFF);
    return true;
  }
  if ((hw & 0xFF00) == 0xDE00) {
    addProblem(formatString("0x%08X: undefined Thumb instruction 0x%04X", a, hw));
    return false;
  }
  if ((hw & 0xF000) == 0xD000) {
    addBranch(a + 4 + u32(s32(s8(hw & 0xFF))) * 2, true);
    return true;
  }
  if ((hw & 0xF800) == 0xE000) {
    addBranch(a + 4 + u32(s32(u32(hw) << 21) >> 21) * 2, true);
    return false;
  }
  if ((hw & 0xFF87) == 0x4700) {  // BX
    if (((hw >> 3) & 0xF) == 15) addBranch((a + 4) & ~3u, false);
    return false;
  }
  if ((hw & 0xFF00) == 0xBD00) return false;  // pop with pc
  if ((hw & 0xF800) == 0x4800) {              // ldr literal
    const u32 lit = ((a + 4) & ~3u) + (hw & 0xFF) * 4;
    if (!markBytes(lit, 4, CodeClass::kLiteral))
      addProblem(formatString("0x%08X: literal 0x%08X lies in code", a, lit));
    else if (image_.wordIn(lit)) literals.push_back(lit);
    return true;
  }
  if ((hw & 0xFD00) == 0x4400 && (hw & 0x87) == 0x87) {
    ThumbTable table;
    const ImageRead read = [&](u32 at, u32 size, u32& v) {
      if (!image_.inImage(at, size)) return false;
      v = size == 1 ? image_.byte(at) : size == 2 ? image_.half(at) : image_.word(at);
      return true;
    };
    if (thumbTable(read, a, table)) {
      if (table.byteCount) {
        const u32 from = table.bytesAt & ~1u, to = (table.bytesAt + table.byteCount + 1) & ~1u;
        if (!markBytes(from, to - from, CodeClass::kTable))
          addProblem(formatString("0x%08X: switch table overlaps code", a));
      }
      analysis_.tables++;
      for (u32 target : table.targets) {
        addBranch(target, true);
        analysis_.cases++;
      }
      return false;
    }
    current_->computedJump = 1;
    addProblem(formatString("0x%08X: Thumb computed jump", a));
    return false;
  }
  return true;
}

// A BL at a to a switch helper: the count byte n and n + 1 case bytes follow the BL.
void Tracer::switchTable(u32 a) {
  const u32 u = a + 4;
  if (!image_.inImage(u, 1)) {
    addProblem(formatString(kPastImage, a));
    return;
  }
  const u32 n = image_.byte(u);
  if (!markBytes(u, (n + 3) & ~1u, CodeClass::kTable))
    addProblem(formatString("0x%08X: switch table overlaps code", a));
  analysis_.tables++;
  for (u32 i = 0; i <= n; i++) {
    if (!image_.inImage(u + 1 + i, 1)) {
      addProblem(formatString(kPastImage, a));
      return;
    }
    const u32 target = u + image_.byte(u + 1 + i) * 2;
    if (image_.inText(target)) branchQueue_.push_back(discoveryKey(target, true));
    else addProblem(formatString("branch to 0x%08X outside the code", target));
    analysis_.cases++;
  }
}

// The bound of a table jump at a from a cmp rm, #imm shortly before it.
bool Tracer::compareBound(u32 a, u32 rm, u32 cond, s64& bound) const {
  if (!image_.inText(a - 4)) return false;
  for (u32 d = 4; d <= 64; d += 4) {
    const u32 at = a - d;
    if (at < image_.textAddr || at > a || !image_.wordIn(at)) return false;
    const u32 c = image_.word(at);
    if ((c & 0x0FF0F000) == 0x03500000 && ((c >> 16) & 0xF) == rm) {
      const u32 k = ror32(c & 0xFF, 2 * ((c >> 8) & 0xF));
      u32 n;
      if (cond == 3) n = k;
      else if (cond == 9) n = k + 1;
      else return false;
      if (s32(n) <= 0) return false;
      bound = s32(n);
      return true;
    }
    if (((c >> 25) & 7) == 5) return false;
    if ((c & 0x0FFFFFD0) == 0x012FFF10) return false;
    if (((c >> 26) & 3) == 0 && !(((c >> 25) & 1) == 0 && (c & 0x80) && (c & 0x10)) &&
        ((c >> 23) & 3) != 2 && ((c >> 12) & 0xF) == rm)
      return false;
    if (isLdrLdrb(c) && ((c >> 12) & 0xF) == rm) return false;
  }
  return false;
}

void Tracer::jumpTable(u32 a, u32 w) {
  const u32 t = a + 8;
  s64 n = 0;
  if (!compareBound(a, w & 0xF, w >> 28, n) && image_.inText(t)) {
    for (u32 x = t; n < 1024 && image_.wordIn(x); x += 4) {
      const u32 v = image_.word(x);
      if ((v & 3) || v < t || !image_.inText(v) || v - t > 0x10000) break;
      n++;
      if (!image_.inText(x + 4)) break;
    }
  }
  if (n < 1 || n > 4096) {
    current_->computedJump = 1;
    addProblem(formatString("0x%08X: jump table of unknown size", a));
    return;
  }
  tableWords(a, t, n);
}

// The n words of a jump table at t: each case is a branch of the function (a Thumb one a function
// of its own).
void Tracer::tableWords(u32 a, u32 t, s64 n) {
  analysis_.tables++;
  for (u32 i = 0; i < u32(n); i++) {
    const u32 at = t + 4 * i;
    if (!markBytes(at, 4, CodeClass::kTable)) break;
    if (!image_.wordIn(at)) {
      addProblem(formatString(kPastImage, a));
      break;
    }
    const u32 v = image_.word(at);
    analysis_.cases++;
    if (v & 1) addEntry(v & ~1u, true, false);  // a Thumb case is a function of its own
    else addBranch(v, false);
  }
}

bool Tracer::pcBaseTable(u32 a, u32 w) {
  // ldr pc, [rX, rm, lsl #2] (offset added, no write-back) right after add rX, pc, #imm.
  if ((w & 0x0FF00FF0) != 0x07900100 || a - image_.textAddr < 4 || !image_.wordIn(a - 4))
    return false;
  const u32 rx = (w >> 16) & 0xF, rm = w & 0xF, add = image_.word(a - 4);
  if ((add & 0xFFFFF000) != (0xE28F0000 | rx << 12) || rx == 15 || rx == rm) return false;
  const u32 t = a + 4 + ror32(add & 0xFF, 2 * ((add >> 8) & 0xF));
  // The bound: cmp rm, #k; bhi default just before the add gives k + 1 cases.
  s64 n = 0;
  if (a - image_.textAddr >= 12 && image_.wordIn(a - 12)) {
    const u32 cmp = image_.word(a - 12), guard = image_.word(a - 8);
    if ((cmp & 0xFFF0F000) == 0xE3500000 && ((cmp >> 16) & 0xF) == rm &&
        (guard & 0xFF000000) == 0x8A000000)
      n = s64(ror32(cmp & 0xFF, 2 * ((cmp >> 8) & 0xF))) + 1;
  }
  if (n == 0 && image_.inText(t)) {
    for (u32 x = t; n < 1024 && image_.wordIn(x); x += 4) {
      const u32 v = image_.word(x);
      if ((v & 3) || v < t || !image_.inText(v) || v - t > 0x10000) break;
      n++;
      if (!image_.inText(x + 4)) break;
    }
  }
  if (n < 1 || n > 4096 || !image_.inText(t)) return false;
  tableWords(a, t, n);
  return true;
}

void Tracer::branchTable(u32 a, u32 w) {
  const u32 t = a + 8;
  s64 n = 0;
  if (!compareBound(a, w & 0xF, w >> 28, n) && image_.inText(t)) {
    for (u32 x = t; n < 1024 && image_.wordIn(x); x += 4) {
      if ((image_.word(x) >> 24) != 0xEA) break;
      n++;
      if (!image_.inText(x + 4)) break;
    }
  }
  if (n < 1 || n > 4096) {
    current_->computedJump = 1;
    addProblem(formatString("0x%08X: branch table of unknown size", a));
    return;
  }
  analysis_.tables++;
  for (u32 i = 0; i < u32(n); i++) {
    addBranch(t + 4 * i, false);
    analysis_.cases++;
  }
}

// ---- Thumb table jumps ----

bool thumbTable(const ImageRead& read, u32 j, ThumbTable& out) {
  out = ThumbTable{};
  u32 jump = 0;
  if (!read(j, 2, jump)) return false;
  const auto half = [&](u32 a, u32& v) { return a >= 2 && read(a, 2, v); };
  // The bound before a: cmp rI, #k at b - 2 and bhi at b (or both one halfword earlier, before
  // the nop that aligns the table); k + 1 cases.
  const auto bound = [&](u32 b, u32 ri) -> u32 {
    u32 guard = 0, cmp = 0;
    if (half(b, guard) && guard == 0x46C0) b -= 2;  // mov r8, r8
    if (!half(b, guard) || !half(b - 2, cmp)) return 0;
    if ((guard & 0xFF00) != 0xD800 || (cmp & 0xFF00) != (0x2800 | ri << 8)) return 0;
    return (cmp & 0xFF) + 1;
  };
  if ((jump & 0xFF87) == 0x4487) {  // add pc, rI: clang's byte table
    const u32 ri = (jump >> 3) & 7;
    u32 shift = 0, load = 0, add = 0;
    if ((jump & 0x40) || !half(j - 2, shift) || !half(j - 4, load) || !half(j - 6, add))
      return false;
    if (shift != (0x0040 | ri << 3 | ri) || (load & 0xF83F) != (0x7800 | ri << 3 | ri) ||
        add != (0x4478 | ri))
      return false;
    const u32 n = bound(j - 8, ri);
    if (n == 0) return false;
    const u32 at = (j - 6) + 4 + ((load >> 6) & 31);
    for (u32 k = 0; k < n; k++) {
      u32 b = 0;
      if (!read(at + k, 1, b)) return false;
      out.targets.push_back(j + 4 + 2 * b);
    }
    out.bytesAt = at;
    out.byteCount = n;
    return true;
  }
  if ((jump & 0xFFC7) == 0x4687) {  // mov pc, rA: GCC's word table
    const u32 ra = (jump >> 3) & 7;
    u32 load = 0;
    if (!half(j - 2, load) || (load & 0xFE07) != (0x5800 | ra)) return false;
    const u32 rb = (load >> 3) & 7, rc = (load >> 6) & 7;
    if (rb == rc) return false;
    // lsls rC, rI, #2 right before the load, or one further with the table's literal between.
    const auto isScale = [&](u32 v) { return (v & 0xFFC7) == (0x0080 | rc); };
    const auto isLiteral = [&](u32 v) { return (v & 0xFF00) == (0x4800 | rb << 8); };
    u32 h4 = 0, h6 = 0, scale = 0, scaleAt = 0, litAt = 0;
    if (!half(j - 4, h4)) return false;
    if (isScale(h4)) {
      scale = h4, scaleAt = j - 4;
      if (half(j - 6, h6) && isLiteral(h6)) litAt = j - 6;
    } else if (isLiteral(h4) && half(j - 6, h6) && isScale(h6)) {
      scale = h6, scaleAt = j - 6, litAt = j - 4;
    } else {
      return false;
    }
    const u32 ri = (scale >> 3) & 7;
    if (litAt == j - 6 && ri == rb) return false;  // the index read after the literal replaced it
    const u32 n = bound(std::min(scaleAt, litAt ? litAt : scaleAt) - 2, ri);
    if (n == 0) return false;
    // The literal hoisted out of a loop: the nearest one before, with nothing in between that
    // writes rB (anything naming it as its destination, a load of several registers, a call).
    for (u32 at = scaleAt - 2, steps = 0; !litAt && steps < 32; at -= 2, steps++) {
      u32 v = 0;
      if (!half(at, v)) return false;
      if (isLiteral(v)) {
        litAt = at;
        break;
      }
      u32 next = 0;
      const arm::Instr in = arm::decodeThumb(u16(v), half(at + 2, next) ? u16(next) : 0, at);
      const bool keeps = in.op == arm::Op::Str || in.op == arm::Op::Strb ||
                         in.op == arm::Op::Strh || in.op == arm::Op::Cmp || in.op == arm::Op::Tst ||
                         in.op == arm::Op::Cmn || in.op == arm::Op::B;
      if ((!keeps && in.rd == rb) || in.op == arm::Op::Ldm || in.op == arm::Op::Bl ||
          in.op == arm::Op::BlxImm || in.op == arm::Op::Blx || in.op == arm::Op::Undefined)
        return false;
    }
    u32 lit = 0, table = 0;
    if (!litAt || !half(litAt, lit) || !read(((litAt + 4) & ~3u) + (lit & 0xFF) * 4, 4, table))
      return false;
    for (u32 k = 0; k < n; k++) {
      u32 v = 0;
      // mov pc does not change the state: bit 0 is dropped, whatever it is.
      if (u64(table) + 4 * k + 4 > (u64(1) << 32) || !read(table + 4 * k, 4, v)) return false;
      out.targets.push_back(v & ~1u);
    }
    return true;
  }
  return false;
}

// ---- PointerTrial ----

PointerTrial::PointerTrial(CodeAnalysis& analysis, const CodeImage& image, Tracer& tracer)
    : analysis_(analysis), image_(image), tracer_(tracer) {}

bool PointerTrial::tryPointer(u32 value) {
  const u32 a = value & ~1u;
  const bool thumb = value & 1;
  const u64 key = discoveryKey(a, thumb);
  if (!image_.inText(a) || (value & 3) == 2 || analysis_.classAt(a) != CodeClass::kUnknown ||
      rejectedKeys_.count(key))
    return false;

  Tracer& t = tracer_;
  t.inTrial_ = true;
  t.failed_ = false;
  t.failure_.clear();
  t.mapUndo_.clear();
  t.trialFunctions_.clear();
  t.trialSvcs_.clear();
  t.savedTables_ = analysis_.tables;
  t.savedCases_ = analysis_.cases;
  const size_t literalCount = t.literals.size();

  t.addEntry(a, thumb, true);
  t.traceFunctions();

  const bool accepted = !t.failed_;
  if (accepted) {
    analysis_.accepted++;
  } else {
    for (size_t i = t.mapUndo_.size(); i-- > 0;)
      analysis_.map[t.mapUndo_[i].first] = t.mapUndo_[i].second;
    for (u64 k : t.trialFunctions_) analysis_.functions.erase(k);
    for (u32 n : t.trialSvcs_) {
      auto it = analysis_.svcCounts.find(n);
      if (it != analysis_.svcCounts.end() && --it->second == 0) analysis_.svcCounts.erase(it);
    }
    analysis_.tables = t.savedTables_;
    analysis_.cases = t.savedCases_;
    t.entryQueue_.clear();
    t.branchQueue_.clear();
    t.literals.resize(literalCount);
    rejectedKeys_.insert(key);
    analysis_.rejected++;
    reasons_[reasonOf(t.failure_)]++;
  }
  t.inTrial_ = false;
  t.failed_ = false;
  t.mapUndo_.clear();
  t.trialFunctions_.clear();
  t.trialSvcs_.clear();
  return accepted;
}

std::string PointerTrial::reasonOf(const std::string& failure) {
  std::string r = failure;
  size_t colon = r.find(": ");
  if (colon != std::string::npos && r.rfind("0x", 0) == 0) r = r.substr(colon + 2);
  for (size_t i = 0; i + 1 < r.size();) {
    if (r[i] == '0' && r[i + 1] == 'x') {
      size_t j = i + 2;
      while (j < r.size() && std::isxdigit(static_cast<unsigned char>(r[j]))) r[j++] = 'x';
      i = j;
    } else {
      i++;
    }
  }
  if (r.size() > 40) r.resize(40);
  return r;
}

std::vector<Rejection> PointerTrial::reasons() const {
  std::vector<Rejection> rows;
  for (const auto& [reason, count] : reasons_) rows.push_back({reason, count});
  return rows;
}
