// The vertex-program translator: exact lines, every opcode's form, the block structure and its
// flow forms, and every text it makes checked as HLSL by glslangValidator.
#include "core/render/vs_translator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/pica/regs.h"
#include "core/pica/shader.h"
#include "tests/vs_program_gen.h"

namespace {

using namespace vsgen;

constexpr u32 kDesc0 = desc(0xF);  // all four components, unswizzled, not negated

struct State {
  std::unique_ptr<pica::VsState> vs = std::make_unique<pica::VsState>();
  State() {
    *vs = {};
    vs->operandDescs[0] = kDesc0;
  }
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

// Runs glslangValidator's HLSL front end on a whole shader; empty when it accepts it, else its
// messages.
std::string hlslProblems(const std::string& body, const std::string& name) {
#ifdef _WIN32
  return std::string();  // the checker is a Linux tool; the native build runs this
#else
  if (std::system("command -v glslangValidator >/dev/null 2>&1") != 0)
    return "glslangValidator is missing (scripts/deps.sh installs glslang-tools)";
  // In the test program's own folder: each preset has its own, and each test its own names.
  const std::string base = "vs_" + name;
  {
    std::ofstream f(base + ".hlsl", std::ios::binary);
    f << vsShaderText(body);
  }
  const std::string cmd = "glslangValidator -D -V -S vert -e vsPica -o " + base + ".spv " + base +
                          ".hlsl >" + base + ".log 2>&1";
  if (std::system(cmd.c_str()) == 0) return std::string();
  std::ifstream log(base + ".log");
  return std::string(std::istreambuf_iterator<char>(log), {});
#endif
}

TEST(VsTranslator, ExampleLineIsExact) {
  State s;
  s.vs->operandDescs[5] = desc(0xE, kIdentity, kIdentity, kIdentity, true);
  const std::string text = s.instruction(common(0x08, o(0), c(4), v(0), 1, 5), 2);
  EXPECT_EQ(text, "          o[0].xyz = (pmul(-c[clamp(4 + a0x, 0, 95)].xyzw, v[0].xyzw)).xyz;\n");
}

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
  EXPECT_EQ(s.instruction(0x2Fu << 26 | 4u << 24 | 1u << 21 | v(1) << 12 | r(0) << 7),
            "      cmpx = (v[1].xyzw).x > (r[0].xyzw).x;\n"
            "      cmpy = (v[1].xyzw).y != (r[0].xyzw).y;\n");
}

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
  EXPECT_EQ(caseText(body, 0), want);
  EXPECT_EQ(body.find("case 1:"), std::string::npos);  // 0x21 does not split the block
  EXPECT_EQ(body.substr(0, 26), "    int ip = iu[0].w;\n    ");
  const std::string end =
      "        default: done = true; break;\n        }\n        if (done) break;\n    }\n";
  EXPECT_EQ(body.substr(body.size() - end.size()), end);
  EXPECT_EQ(hlslProblems(body, "straight"), "");
}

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
  const std::string unwind =
      "              [unroll] for (int fb = 0; fb < 8; fb++) if (sp > 0 && "
      "fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;\n"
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
  for (u32 mode = 0; mode < 4; mode++)
    for (u32 bits = 0; bits < 4; bits++) {
      const char* x = bits & 2 ? "true" : "false";
      const char* y = bits & 1 ? "true" : "false";
      const std::string want =
          mode == 3 ? formatText(kJoin[mode], y) : formatText(kJoin[mode], x, y);
      EXPECT_EQ(conditionText(flow(0x2C, 0, 0, mode | bits << 2)), want) << mode << bits;
    }
}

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
  EXPECT_EQ(std::string(kVsEpilogue).substr(0, 3), "\n}\n");
}

TEST(VsTranslator, RandomProgramsAreValidHlsl) {
  // The generator's programs and the layout template (an empty body) all pass the checker.
  EXPECT_EQ(hlslProblems("    return;\n", "template"), "");
#ifndef _WIN32
  EXPECT_NE(hlslProblems("    notDeclared = 1;\n", "broken"), "");  // the checker does check
#endif
  for (u32 seed = 1; seed <= 12; seed++) {
    Generator gen(seed);
    const Program p = gen.make();
    State s;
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
    EXPECT_EQ(std::memcmp(first, second, sizeof first), 0) << "seed " << seed;
  }
}

}  // namespace
