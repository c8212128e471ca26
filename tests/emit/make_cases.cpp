// Writes the sources of the emitter's differential test module: one small function per case,
// each running the emitter's statement for one instruction (inside the condition wrapper, with
// the frame a generated function gives it), and the exported case table.
//   emit_make_cases <folder> <parts> <variants per form>
// The cases are every instruction form of the decoder's sweep plus random variants of each
// (other registers, conditions, shifts, immediates), at random addresses of the test's code.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/arm/decoder.h"
#include "core/host/host.h"
#include "emit/layout.h"
#include "recomp/emit.h"

namespace {

using namespace emitcase;

struct SweepRow {
  bool thumb;
  u32 address;
  u32 word;
  int size;
  const char* mnemonic;
  bool hasTarget;
  u32 target;
};
const SweepRow kSweep[] = {
#include "decoder_sweep.inc"
};

// Forms the sweep lacks: undefined words, and encodings llvm-mc does not write.
const SweepRow kExtra[] = {
    {false, 0, 0xE7F000F0, 4, "udf", false, 0},
    {false, 0, 0xF7F000F0, 4, "undefined", false, 0},
    {false, 0, 0xEE000A10, 4, "vmov", false, 0},
    {false, 0, 0xE1A0F00E, 4, "mov pc", false, 0},
    {false, 0, 0xE1B0F00E, 4, "movs pc", false, 0},
    {false, 0, 0xE25EF004, 4, "subs pc", false, 0},
    {false, 0, 0xE59FF000, 4, "ldr pc", false, 0},
    {false, 0, 0xE8BD8010, 4, "pop pc", false, 0},
    {false, 0, 0xE12FFF1E, 4, "bx lr", false, 0},
    {false, 0, 0xE12FFF3E, 4, "blx lr", false, 0},
    {false, 0, 0xE0100F91, 4, "muls pc", false, 0},
    {true, 0, 0x46F7, 2, "mov pc, lr", false, 0},
    {true, 0, 0x4778, 2, "bx pc", false, 0},
    {true, 0, 0xA002, 2, "adr", false, 0},
    {true, 0, 0x4801, 2, "ldr literal", false, 0},
    {true, 0, 0xDE00, 2, "udf", false, 0},
    {false, 0, 0xEE1D0F70, 4, "mrc tls", false, 0},
    {false, 0, 0xEE100FB0, 4, "mrc id", false, 0},
    {false, 0, 0xEE070F9A, 4, "mcr barrier", false, 0},
    {false, 0, 0xEEF1FA10, 4, "vmrs nzcv", false, 0},
};

arm::Instr decode(bool thumb, u32 word, u32 address) {
  return thumb ? arm::decodeThumb(u16(word), u16(word >> 16), address)
               : arm::decodeArm(word, address);
}

// Sparse random bits: each set with probability 1/8.
u32 sparse(u64& s) { return u32(splitmix(s) & splitmix(s) & splitmix(s)); }

constexpr u32 kPoison = 0xE1E1E1E0;
// Where an ARM word holds its register numbers: rm, rs, rd, rn.
constexpr int kFields[] = {0, 8, 12, 16};

struct Made {
  u32 address, word;
  bool thumb;
  std::string body;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: emit_make_cases <folder> <parts> <variants per form>\n");
    return 2;
  }
  const fs::path folder = argv[1];
  const int parts = std::atoi(argv[2]);
  const int variants = std::atoi(argv[3]);
  std::vector<u8> image(kEnd - kText);
  fillImage(image.data());

  std::vector<SweepRow> seeds(std::begin(kSweep), std::end(kSweep));
  seeds.insert(seeds.end(), std::begin(kExtra), std::end(kExtra));

