#include "recomp/generate.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <vector>

#include "core/arm/decoder.h"
#include "core/host/host.h"
#include "core/patches.h"

using arm::Instr;
using arm::Op;

const char kBanner[] =
    "// Made by tqrecomp from the player's own copy of the game. Not part of the source code; "
    "never commit or share.\n";

namespace {

// A branch table of more cases than this is not believed (code discovery's cap); without the cap
// a crafted compare could ask for billions of labels.
constexpr s64 kMaxCases = 4096;
// Counting branch words forward stops here.
constexpr s64 kMaxCounted = 1024;

struct Code {
  const GenInput& in;
  bool inText(u32 a) const { return a >= in.textAddr && a - in.textAddr < in.textSize; }
  bool bytesInImage(u32 a, u32 n) const {
    return a >= in.textAddr && u64(a - in.textAddr) + n <= in.imageSize;
  }
  u32 word(u32 a) const { return rd32(in.image + (a - in.textAddr)); }
  u16 half(u32 a) const { return rd16(in.image + (a - in.textAddr)); }
  u8 byte(u32 a) const { return in.image[a - in.textAddr]; }
  u8 cls(u32 a) const {
    if (!in.map || !inText(a)) return 0;
    const size_t k = (a - in.textAddr) / 2;
    return k < in.map->size() ? (*in.map)[k] : 0;
  }
};

u32 ror32(u32 v, u32 n) {
  n &= 31;
  return n ? v >> n | v << (32 - n) : v;
}

bool isDataProcessing(Op op) { return op >= Op::And && op <= Op::Mvn; }
bool isTest(Op op) { return op == Op::Tst || op == Op::Teq || op == Op::Cmp || op == Op::Cmn; }
bool isLoad(Op op) {
  return op == Op::Ldr || op == Op::Ldrb || op == Op::Ldrt || op == Op::Ldrbt || op == Op::Ldrh ||
         op == Op::Ldrsb || op == Op::Ldrsh || op == Op::Ldrd;
}

// Data processing into r15 (not a test), a load into r15, or an ldm that loads r15.
bool writesPc(const Instr& i) {
  if (isDataProcessing(i.op)) return i.rd == 15 && !isTest(i.op);
  if (isLoad(i.op)) return i.rd == 15;
  return i.op == Op::Ldm && (i.regs & 0x8000);
}

bool endsWhenAlways(const Instr& i) {
  return i.op == Op::B || i.op == Op::Bx || i.op == Op::Bkpt || i.op == Op::Udf || writesPc(i);
}

bool canFallThrough(const FunctionBody& f, u32 address, const Instr& i) {
  if (i.op == Op::Undefined || f.switchCalls.count(address)) return false;
  return i.cond != 14 || !endsWhenAlways(i);
}

// The case count a cmp rm, #imm before the jump at a gives (code discovery's rule), or 0.
s64 compareBound(const Code& code, u32 a, u32 rm, u32 cond) {
  for (u32 d = 4; d <= 64; d += 4) {
    if (a - code.in.textAddr < d || !code.bytesInImage(a - d, 4)) return 0;
    const u32 c = code.word(a - d);
    if ((c & 0x0FF0F000) == 0x03500000 && (c >> 16 & 15) == rm) {
      const u32 k = ror32(c & 0xFF, 2 * (c >> 8 & 15));
      s32 bound = 0;
      if (cond == 3) bound = s32(k);
      else if (cond == 9) bound = s32(k + 1);
      return bound > 0 ? bound : 0;
    }
    if ((c >> 25 & 7) == 5) return 0;              // a branch
    if ((c & 0x0FFFFFD0) == 0x012FFF10) return 0;  // bx, blx register
    const bool extra = !(c >> 25 & 1) && (c >> 7 & 1) && (c >> 4 & 1);
    if ((c >> 26 & 3) == 0 && !extra && (c >> 23 & 3) != 2 && (c >> 12 & 15) == rm)
      return 0;  // data processing that writes rm
    if ((c & 0x0C100000) == 0x04100000 && (c >> 12 & 15) == rm) return 0;  // a load into rm
  }
  return 0;
}

// add pc, pc, rm, lsl #2 at a: how many branch words follow it.
s64 branchTableSize(const Code& code, u32 a, const Instr& i) {
  s64 n = compareBound(code, a, i.rm, i.cond);
  if (n == 0) {
    const u32 t = a + 8;
    if (code.inText(t)) {
      for (u32 p = t; n < kMaxCounted; p += 4) {
        if (!code.bytesInImage(p, 4) || code.word(p) >> 24 != 0xEA) break;
        n++;
        if (!code.inText(p + 4)) break;
      }
    }
  }
  return n >= 1 && n <= kMaxCases ? n : 0;
}

// The cases of a table jump at a (ldr pc, [pc, rm, lsl #2], add pc, pc, rm, lsl #2, or clang's
// ldr pc, [rX, rm, lsl #2] after add rX, pc, #imm, in ARM code) into out; false for any other
// instruction.
bool tableTargets(const Code& code, u32 a, const Instr& i, std::vector<u32>& out) {
  if (i.op == Op::Ldr && i.rn == 15 && !i.imm && i.shift == u8(arm::Shift::kLsl) && i.amount == 2 &&
      i.p) {
    for (u32 p = a + 8; code.inText(p) && code.bytesInImage(p, 4) && code.cls(p) == kClassTable;
         p += 4) {
      const u32 v = code.word(p);
      if (!(v & 1)) out.push_back(v);  // an odd case is a Thumb function of its own
    }
    return true;
  }
  // clang's form: add rX, pc, #imm; ldr pc, [rX, rm, lsl #2], the table where rX points; code
  // discovery marked its words.
  if (i.op == Op::Ldr && i.rn != 15 && i.rn != i.rm && !i.imm && i.shift == u8(arm::Shift::kLsl) &&
      i.amount == 2 && i.p && i.u && !i.w && a - code.in.textAddr >= 4 &&
      code.bytesInImage(a - 4, 4) &&
      (code.word(a - 4) & 0xFFFFF000) == (0xE28F0000 | u32(i.rn) << 12)) {
    const u32 add = code.word(a - 4);
    for (u32 p = a + 4 + ror32(add & 0xFF, 2 * (add >> 8 & 15));
         code.inText(p) && code.bytesInImage(p, 4) && code.cls(p) == kClassTable; p += 4) {
      const u32 v = code.word(p);
      if (!(v & 1)) out.push_back(v);
    }
    return true;
  }
  if (i.op == Op::Add && i.rn == 15 && !i.imm && !i.regShift && i.shift == u8(arm::Shift::kLsl) &&
      i.amount == 2) {
    const s64 n = branchTableSize(code, a, i);
    for (s64 k = 0; k < n; k++) out.push_back(a + 8 + 4 * u32(k));
    return true;
  }
  return false;
}

// The cases a Thumb switch helper called at a returns into, from the table behind the call.
void switchTargets(const Code& code, u32 a, std::vector<u32>& out) {
  const u32 next = a + 4;
  const u32 n = code.byte(next);
  for (u32 m = 0; m <= n && code.bytesInImage(next + 1 + m, 1); m++)
    out.push_back(next + u32(code.byte(next + 1 + m)) * 2);
}

// The cases of a Thumb table jump at a (code discovery's forms) into out; false for any other
// instruction.
bool thumbTableTargets(const Code& code, u32 a, std::vector<u32>& out) {
  ThumbTable table;
  const ImageRead read = [&](u32 at, u32 size, u32& v) {
    if (!code.bytesInImage(at, size)) return false;
    v = size == 1 ? code.byte(at) : size == 2 ? code.half(at) : code.word(at);
    return true;
  };
  if (!thumbTable(read, a, table)) return false;
  for (u32 t : table.targets)
    if (code.inText(t)) out.push_back(t);
  return true;
}

void pcWrite(GenContext& g, const Code& code, FunctionBody& f, std::deque<u32>& work, u32 a,
             const Instr& i) {
  std::vector<u32> targets;
  if (f.thumb ? !thumbTableTargets(code, a, targets) : !tableTargets(code, a, i, targets)) return;
  for (u32 t : targets) {
    f.labels.insert(t);
    work.push_back(t);
  }
  g.tableJumps++;
}

// The flags as bits of a set.
constexpr u8 kFlagN = 8, kFlagZ = 4, kFlagC = 2, kFlagsNZ = kFlagN | kFlagZ, kAllFlags = 15;

bool isLogical(Op op) {
  return op == Op::And || op == Op::Eor || op == Op::Tst || op == Op::Teq || op == Op::Orr ||
         op == Op::Mov || op == Op::Bic || op == Op::Mvn;
}
bool isArithmetic(Op op) { return isDataProcessing(op) && !isLogical(op); }

// An instruction that stays on the straight line and looks at the flags only as flagsRead tells:
// data processing, multiplies and extends that do not write r15, and loads and stores that do not
// move the pc. Anything else may branch, call, or read or write the flags another way.
bool plain(const Instr& i) {
  if (isDataProcessing(i.op)) return isTest(i.op) || i.rd != 15;
  switch (i.op) {
    case Op::Mul:
    case Op::Mla:
    case Op::Rev:
    case Op::Clz:
    case Op::Uxtab:
    case Op::Uxtah:
    case Op::Sxtb:
    case Op::Sxth:
    case Op::Uxtb:
    case Op::Uxth:
      return i.rd != 15;
    case Op::Umull:
    case Op::Umlal:
    case Op::Smull:
    case Op::Smlal:
      return i.rd != 15 && i.rs != 15;
    case Op::Ldm:
    case Op::Stm:
      return !i.userRegs && !(i.op == Op::Ldm && (i.regs & 0x8000)) && !(i.rn == 15 && i.w);
    default:
      break;
  }
  if (i.op >= Op::Ldr && i.op <= Op::Strd)
    return !writesPc(i) && !(i.w && i.rn == 15) && !(i.op == Op::Ldrd && i.rd == 14);
  return false;
}

// The flags a plain instruction's results depend on: all of them under a condition, C for the
// carry-in operations and rrx. (A logical operation whose shifter leaves the carry alone passes
// C through, as an instruction that does not write it.)
u8 flagsRead(const Instr& i) {
  if (i.cond != 14) return kAllFlags;
  u8 r = 0;
  if (i.op == Op::Adc || i.op == Op::Sbc || i.op == Op::Rsc) r |= kFlagC;
  if (!i.imm && !i.regShift && i.shift == 4) r |= kFlagC;
  return r;
}

bool isMultiply(Op op) {
  return op == Op::Mul || op == Op::Mla || op == Op::Umull || op == Op::Umlal || op == Op::Smull ||
         op == Op::Smlal;
}

// The flags a plain instruction may write, and those it always writes when it runs.
u8 flagsWritten(const Instr& i) {
  if (!i.s) return 0;
  if (isDataProcessing(i.op)) return isArithmetic(i.op) ? kAllFlags : kFlagsNZ | kFlagC;
  return isMultiply(i.op) ? kFlagsNZ : 0;
}
u8 flagsKilled(const Instr& i) {
  if (i.cond != 14) return 0;
  return isDataProcessing(i.op) && isArithmetic(i.op) ? flagsWritten(i)
                                                      : flagsWritten(i) & kFlagsNZ;
}

// Instructions whose flags nothing reads: a later instruction of the same straight run sets them
// all again before any instruction reads one, leaves the run, or could be patched. Those are
// emitted without their flags (the registers they write are the same).
std::set<u32> deadFlagWrites(const GenInput& in, const FunctionBody& f) {
  std::set<u32> dead;
  u8 liveAfter = kAllFlags;
  u32 nextAddress = 0;
  for (auto it = f.instructions.rbegin(); it != f.instructions.rend(); ++it) {
    const u32 a = it->first;
    const Instr& i = it->second;
    int id = 0;
    const bool patched =
        !f.thumb && patches::wordAt(in.image, in.textAddr, in.imageSize, a, id) != nullptr;
    if (a + i.size != nextAddress) liveAfter = kAllFlags;
    nextAddress = a;
    if (patched || !plain(i) || f.switchCalls.count(a)) {
      liveAfter = kAllFlags;
      continue;
    }
    if (flagsWritten(i) && !(flagsWritten(i) & liveAfter)) dead.insert(a);
    liveAfter = u8((liveAfter & ~flagsKilled(i)) | flagsRead(i));
  }
  return dead;
}

bool writeFile(const fs::path& path, const std::string& text) {
  std::FILE* f = host::openFile(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

FunctionBody walkFunction(GenContext& g, const GenInput& in, u32 address, bool thumb) {
  const Code code{in};
  FunctionBody f;
  f.address = address;
  f.thumb = thumb;
  f.labels.insert(address);
  const u32 ownKey = address | (thumb ? 1u : 0u);
  std::deque<u32> work{address};
  while (!work.empty()) {
    u32 a = work.front();
    work.pop_front();
    for (;;) {
      if (f.instructions.count(a) || !code.inText(a)) break;
      const u32 key = a | (thumb ? 1u : 0u);
      if (key != ownKey && g.moduleKeys.count(key)) break;
      const u8 k = code.cls(a);
      if (k == kClassLiteral || k == kClassTable) break;
      Instr i;
      if (thumb) {
        if (!code.bytesInImage(a, 2)) break;
        i = arm::decodeThumb(code.half(a), code.inText(a + 2) ? code.half(a + 2) : 0, a);
      } else {
        if (!code.bytesInImage(a, 4)) break;
        i = arm::decodeArm(code.word(a), a);
      }
      f.instructions[a] = i;
      const u32 next = a + i.size;
      bool stop = false;
      switch (i.op) {
        case Op::Undefined:
          stop = true;
          break;
        case Op::B: {
          const u32 tk = i.value | (thumb ? 1u : 0u);
          if (tk == ownKey || !g.moduleKeys.count(tk)) {
            f.labels.insert(i.value);
            work.push_back(i.value);
          }
          stop = i.cond == 14;
          break;
        }
        case Op::Bl:
          if (thumb && code.inText(next) && code.cls(next) == kClassTable) {
            // A call of a switch helper, which returns into a case of the table behind it.
            std::vector<u32> cases;
            switchTargets(code, a, cases);
            for (u32 t : cases) {
              f.labels.insert(t);
              work.push_back(t);
            }
            f.switchCalls.insert(a);
            stop = true;
            break;
          }
          f.labels.insert(next);  // every call ends a tick block
          break;
        case Op::BlxImm:
        case Op::Blx:
          f.labels.insert(next);
          break;
        case Op::Bx:
        case Op::Bkpt:
        case Op::Udf:
          stop = i.cond == 14;
          break;
        default:
          if (writesPc(i)) {
            pcWrite(g, code, f, work, a, i);
            stop = i.cond == 14;
          }
          break;
      }
      if (stop) break;
      a = next;
    }
  }
  return f;
}

std::string functionText(GenContext& g, const GenInput& in, const FunctionBody& f,
                         std::set<u32>& callees) {
  // Goto targets: the labels, and every fall-through that does not reach the next instruction
  // in address order; only decoded addresses.
  std::set<u32> targets;
  for (u32 t : f.labels)
    if (f.instructions.count(t)) targets.insert(t);
  for (auto it = f.instructions.begin(); it != f.instructions.end(); ++it) {
    if (!canFallThrough(f, it->first, it->second)) continue;
    const u32 next = it->first + it->second.size;
    const auto after = std::next(it);
    if (f.instructions.count(next) && !(after != f.instructions.end() && after->first == next))
      targets.insert(next);
  }

  // The cost of the block each target starts: instructions up to the next target.
  std::map<u32, u32> cost;
  {
    u32 run = 0;
    for (auto it = f.instructions.rbegin(); it != f.instructions.rend(); ++it) {
      run++;
      if (targets.count(it->first)) {
        cost[it->first] = run;
        run = 0;
      }
    }
  }

  const std::set<u32> dead = deadFlagWrites(in, f);
  const u32 ownKey = f.address | (f.thumb ? 1u : 0u);
  // Each instruction's statement, with its marks where the copy of the state is stored and loaded.
  struct Statement {
    std::string text;
    u64 reads = 0, writes = 0;
    u64 kills = 0;         // written on every way through it
    bool stores = false;   // stores the copy somewhere ("@out; ")
    bool reloads = false;  // every way through it ends with the state loaded after a call
    bool patched = false;
  };
  std::map<u32, Statement> statements;
  const Code code{in};
  std::set<u32> tableCases;  // where the function's table jumps land
  for (const auto& [a, original] : f.instructions) {
    Instr i = original;
    if (dead.count(a)) i.s = false;
    EmitContext e;
    e.function = &f;
    e.address = a;
    e.following = a + i.size;
    e.pc = a + (f.thumb ? 4u : 8u);
    e.thumb = f.thumb;
    e.callees = &callees;
    std::string stmt = wrapCondition(i.cond, emitInstruction(g, e, i));
    g.instructions++;
    // A table jump goes straight to its cases that the function holds; only another target goes
    // through the dispatch, which needs the copy stored in c.
    if (writesPc(original)) {
      std::vector<u32> cases;
      if (f.thumb) thumbTableTargets(code, a, cases);
      else tableTargets(code, a, original, cases);
      tableCases.insert(cases.begin(), cases.end());
      std::string local;
      for (u32 t : std::set<u32>(cases.begin(), cases.end()))
        if (targets.count(t))
          local += formatCode("case 0x%08Xu: goto L_%08X; ", t | (f.thumb ? 1u : 0u), t);
      if (!local.empty()) {
        local = "{ const u32 k = arm::pcKey(c); if (k != ret) switch (k) { " + local +
                "default: break; } } @out; goto dispatch;";
        const std::string jump = "@out; goto dispatch;";
        for (size_t at = stmt.find(jump); at != std::string::npos;
             at = stmt.find(jump, at + local.size()))
          stmt.replace(at, jump.size(), local);
      }
    }
    bool patched = false;
    if (!f.thumb) {
      int id = 0;
      if (const patches::Word* w = patches::wordAt(in.image, in.textAddr, in.imageSize, a, id)) {
        const Instr r = arm::decodeArm(w->replacement, a);
        const std::string alt = wrapCondition(r.cond, emitInstruction(g, e, r));
        stmt = formatCode("if (patches::g_on[%d].load(std::memory_order_relaxed)) { ", id) + alt +
               " } else { " + stmt + " }";
        patched = true;
      }
    }
    Statement& st = statements[a];
    stateUse(stmt, st.reads, st.writes);
    const bool always = i.cond == 14 && !patched;
    st.kills = always ? st.writes : 0;
    st.patched = patched;
    st.stores = stmt.find("@out; ") != std::string::npos;
    st.reloads = always && stmt.find("@in; ") != std::string::npos;
    st.text = std::move(stmt);
  }

  // The ways from one instruction to the next inside the function: falling through, and its
  // statement's gotos. A loop is the stretch from an instruction back to the furthest one that
  // jumps back to it, its head.
  std::map<u32, std::vector<u32>> successors;
  std::map<u32, u32> loops;  // head, last instruction
  for (auto it = f.instructions.begin(); it != f.instructions.end(); ++it) {
    const u32 a = it->first;
    std::vector<u32>& next = successors[a];
    if (canFallThrough(f, a, it->second) && f.instructions.count(a + it->second.size))
      next.push_back(a + it->second.size);
    const std::string& text = statements[a].text;
    for (size_t at = text.find("goto L_"); at != std::string::npos;
         at = text.find("goto L_", at + 1)) {
      const u32 t = u32(std::strtoul(text.substr(at + 7, 8).c_str(), nullptr, 16));
      if (f.instructions.count(t)) next.push_back(t);
    }
    for (u32 t : next)
      if (t <= a) loops[t] = std::max(loops[t], a);
  }
  // A way into a loop's head from before the loop (not from inside a loop around both).
  const auto entersLoop = [&](u32 a, u32 t) {
    if (t <= a || !loops.count(t)) return false;
    for (const auto& [head, last] : loops)
      if (head <= a && t <= last) return false;
    return true;
  };

  // What may differ between the copy and c where each instruction starts because it was written
  // since the entry or the last call on some way there; each place that stores the copy stores
  // that. Jumps through the dispatch bring none: the copy is stored before them. A loop's head
  // takes only what its loop brings: the ways into it from before the loop store the rest, once,
  // instead of every call in the loop storing what was written before the loop.
  std::map<u32, u64> dirty;
  for (const auto& [a, i] : f.instructions) dirty[a] = 0;
  const auto outOf = [&](u32 a) {
    const Statement& st = statements[a];
    return st.reloads ? 0 : dirty[a] | st.writes;
  };
  {
    std::deque<u32> work;
    for (const auto& [a, i] : f.instructions) work.push_back(a);
    std::set<u32> queued(work.begin(), work.end());
    while (!work.empty()) {
      const u32 a = work.front();
      work.pop_front();
      queued.erase(a);
      const u64 out = outOf(a);
      for (u32 t : successors[a]) {
        if (entersLoop(a, t) || (dirty[t] | out) == dirty[t]) continue;
        dirty[t] |= out;
        if (queued.insert(t).second) work.push_back(t);
      }
    }
  }
  // What a way from a into t stores first, out being what may differ at its start.
  const auto flushed = [&](u32 a, u32 t, u64 out) -> u64 {
    return entersLoop(a, t) ? out & ~dirty[t] : 0;
  };

  // What the copy must hold where each instruction starts: what may be read, or stored into c,
  // before it is written or loaded again. The copy is loaded with that at the entry, after each
  // call and in the dispatch, and only with that, so values the function does not use soon do
  // not stay in host registers across its code.
  std::map<u32, u64> liveIn, liveOut;
  for (const auto& [a, i] : f.instructions) liveIn[a] = liveOut[a] = 0;
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = f.instructions.rbegin(); it != f.instructions.rend(); ++it) {
      const u32 a = it->first;
      const Statement& st = statements[a];
      u64 out = 0;
      for (u32 t : successors[a]) out |= liveIn[t] | flushed(a, t, dirty[a] | st.writes);
      // Falling out of the function stores what may differ.
      const u32 next = a + it->second.size;
      if (canFallThrough(f, a, it->second) && !f.instructions.count(next)) out |= outOf(a);
      // A statement writes what it writes before it stores the copy (a patched one may write
      // the other instruction's registers).
      const u64 stored =
          st.stores ? (st.patched ? dirty[a] | st.writes : dirty[a] & ~st.writes) : 0;
      const u64 in = st.reads | stored | (st.reloads ? 0 : out & ~st.kills);
      if (in != liveIn[a] || out != liveOut[a]) {
        liveIn[a] = in;
        liveOut[a] = out;
        changed = true;
      }
    }
  }

  // The dispatch has cases for the places a jump the code computes lands on: the entry, the
  // returns from calls, and the cases of table jumps and switch helpers. A place that only the
  // function's own branches reach gets none, so the loops around it keep a single way in and the
  // compiler keeps their registers in host registers; a computed jump there still runs, through
  // rt::jumpOut and the interpreter.
  std::set<u32> landings{f.address};
  landings.insert(tableCases.begin(), tableCases.end());
  {
    std::vector<u32> cases;
    for (const auto& [a, i] : f.instructions) {
      if (f.switchCalls.count(a)) switchTargets(code, a, cases);
      else if (i.op == Op::Bl || i.op == Op::BlxImm || i.op == Op::Blx) landings.insert(a + i.size);
    }
    landings.insert(cases.begin(), cases.end());
  }
  // A register that must be loaded again after a call stays in c instead: the copy would load it
  // after every call (the loads of a loop around calls) and hold it in a host register across
  // code that does not use it, where c gives one load where it is read. The copy then holds the
  // registers of stretches without calls, the flags and the VFP registers.
  u64 inCpu = 0;
  for (const auto& [a, st] : statements)
    if (st.text.find("@in; ") != std::string::npos) inCpu |= liveOut[a];
  inCpu &= kStateN - 1;
  const u64 local = ~inCpu;
  const auto toCpu = [&](std::string text) {
    for (u32 r = 0; r < 15; r++) {
      if (!(inCpu >> r & 1)) continue;
      const std::string from = formatCode("l.r[%u]", r);
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
        if (at == 0 || !(std::isalnum(u8(text[at - 1])) || text[at - 1] == '_')) text[at] = 'c';
    }
    return text;
  };
  u64 dispatchLoads = 0;
  for (u32 t : targets)
    if (landings.count(t)) dispatchLoads |= liveIn[t] & local;

  // The statement's jumps into a loop's head, each after what it stores.
  const auto withFlushes = [&](u32 a, const std::string& text) {
    const u64 out = dirty[a] | statements[a].writes;
    std::string r;
    size_t from = 0;
    for (size_t at = text.find("goto L_"); at != std::string::npos;
         at = text.find("goto L_", at + 1)) {
      const u32 t = u32(std::strtoul(text.substr(at + 7, 8).c_str(), nullptr, 16));
      const u64 stores = f.instructions.count(t) ? flushed(a, t, out) : 0;
      if (!stores) continue;
      const size_t end = text.find(';', at) + 1;
      r += text.substr(from, at - from) + "{ " + stateCopy(stores & local, true) +
           text.substr(at, end - at) + " }";
      from = end;
    }
    return r + text.substr(from);
  };

  const auto copyLine = [](u64 state, bool toCpu) {
    std::string line = stateCopy(state, toCpu);
    line.back() = '\n';
    return line;
  };
  std::string s = "(arm::Cpu& c) {\n    const u32 ret = c.r[14];\n";
  if (!f.instructions.empty()) {
    s += "    rt::Regs l;\n";
    const u64 entry = f.instructions.count(f.address) ? liveIn[f.address] : 0;
    if (entry & local) s += "    " + copyLine(entry & local, false);
    if (f.instructions.begin()->first != f.address)
      s += formatCode("    goto L_%08X;\n", f.address);
  }
  for (auto it = f.instructions.begin(); it != f.instructions.end(); ++it) {
    const u32 a = it->first;
    const Instr& i = it->second;
    const Statement& st = statements[a];
    if (targets.count(a)) s += formatCode("L_%08X: arm::tick(c, %u);\n", a, cost[a]);
    s += "    " +
         resolveSync(toCpu(withFlushes(a, st.text)), (dirty[a] | st.writes) & local,
                     liveOut[a] & local) +
         "\n";
    if (!canFallThrough(f, a, i)) continue;
    const u32 next = a + i.size;
    const u64 out = outOf(a);
    const u64 stores = f.instructions.count(next) ? flushed(a, next, out) : 0;
    if (stores & local) s += "    " + copyLine(stores & local, true);
    const auto after = std::next(it);
    if (after != f.instructions.end() && after->first == next) continue;
    if (f.instructions.count(next)) s += formatCode("    goto L_%08X;\n", next);
    else if (g.moduleKeys.count(next | (f.thumb ? 1u : 0u)))
      s += "    " + resolveSync(emitTailJump(callees, next | (f.thumb ? 1u : 0u)), out & local, 0) +
           "\n";
    else
      s +=
          "    " +
          resolveSync(formatCode("c.r[15] = 0x%08Xu; @out; goto dispatch;", next), out & local, 0) +
          "\n";
  }
  s += "dispatch:\n    {\n        const u32 k = arm::pcKey(c);\n        if (k == ret) return;\n";
  if (dispatchLoads) s += "        " + copyLine(dispatchLoads, false);
  s += "        switch (k) {\n";
  for (u32 t : targets)
    if (landings.count(t))
      s += formatCode("            case 0x%08Xu: goto L_%08X;\n", t | (f.thumb ? 1u : 0u), t);
  s += "            default: break;\n        }\n        rt::jumpOut(c, ret);\n    }\n}\n\n";
  // A small function that leaves the module's code only through its dispatch (no call, tail jump
  // or system call, also in a patch's statement) is copied into its callers: a call of it then
  // costs what its instructions cost, and the caller's registers stay in host registers across it.
  const bool leaf =
      !f.instructions.empty() && f.instructions.size() <= kInlineInstructions &&
      s.find("rt::callf(") == std::string::npos && s.find("rt::jumpf(") == std::string::npos &&
      s.find("arm::call(") == std::string::npos && s.find("arm::g_env.svc(") == std::string::npos;
  return (leaf ? "TQ_INLINE void " : "void ") + functionName(ownKey) + s;
}

GenInput genInput(const CodeImage& image, const CodeAnalysis& analysis) {
  GenInput in;
  in.textAddr = image.textAddr;
  in.textSize = image.textSize;
  in.dataAddr = image.dataAddr;
  in.image = image.image.data();
  in.imageSize = image.image.size();
  in.codeHash = image.codeHash;
  in.map = &analysis.map;
  for (const auto& [key, f] : analysis.functions)
    in.functions.push_back({f.address, f.thumb != 0, f.skip != 0});
  return in;
}

bool generateCode(const CodeImage& image, const CodeAnalysis& analysis, const fs::path& folder,
                  GenerateStats& stats, std::string& error) {
  return generateCode(genInput(image, analysis), folder, stats, error);
}

bool generateCode(const GenInput& in, const fs::path& folder, GenerateStats& stats,
                  std::string& error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code rm;
    if (it->path().extension() == ".cpp") fs::remove(it->path(), rm);
  }

