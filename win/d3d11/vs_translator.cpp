// The vertex-program translator. Its text must stay the same for the same program words, so
// that the shader cache finds it again in later runs.
#include "win/d3d11/vs_translator.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "core/pica/regs.h"
#include "core/pica/shader.h"
#include "win/d3d11/shader_texts.h"

namespace pica {

namespace {

// Turns the program words in g_vs into the text of one HLSL loop around `switch (ip)`.
// translateVertexShader points a VsTranslator at the program, and translateProgram cuts it into
// blocks with vsBlockStarts and writes one case per block. Flow words go to translateFlow, which
// sets ip and pushes frames; other words go to translateInstruction, which builds operands as text
// and writes masked assignments. At the head of each pass the shader closes frames whose end
// equals ip, so a block must leave ip set or done true.
const char kLetters[] = "xyzw";

// Includes 0x21, which writes no text and does not end a block. The compares 0x2E and 0x2F lie
// just above the range and count as arithmetic.
bool isFlow(u32 opcode) { return opcode >= 0x20 && opcode <= 0x2D; }

// Names a register as a destination: below 16 it is an output, while sourceOperand reads the same
// number as an input.
std::string registerText(u32 reg) {
  return reg < 16 ? formatText("o[%u]", reg) : formatText("r[%u]", reg - 16);
}

// The bool-uniform test of a flow word: 1 or 0.
std::string boolTest(u32 word) { return formatText("((bools.x >> %u) & 1)", word >> 22 & 0xF); }

// Drops every call and if frame above the innermost loop (at most eight, written out: some HLSL
// compilers cannot unroll a loop with a branch in it), then leaves that loop.
void unwindBreak(VsTranslator& t) {
  std::string drop;
  // Once a loop frame is on top, the remaining copies do nothing. The max() keeps the index valid
  // at sp 0, because HLSL may evaluate both sides of &&.
  for (int fb = 0; fb < 8; fb++)
    drop += std::string(fb ? " " : "") + "if (sp > 0 && fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;";
  emitLine(t, "    " + drop);
  emitLine(t, "    if (sp > 0) { ip = fRet[max(sp - 1, 0)]; sp = sp - 1; } else done = true;");
}

std::string num(u32 v) { return formatText("%u", v); }

// Writes the lines of the flow instruction at index i.
void translateFlow(VsTranslator& t, u32 i) {
  const u32 w = t.vs->code[i];
  // A call 0x90019005 gives opcode 0x24, k = 5 and d = 100.
  const u32 opcode = w >> 26, k = w & 0xFF, d = w >> 10 & 0xFFF, next = i + 1;
  switch (opcode) {
    case 0x20:
      emitLine(t, "{");
      unwindBreak(t);
      emitLine(t, "}");
      break;
    case 0x23:
      emitLine(t, "if (" + conditionText(w) + ") {");
      unwindBreak(t);
      emitLine(t, formatText("} else ip = %u;", next));
      break;
    case 0x22:
    case 0x2A:
    case 0x2B:
      emitLine(t, "done = true;");
      break;
    case 0x24:
      // A call at 10 with d = 100 and k = 5 pushes end 105 and return 11; when ip reaches 105, the
      // frame sends it back to 11.
      pushFrame(t, num(d + k), num(next), false, "0", "0", "0");
      emitLine(t, formatText("ip = %u;", d));
      break;
    case 0x25:
    case 0x26:
      emitLine(t, "if (" + (opcode == 0x25 ? conditionText(w) : boolTest(w)) + ") {");
      t.depth++;
      pushFrame(t, num(d + k), num(next), false, "0", "0", "0");
      emitLine(t, formatText("ip = %u;", d));
      t.depth--;
      emitLine(t, formatText("} else ip = %u;", next));
      break;
    case 0x27:
    case 0x28:
      emitLine(t, "if (" + (opcode == 0x27 ? boolTest(w) : conditionText(w)) + ") {");
      t.depth++;
      // The part for a true condition runs from next to d - 1, and its frame then skips the other
      // part. At 10 with d = 15 and k = 3 it covers 11 to 14, then goes from 15 to 18.
      pushFrame(t, num(d), num(d + k), false, "0", "0", "0");
      emitLine(t, formatText("ip = %u;", next));
      t.depth--;
      emitLine(t, "} else {");
      t.depth++;
      // End and return are equal here, so closing this frame only lowers sp and leaves ip where it
      // is.
      pushFrame(t, num(d + k), num(d + k), false, "0", "0", "0");
      emitLine(t, formatText("ip = %u;", d));
      t.depth--;
      emitLine(t, "}");
      break;
    case 0x29: {
      const u32 u = w >> 22 & 3;
      emitLine(t, formatText("aL = iu[%u].y;", u));
      // The body includes word d, hence the end d + 1. The count is of repeats after the first
      // pass: with x = 2, y = 0, z = 3 the body runs three times with aL 0, 3 and 6, and aL is 9
      // afterwards.
      pushFrame(t, num(d + 1), num(d + 1), true, num(next), formatText("iu[%u].x", u),
                formatText("iu[%u].z", u));
      emitLine(t, formatText("ip = %u;", next));
      break;
    }
    case 0x2C:
      emitLine(t, "ip = " + conditionText(w) + formatText(" ? %u : %u;", d, next));
      break;
    case 0x2D:
      emitLine(t,
               formatText("ip = (%s == %u) ? %u : %u;", boolTest(w).c_str(), (w & 1) ^ 1, d, next));
      break;
    default:  // 0x21: nothing
      break;
  }
}

}  // namespace

void emitLine(VsTranslator& t, const std::string& line) {
  t.text.append(4 + 2 * size_t(t.depth), ' ');
  t.text += line;
  t.text += '\n';
}

std::string formatText(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return std::string();
  // vsnprintf returns the length the full text would have had, so without the limit a cut result
  // would be read past the buffer.
  return std::string(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

std::string sourceOperand(u32 reg, u32 selector, u32 swizzle, bool negate) {
  std::string s = negate ? "-" : "";
  if (reg < 16) {
    s += formatText("v[%u]", reg);
  } else if (reg < 32) {
    s += formatText("r[%u]", reg - 16);
  } else {
    // The selector matters for uniforms only. Register 37 with selector 1 becomes c[clamp(5 + a0x,
    // 0, 95)].
    static const char* const kForms[4] = {"c[%u]", "c[clamp(%u + a0x, 0, 95)]",
                                          "c[clamp(%u + a0y, 0, 95)]", "c[clamp(%u + aL, 0, 95)]"};
    s += formatText(kForms[selector & 3], (reg - 32) & 127);
  }
  s += '.';
  // The first letter comes from the top two bits, so 0x1B gives xyzw.
  for (int i = 0; i < 4; i++) s += kLetters[swizzle >> (6 - 2 * i) & 3];
  return s;
}

void writeDestination(VsTranslator& t, u32 reg, u32 mask, const std::string& expression) {
  std::string letters;
  // Bit 3 of the mask is x and bit 0 is w; mask 0xA gives "xz".
  for (int i = 0; i < 4; i++)
    if (mask & (8 >> i)) letters += kLetters[i];
  if (letters.empty()) return;
  // The same letters are taken from both sides, so the expression must have four components.
  // Scalar results are therefore passed in with .xxxx.
  t.text += formatText("%*s%s.%s = (%s).%s;\n", int(4 + 2 * t.depth), "", registerText(reg).c_str(),
                       letters.c_str(), expression.c_str(), letters.c_str());
}

void translateInstruction(VsTranslator& t, u32 index) {
  const u32 w = t.vs->code[index];
  const u32 opcode = w >> 26;
  if (isFlow(opcode)) return;
  u32 desc, src1, src2, src3 = 0, dest, sel1 = 0, sel2 = 0, sel3 = 0;
  // From 0x30 up, the low three opcode bits are also the top bits of dest, so 0x30-0x37 and
  // 0x38-0x3F are one operation each. They differ in which source has the 7-bit field that can
  // name a uniform, and their 5-bit desc reaches only the first 32 descriptors.
  if (opcode >= 0x38) {
    desc = w & 0x1F, src1 = w >> 17 & 0x1F, src2 = w >> 10 & 0x7F, src3 = w >> 5 & 0x1F;
    sel2 = w >> 22 & 3, dest = w >> 24 & 0x1F;
  } else if (opcode >= 0x30) {
    desc = w & 0x1F, src1 = w >> 17 & 0x1F, src2 = w >> 12 & 0x1F, src3 = w >> 5 & 0x7F;
    sel3 = w >> 22 & 3, dest = w >> 24 & 0x1F;
  } else if (opcode >= 0x18 && opcode <= 0x1B) {
    desc = w & 0x7F, src1 = w >> 14 & 0x1F, src2 = w >> 7 & 0x7F;
    sel2 = w >> 19 & 3, dest = w >> 21 & 0x1F;
  } else {
    desc = w & 0x7F, src1 = w >> 12 & 0x7F, src2 = w >> 7 & 0x1F;
    sel1 = w >> 19 & 3, dest = w >> 21 & 0x1F;
  }
  // Bits 0-3 are the write mask; then each source has a negate bit and eight swizzle bits,
  // starting at bits 4, 13 and 22.
  const u32 op = t.vs->operandDescs[desc];
  const u32 mask = op & 0xF;
  const std::string a = sourceOperand(src1, sel1, op >> 5 & 0xFF, op >> 4 & 1);
  const std::string b = sourceOperand(src2, sel2, op >> 14 & 0xFF, op >> 13 & 1);
  const std::string c =
      opcode >= 0x30 ? sourceOperand(src3, sel3, op >> 23 & 0xFF, op >> 22 & 1) : std::string();
  static const char* const kCompare[8] = {"==", "!=", "<", "<=", ">", ">=", "==", "=="};

  t.depth++;
  auto write = [&](const std::string& e) { writeDestination(t, dest, mask, e); };
  switch (opcode) {
    case 0x00:
      write(a + " + " + b);
      break;
    case 0x01:
      write("dot3(" + a + ", " + b + ").xxxx");
      break;
    case 0x02:
      write("dot4(" + a + ", " + b + ").xxxx");
      break;
    case 0x03:
    case 0x18:
      write("(dot3(" + a + ", " + b + ") + (" + b + ").w).xxxx");
      break;
    case 0x04:
    case 0x19:
      write("float4(1.0, (" + a + ").y * (" + b + ").y, (" + a + ").z, (" + b + ").w)");
      break;
    case 0x05:
      write("exp2((" + a + ").x).xxxx");
      break;
    case 0x06:
      write("log2((" + a + ").x).xxxx");
      break;
    case 0x07:
      // The flags are set apart from the masked write, so they change even with mask 0. The braces
      // keep t local, so that several of these can stand in one case.
      emitLine(t, "{ float4 t = " + a + "; cmpx = t.x >= 0; cmpy = t.w >= 0;");
      write("float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), max(t.w, 0))");
      emitLine(t, "}");
      break;
    case 0x08:
      write("pmul(" + a + ", " + b + ")");
      break;
    case 0x09:
    case 0x1A:
      write("float4((" + a + ") >= (" + b + "))");
      break;
    case 0x0A:
    case 0x1B:
      write("float4((" + a + ") < (" + b + "))");
      break;
    case 0x0B:
      write("floor(" + a + ")");
      break;
    case 0x0C:
      write("pmax(" + a + ", " + b + ")");
      break;
    case 0x0D:
      write("pmin(" + a + ", " + b + ")");
      break;
    case 0x0E:
      write("(1.0 / (" + a + ").x).xxxx");
      break;
    case 0x0F:
      write("rsqrt((" + a + ").x).xxxx");
      break;
    case 0x12:
      // The mask picks the address registers and dest is not used. The cast drops the fraction
      // toward zero, so -1.5 becomes -1.
      if (mask & 8) emitLine(t, "a0x = (int)(" + a + ").x;");
      if (mask & 4) emitLine(t, "a0y = (int)(" + a + ").y;");
      break;
    case 0x13:
      write(a);
      break;
    case 0x2E:
    case 0x2F: {
      // The x comparison takes bits 24-26, and bit 26 is also the lowest opcode bit. That is why
      // both 0x2E and 0x2F arrive here: codes 4 to 7 for x make the opcode 0x2F.
      const u32 cx = w >> 24 & 7, cy = w >> 21 & 7;
      // Codes 6 and 7 always pass: "true || " decides the result, and the "==" from the table only
      // completes the expression.
      emitLine(t, formatText("cmpx = %s(%s).x %s (%s).x;", cx >= 6 ? "true || " : "", a.c_str(),
                             kCompare[cx], b.c_str()));
      emitLine(t, formatText("cmpy = %s(%s).y %s (%s).y;", cy >= 6 ? "true || " : "", a.c_str(),
                             kCompare[cy], b.c_str()));
      break;
    }
    default:
      if (opcode >= 0x30) write("pmul(" + a + ", " + b + ") + " + c);
      break;  // 0x10, 0x11, 0x14-0x17, 0x1C-0x1F: nothing
  }
  t.depth--;
}

std::string conditionText(u32 word) {
  // Bits 25 and 24 hold the values wanted for cmpx and cmpy, and bits 22-23 say how to join them.
  // Bits 25 to 22 reading 1001 ask for cmpx true and cmpy false.
  const std::string x = formatText("(cmpx == %s)", word >> 25 & 1 ? "true" : "false");
  const std::string y = formatText("(cmpy == %s)", word >> 24 & 1 ? "true" : "false");
  switch (word >> 22 & 3) {
    case 0:
      return "(" + x + " || " + y + ")";
    case 1:
      return "(" + x + " && " + y + ")";
    case 2:
      return x;
    default:
      return y;
  }
}

// The values are HLSL expressions, not numbers, so a loop can pass uniforms such as iu[1].x that
// are known only when the shader runs.
void pushFrame(VsTranslator& t, const std::string& end, const std::string& ret, bool isLoop,
               const std::string& start, const std::string& repeat, const std::string& step) {
  emitLine(t, "if (sp < 8) { int at = min(sp, 7); fEnd[at] = " + end + "; fRet[at] = " + ret +
                  "; fLoop[at] = " + (isLoop ? "1" : "0") + "; fStart[at] = " + start +
                  "; fRep[at] = " + repeat + "; fInc[at] = " + step + "; sp = sp + 1; }");
}

std::vector<bool> vsBlockStarts(const u32* code, u32 n) {
  std::vector<bool> starts(size_t(n) + 1, false);
  starts[0] = true;
  for (u32 i = 0; i < n; i++) {
    const u32 w = code[i], opcode = w >> 26;
    if (!isFlow(opcode) || opcode == 0x21) continue;
    const u32 k = w & 0xFF, d = w >> 10 & 0xFFF;
    // A flow word picks the next ip itself, so the word after it must be reachable as a case of
    // its own.
    starts[i + 1] = true;
    if (opcode >= 0x24 && opcode <= 0x28) {
      if (d <= n) starts[d] = true;
      if (d + k <= n) starts[d + k] = true;
    } else if (opcode == 0x2C || opcode == 0x2D) {
      if (d <= n) starts[d] = true;
    } else if (opcode == 0x29) {
      // A loop ends after word d, and d + 1 must still fit in the n + 1 entries.
      if (d < n) starts[d + 1] = true;
    }
  }
  return starts;
}

void translateProgram(VsTranslator& t, u32 n) {
  const std::vector<bool> starts = vsBlockStarts(t.vs->code, n);
  t.text.clear();
  t.depth = 0;
  for (const char* line :
       {"int ip = iu[0].w;", "int sp = 0;", "bool done = false;",
        "int fEnd[8], fRet[8], fStart[8];", "int fRep[8], fInc[8];", "int fLoop[8];"})
    emitLine(t, line);
  // Every frame empty, written out: some HLSL compilers (Wine's) fail on a loop that fills an
  // array.
  for (u32 f = 0; f < 8; f++)
    emitLine(t, formatText("fEnd[%u] = -1; fRet[%u] = 0; fLoop[%u] = 0; fStart[%u] = 0; fRep[%u] = "
                           "0; fInc[%u] = 0;",
                           f, f, f, f, f, f));
  // Bounds the shader at 4096 blocks, so a program that never ends still leaves the loop. The
  // frame checks come before the switch, because a frame's return may itself be the end of the
  // frame below.
  emitLine(t, "[loop] for (int guard = 0; guard < 4096; guard++) {");
  // The frames that end here (several can end at once), up to three, written out: some HLSL
  // compilers (Wine's) cannot unroll a loop with branches in it.
  for (int fr = 0; fr < 3; fr++)
    for (const char* line :
         {"    {", "      int top = max(sp - 1, 0);", "      if (sp > 0 && ip == fEnd[top]) {",
          "        bool again = false;", "        if (fLoop[top] != 0) {",
          "          aL = aL + fInc[top];",
          "          if (fRep[top] != 0) { fRep[top] = fRep[top] - 1; ip = fStart[top]; again = "
          "true; }",
          "        }", "        if (!again) { ip = fRet[top]; sp = sp - 1; }", "      }", "    }"})
      emitLine(t, line);
  emitLine(t, "    switch (ip) {");

  t.depth += 2;
  for (u32 s = 0; s < n; s++) {
    if (!starts[s]) continue;
    u32 e = s + 1;
    while (e < n && !starts[e]) e++;
    emitLine(t, formatText("case %u: {", s));
    t.depth++;
    bool endsWithFlow = false;
    for (u32 i = s; i < e; i++) {
      const u32 opcode = t.vs->code[i] >> 26;
      // Keeps the value for the block's last word, which decides whether an ip line is still
      // needed.
      endsWithFlow = isFlow(opcode) && opcode != 0x21;
      if (isFlow(opcode)) {
        translateFlow(t, i);
      } else {
        // translateInstruction indents one level itself, so this keeps its lines level with the
        // flow lines.
        t.depth--;
        translateInstruction(t, i);
        t.depth++;
      }
    }
    // Running into the next block goes through ip too, so that a frame ending at e is noticed at
    // the head of the next pass.
    if (!endsWithFlow) emitLine(t, formatText("ip = %u;", e));
    t.depth--;
    emitLine(t, "} break;");
  }
  t.depth -= 2;
  // Reached when ip has no case, such as n after the last word.
  emitLine(t, "    default: done = true; break;");
  emitLine(t, "    }");
  // A break inside the switch leaves only the switch, so done is tested here to leave the loop.
  emitLine(t, "    if (done) break;");
  emitLine(t, "}");
}

u32 vsProgramLength() { return std::min<u32>(vsCodeHighIndex() + 1, 4096); }

std::string translateVertexShader() {
  VsTranslator t;
  t.vs = &g_vs;
  translateProgram(t, vsProgramLength());
  return t.text;
}

std::string vsShaderText(const std::string& body) { return kVsPrologue + body + kVsEpilogue; }

}  // namespace pica