  u64 rng = 0xC0FFEE1234ull;
  std::set<std::pair<bool, u32>> seen;
  std::vector<Made> cases;
  std::set<u32> callees;
  std::map<arm::Op, int> perOp;
  for (const SweepRow& seed : seeds) {
    const arm::Op op = decode(seed.thumb, seed.word, kCodeFrom).op;
    const bool pair = seed.thumb && seed.size == 4;
    for (int v = 0; v <= variants; v++) {
      u32 word = seed.word;
      if (v > 0) {
        // A variant of the same form: random bits flipped, the form kept.
        bool found = false;
        for (int tries = 0; tries < 64 && !found; tries++) {
          u32 w = seed.word ^ sparse(rng);
          if (seed.thumb && !pair) w &= 0xFFFF;
          if (pair) w = (w & 0x07FF07FF) | (seed.word & 0xF800F800);
          if (!seed.thumb && (seed.word >> 28) != 15 && (splitmix(rng) & 1))
            w = (w & 0x0FFFFFFF) | u32(splitmix(rng) % 15) << 28;
          // r15 in one of the register fields, often an unpredictable form with its own reading.
          if (!seed.thumb && splitmix(rng) % 3 == 0) w |= 15u << kFields[splitmix(rng) % 4];
          if (decode(seed.thumb, w, kCodeFrom).op == op) {
            word = w;
            found = true;
          }
        }
        if (!found) continue;
      }
      if (!seen.insert({seed.thumb, word}).second) continue;
      const u32 align = seed.thumb ? 2 : 4;
      const u32 address = kCodeFrom + u32(splitmix(rng) % ((kCodeTo - kCodeFrom) / align)) * align;
      const arm::Instr i = decode(seed.thumb, word, address);

      // The emitter's inputs. Branches are written in each of their shapes: to an address
      // outside the function, to another compiled function, to an instruction of the function,
      // to the function's own entry, and (Thumb bl) as a switch call.
      GenContext g;
      g.textAddr = kText;
      g.textSize = kData - kText;
      g.dataAddr = kData;
      g.image = image.data();
      g.imageSize = image.size();
      FunctionBody f;
      f.address = kCodeFrom;
      f.thumb = seed.thumb;
      std::string labels;
      const bool branch = i.op == arm::Op::B || i.op == arm::Op::Bl || i.op == arm::Op::BlxImm;
      if (branch) {
        const u32 target = i.value;
        const u32 key = target | (i.op == arm::Op::BlxImm ? !seed.thumb : seed.thumb);
        switch (splitmix(rng) % 5) {
          case 1:
            g.moduleKeys.insert(key);
            break;
          case 2:
            if (i.op == arm::Op::B) {
              f.instructions[target] = arm::Instr{};
              labels = formatCode("L_%08X: %sc.r[15] = 0x%08Xu; return;\n", target,
                                  stateCopy(kStateAll, true).c_str(), target);
            }
            break;
          case 3:
            if (i.op == arm::Op::B) {
              f.address = target;
              f.instructions[target] = arm::Instr{};
              g.moduleKeys.insert(key);
              labels = formatCode("L_%08X: %sc.r[15] = 0x%08Xu; return;\n", target,
                                  stateCopy(kStateAll, true).c_str(), target);
            }
            break;
          case 4:
            if (i.op == arm::Op::Bl && seed.thumb) f.switchCalls.insert(address);
            else g.moduleKeys.insert(key);
            break;
          default:
            break;
        }
      }
      EmitContext e;
      e.function = &f;
      e.address = address;
      e.following = address + i.size;
      e.pc = address + (seed.thumb ? 4 : 8);
      e.thumb = seed.thumb;
      e.callees = &callees;
      const std::string stmt = wrapCondition(i.cond, emitInstruction(g, e, i));
      // r15 is stale in compiled code: the frame poisons it before the statement, so a statement
      // that reads it goes wrong, and gives it the following address afterwards where the
      // statement left it alone (the interpreter's r15 after an instruction). The frame copies
      // all of the state in at its entry and out where the statement ends or jumps to a label;
      // at the dispatch it copies nothing, so a statement that leaves there must have stored
      // what it wrote.
      const std::string all = stateCopy(kStateAll, true);
      cases.push_back(
          {address, word, seed.thumb,
           "    const u32 ret = c.r[14];\n    rt::Regs l;\n    " + stateCopy(kStateAll, false) +
               formatCode("\n    c.r[15] = 0x%08Xu;\n    ", kPoison) +
               resolveSync(stmt, kStateAll, kStateAll) + "\n    " + all +
               formatCode("\n    if (c.r[15] == 0x%08Xu) c.r[15] = 0x%08Xu;\n    return;\n",
                          kPoison, e.following) +
               labels + "dispatch:\n    (void)ret;\n"});
      perOp[i.op]++;
    }
  }

