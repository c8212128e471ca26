// The vertex-program translator: exact lines, every opcode's form, the block structure and its
// flow forms, and every text it makes checked as HLSL by glslangValidator.
// Random flow-only programs (tests/vs_program_gen.h) run on the processor and through a model of
// the translated text.
#include "win/d3d11/vs_translator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/pica/regs.h"
#include "core/pica/shader.h"
#include "tests/vs_program_gen.h"
#include "win/d3d11/shader_texts.h"

namespace {

using namespace vsgen;
using namespace pica;

constexpr u32 kDesc0 = desc(0xF);  // all four components, unswizzled, not negated

// One zeroed shader state on the heap, with helpers that translate from it. A helper makes a fresh
// VsTranslator per call, so the returned text holds that call's lines alone, while code words and
// descriptors stay in `vs` between calls.
struct State {
  std::unique_ptr<pica::VsState> vs = std::make_unique<pica::VsState>();
  State() {
    *vs = {};
    vs->operandDescs[0] = kDesc0;
  }
  // The translator keeps a raw pointer into this State, so the State must outlive it. `depth` sets
  // the indent: writeDestination starts a line with 4 + 2 * depth spaces and translateInstruction
  // goes one level further, so an instruction at depth 2 begins with 10 spaces.
  VsTranslator translator(u32 depth = 0) {
    VsTranslator t;
    t.vs = vs.get();
    t.depth = depth;
    return t;
  }
  std::string instruction(u32 word, u32 depth = 0) {
    vs->code[0] = word;
    VsTranslator t = translator(depth);
    translateInstruction(t, 0);
    return t.text;
  }
  std::string program(const std::vector<u32>& code) {
    for (size_t i = 0; i < code.size(); i++) vs->code[i] = code[i];
    VsTranslator t = translator();
    translateProgram(t, u32(code.size()));
    return t.text;
  }
};

// The lines of "case s: {" up to its "} break;", both included.
std::string caseText(const std::string& body, u32 s) {
  const std::string head = "        case " + std::to_string(s) + ": {\n";
  const size_t from = body.find(head);
  if (from == std::string::npos) return "(no case " + std::to_string(s) + ")";
  const std::string tail = "        } break;\n";
  const size_t to = body.find(tail, from);
  return body.substr(from, to + tail.size() - from);
}

// ---- The translated flow, run from the text ----
// A model of the shader's dispatch loop that runs the case statements as the text states them.
// It knows the flow lines and two arithmetic forms (a multiply-add into r[0] and a compare), so
// flow-only programs can be run both here and on the processor and their ends compared.
struct FlowModel {
  const RunInputs& in;
  std::vector<std::string> lines;  // trimmed
  std::map<u32, size_t> cases;     // block start -> its first statement
  f32 r0[4] = {0, 0, 0, 0};
  f32 o0[4] = {0, 0, 0, 0};
  bool cmpx = false, cmpy = false, done = false;
  s32 aL = 0;
  int ip = 0, sp = 0;
  // The frame stack, one array per field as in the shader text. A frame ends when ip reaches fEnd
  // and continues at fRet. fLoop is nonzero for a loop, which adds fInc to aL after a pass and
  // goes back to fStart while fRep is not zero. A loop at word 0 with target 2, for example, has
  // fEnd 3, fRet 3 and fStart 1.
  int fEnd[8], fRet[8], fLoop[8], fStart[8], fRep[8], fInc[8];
  std::string unknown;  // the first line the model does not know

  FlowModel(const std::string& body, const RunInputs& inputs) : in(inputs) {
    std::istringstream text(body);
    std::string line;
    while (std::getline(text, line)) {
      const size_t first = line.find_first_not_of(' ');
      lines.push_back(first == std::string::npos ? "" : line.substr(first));
    }
    for (size_t i = 0; i < lines.size(); i++) {
      unsigned s;
      // The index stored is the line after the label, so run() starts at the first statement. The
      // default line is not recorded; runProgram treats an ip without a case in the same way.
      if (std::sscanf(lines[i].c_str(), "case %u: {", &s) == 1) cases[s] = i + 1;
    }
  }

