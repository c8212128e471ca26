// A second process for the save tests: writes a record into the save data, one generation after
// another, and says on its output where it is ("at G P": generation G of this run, after its
// write P, 16 after the record was closed or committed, 100 + K at the K-th step of putting it
// in place). At the point its arguments name it waits to be killed, or faults as a game does.
//
//   save_child DATA MODE G P ACTION
//
// MODE close: the record is one file of 16 parts, closed after its writes. MODE commit: the
// record is two files of 8 parts each, committed together, then closed. ACTION wait or fault.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/game.h"
#include "core/host/path.h"
#include "core/kernel/boot.h"
#include "core/kernel/options.h"
#include "core/kernel/services/fs.h"
#include "tests/ipc_seam.h"

namespace {

using ipc::cmd;
using ipc::request;

constexpr u32 kPart = 4096;
constexpr u32 kPath = seam::kData + 0x100;
constexpr u32 kBuf = seam::kData + 0x1000;

int g_stopGen = 0, g_stopAt = 0, g_gen = 0, g_steps = 0;
bool g_fault = false;

void at(int point) {
  std::printf("at %d %d\n", g_gen, point);
  std::fflush(stdout);
  if (g_gen != g_stopGen || point != g_stopAt) return;
  if (g_fault) *reinterpret_cast<volatile u8*>(memory::ptr(0)) = 1;  // unmapped: the game faults
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

u32 openFile(arm::Cpu& c, u32 fs, u64 archive, const std::string& path, u32 flags) {
  std::memcpy(memory::ptr(kPath), path.c_str(), path.size() + 1);
  request(c, fs,
          {0x080201C2, 0, u32(archive), u32(archive >> 32), 3, u32(path.size() + 1), flags, 0, 0,
           kPath});
  if (cmd(c)[1] != 0) {
    std::printf("open %s failed: %08X\n", path.c_str(), cmd(c)[1]);
    std::exit(4);
  }
  return cmd(c)[3];
}

void write(arm::Cpu& c, u32 file, u32 offset, int gen, int part) {
  u8* p = memory::ptr(kBuf);
  std::memset(p, 'a' + gen % 26, kPart);
  std::snprintf(reinterpret_cast<char*>(p), kPart, "generation %d part %d", gen, part);
  request(c, file, {0x08030102, offset, 0, kPart, 0, kPart << 4 | 0xA, kBuf});
  if (cmd(c)[1] != 0) {
    std::printf("write failed: %08X\n", cmd(c)[1]);
    std::exit(4);
  }
}

void closeFile(arm::Cpu& c, u32 file) {
  request(c, file, {0x08080000});
  seam::svc(c, 0x23, {file});
}

// The generation the file's first part names, 0 when there is none.
int generation(arm::Cpu& c, u32 fs, u64 archive, const std::string& path) {
  std::memcpy(memory::ptr(kPath), path.c_str(), path.size() + 1);
  request(
      c, fs,
      {0x080201C2, 0, u32(archive), u32(archive >> 32), 3, u32(path.size() + 1), 1, 0, 0, kPath});
  if (cmd(c)[1] != 0) return 0;
  const u32 file = cmd(c)[3];
  std::memset(memory::ptr(kBuf), 0, 64);
  request(c, file, {0x080200C2, 0, 0, 63, 63 << 4 | 0xC, kBuf});
  int gen = 0;
  std::sscanf(reinterpret_cast<char*>(memory::ptr(kBuf)), "generation %d", &gen);
  seam::svc(c, 0x23, {file});
  return gen;
}

void saveRecords(arm::Cpu& c, bool commit) {
  const u32 fs = ipc::open(c, "fs:USER");
  request(c, fs, {0x080C00C2, 4, 1, 0, 2, 0});
  if (cmd(c)[1] == kernel::ResultFsNotFormatted) {
    request(c, fs, {0x084C0242, 4, 1, 0, 1024, 4, 8, 4, 8, 0, 0, 0});
    request(c, fs, {0x080C00C2, 4, 1, 0, 2, 0});
  }
  const u64 archive = u64(cmd(c)[2]) | u64(cmd(c)[3]) << 32;
  const int start = generation(c, fs, archive, commit ? "/record-a" : "/record");
  for (g_gen = 1; g_gen <= 2; ++g_gen) {
    g_steps = 0;
    const int gen = start + g_gen;
    if (!commit) {
      const u32 file = openFile(c, fs, archive, "/record", 7);
      for (int p = 0; p < 16; ++p) {
        write(c, file, u32(p) * kPart, gen, p);
        at(p);
      }
      closeFile(c, file);
    } else {
      const u32 a = openFile(c, fs, archive, "/record-a", 7);
      const u32 b = openFile(c, fs, archive, "/record-b", 7);
      for (int p = 0; p < 16; ++p) {
        write(c, p < 8 ? a : b, u32(p % 8) * kPart, gen, p);
        at(p);
      }
      request(c, fs, {0x080D0144, u32(archive), u32(archive >> 32), 0, 0, 0, 0, 0, 0});
      closeFile(c, a);
      closeFile(c, b);
    }
    at(16);
  }
  std::printf("done\n");
  std::fflush(stdout);
}

bool g_commit = false;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  kernel::g_options.dataFolder = host::pathFromWide(host::argumentText(argv[1]));
  g_commit = std::string(argv[2]) == "commit";
  g_stopGen = std::atoi(argv[3]);
  g_stopAt = std::atoi(argv[4]);
  g_fault = std::string(argv[5]) == "fault";
  kernel::g_saveStepHook = [](const char*) { at(100 + ++g_steps); };
  seam::boot();
  seam::mapData();
  kernel::g_titleId = game::kTitleId;
  kernel::registerServices();
  kernel::Thread* t = seam::thread([](arm::Cpu& c) { saveRecords(c, g_commit); });
  while (t->state != kernel::ThreadState::Dead && !kernel::g_state->stopped) kernel::run(10000);
  kernel::shutdown();
  return 0;
}
