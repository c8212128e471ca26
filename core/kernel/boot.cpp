// Boot and shutdown: the game's code and memory layout, its module, region and language, the
// fixed areas, the main thread and the services.
#include "core/kernel/boot.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/arm/engine.h"
#include "core/cart/import.h"
#include "core/host/host.h"
#include "core/host/path.h"
#include "core/kernel/ipc.h"
#include "core/kernel/kernel.h"
#include "core/kernel/options.h"
#include "core/kernel/services/fs.h"
#include "core/memory.h"
#include "core/module/kit.h"
#include "core/module/module_file.h"
#include "core/patches.h"

namespace kernel {

// boot sets these four; shutdown leaves them as they are.
u64 g_titleId = 0;
u8 g_consoleLanguage = 1;
u32 g_codeAddr = 0;
u32 g_codeSize = 0;

namespace {

constexpr u64 kPage = 0x1000;
constexpr char kLayoutError[] = "The game's code does not fit the layout its header gives.";

// Set by boot once the game's files are read and the address space is reserved; it outlives
// shutdown.
fs::path g_gameFolder;

// Rounds up to a whole page: 0x1001 becomes 0x2000, while 0x1000 stays. It works in 64 bits so
// that sums of 32-bit header values cannot wrap.
u64 roundUp(u64 v) { return (v + kPage - 1) & ~(kPage - 1); }

// A file that cannot be opened gives the same empty result as an empty one; boot refuses both.
std::vector<u8> readWhole(const fs::path& path) {
  std::vector<u8> data;
  std::FILE* f = host::openFile(path, "rb");
  if (!f) return data;
  u8 chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    data.insert(data.end(), chunk, chunk + n);
  std::fclose(f);
  return data;
}

// The product code from game.ini, empty when there is none.
std::string productCode(const fs::path& folder) {
  std::string code;
  std::FILE* f = host::openFile(folder / "game.ini", "r");
  if (!f) return code;
  char chunk[256];
  // fgets hands over a line longer than the buffer in pieces. The key counts only in a piece that
  // starts a line, never in the middle of a long one.
  bool lineStart = true;
  while (std::fgets(chunk, sizeof chunk, f)) {
    const size_t n = std::strlen(chunk);
    const bool ends = n > 0 && chunk[n - 1] == '\n';
    if (lineStart && std::strncmp(chunk, "productCode=", 12) == 0) {
      // The key is 12 characters long; a piece that ends in a newline drops that too, hence 13. If
      // the key appears on several lines, the last one wins.
      code.assign(chunk + 12, ends ? n - 13 : n - 12);
      if (!code.empty() && code.back() == '\r') code.pop_back();
    }
    lineStart = ends;
  }
  std::fclose(f);
  return code;
}

// The tenth character of the product code picks the region: CTR-P-ABCE has E at index 9 and is
// American. A shorter code or any other letter gives the European region with the player's own
// language. Korean and Japanese force their language; American keeps 1, 2 or 5 and turns the rest
// into 1.
void settleRegion(const std::string& product) {
  u8 region = 2;
  u8 language = g_options.language;
  const char* name = "European";
  const char letter = product.size() >= 10 ? product[9] : 0;
  if (letter == 'K') {
    region = 5;
    language = 11;
    name = "Korean";
  } else if (letter == 'J') {
    region = 0;
    language = 0;
    name = "Japanese";
  } else if (letter == 'E') {
    region = 1;
    language = (language == 1 || language == 2 || language == 5) ? language : 1;
    name = "American";
  }
  g_options.region = region;
  g_consoleLanguage = language;
  log("kernel: %s console, language %u", name, unsigned(language));
}

// Picks the compiled module for exactly this code and patch table. Whatever goes wrong only fills
// text, which is logged, and the game then runs in the interpreter, so this never stops a boot.
void loadGameModule(const std::vector<u8>& code, const fs::path& folder) {
  // The file name depends on both hashes, so a change to code.bin or to the patch table looks for
  // another module. The bytes hashed must be the unpatched ones.
  const u64 madeFrom = arm::codeFileHash(code.data(), code.size()) ^ patches::tableId();
  const std::string file = moduleFileName(madeFrom);
  const fs::path path = recompDir(folder) / host::pathFromUtf8(file);
  std::error_code ec;
  std::string text;
  if (!fs::exists(path, ec)) {
    // A module loaded for an earlier boot must not stay linked to this game.
    arm::unloadModule();
    text = "no game module for this version of the game yet (" + file + ")";
  } else if (!moduleHashMatches(path)) {
    // Loading runs the module's code: only the bytes the build checked and stamped are loaded.
    // It goes unless another copy's build holds the lock (and is putting a new one in place).
    arm::unloadModule();
    text = file + (deleteRefusedModule(path, madeFrom)
                       ? " does not match its SHA-256 stamp and was deleted"
                       : " does not match its SHA-256 stamp");
  } else if (arm::loadModule(path, kitInfo().hash, text)) {
    log("kernel: game module %s loaded, %zu compiled functions", file.c_str(),
        arm::linkedFunctionCount());
  }
  if (!text.empty()) log("kernel: %s; everything runs in the interpreter (slow)", text.c_str());
  // Runs even without a module; the warning is kept for the case where compiled functions are
  // linked but do not match.
  if (!arm::matchFunctions(madeFrom) && arm::linkedFunctionCount() != 0)
    log("kernel: the compiled code was made from another version of the game or with another "
        "patch table; everything runs in the interpreter (slow) until it is made again");
}

// One record is four 64-bit values, 32 bytes: the time, the tick it was taken at, the tick rate
// and zero.
void writeClockRecord(u32 at, u64 milliseconds, u64 tick) {
  memory::write<u64>(at, milliseconds);
  memory::write<u64>(at + 8, tick);
  memory::write<u64>(at + 16, kTicksPerSecond);
  memory::write<u64>(at + 24, 0);
}

}  // namespace

// Fills a local copy and hands it over only when every check passes, so on failure the caller's
// layout is untouched. It reads up to offset 0x3F and does not check the header's length itself.
bool readCodeLayout(const u8* ex, u64 codeSize, CodeLayout& layout, std::string& error) {
  CodeLayout l;
  l.textAddr = rd32(ex + 0x10);
  l.textSize = rd32(ex + 0x18);
  l.stackSize = rd32(ex + 0x1C);
  l.roAddr = rd32(ex + 0x20);
  l.roSize = rd32(ex + 0x28);
  l.dataAddr = rd32(ex + 0x30);
  l.dataSize = rd32(ex + 0x38);
  l.bssSize = rd32(ex + 0x3C);
  // Everything in 64 bits: a header may give any values.
  const u64 text = l.textAddr, data = l.dataAddr;
  const u64 dataEnd = data + l.dataSize;
  const u64 end = roundUp(dataEnd + l.bssSize);
  // A stack size above kStackTop makes this wrap to a huge number; the kMaxStackSize test below
  // rejects that case, so the wrapped value never lets a layout through.
  const u64 stackBottom = u64(kStackTop) - roundUp(l.stackSize);
  bool ok = text >= kPage && (text & (kPage - 1)) == 0;
  // Text, read-only data, data and bss in this order.
  ok = ok && text + l.textSize <= data && data <= dataEnd;
  // An empty read-only part may carry any address; otherwise it must lie between the end of the
  // text and the data.
  if (l.roSize != 0) ok = ok && text + l.textSize <= l.roAddr && u64(l.roAddr) + l.roSize <= data;
  // code.bin ends at most a page past the data, and never outside the pages that are mapped.
  ok = ok && text + codeSize <= dataEnd + 0x1000 && text + codeSize <= end;
  // A stack of sensible size, below which the whole layout ends.
  ok = ok && l.stackSize != 0 && l.stackSize <= kMaxStackSize && end <= stackBottom;
  if (!ok) {
    error = kLayoutError;
    return false;
  }
  // Fits 32 bits, because end was checked to lie at or below the stack, itself below 0x10000000.
  l.end = u32(end);
  layout = l;
  return true;
}

// The order matters: files and address space come first, then a fresh kernel state, the code and
// its module, the fixed areas, and last the main thread and services that need all of these.
bool boot(const fs::path& folder, std::string& error) {
  // Also frees what an earlier boot left behind when it failed after makeState.
  shutdown();
  // An import stopped between its final renames leaves the old game beside the folder (the
  // recovery logs what it did).
  cart::recoverGameFolder(folder);
  const std::vector<u8> code = readWhole(folder / "code.bin");
  const std::vector<u8> exheader = readWhole(folder / "exheader.bin");
  // 1024 bytes cover every header field read here, the last at 0x20F.
  if (code.empty() || exheader.size() < 1024) {
    error = "code.bin or exheader.bin is missing. Import the game first.";
    return false;
  }
  if (!memory::init()) {
    error = "Could not reserve the game's address space.";
    return false;
  }
  // The address space outlives shutdown, so the previous game's pages must go before new ones are
  // mapped.
  memory::unmapAll();
  makeState();
  g_gameFolder = folder;
  g_titleId = rd64(exheader.data() + 0x200);

  CodeLayout layout;
  if (!readCodeLayout(exheader.data(), code.size(), layout, error)) return false;
  if (!memory::map(layout.textAddr, layout.end - layout.textAddr)) {
    error = kLayoutError;
    return false;
  }
  // Stays inside the mapping: readCodeLayout made sure that the text address plus the code size
  // does not pass layout.end.
  std::memcpy(memory::ptr(layout.textAddr), code.data(), code.size());

  loadGameModule(code, folder);
  // Patches only the mapped copy, after loadGameModule has hashed the original bytes in code.
  patches::applyToMemory(memory::ptr(layout.textAddr), layout.textAddr, code.size());
  g_codeAddr = layout.textAddr;
  g_codeSize = u32(code.size());

  settleRegion(productCode(folder));

  // The stack ends at kStackTop and reaches down by whole pages: a size of 0x4800 maps 0x0FFFB000
  // to 0x10000000. The 0x2000 bytes at kConfigMemory include the shared page, which starts 0x1000
  // further on.
  const u32 stack = u32(roundUp(layout.stackSize));
  if (!memory::map(kStackTop - stack, stack) || !memory::map(kConfigMemory, 0x2000) ||
      !memory::map(kTlsArea, 0x8000) || !memory::map(kVram, 0x600000) ||
      !memory::map(kDspMemory, 0x80000)) {
    error = "Could not map the game's memory.";
    return false;
  }
  g_state->linearFree.clear();
  // The linear heap starts as one free block, start address to size.
  g_state->linearFree[kLinearStart] = kLinearSize;
  g_state->committedBytes = u64(layout.end - layout.textAddr) + layout.stackSize;
  initConfigMemory();

  const s32 priority = exheader[0x20F];
  // The main thread starts at the first byte of the text with its stack pointer at the top of the
  // stack.
  auto main = createThread(layout.textAddr, 0, kStackTop, priority, "main");

  installHooks();
  registerServices();
  addPeriodicTimer(268111, &updateClock);
  // Puts a date in the shared page at once instead of waiting for the timer's first run.
  updateClock();
  installAccessViolationHandler();
  arm::bindModule();
  log("kernel: game loaded, code %08X..%08X, stack %X bytes, main thread priority %d",
      layout.textAddr, layout.end, layout.stackSize, priority);
  if (!main) {
    error = "Could not map the game's memory.";
    return false;
  }
  return true;
}

// Save data and services are stopped while the kernel state still exists; freeing it comes last.
void shutdown() {
  if (!g_state) return;
  stopSaveData();
  resetServices();
  freeState();
}

fs::path gameFolder() { return g_gameFolder; }

fs::path userFolder() {
  if (!g_options.dataFolder.empty()) return g_options.dataFolder;
  std::error_code ec;
  fs::path abs = fs::absolute(g_gameFolder, ec);
  if (ec) abs = g_gameFolder;
  abs = abs.lexically_normal();
  // A trailing slash leaves an empty last part: /games/x/ first becomes /games/x, then its parent
  // /games. Without this step the result would be the game folder itself.
  if (!abs.has_filename()) abs = abs.parent_path();
  return abs.parent_path();
}

void initConfigMemory() {
  if (!memory::isRangeMapped(kConfigMemory, 0x2000)) return;
  // Clears the shared page along with the configuration memory, its clock counter included, so
  // boot calls updateClock after this.
  std::memset(memory::ptr(kConfigMemory), 0, 0x2000);
  const u32 c = kConfigMemory;
  memory::write<u16>(c + 0x01, 0x3700);
  memory::write<u8>(c + 0x03, 2);
  memory::write<u32>(c + 0x10, 0);
  memory::write<u16>(c + 0x14, 1);
  memory::write<u8>(c + 0x16, 1);
  memory::write<u32>(c + 0x30, 0);
  memory::write<u32>(c + 0x40, 0x04000000);
  memory::write<u32>(c + 0x44, 0x02C00000);
  memory::write<u32>(c + 0x48, 0x01400000);
  memory::write<u16>(c + 0x61, 0x3700);
  memory::write<u8>(c + 0x63, 2);
  memory::write<u16>(kSharedPage + 0x04, 0x0101);
  memory::write<u32>(kSharedPage + 0x80, 0);
  memory::write<u16>(kSharedPage + 0x85, 0x015F);
}

// The shared page holds a counter and two clock records, at 0x20 and 0x40; the counter's lowest
// bit tells which one is current. The new time goes into the other record and the counter moves
// only afterwards, so a reader that follows it finds a finished record. With the counter at 4,
// next is 5, the record at 0x40 is written, then 5 is stored. The constant added is 36524 days in
// milliseconds, from 1900 to 2000.
void updateClock() {
  if (!g_state || !memory::isRangeMapped(kSharedPage, 0x60)) return;
  const u64 tick = now();
  const u64 milliseconds = tick * 1000 / kTicksPerSecond;
  const u32 next = memory::read<u32>(kSharedPage) + 1;
  // The emulated date starts at 2000-01-01 00:00:00.000, counted from 1900.
  writeClockRecord(kSharedPage + 0x20 + 0x20 * (next & 1), milliseconds + 3155673600000ull, tick);
  memory::write<u32>(kSharedPage, next);
}

}  // namespace kernel