  // Unpacks an integer uniform: x and y are unsigned bytes and z is a signed one, so a loop can
  // also count aL down. 0x00FF0203 gives x = 3, y = 2 and z = -1.
  s32 iu(u32 u, char field) const {
    const u32 w = in.ints[u];
    return field == 'x' ? s32(w & 0xFF) : field == 'y' ? s32(w >> 8 & 0xFF) : s32(s8(w >> 16));
  }
  s32 value(const std::string& t) const {
    unsigned u;
    char f;
    if (std::sscanf(t.c_str(), "iu[%u].%c", &u, &f) == 2) return iu(u, f);
    return s32(std::strtol(t.c_str(), nullptr, 10));
  }
  bool condition(const std::string& c) const {
    if (c == "(cmpx == true)") return cmpx;
    if (c == "(cmpx == false)") return !cmpx;
    if (c == "(cmpy == true)") return cmpy;
    if (c == "(cmpy == false)") return !cmpy;
    unsigned b;
    if (std::sscanf(c.c_str(), "((bools.x >> %u) & 1)", &b) == 1) return in.bools[b] != 0;
    for (const char* join : {" || ", " && "}) {
      const size_t at = c.find(join);
      // Splits "((cmpx == true) && (cmpy == false))" at the join and evaluates the halves by
      // recursion. The join is at 15 of 35 characters: the left half is 14 characters from 1, the
      // right half 15 from 19, both without the outer parentheses.
      if (c.front() == '(' && at != std::string::npos) {
        const bool a = condition(c.substr(1, at - 1));
        const bool d = condition(c.substr(at + 4, c.size() - at - 5));
        return join[1] == '|' ? (a || d) : (a && d);
      }
    }
    return false;
  }
  // Index of the line that closes the block opened at `open`, and of its "} else {", if any.
  size_t closing(size_t open, size_t& elseAt) const {
    // Nesting is counted by line: a leading '}' closes and a trailing '{' opens. One-line forms
    // such as the frame push begin with "if" and end with '}', so they do not count.
    int depth = 0;
    elseAt = 0;
    for (size_t i = open;; i++) {
      const std::string& l = lines[i];
      if (l[0] == '}') depth--;
      if (depth == 0 && i > open) {
        if (l == "} else {") {
          elseAt = i;
          // "} else {" closes one block and opens the next, so the count is put back here. Without
          // the `continue` this line would be returned as the end of the block.
          depth++;
          continue;
        }
        return i;
      }
      if (l.back() == '{') depth++;
    }
  }
  // Copies the four floats of an operand, 16 bytes. Constants indexed by aL are clamped to 0..95
  // as in the text: c[clamp(90 + aL, 0, 95)] with aL = 10 reads c[95].
  void read(const std::string& operand, f32 out[4]) const {
    unsigned n;
    if (std::sscanf(operand.c_str(), "v[%u]", &n) == 1) std::memcpy(out, in.v[n], 16);
    else if (std::sscanf(operand.c_str(), "c[clamp(%u + aL, 0, 95)]", &n) == 1)
      std::memcpy(out, in.c[std::clamp<s32>(s32(n) + aL, 0, 95)], 16);
    else if (std::sscanf(operand.c_str(), "c[%u]", &n) == 1) std::memcpy(out, in.c[n], 16);
    else if (operand == "r[0]") std::memcpy(out, r0, 16);
  }
  bool compare(const std::string& op, f32 a, f32 b) const {
    if (op == "==") return a == b;
    if (op == "!=") return a != b;
    if (op == "<") return a < b;
    if (op == "<=") return a <= b;
    if (op == ">") return a > b;
    return a >= b;
  }
  // Runs lines [from, to).
  void run(size_t from, size_t to) {
    // A line is matched against the known forms in turn, and the order matters: the boolean jump
    // must come before the general "ip = (", because condition() does not know the "== 0" or "==
    // 1" after its bit test. An assignment to ip does not end the run; it takes effect at the next
    // dispatch.
    for (size_t i = from; i < to; i++) {
      const std::string& l = lines[i];
      unsigned a, b, d, next;
      char text1[64], text2[64], op[4], which;
      if (std::sscanf(l.c_str(), "ip = %u;", &a) == 1) {
        ip = int(a);
      } else if (l == "done = true;") {
        done = true;
      } else if (l.rfind("if (sp < 8) {", 0) == 0) {
        char e[32], rt[32], lp[32], st[32], rp[32], inc[32];
        // Widths of 31 leave room for the terminator in the 32-byte buffers. A field ends at its
        // semicolon, so it may be a number or "iu[3].x", which value() resolves.
        std::sscanf(l.c_str(),
                    "if (sp < 8) { int at = min(sp, 7); fEnd[at] = %31[^;]; fRet[at] = %31[^;]; "
                    "fLoop[at] = %31[^;]; fStart[at] = %31[^;]; fRep[at] = %31[^;]; fInc[at] = "
                    "%31[^;];",
                    e, rt, lp, st, rp, inc);
        // With eight frames in use the push is dropped, yet the jump on the following line still
        // happens, as in the shader text.
        if (sp < 8) {
          const int at = std::min(sp, 7);
          fEnd[at] = value(e), fRet[at] = value(rt), fLoop[at] = value(lp);
          fStart[at] = value(st), fRep[at] = value(rp), fInc[at] = value(inc);
          sp++;
        }
      } else if (std::sscanf(l.c_str(), "aL = iu[%u].y;", &a) == 1) {
        aL = iu(a, 'y');
      } else if (l.rfind("if (", 0) == 0 && l.back() == '{') {
        size_t elseAt;
        const size_t end = closing(i, elseAt);
        const bool holds = condition(l.substr(4, l.size() - 7));
        // The block can end in three ways: a plain "}", an "} else {" whose lines run to the end,
        // and "} else ip = N;", whose jump stands on the closing line itself and has to be read
        // from there.
        if (holds) run(i + 1, elseAt ? elseAt : end);
        else if (elseAt) run(elseAt + 1, end);
        else if (std::sscanf(lines[end].c_str(), "} else ip = %u;", &a) == 1) ip = int(a);
        i = end;
      } else if (l == "{") {
        size_t elseAt;
        const size_t end = closing(i, elseAt);
        run(i + 1, end);
        i = end;
      } else if (l.rfind("if (sp > 0 && fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;", 0) == 0) {
        // The line repeats one conditional pop eight times, enough for a full stack. Applying the
        // condition at each occurrence removes the call and branch frames above the innermost loop
        // and stops at that loop's frame.
        for (size_t at = 0; (at = l.find("sp = sp - 1;", at)) != std::string::npos; at++)
          if (sp > 0 && fLoop[std::max(sp - 1, 0)] == 0) sp--;
      } else if (l.rfind("if (sp > 0) { ip = fRet", 0) == 0) {
        // The frame now on top is a loop. Its return address is read before sp falls; with an
        // empty stack there is nothing to leave and the program ends.
        if (sp > 0) ip = fRet[std::max(sp - 1, 0)], sp--;
        else done = true;
      } else if (std::sscanf(l.c_str(), "ip = (((bools.x >> %u) & 1) == %u) ? %u : %u;", &a, &b, &d,
                             &next) == 4) {
        ip = int(in.bools[a] == b ? d : next);
      } else if (l.rfind("ip = (", 0) == 0) {
        const size_t q = l.rfind(" ? ");
        std::sscanf(l.c_str() + q, " ? %u : %u;", &d, &next);
        ip = int(condition(l.substr(5, q - 5)) ? d : next);
      } else if (std::sscanf(l.c_str(),
                             "r[0].xyzw = (pmul(r[0].xyzw, %63[^.].xyzw) + %63[^.].xyzw)", text1,
                             text2) == 2) {
        // The %63[^.] fields stop at the dot, so read() gets the register without its swizzle, for
        // example "c[clamp(4 + aL, 0, 95)]".
        f32 m[4], add[4];
        read(text1, m);
        read(text2, add);
        for (int k = 0; k < 4; k++) r0[k] = r0[k] * m[k] + add[k];
      } else if (l == "o[0].xyzw = (r[0].xyzw).xyzw;") {
        std::memcpy(o0, r0, 16);
      } else if (std::sscanf(l.c_str(), "cmp%c = (%63[^)]).%*c %3s (%63[^)])", &which, text1, op,
                             text2) == 4) {
        // cmpx or cmpy (the flow generator makes no "true || " compares)
        const int k = which == 'x' ? 0 : 1;
        f32 x[4], y[4];
        read(text1, x);
        read(text2, y);
        (k == 0 ? cmpx : cmpy) = compare(op, x[k], y[k]);
      } else if (unknown.empty()) {
        // Keeps the first unknown line and goes on. The test expects this to stay empty, so a new
        // flow form in the translator needs a branch here.
        unknown = l;
      }
    }
  }
  // The dispatch loop of the prelude, as its lines state it.
  void runProgram() {
    for (int f = 0; f < 8; f++)
      fEnd[f] = -1, fRet[f] = fLoop[f] = fStart[f] = fRep[f] = fInc[f] = 0;
    ip = int(in.entry);
    // The guard bounds a program that does not end: after 4096 dispatches the loop stops with
    // `done` still false, and the test reports that.
    for (int guard = 0; guard < 4096; guard++) {
      // Several frames can end together: a call in the last word of a loop returns to the very
      // address where the loop ends. Up to three are handled before the next block is chosen.
      for (int fr = 0; fr < 3; fr++) {
        const int top = std::max(sp - 1, 0);
        if (sp > 0 && ip == fEnd[top]) {
          bool again = false;
          if (fLoop[top] != 0) {
            // aL moves at the end of a pass even if it is the last one, and fRep counts the
            // repeats after the first pass: iu.x = 2 runs the body three times.
            aL += fInc[top];
            if (fRep[top] != 0) fRep[top]--, ip = fStart[top], again = true;
          }
          if (!again) ip = fRet[top], sp--;
        }
      }
      auto it = cases.find(u32(ip));
      // The text's default label: an ip without a case, such as one past the last word, ends the
      // program.
      if (ip < 0 || it == cases.end()) done = true;
      else {
        size_t end = it->second;
        while (lines[end] != "} break;") end++;
        run(it->second, end);
      }
      if (done) break;
    }
  }
};

// Runs glslangValidator's HLSL front end on a whole shader; empty when it accepts it, else its
// messages.
std::string hlslProblems(const std::string& body, const std::string& name) {
#ifdef _WIN32
  return std::string();  // the checker is a Linux tool; the native build runs this
#else
  // A missing checker counts as a problem, so the tests fail instead of passing unchecked.
  if (std::system("command -v glslangValidator >/dev/null 2>&1") != 0)
    return "glslangValidator is missing (scripts/deps.sh installs glslang-tools)";
  // In the test program's own folder: each preset has its own, and each test its own names.
  const std::string base = "vs_" + name;
  {
    // The braces close the stream before the checker opens the file. `name` goes into file names
    // and, unquoted, into a shell command, so it has to stay plain letters and digits.
    std::ofstream f(base + ".hlsl", std::ios::binary);
    f << vsShaderText(body);
  }
  // -D reads the input as HLSL, -V makes SPIR-V for Vulkan and -e names the entry point. Both
  // output streams go to the log, which is returned on a nonzero exit.
  const std::string cmd = "glslangValidator -D -V -S vert -e vsPica -o " + base + ".spv " + base +
                          ".hlsl >" + base + ".log 2>&1";
  if (std::system(cmd.c_str()) == 0) return std::string();
  std::ifstream log(base + ".log");
  return std::string(std::istreambuf_iterator<char>(log), {});
#endif
}

// Descriptor 5 has mask 0xE, which is x, y and z, and negates source 1; selector 1 on c[4] gives
// the a0x index. One line thus covers mask, sign, indexing and the ten-space indent of depth 2.
TEST(VsTranslator, ExampleLineIsExact) {
  State s;
  s.vs->operandDescs[5] = desc(0xE, kIdentity, kIdentity, kIdentity, true);
  const std::string text = s.instruction(common(0x08, o(0), c(4), v(0), 1, 5), 2);
  EXPECT_EQ(text, "          o[0].xyz = (pmul(-c[clamp(4 + a0x, 0, 95)].xyzw, v[0].xyzw)).xyz;\n");
}

// A swizzle byte holds two bits per component with the first component on top: 0x1E is 00 01 11 10
// and reads as xywz. Selectors 1, 2 and 3 add a0x, a0y and aL to a constant's number, and the sum
// is clamped to 0..95.
TEST(VsTranslator, SourceOperands) {
  struct Case {
    u32 reg, selector, swizzle;
    bool negate;
    const char* text;
  };
  const Case cases[] = {
      {v(0), 0, kIdentity, false, "v[0].xyzw"},
      {v(15), 3, 0xE4, true, "-v[15].wzyx"},  // a selector on an input does nothing
      {r(0), 1, 0x00, false, "r[0].xxxx"},
      {r(15), 2, 0xFF, false, "r[15].wwww"},
      {c(0), 0, kIdentity, false, "c[0].xyzw"},
      {c(95), 0, 0x1E, false, "c[95].xywz"},
      {c(90), 1, kIdentity, false, "c[clamp(90 + a0x, 0, 95)].xyzw"},
      {c(7), 2, kIdentity, true, "-c[clamp(7 + a0y, 0, 95)].xyzw"},
      {c(3), 3, 0x6C, false, "c[clamp(3 + aL, 0, 95)].yzwx"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(sourceOperand(k.reg, k.selector, k.swizzle, k.negate), k.text) << k.text;
}

// Bit 3 of a mask is x and bit 0 is w, so 0xA prints ".xz". The letters stand on both sides of the
// assignment, which keeps the widths equal; an empty mask gives no line.
TEST(VsTranslator, DestinationMasks) {
  State s;
  const char* const kLetters[16] = {"",  "w",  "z",  "zw",  "y",  "yw",  "yz",  "yzw",
                                    "x", "xw", "xz", "xzw", "xy", "xyw", "xyz", "xyzw"};
  for (u32 mask = 0; mask < 16; mask++) {
    VsTranslator t = s.translator(1);
    writeDestination(t, r(3), mask, "e");
    const std::string want =
        mask ? std::string(6, ' ') + "r[3]." + kLetters[mask] + " = (e)." + kLetters[mask] + ";\n"
             : std::string();
    EXPECT_EQ(t.text, want) << mask;
  }
  VsTranslator t = s.translator();
  writeDestination(t, o(15), 8, "e");
  EXPECT_EQ(t.text, "    o[15].x = (e).x;\n");
}

TEST(VsTranslator, EveryOpcodeForm) {
  // r[1] = op(v[2], r[3]) in the common format; the inverted format reads c[5] as source 2; the
  // multiply-adds read v[2], r[3], c[5] (0x30-0x37) and v[2], c[5], r[3] (0x38-0x3F).
  const std::string w = "      r[1].xyzw = (";
  const std::string e = ").xyzw;\n";
  auto line = [&](const std::string& x) { return w + x + e; };
  const std::string A = "v[2].xyzw", B = "r[3].xyzw", C5 = "c[5].xyzw";
  struct Case {
    u32 opcode;
    std::string text;
  };
  // An empty string means that translateInstruction adds no line for the opcode. The braces of
  // 0x07 keep its temporary t local, so two such instructions can share a block.
  std::vector<Case> cases = {
      {0x00, line(A + " + " + B)},
      {0x01, line("dot3(" + A + ", " + B + ").xxxx")},
      {0x02, line("dot4(" + A + ", " + B + ").xxxx")},
      {0x03, line("(dot3(" + A + ", " + B + ") + (" + B + ").w).xxxx")},
      {0x04, line("float4(1.0, (" + A + ").y * (" + B + ").y, (" + A + ").z, (" + B + ").w)")},
      {0x05, line("exp2((" + A + ").x).xxxx")},
      {0x06, line("log2((" + A + ").x).xxxx")},
      {0x07, "      { float4 t = v[2].xyzw; cmpx = t.x >= 0; cmpy = t.w >= 0;\n" +
                 line("float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), "
                      "max(t.w, 0))") +
                 "      }\n"},
      {0x08, line("pmul(" + A + ", " + B + ")")},
      {0x09, line("float4((" + A + ") >= (" + B + "))")},
      {0x0A, line("float4((" + A + ") < (" + B + "))")},
      {0x0B, line("floor(" + A + ")")},
      {0x0C, line("pmax(" + A + ", " + B + ")")},
      {0x0D, line("pmin(" + A + ", " + B + ")")},
      {0x0E, line("(1.0 / (" + A + ").x).xxxx")},
      {0x0F, line("rsqrt((" + A + ").x).xxxx")},
      {0x10, ""},
      {0x11, ""},
      {0x12, "      a0x = (int)(v[2].xyzw).x;\n      a0y = (int)(v[2].xyzw).y;\n"},
      {0x13, line(A)},
      {0x14, ""},
      {0x15, ""},
      {0x16, ""},
      {0x17, ""},
      {0x18, line("(dot3(" + A + ", " + C5 + ") + (" + C5 + ").w).xxxx")},
      {0x19, line("float4(1.0, (" + A + ").y * (" + C5 + ").y, (" + A + ").z, (" + C5 + ").w)")},
      {0x1A, line("float4((" + A + ") >= (" + C5 + "))")},
      {0x1B, line("float4((" + A + ") < (" + C5 + "))")},
      {0x1C, ""},
      {0x1D, ""},
      {0x1E, ""},
      {0x1F, ""},
  };
  // The multiply-adds' destination fills opcode bits 0-2: opcode 0x30 + j writes to register
  // 4j + 1 here (o[1], o[5], o[9], o[13], r[1], r[5], r[9], r[13]).
  for (u32 op = 0x30; op < 0x40; op++) {
    // Opcode 0x33 gives 3 << 2 | 1 = 13, an output; 0x35 gives 21, and numbers from 16 up are the
    // temporaries, so it is r[5].
    const u32 dest = (op & 7) << 2 | 1;
    const std::string reg =
        dest < 16 ? "o[" + std::to_string(dest) + "]" : "r[" + std::to_string(dest - 16) + "]";
    const std::string expr =
        op < 0x38 ? "pmul(" + A + ", " + B + ") + " + C5 : "pmul(" + A + ", " + C5 + ") + " + B;
    cases.push_back({op, "      " + reg + ".xyzw = (" + expr + e});
  }
  for (u32 op = 0x20; op < 0x2E; op++) cases.push_back({op, ""});  // flow: not this function's

  State s;
  std::string all;
  for (const Case& k : cases) {
    u32 word;
    const u32 madDest = (k.opcode & 7) << 2 | 1;
    // Tested from the highest range down, because most branches have just a lower bound. With the
    // 0x20 test first, multiply-adds would be built as flow words.
    if (k.opcode >= 0x38) word = mad(k.opcode, madDest, v(2), c(5), r(3));
    else if (k.opcode >= 0x30) word = madi(k.opcode, madDest, v(2), r(3), c(5));
    else if (k.opcode >= 0x18 && k.opcode <= 0x1B) word = inverted(k.opcode, r(1), v(2), c(5));
    else if (k.opcode >= 0x20) word = flow(k.opcode, 3, 1);
    else word = common(k.opcode, r(1), v(2), r(3));
    const std::string text = s.instruction(word);
    EXPECT_EQ(text, k.text) << std::hex << k.opcode;
    all += text;
  }
  // Every form also passes the HLSL checker, all of them in one body.
  const std::string problems = hlslProblems("    if (cmpx) {\n" + all + "    }\n", "forms");
  EXPECT_EQ(problems, "");
}

// Codes 6 and 7 make the comparison hold whatever the operands, by "true || " in front of an "==".
// One flag's code varies while the other is fixed, so a swap of the two code fields would show.
TEST(VsTranslator, CompareCodes) {
  const char* const kOps[8] = {"==", "!=", "<", "<=", ">", ">=", "==", "=="};
  State s;
  for (u32 code = 0; code < 8; code++) {
    const std::string prefix = code >= 6 ? "true || " : "";
    const std::string want = "      cmpx = " + prefix + "(v[2].xyzw).x " + kOps[code] +
                             " (r[3].xyzw).x;\n      cmpy = (v[2].xyzw).y < (r[3].xyzw).y;\n";
    EXPECT_EQ(s.instruction(compare(code, 2, v(2), r(3))), want) << code;
    const std::string wantY =
        "      cmpx = (v[2].xyzw).x == (r[3].xyzw).x;\n      cmpy = " + prefix + "(v[2].xyzw).y " +
        kOps[code] + " (r[3].xyzw).y;\n";
    EXPECT_EQ(s.instruction(compare(0, code, v(2), r(3))), wantY) << code;
  }
  // Built by hand: the x code takes bits 24 to 26, and its top bit is also the lowest opcode bit,
  // so a code of 4 appears as opcode 0x2F. Here x is 4 (">") and y, at bit 21, is 1 ("!=").
  EXPECT_EQ(s.instruction(0x2Fu << 26 | 4u << 24 | 1u << 21 | v(1) << 12 | r(0) << 7),
            "      cmpx = (v[1].xyzw).x > (r[0].xyzw).x;\n"
            "      cmpy = (v[1].xyzw).y != (r[0].xyzw).y;\n");
}

// The mask governs the register lines, not the flags: 0x07 with an empty mask still sets cmpx and
// cmpy. For 0x12, a0x needs mask bit x and a0y needs bit y, so a mask of z and w leaves no text.
TEST(VsTranslator, MasksThatWriteNothing) {
  State s;
  s.vs->operandDescs[1] = desc(0);
  s.vs->operandDescs[2] = desc(0x3);  // z and w
  EXPECT_EQ(s.instruction(common(0x00, r(0), v(0), v(1), 0, 1)), "");
  EXPECT_EQ(s.instruction(common(0x07, r(0), v(0), v(1), 0, 1)),
            "      { float4 t = v[0].xyzw; cmpx = t.x >= 0; cmpy = t.w >= 0;\n      }\n");
  EXPECT_EQ(s.instruction(common(0x12, r(0), v(0), v(1), 0, 2)), "");
  s.vs->operandDescs[3] = desc(0x4);  // y only
  EXPECT_EQ(s.instruction(common(0x12, r(0), c(1), v(1), 0, 3)),
            "      a0y = (int)(c[1].xyzw).y;\n");
}

TEST(VsTranslator, FieldWidthsAndSelectors) {
  State s;
  // A 5-bit source field reaches r[15] at most; the selector applies to source 1 only here.
  EXPECT_EQ(s.instruction(common(0x13, o(2), r(4), 31, 2)),
            "      o[2].xyzw = (r[4].xyzw).xyzw;\n");
  EXPECT_EQ(s.instruction(common(0x00, o(2), c(94), 31, 2)),
            "      o[2].xyzw = (c[clamp(94 + a0y, 0, 95)].xyzw + r[15].xyzw).xyzw;\n");
  // The inverted format: selector on source 2.
  EXPECT_EQ(s.instruction(inverted(0x1A, r(1), 31, c(60), 3)),
            "      r[1].xyzw = (float4((r[15].xyzw) >= (c[clamp(60 + aL, 0, 95)].xyzw))).xyzw;\n");
  // Multiply-add: the selector goes to source 3 (0x30-0x37) or source 2 (0x38-0x3F); the
  // descriptor index has 5 bits.
  s.vs->operandDescs[31] = desc(0x8, kIdentity, kIdentity, 0x00, false, false, true);
  EXPECT_EQ(s.instruction(madi(0x30, o(3), v(1), r(2), c(9), 1, 31)),
            "      o[3].x = (pmul(v[1].xyzw, r[2].xyzw) + -c[clamp(9 + a0x, 0, 95)].xxxx).x;\n");
  EXPECT_EQ(s.instruction(mad(0x38, o(3), v(1), c(9), r(2), 3, 31)),
            "      o[3].x = (pmul(v[1].xyzw, c[clamp(9 + aL, 0, 95)].xyzw) + -r[2].xxxx).x;\n");
}

TEST(VsTranslator, ProgramWithoutFlowIsOneCase) {
  State s;
  const std::string body =
      s.program({common(0x13, o(0), v(0), 0), flow(0x21, 0), common(0x13, o(1), v(1), 0)});
  const std::string want =
      "        case 0: {\n"
      "          o[0].xyzw = (v[0].xyzw).xyzw;\n"
      "          o[1].xyzw = (v[1].xyzw).xyzw;\n"
      "          ip = 3;\n"
      "        } break;\n";
  // ip = 3 is the program's length and has no case, so the next dispatch reaches the default label
  // and ends.
  EXPECT_EQ(caseText(body, 0), want);
  EXPECT_EQ(body.find("case 1:"), std::string::npos);  // 0x21 does not split the block
  // The dispatch starts at the block named by iu[0].w, so the entry point is an input of the
  // shader and not part of its text.
  EXPECT_EQ(body.substr(0, 26), "    int ip = iu[0].w;\n    ");
  const std::string end =
      "        default: done = true; break;\n        }\n        if (done) break;\n    }\n";
  EXPECT_EQ(body.substr(body.size() - end.size()), end);
  EXPECT_EQ(hlslProblems(body, "straight"), "");
}

// A block starts wherever control can arrive: at word 0, after a splitting flow word and at its
// targets. A 0x24 at word 0 with target 3 and count 1, in five words, gives 0, 1, 3 and 4. Targets
// at or past the end get no case.
TEST(VsTranslator, BlockStarts) {
  struct Case {
    std::vector<u32> code;
    std::vector<u32> starts;
  };
  const u32 add = common(0x00, r(0), v(0), v(1));
  const Case cases[] = {
      {{add, add, add}, {0}},
      {{add, flow(0x21, 2), add}, {0}},                        // nop flow word: no split
      {{flow(0x24, 3, 1), add, add, add, add}, {0, 1, 3, 4}},  // call: next, d, d + k
      {{flow(0x24, 3, 2), add, add, add}, {0, 1, 3}},          // d + k = 5 > n
      {{flow(0x27, 9, 1), add}, {0, 1}},                       // target beyond the program
      {{flow(0x24, 2, 0), add, add}, {0, 1, 2}},               // count 0: d and d + k coincide
      {{flow(0x29, 2), add, add, add}, {0, 1, 3}},             // loop: next and d + 1
      {{flow(0x29, 3), add, add, add}, {0, 1}},                // d = n - 1: d + 1 = n, not a case
      {{flow(0x2C, 3), add, add, add, add}, {0, 1, 3}},        // conditional jump: next and d
      {{flow(0x2D, 4), add, add, add}, {0, 1}},                // d = n: no case there
      {{add, flow(0x20, 0), add, flow(0x22, 0)}, {0, 2}},      // break and end: next only
  };
  for (const Case& k : cases) {
    const u32 n = u32(k.code.size());
    const std::vector<bool> bits = vsBlockStarts(k.code.data(), n);
    // The vector has one more entry than the program has words, for the position just past the
    // end; that entry is left out of `got`.
    ASSERT_EQ(bits.size(), n + 1u);
    std::vector<u32> got;
    for (u32 i = 0; i < n; i++)
      if (bits[i]) got.push_back(i);
    EXPECT_EQ(got, k.starts) << "first word " << std::hex << k.code[0];
    State s;
    const std::string body = s.program(k.code);
    for (u32 i = 0; i < n; i++)
      EXPECT_EQ(body.find("case " + std::to_string(i) + ": {") != std::string::npos, bits[i]) << i;
  }
}

TEST(VsTranslator, FlowForms) {
  // The flow word at index 0 (N = 1), target 2, count 1, in a four-word program.
  std::string drop;
  for (int fb = 0; fb < 8; fb++)
    drop += std::string(fb ? " " : "") + "if (sp > 0 && fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;";
  const std::string unwind =
      "              " + drop + "\n" +
      "              if (sp > 0) { ip = fRet[max(sp - 1, 0)]; sp = sp - 1; } else done = true;\n";
  auto push = [](const std::string& indent, const char* e, const char* ret, const char* loop,
                 const char* start, const char* rep, const char* inc) {
    return indent + "if (sp < 8) { int at = min(sp, 7); fEnd[at] = " + e + "; fRet[at] = " + ret +
           "; fLoop[at] = " + loop + "; fStart[at] = " + start + "; fRep[at] = " + rep +
           "; fInc[at] = " + inc + "; sp = sp + 1; }\n";
  };
  const std::string d3 = "          ", d4 = "            ";
  const std::string head = "        case 0: {\n", tail = "        } break;\n";
  const std::string addLine = d3 + "r[0].xyzw = (v[0].xyzw + v[1].xyzw).xyzw;\n";
  struct Case {
    u32 word;
    std::string lines;
  };
  // With the flow word at 0, target d = 2 and count k = 1, a call pushes fEnd 3 (d + k) and fRet 1
  // and goes to 2. A two-sided branch that holds runs from 1 up to d and returns to 3; otherwise
  // it runs from d, with fEnd and fRet both 3. In 0x23 the condition 0x9 is mode 1 ("and") with x
  // true and y false.
  const Case cases[] = {
      {flow(0x20, 2, 1), d3 + "{\n" + unwind + d3 + "}\n"},
      {flow(0x21, 2, 1), addLine + addLine + addLine + d3 + "ip = 4;\n"},  // no split, no line
      {flow(0x22, 2, 1), d3 + "done = true;\n"},
      {flow(0x23, 2, 1, 0x9),
       d3 + "if (((cmpx == true) && (cmpy == false))) {\n" + unwind + d3 + "} else ip = 1;\n"},
      {flow(0x24, 2, 1), push(d3, "3", "1", "0", "0", "0", "0") + d3 + "ip = 2;\n"},
      {flow(0x25, 2, 1, 0x4), d3 + "if (((cmpx == false) || (cmpy == true))) {\n"},
      {flow(0x26, 2, 1, 0xB), d3 + "if (((bools.x >> 11) & 1)) {\n" +
                                  push(d4, "3", "1", "0", "0", "0", "0") + d4 + "ip = 2;\n" + d3 +
                                  "} else ip = 1;\n"},
      {flow(0x27, 2, 1, 0x5), d3 + "if (((bools.x >> 5) & 1)) {\n" +
                                  push(d4, "2", "3", "0", "0", "0", "0") + d4 + "ip = 1;\n" + d3 +
                                  "} else {\n" + push(d4, "3", "3", "0", "0", "0", "0") + d4 +
                                  "ip = 2;\n" + d3 + "}\n"},
      {flow(0x28, 2, 1, 0xE), d3 + "if ((cmpx == true)) {\n" +
                                  push(d4, "2", "3", "0", "0", "0", "0") + d4 + "ip = 1;\n" + d3 +
                                  "} else {\n" + push(d4, "3", "3", "0", "0", "0", "0") + d4 +
                                  "ip = 2;\n" + d3 + "}\n"},
      {flow(0x29, 2, 0, 0x3), d3 + "aL = iu[3].y;\n" +
                                  push(d3, "3", "3", "1", "1", "iu[3].x", "iu[3].z") + d3 +
                                  "ip = 1;\n"},
      {flow(0x2A, 2, 1), d3 + "done = true;\n"},
      {flow(0x2B, 2, 1), d3 + "done = true;\n"},
      {flow(0x2C, 2, 1, 0xA), d3 + "ip = (cmpx == true) ? 2 : 1;\n"},
      {flow(0x2D, 2, 1, 0x7), d3 + "ip = (((bools.x >> 7) & 1) == 0) ? 2 : 1;\n"},
      {flow(0x2D, 2, 0, 0x7), d3 + "ip = (((bools.x >> 7) & 1) == 1) ? 2 : 1;\n"},
  };
  const u32 add = common(0x00, r(0), v(0), v(1));
  for (const Case& k : cases) {
    State s;
    const std::string body = s.program({k.word, add, add, add});
    const std::string got = caseText(body, 0);
    // This row lists just the first line of the translation, so a prefix is compared; the whole
    // body still goes through the HLSL check below.
    if (k.word >> 26 == 0x25) {
      EXPECT_EQ(got.substr(0, head.size() + k.lines.size()), head + k.lines);
    } else {
      EXPECT_EQ(got, head + k.lines + tail) << std::hex << k.word;
    }
    EXPECT_EQ(hlslProblems(body, "flow" + std::to_string(k.word >> 26)), "") << std::hex << k.word;
  }
}

TEST(VsTranslator, ConditionTexts) {
  const char* const kJoin[4] = {"((cmpx == %s) || (cmpy == %s))", "((cmpx == %s) && (cmpy == %s))",
                                "(cmpx == %s)", "(cmpy == %s)"};
  // Bits 0 and 1 choose the join, bit 2 is the value expected of cmpy and bit 3 that of cmpx. Mode
  // 3 prints y alone, so y has to be its first argument; in mode 2 the surplus y is ignored.
  for (u32 mode = 0; mode < 4; mode++)
    for (u32 bits = 0; bits < 4; bits++) {
      const char* x = bits & 2 ? "true" : "false";
      const char* y = bits & 1 ? "true" : "false";
      const std::string want =
          mode == 3 ? formatText(kJoin[mode], y) : formatText(kJoin[mode], x, y);
      EXPECT_EQ(conditionText(flow(0x2C, 0, 0, mode | bits << 2)), want) << mode << bits;
    }
}

// A longer result is cut without an error, so a long piece of shader text has to be put together
// from several calls.
TEST(VsTranslator, FormatTextCutsAt511) {
  const std::string long600(600, 'q');
  EXPECT_EQ(formatText("%s", long600.c_str()), std::string(511, 'q'));
  EXPECT_EQ(formatText("%s-%016llX.cso", "vsMain", 0xABCull), "vsMain-0000000000000ABC.cso");
}

TEST(VsTranslator, TranslatesTheCurrentProgram) {
  const u32 saved0 = pica::g_vs.code[0];
  pica::g_vs.code[0] = common(0x13, o(0), v(0), 0);
  pica::g_vs.operandDescs[0] = kDesc0;
  const std::string body = translateVertexShader();
  EXPECT_NE(body.find("o[0].xyzw = (v[0].xyzw).xyzw;"), std::string::npos);
  EXPECT_EQ(vsProgramLength(), std::min<u32>(pica::vsCodeHighIndex() + 1, 4096));
  pica::g_vs.code[0] = saved0;
  const std::string text = vsShaderText(body);
  EXPECT_EQ(text.substr(0, 1), "\n");
  EXPECT_EQ(text.find(kVsPrologue), 0u);
}

TEST(VsTranslator, RandomProgramsAreValidHlsl) {
  // The generator's programs and the layout template (an empty body) all pass the checker.
  EXPECT_EQ(hlslProblems("    return;\n", "template"), "");
#ifndef _WIN32
  // Without this, a checker that accepts anything would make the other tests pass. On Windows
  // hlslProblems returns an empty string, hence the #ifndef.
  EXPECT_NE(hlslProblems("    notDeclared = 1;\n", "broken"), "");  // the checker does check
#endif
  for (u32 seed = 1; seed <= 12; seed++) {
    Generator gen(seed);
    const Program p = gen.make();
    State s;
    // The generated words refer to their own descriptors, so the whole table, entry 0 included, is
    // replaced before translating.
    for (u32 i = 0; i < 128; i++) s.vs->operandDescs[i] = p.descs[i];
    const std::string body = s.program(p.code);
    EXPECT_EQ(hlslProblems(body, "random" + std::to_string(seed)), "") << "seed " << seed;
  }
}

TEST(VsTranslator, GeneratedProgramsRunOnTheProcessor) {
  // The reference side of the differential run: every generated program ends on the processor
  // and gives the same bits again (the card side compares its outputs with these).
  for (u32 seed = 1; seed <= 12; seed++) {
    const Program p = Generator(seed).make();
    const RunInputs in = randomInputs(seed);
    f32 first[16][4], second[16][4];
    runOnProcessor(p, in, first);
    runOnProcessor(p, in, second);
    // memcmp compares bits: a NaN equals the same NaN and 0 differs from -0, both of which ==
    // would judge the other way.
    EXPECT_EQ(std::memcmp(first, second, sizeof first), 0) << "seed " << seed;
  }
}

TEST(VsTranslator, TranslatedFlowEndsAsOnTheProcessor) {
  // Flow-only programs (a multiply-add through aL and compares between the flow words): the
  // processor's shader and the translated text, run by FlowModel, leave the same result.
  for (u32 seed = 1; seed <= 200; seed++) {
    const Program p = Generator(seed, true).make();
    const RunInputs in = randomInputs(seed);
    f32 out[16][4];
    runOnProcessor(p, in, out);
    State s;
    for (u32 i = 0; i < 128; i++) s.vs->operandDescs[i] = p.descs[i];
    FlowModel model(s.program(p.code), in);
    model.runProgram();
    // Checked ahead of the values, because an unknown line or an unfinished run explains a
    // difference in o[0].
    EXPECT_EQ(model.unknown, "") << "seed " << seed;
    EXPECT_TRUE(model.done) << "seed " << seed;
    EXPECT_EQ(std::memcmp(out[0], model.o0, sizeof model.o0), 0)
        << "seed " << seed << ": " << out[0][0] << " vs " << model.o0[0];
  }
}

}  // namespace
