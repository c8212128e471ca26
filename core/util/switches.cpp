/*
 * Describes the TQ_ environment variables in one constant table and looks them up in the process
 * environment. A switch's enum value doubles as its row number, so a lookup is plain indexing
 * without a search, and a compile-time check ties the two together. A request goes from the enum
 * value to the row, from the row to the variable's name, and from there to the C runtime's
 * environment functions. The other texts in a row are descriptions: nothing here checks a value
 * against them, so each reader has to parse its own. No answer is kept here either, and a repeated
 * call asks the environment again.
 */
#include "core/util/switches.h"

#include <cstdlib>

namespace {

// Developer switches: none of them changes what a game may do, only what is logged, dumped,
// or which path the program takes.
constexpr SwitchInfo kSwitches[kSwitchCount] = {
    {Switch::Interpret, "TQ_INTERPRET",
     "game functions that always run in the interpreter, never compiled",
     "hexadecimal addresses, one separator character between them (100,2A0); "
     "a value without digits gives the address 0",
     "every compiled function runs compiled", "once at start-up, before any game code runs"},
    {Switch::Watch, "TQ_WATCH", "interpreted addresses whose registers are logged at each visit",
     "hexadecimal addresses, as for TQ_INTERPRET", "nothing is watched",
     "once at start-up, before any game code runs"},
    {Switch::InterpStats, "TQ_INTERP_STATS",
     "counts the entries and instructions of interpreted functions", "any value",
     "no counts are kept", "once at start-up, before any game code runs"},
    {Switch::Threads, "TQ_THREADS", "threads of the worker pool, the calling thread among them",
     "a whole number from 0 to 256 (0 and 1: no workers); another value is logged and ignored",
     "the physical cores with a hardware renderer, else the logical processors, at most 16 "
     "threads",
     "when the worker pool is made, at its first loop"},
    {Switch::NoAttrPtrs, "TQ_NO_ATTR_PTRS",
     "no direct pointers into game memory for vertex attributes (so no vertex hash and no "
     "reuse of vertices on the card)",
     "any value", "direct pointers where the range allows", "once per process, at the first draw"},
    {Switch::VsCheck, "TQ_VS_CHECK",
     "samples vertices of card draws on the processor for the renderer to compare", "any value",
     "no samples", "once per process, at the first draw"},
    {Switch::ShadowLog, "TQ_SHADOW_LOG", "logs the draws that write or read shadow maps",
     "any value; 2 or more adds statistics per ten emulated seconds", "no shadow log",
     "once per process: set or not at the first latch of a draw, its number at the first "
     "software flush"},
    {Switch::ShadowDump, "TQ_SHADOW_DUMP",
     "folder into which shadow maps are dumped, once per ten emulated seconds", "a folder",
     "no dumps",
     "once per process, by the software rasterizer at its first flush and by the renderer at "
     "its first batch"},
    {Switch::TexDump, "TQ_TEXDUMP", "folder into which every decoded texture is written once",
     "a folder (made when missing)", "no dumps", "once per process, at the first texture decode"},
    {Switch::GpuCost, "TQ_GPU_COST", "emulated ticks per vertex a command list takes",
     "a whole number, 0 or more; a value below 0 is logged and ignored; text without digits "
     "reads as 0",
     "12", "once per process, at the first command list"},
    {Switch::DspLog, "TQ_DSPLOG",
     "more sound-processor log lines: per-source configurations, ADPCM buffers, mixer flags",
     "a whole number of per-source lines (text without digits reads as 0)", "no extra lines",
     "at every start of the game's sound processor; looked up again at every mixer summary and "
     "ADPCM buffer"},
    {Switch::Renderer, "TQ_RENDERER", "how the game's pictures are drawn",
     "software (the software rasterizer) or warp (Direct3D 11 on the processor); another value "
     "is logged and ignored",
     "Direct3D 11 on the graphics card, else the software rasterizer",
     "at every start of the renderer, and when the presenter makes its device"},
    {Switch::D3dLevel, "TQ_D3D_LEVEL",
     "the highest Direct3D feature level the renderer and the presenter ask for",
     "11_0, 10_1 or 10_0; another value is logged once per process and ignored", "11_0",
     "every time the renderer or the presenter makes its device"},
    {Switch::Tier, "TQ_TIER", "the PC's tier, which caps the render scale",
     "software, low, integrated or normal; another value is logged once per process and "
     "ignored",
     "worked out from the device, processors and memory",
     "when the tier is first worked out, and again once a device exists"},
    {Switch::TextureBudgetMb, "TQ_TEXTURE_BUDGET_MB",
     "mebibytes of decoded texture pixels the texture cache keeps",
     "a whole number of MiB; "
     "another value is logged and ignored",
     "256 MiB on a PC with at most 4.5 GiB of memory, else 1 GiB",
     "once per process, at the first trim of the texture cache"},
    {Switch::ShadowMode, "TQ_SHADOW_MODE", "how the renderer draws shadow maps",
     "uav, planes or off; another value is logged and ignored",
     "uav at feature level 11_0, planes below", "every time the renderer makes its shadow pass"},
    {Switch::CpuVertices, "TQ_CPU_VERTICES",
     "every vertex program runs on the processor, none on the card", "any value",
     "vertex programs are translated for the card",
     "once per process, at the first vertex program"},
    {Switch::ShaderSync, "TQ_SHADER_SYNC",
     "vertex programs are compiled for the card at once on the game thread",
     "a whole number; 0 or text without digits is as unset", "compiled by a background worker",
     "once per process, at the first vertex program"},
    {Switch::ShaderDump, "TQ_SHADER_DUMP",
     "a vertex-program translation that does not compile is written to "
     "userdata/failed_vs.hlsl",
     "any value", "not written", "at every translation that does not compile"},
    {Switch::DrawIds, "TQ_DRAW_IDS", "every draw in a colour of its own", "any value",
     "the game's colours", "once per process, at the renderer's first batch"},
    {Switch::LutDump, "TQ_LUT_DUMP",
     "the first three lighting and fog tables uploaded are written as text files",
     "a file-name prefix", "no dumps", "at every upload of the lighting or the fog table"},
    {Switch::ShadowLit, "TQ_SHADOW_LIT", "shadow textures read as fully lit", "any value",
     "shadows as the game draws them", "once per process, at the renderer's first batch"},
    {Switch::Show, "TQ_SHOW", "one colour combiner input shown instead of the picture",
     "1 to 7; other values do nothing", "the picture",
     "once per process, at the renderer's first batch"},
    {Switch::Toolchain, "TQ_TOOLCHAIN",
     "the clang toolchain folder of the module build (on Windows only when none is found "
     "beside the program)",
     "a folder holding bin/clang++ (bin/clang++.exe on Windows); another is passed over",
     "the toolchain beside the program; on Linux also clang++ on the PATH",
     "every time the build looks for its compiler"},
    {Switch::BuildJobs, "TQ_BUILD_JOBS", "compilers the module build runs at once",
     "a whole number above 0; another value is as unset",
     "one per processor and per 400 MiB of free memory", "at every build of the game module"},
    {Switch::KeepGen, "TQ_KEEP_GEN",
     "build folders (generated sources, objects) are kept after the build",
     "exactly 1; another value is as unset", "removed once the module is ready",
     "every time a build folder would be removed"},
};

// Compares each row's id with its index while compiling. A forgotten row is caught too: the array
// has room for 26 rows, and one without an initialiser is filled with zeros, so its id reads as
// Interpret (0) instead of its own index. The size comes from KeepGen, so an enumerator placed
// after that one also needs kSwitchCount changed.
constexpr bool inOrder() {
  // With the rows of Watch (1) and Threads (3) exchanged, the loop would stop at i = 1, where it
  // finds id 3.
  for (size_t i = 0; i < kSwitchCount; i++)
    if (size_t(kSwitches[i].id) != i) return false;
  return true;
}
// Without this check a misplaced row would still compile, and switchText would then read another
// switch's variable without any sign of it.
static_assert(inOrder(), "the switch table follows the order of Switch");

}  // namespace