  GenContext g;
  g.textAddr = in.textAddr;
  g.textSize = in.textSize;
  g.dataAddr = in.dataAddr;
  g.image = in.image;
  g.imageSize = in.imageSize;
  for (const GenInput::Function& fn : in.functions)
    if (!fn.skip) g.moduleKeys.insert(fn.address | (fn.thumb ? 1u : 0u));

  std::string pending;
  std::set<u32> fileCallees;
  u32 pendingCount = 0;
  std::vector<u32> written;
  const auto writeGameFile = [&]() -> bool {
    if (pending.empty()) return true;
    std::string text = kBanner;
    // rt.h alone does not declare arm::Instr, arm::execute and arm::g_env, which fallback and
    // system-call statements name.
    text +=
        "#include \"core/arm/interpreter.h\"\n#include \"core/arm/rt.h\"\n#include "
        "\"core/patches.h\"\n\n";
    for (u32 k : fileCallees) text += "void " + functionName(k) + "(arm::Cpu& c);\n";
    text += "\n" + pending;
    const bool ok = writeFile(folder / formatCode("game_%03u.cpp", g.files), text);
    pending.clear();
    fileCallees.clear();
    g.files++;
    pendingCount = 0;
    return ok;
  };

  for (const GenInput::Function& fn : in.functions) {
    if (fn.skip) continue;
    const FunctionBody f = walkFunction(g, in, fn.address, fn.thumb);
    pending += functionText(g, in, f, fileCallees);
    written.push_back(fn.address | (fn.thumb ? 1u : 0u));
    g.functions++;
    pendingCount += u32(f.instructions.size());
    if (pendingCount >= kFileInstructions && !writeGameFile()) {
      error = "Could not write the generated code.";
      return false;
    }
  }
  if (!writeGameFile()) {
    error = "Could not write the generated code.";
    return false;
  }

  std::string table = kBanner;
  table += "#include \"core/arm/module.h\"\n\n";
  for (u32 k : written) table += "void " + functionName(k) + "(arm::Cpu& c);\n";
  table += "\nextern const arm::FnEntry tq_table[] = {\n";
  for (u32 k : written) table += formatCode("    {0x%08Xu, %s},\n", k, functionName(k).c_str());
  table += formatCode(
      "};\nextern const size_t tq_tableCount = sizeof tq_table / sizeof *tq_table;\nextern const "
      "u64 tq_madeFrom = 0x%016llXull;\n",
      static_cast<unsigned long long>(in.codeHash ^ patches::tableId()));
  if (!writeFile(folder / "functions.cpp", table)) {
    error = "Could not write the function table.";
    return false;
  }
  stats = {g.functions, g.instructions, g.fallbacks, g.files, g.tableJumps};
  return true;
}