  // Every kind the decoder produces is covered.
  int missing = 0;
  for (int op = 0; op < int(arm::Op::Count); op++) {
    if (!perOp.count(arm::Op(op))) {
      std::fprintf(stderr, "emit_make_cases: no case of %s\n", arm::opName(arm::Op(op)));
      missing++;
    }
  }

  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string head =
      "#include \"core/arm/module.h\"\n#include \"core/arm/rt.h\"\n#include "
      "\"core/patches.h\"\n#include \"emit/layout.h\"\n\n";
  std::string protos;
  for (u32 k : callees) protos += "void " + functionName(k) + "(arm::Cpu& c);\n";
  for (int p = 0; p < parts; p++) {
    std::string text = head + protos + "\n";
    for (size_t n = size_t(p); n < cases.size(); n += size_t(parts))
      text += formatCode("void e_%05u(arm::Cpu& c) {\n", u32(n)) + cases[n].body + "}\n\n";
    if (p == 0) {
      // A called function stands where the interpreter would be after the call: at its entry.
      for (u32 k : callees)
        text += "void " + functionName(k) +
                formatCode("(arm::Cpu& c) { c.r[15] = 0x%08Xu; }\n", k & ~1u);
    }
    std::FILE* out = host::openFile(folder / formatCode("cases_%d.cpp", p), "wb");
    if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out)) {
      std::fprintf(stderr, "emit_make_cases: could not write part %d\n", p);
      return 1;
    }
  }
  std::string table = head;
  for (size_t n = 0; n < cases.size(); n++)
    table += formatCode("void e_%05u(arm::Cpu& c);\n", u32(n));
  table +=
      "\n#ifdef _WIN32\n#define EMIT_EXPORT extern \"C\" __declspec(dllexport)\n#else\n#define "
      "EMIT_EXPORT extern \"C\" __attribute__((visibility(\"default\")))\n#endif\n\n";
  table += "extern const arm::FnEntry tq_table[] = {\n";
  for (size_t n = 0; n < cases.size(); n++)
    table += formatCode("    {0x%08Xu, e_%05u},\n", u32(0x1000 + 4 * n), u32(n));
  table +=
      "};\nextern const size_t tq_tableCount = sizeof tq_table / sizeof *tq_table;\nextern const "
      "u64 "
      "tq_madeFrom = 0;\n\nEMIT_EXPORT const emitcase::Case emit_cases[] = {\n";
  for (size_t n = 0; n < cases.size(); n++)
    table += formatCode("    {0x%08Xu, 0x%08Xu, %u, e_%05u},\n", cases[n].address, cases[n].word,
                        cases[n].thumb ? 1u : 0u, u32(n));
  table += formatCode("};\nEMIT_EXPORT const size_t emit_caseCount = %u;\n", u32(cases.size()));
  std::FILE* out = host::openFile(folder / "cases_table.cpp", "wb");
  if (!out || std::fwrite(table.data(), 1, table.size(), out) != table.size() || std::fclose(out)) {
    std::fprintf(stderr, "emit_make_cases: could not write the table\n");
    return 1;
  }
  std::printf("emit_make_cases: %u cases of %u kinds in %d parts\n", u32(cases.size()),
              u32(perOp.size()), parts);
  return missing ? 1 : 0;
}