// The pointer carries no length, so a caller walks exactly kSwitchCount rows. The table has static
// storage and stays valid for the whole run.
const SwitchInfo* switchTable() { return kSwitches; }

// There is no range check: s must be one of the named enumerators, since any other number would
// index past the table. Switch::Threads, for example, has the value 3 and gives the fourth row.
const SwitchInfo& switchInfo(Switch s) { return kSwitches[size_t(s)]; }

// Passes on getenv's own pointer. The text belongs to the environment: the caller must neither
// change nor free it, and must copy it if it has to survive a later change of the environment.
// Null is the only sign of an unset variable, so a value of "0" still counts as set for switchSet;
// whether 0 means off is up to the reader of that switch.
const char* switchText(Switch s) { return std::getenv(switchInfo(s).name); }

#ifdef _WIN32
// Asks the wide environment instead of converting switchText's result, because the narrow one is
// limited to the process's code page and would lose letters of a folder name that the page does
// not have.
const wchar_t* switchWideText(Switch s) {
  // The names are ASCII: widen them letter by letter.
  wchar_t name[32] = {};
  const char* n = switchInfo(s).name;
  // The index stops at 30 and the buffer starts zeroed, so element 31 always remains as the
  // terminator. A name may therefore have at most 31 letters; a longer one would be cut and looked
  // up under the shortened text. The longest at present, TQ_TEXTURE_BUDGET_MB, has 20.
  for (size_t i = 0; n[i] && i + 1 < std::size(name); i++) name[i] = wchar_t(n[i]);
  // The result points into the C runtime's storage, not into the local name buffer, so it remains
  // usable after the return.
  return _wgetenv(name);
}
#endif
