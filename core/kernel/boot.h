#pragma once
// Boot and shutdown of the game, its memory layout, the linear heap's address conversion, the
// configuration memory and shared page, and the kernel's folders. Game thread only.
#include <string>

#include "common.h"
#include "core/physical.h"

namespace kernel {

// Values boot settles.
extern u64 g_titleId;         // u64 at 0x200 of the extended header
extern u8 g_consoleLanguage;  // the language the game is told
extern u32 g_codeAddr;        // where code.bin was loaded (the text address)
extern u32 g_codeSize;        // the size of code.bin

// The fixed areas of the game's memory.
constexpr u32 kStackTop = 0x10000000;
constexpr u32 kConfigMemory = 0x1FF80000;
constexpr u32 kSharedPage = 0x1FF81000;
constexpr u32 kTlsArea = 0x1FF82000;
constexpr u32 kVram = 0x1F000000;
constexpr u32 kDspMemory = 0x1FF00000;
// The largest main-thread stack a header may ask for.
constexpr u32 kMaxStackSize = 0x01000000;

// Turns the imported game folder into a running process; false with a sentence for the player
// in `error` otherwise.
bool boot(const fs::path& gameFolder, std::string& error);
// Frees the kernel (nothing when none exists). The address space, module and options stay.
void shutdown();
fs::path gameFolder();
// The --data folder when set, else the folder that holds the game folder.
fs::path userFolder();
// Physical to game address (core/physical.h).
using memory::toVirtual;
void initConfigMemory();
// Refreshes the date and time in the shared page.
void updateClock();

// The code layout an extended header gives, checked against code.bin and the fixed areas.
// Empty when it fits, else the boot's sentence.
struct CodeLayout {
  u32 textAddr = 0;
  u32 stackSize = 0;
  u32 dataAddr = 0;
  u32 dataSize = 0;
  u32 bssSize = 0;
  u32 roAddr = 0;
  u32 roSize = 0;
  u32 textSize = 0;
  u32 end = 0;  // data address + data size + bss size, rounded up to a page
};
// Reads the layout from a 1024-byte (or longer) extended header and checks it for code.bin of
// codeSize bytes; false with the boot's sentence in `error`.
bool readCodeLayout(const u8* exheader, u64 codeSize, CodeLayout& layout, std::string& error);

}  // namespace kernel
