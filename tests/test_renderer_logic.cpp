// The renderer's bookkeeping without a card: shader-cache keys, names and files, compilation
// through the cache with a stand-in compiler, the PC's tier, the shared settings and the end of
// frame's query rotation against a stand-in device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "core/pica/renderer_services.h"
#include "tests/helpers.h"
#include "win/d3d11/frame_fence.h"
#include "win/d3d11/render_settings.h"
#include "win/d3d11/shader_cache.h"
#include "win/d3d11/shader_texts.h"

namespace {

using namespace pica;
using testutil::logged;
using testutil::loggedCount;

using testutil::setEnv;

// A 64-bit FNV-1a over one stream of bytes, written out as the key's documented order: text,
// target, the flags word in one step, entry with NUL, each macro's name and value with NULs.
u64 referenceKey(const std::string& text, const std::string& target, u32 flags,
                 const std::string& entry, std::vector<std::pair<std::string, std::string>> macros,
                 u64 start) {
  u64 h = start;
  // The byte goes through unsigned char because a negative char would be sign-extended and flip
  // the upper 56 bits of h as well. The products wrap modulo 2^64, as unsigned arithmetic does.
  auto bytes = [&h](const std::string& s, bool nul) {
    for (unsigned char ch : s) h = (h ^ ch) * 0x100000001B3ull;
    // A NUL is a step of its own: h ^ 0 is h, so just the multiplication is left.
    if (nul) h = h * 0x100000001B3ull;
  };
  bytes(text, false);
  bytes(target, false);
  // The whole 32-bit word is XORed in at once. For 0x8000 that is one multiplication, where
  // feeding the word byte by byte would take four and give another key.
  h = (h ^ flags) * 0x100000001B3ull;
  bytes(entry, true);
  for (auto& [n, v] : macros) {
    bytes(n, true);
    bytes(v, true);
  }
  return h;
}

// The key's start value, recovered from the empty key (the steps are invertible: the prime is
// odd). Pinned so that a change, which silently misses every file on disk, is seen.
constexpr u64 kStart = 0x6A09E667F3BCC908ull;

TEST(ShaderCacheKey, FollowsTheDocumentedByteOrder) {
  const ShaderMacro none[] = {{nullptr, nullptr}};
  const ShaderMacro two[] = {{"SHADOW", "1"}, {"PLANE", "ab"}, {nullptr, nullptr}};
  // A null macro pointer and, in the next check, a list holding nothing but its null terminator
  // both count as no macros, so both are compared with an empty macro list.
  EXPECT_EQ(shaderCacheKey("", "", 0, "", nullptr), referenceKey("", "", 0, "", {}, kStart));
  EXPECT_EQ(shaderCacheKey("float4 x;", "ps_4_0", 0x8000, "psMain", none),
            referenceKey("float4 x;", "ps_4_0", 0x8000, "psMain", {}, kStart));
  EXPECT_EQ(shaderCacheKey("t", "ps_5_0", 7, "psShadow", two),
            referenceKey("t", "ps_5_0", 7, "psShadow", {{"SHADOW", "1"}, {"PLANE", "ab"}}, kStart));
  // The text key has no entry and no NUL after it.
  u64 h = kStart;
  for (unsigned char ch : std::string("bodyvs_4_0")) h = (h ^ ch) * 0x100000001B3ull;
  // The last multiplication is the flags step with flags 0. The text and the target run together
  // without a separator, so "body" and "vs_4_0" are hashed as one string.
  EXPECT_EQ(vertexShaderTextKey("body"), h * 0x100000001B3ull);
}

TEST(ShaderCacheKey, EveryInputCounts) {
  // AB=C and A=BC are the same letters in a row. The NUL after each name and value is what keeps
  // their two keys apart.
  const ShaderMacro ab_c[] = {{"AB", "C"}, {nullptr, nullptr}};
  const ShaderMacro a_bc[] = {{"A", "BC"}, {nullptr, nullptr}};
  // Each call after the first changes one input of that first call. Two equal keys would fall
  // together in the set and leave fewer than seven.
  std::set<u64> keys = {
      shaderCacheKey("x", "vs_4_0", 0, "vsMain", nullptr),
      shaderCacheKey("x", "vs_4_0", 1, "vsMain", nullptr),
      shaderCacheKey("x", "ps_4_0", 0, "vsMain", nullptr),
      shaderCacheKey("y", "vs_4_0", 0, "vsMain", nullptr),
      shaderCacheKey("x", "vs_4_0", 0, "psMain", nullptr),
      shaderCacheKey("x", "vs_4_0", 0, "vsMain", ab_c),
      shaderCacheKey("x", "vs_4_0", 0, "vsMain", a_bc),
  };
  EXPECT_EQ(keys.size(), 7u);
}

TEST(ShaderCacheKey, FileNames) {
  // The key is written as 16 upper-case hex digits with leading zeros, so 0xA becomes
  // 000000000000000A and names of one entry have the same length.
  EXPECT_EQ(shaderFileName("vsMain", 0x0123456789ABCDEFull), "vsMain-0123456789ABCDEF.cso");
  EXPECT_EQ(shaderFileName("psTransfer", 0xAull), "psTransfer-000000000000000A.cso");
  EXPECT_EQ(vertexShaderFileName(0x1ull, 0xFEDCBA9876543210ull),
            "0000000000000001-FEDCBA9876543210.cso");
  EXPECT_EQ(shaderCacheDir(), userDir() / "shadercache");
}

// A DXBC-shaped file of the given size whose size field says declared.
std::vector<u8> dxbc(u32 size, u32 declared, u8 fill = 0x5A) {
  std::vector<u8> b(size, fill);
  // The size field takes bytes 24 to 27, so 28 bytes is the smallest buffer that holds it.
  // Anything shorter stays plain fill, without even the tag.
  if (size >= 28) {
    std::memcpy(b.data(), "DXBC", 4);
    testutil::put32(b, 24, declared);
  }
  return b;
}

// Gives each test an empty folder named after it, so leftovers of an earlier run that was cut
// short cannot change what files() reports. The log is collected from SetUp to TearDown, which is
// why the tests can call logged without starting it themselves.
class ShaderCacheFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = userDir() / (std::string("cache-") + t->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    testutil::startCollecting();
  }
  void TearDown() override {
    testutil::stopCollecting();
    fs::remove_all(dir);
  }
  // The stream is a temporary: it is closed at the end of the statement, so the bytes are in the
  // file before the next line reads it. An existing file of that name is truncated first.
  void put(const std::string& name, const std::vector<u8>& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // A file that cannot be opened gives an empty vector, so a missing file shows up as a mismatch
  // in the comparison and not as an exception.
  std::vector<u8> get(const std::string& name) {
    std::ifstream f(dir / name, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
  }
  // Returns a sorted set because directory iteration has no fixed order; the tests can then
  // compare the whole folder with a list of names.
  std::set<std::string> files() {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }
  fs::path dir;
};

TEST_F(ShaderCacheFiles, ReadAcceptsOnlyWholeContainers) {
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    bool accepted;
  };
  // Size and size field agree here, so the changed first letter of the tag is the one thing that
  // can get this file refused.
  std::vector<u8> badTag = dxbc(64, 64);
  badTag[0] = 'X';
  // The first two cases mark the lower limit: a container of 32 bytes is refused even though its
  // size field is right, one of 33 is taken. The next two show that the size field must equal the
  // file's length exactly, in both directions.
  const Case cases[] = {
      {"32 bytes, size field 32", dxbc(32, 32), false},
      {"33 bytes, size field 33", dxbc(33, 33), true},
      {"size field larger than the file (truncated)", dxbc(100, 200), false},
      {"size field smaller than the file", dxbc(100, 99), false},
      {"another tag", badTag, false},
      {"tiny", {'D', 'X', 'B', 'C'}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    put("f.cso", c.bytes);
    // A refused file reads as an empty vector, the same answer as for a missing one, so callers
    // have one condition to test.
    EXPECT_EQ(readCacheFile(dir / "f.cso"), c.accepted ? c.bytes : std::vector<u8>()) << c.what;
  }
  EXPECT_TRUE(readCacheFile(dir / "missing.cso").empty());
}

TEST_F(ShaderCacheFiles, ReadSizeLimitAt64MiB) {
  // Files of 64 MiB - 1 pass, 64 MiB do not: made by growing a small header.
  for (u64 size : {u64(0x3FFFFFF), u64(0x4000000)}) {
    // The header already declares the final size while the file is still 28 bytes long. After the
    // resize both agree, so the size limit alone decides between the two files.
    put("big.cso", dxbc(28, u32(size)));
    fs::resize_file(dir / "big.cso", size);
    EXPECT_EQ(readCacheFile(dir / "big.cso").size(), size == 0x3FFFFFF ? size : 0u) << size;
  }
}

TEST_F(ShaderCacheFiles, WriteReplacesAndRemovesOnlyStaleFilesOfTheSamePrefix) {
  put("vsMain-0000000000000001.cso", dxbc(40, 40));
  put("vsMain-.cso", dxbc(40, 40));          // prefix + 4 characters: still ours
  put("vsMainX-0000000000000001.cso", {1});  // another entry sharing the start of the name
  put("psMain-0000000000000001.cso", {1});
  put("vsMain-0000000000000001.cso.7.tmp", {1});  // a killed writer's: never .cso
  put("vsMain-notes.txt", {1});
  const std::vector<u8> code = dxbc(48, 48, 0x11);
  // The last argument selects what is removed: the other files that begin with it and end in .cso.
  // The dash belongs to the prefix; without it vsMainX-... would match too.
  writeCacheFile(dir, "vsMain-0000000000000002.cso", code, "vsMain-");
  EXPECT_EQ(get("vsMain-0000000000000002.cso"), code);
  EXPECT_EQ(files(),
            (std::set<std::string>{"vsMain-0000000000000002.cso", "vsMainX-0000000000000001.cso",
                                   "psMain-0000000000000001.cso",
                                   "vsMain-0000000000000001.cso.7.tmp", "vsMain-notes.txt"}));
  // Writing the same name again replaces its contents.
  const std::vector<u8> other = dxbc(52, 52, 0x22);
  writeCacheFile(dir, "vsMain-0000000000000002.cso", other, "vsMain-");
  EXPECT_EQ(get("vsMain-0000000000000002.cso"), other);
  // A translated shader's prefix is its program hash.
  put("00000000000000AA-0000000000000001.cso", {1});
  put("00000000000000AB-0000000000000001.cso", {1});
  // The prefix is passed without a dash here; the 16 digits have a fixed length and are enough to
  // tell AA from AB.
  writeCacheFile(dir, "00000000000000AA-0000000000000002.cso", code, "00000000000000AA");
  EXPECT_FALSE(fs::exists(dir / "00000000000000AA-0000000000000001.cso"));
  EXPECT_TRUE(fs::exists(dir / "00000000000000AB-0000000000000001.cso"));
}

TEST_F(ShaderCacheFiles, WriteIntoAFolderThatCannotBeMadeIsIgnored) {
  put("plain", {1});
  // The parent of the wanted folder is an ordinary file, so the folder cannot be created. The call
  // must come back without an exception and leave that file as the folder's one entry.
  writeCacheFile(dir / "plain" / "inner", "vsMain-0000000000000001.cso", dxbc(40, 40), "vsMain-");
  EXPECT_EQ(files(), std::set<std::string>{"plain"});
}

// A stand-in compiler: a DXBC container holding the text, target and flags; "error" in the
// text fails with a message, "silent" without one.
struct FakeCompiler {
  // Counts failed compilations as well, since it is raised before the text is looked at. The tests
  // read from it whether a shader came from the cache or was compiled.
  int calls = 0;
  bool operator()(std::string_view text, const char*, const ShaderMacro*, const char* entry,
                  const char* target, u32 flags, std::vector<u8>& out, std::string& message) {
    calls++;
    // Checked before "error" and leaves message untouched, which is how a compiler that fails
    // without an explanation looks to the caller.
    if (text.find("silent") != std::string_view::npos) return false;
    if (text.find("error") != std::string_view::npos) {
      message = "pica(1,1): error X3000: syntax error";
      return false;
    }
    // Target, entry and flags are part of the output, so code compiled with other settings differs
    // in its bytes and a mix-up in the cache would be seen.
    const std::string payload = std::string(text) + target + entry + std::to_string(flags);
    // The payload starts at byte 32, behind the header fields dxbc fills in. It is never empty, as
    // the flags add at least one digit, so the container exceeds the 32 bytes that readCacheFile
    // refuses.
    out = dxbc(u32(32 + payload.size()), u32(32 + payload.size()));
    std::memcpy(out.data() + 32, payload.data(), payload.size());
    return true;
  }
};

TEST_F(ShaderCacheFiles, CompileThroughTheCache) {
  FakeCompiler fake;
  // Passed by reference so that the calls are counted in fake itself; a copy would keep its own
  // counter and fake.calls would stay 0.
  ShaderCompiler compiler = std::ref(fake);
  int creates = 0;
  bool accept = true;
  // Counts the call, then answers with accept. Both are captured by reference, so changing accept
  // further down changes what the device says to the next shader.
  ShaderCreate create = [&](const std::vector<u8>&) { return ++creates, accept; };
  const char* text = "float4 vsMain() : SV_Position { return 0; }";
  const std::string name =
      shaderFileName("vsMain", shaderCacheKey(text, "vs_4_0", 0x8000, "vsMain", nullptr));

  // Cold: compiled, created, written.
  const std::vector<u8> first =
      compileShaderWith(compiler, text, "pica", nullptr, "vsMain", "vs_4_0", 0x8000, create, dir);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(fake.calls, 1);
  EXPECT_EQ(creates, 1);
  EXPECT_EQ(get(name), first);
  EXPECT_TRUE(logged("gpu: shader vsMain compiled in "));

  // Warm: from the file, nothing compiled.
  EXPECT_EQ(
      compileShaderWith(compiler, text, "pica", nullptr, "vsMain", "vs_4_0", 0x8000, create, dir),
      first);
  EXPECT_EQ(fake.calls, 1);
  EXPECT_TRUE(logged("gpu: shader vsMain from the shader cache ("));

  // A file the device refuses is compiled again and rewritten.
  accept = false;
  // The file on disk is whole, so it is read and offered to the device first. Its refusal, not a
  // failed read, is what leads to the second compilation.
  compileShaderWith(compiler, text, "pica", nullptr, "vsMain", "vs_4_0", 0x8000, create, dir);
  EXPECT_EQ(fake.calls, 2);
  accept = true;

  // Truncated or damaged files are ignored and replaced by a fresh compile.
  for (auto damage : {0, 1}) {
    // Halving the file leaves its size field at the old length, and the Q spoils the tag. Either
    // way the read gives nothing, so each round costs exactly one compilation and the good bytes
    // are back on disk afterwards.
    std::vector<u8> bad = first;
    if (damage == 0) bad.resize(bad.size() / 2);
    else bad[0] = 'Q';
    put(name, bad);
    const int before = fake.calls;
    EXPECT_EQ(
        compileShaderWith(compiler, text, "pica", nullptr, "vsMain", "vs_4_0", 0x8000, create, dir),
        first);
    EXPECT_EQ(fake.calls, before + 1);
    EXPECT_EQ(get(name), first);
  }

  // New flags: a new file, the old one removed; psMain keeps its own file beside it.
  compileShaderWith(compiler, text, "pica", nullptr, "psMain", "ps_4_0", 0x8000, create, dir);
  // Flags 0 instead of 0x8000 give another key and so another file name. Writing it clears the
  // older vsMain- file, while the psMain- file has a different prefix and stays.
  compileShaderWith(compiler, text, "pica", nullptr, "vsMain", "vs_4_0", 0, create, dir);
  EXPECT_EQ(
      files(),
      (std::set<std::string>{
          shaderFileName("vsMain", shaderCacheKey(text, "vs_4_0", 0, "vsMain", nullptr)),
          shaderFileName("psMain", shaderCacheKey(text, "ps_4_0", 0x8000, "psMain", nullptr))}));
}

TEST_F(ShaderCacheFiles, CompileFailuresAreLoggedAndWriteNothing) {
  FakeCompiler fake;
  ShaderCompiler compiler = std::ref(fake);
  ShaderCreate create = [](const std::vector<u8>&) { return true; };
  EXPECT_TRUE(
      compileShaderWith(compiler, "error", "pica", nullptr, "psMain", "ps_4_0", 0, create, dir)
          .empty());
  EXPECT_TRUE(logged("gpu: shader psMain does not compile: pica(1,1): error X3000: syntax error"));
  EXPECT_TRUE(
      compileShaderWith(compiler, "silent", "pica", nullptr, "psMain", "ps_4_0", 0, create, dir)
          .empty());
  // With no message from the compiler a question mark stands in its place, so the line does not
  // end in nothing.
  EXPECT_TRUE(logged("gpu: shader psMain does not compile: ?"));
  EXPECT_TRUE(files().empty());
}

TEST(RendererSettings, RenderScaleWord) {
  // The word holds the scale in its low byte, limited to 1 to 8, and the automatic flag as 0x100.
  // So -5 with the flag becomes 1 and gives 0x101, and 12 with the flag becomes 8 and gives 0x108.
  struct Case {
    int scale;
    u8 automatic;
    u32 word;
  } cases[] = {{0, 0, 1}, {1, 0, 1}, {-5, 1, 0x101}, {4, 1, 0x104}, {8, 0, 8}, {12, 1, 0x108}};
  for (const Case& c : cases) {
    setRenderScale(c.scale, c.automatic);
    EXPECT_EQ(renderScaleWord(), c.word) << c.scale;
  }
  // The setting outlives the test, so it is put back to scale 1, chosen by hand.
  setRenderScale(1, 0);
}

TEST(RendererSettings, DrawingScale) {
  // Automatic 6 on a tier-low PC draws at 2 and says so.
  EXPECT_EQ(drawingScale(0x106, tierMaxScale(kTierLow)), 2u);
  EXPECT_EQ(drawingScaleLine(2, 6),
            "gpu: drawing at 2 x the 3DS resolution (the window would take 6 x, more than this "
            "PC's tier draws)");
  EXPECT_EQ(drawingScale(0x006, 2), 6u);  // chosen by hand: not capped
  EXPECT_EQ(drawingScale(0x100, 6), 1u);  // 0 reads as 1
  EXPECT_EQ(drawingScale(0x0FF, 6), 8u);  // above 8 reads as 8
  EXPECT_EQ(drawingScaleLine(3, 3), "gpu: drawing at 3 x the 3DS resolution");
  // Upper limits for the automatic scale by tier number, 0 to 3. A word without the 0x100 flag is
  // not held to them, as the 0x006 case above shows.
  const u32 maxima[] = {1, 2, 4, 6};
  for (int t = 0; t < 4; t++) EXPECT_EQ(tierMaxScale(t), maxima[t]);
}

TEST(RendererSettings, EnvironmentReaders) {
  // The text must match in full: a trailing space or a bare 11 is bad. Unset and empty both mean
  // no choice and are not bad. A bad text still gives index 0, the same as 11_0.
  struct Case {
    const char* text;
    int index;
    bool bad;
  } cases[] = {{nullptr, 0, false}, {"", 0, false},   {"11_0", 0, false}, {"10_1", 1, false},
               {"10_0", 2, false},  {"9_3", 0, true}, {"10_0 ", 0, true}, {"11", 0, true}};
  for (const Case& c : cases) {
    bool bad = false;
    EXPECT_EQ(d3dLevelIndex(c.text, bad), c.index) << (c.text ? c.text : "unset");
    EXPECT_EQ(bad, c.bad) << (c.text ? c.text : "unset");
  }
  testutil::startCollecting();
  setEnv("TQ_D3D_LEVEL", "9_3");
  EXPECT_EQ(d3dLevelFromEnv(), 0);
  EXPECT_EQ(d3dLevelFromEnv(), 0);  // the presenter reads it too: one line per process
  EXPECT_EQ(loggedCount("gpu: TQ_D3D_LEVEL=9_3 is not 11_0, 10_1 or 10_0 (ignored)"), 1);
  // The variable is read again on each call: after the two zeros above, the new value takes effect
  // at once. What is kept between calls is that the complaint was already made.
  setEnv("TQ_D3D_LEVEL", "10_1");
  EXPECT_EQ(d3dLevelFromEnv(), 1);
  setEnv("TQ_D3D_LEVEL", nullptr);

  // The comparison is case-sensitive, so Warp does not ask for WARP. TQ_TIER below is just as
  // strict about Normal.
  setEnv("TQ_RENDERER", "Warp");
  EXPECT_FALSE(warpRequested());
  setEnv("TQ_RENDERER", "warp");
  EXPECT_TRUE(warpRequested());
  setEnv("TQ_RENDERER", nullptr);
  EXPECT_FALSE(warpRequested());

  // -1 means that the environment decides nothing; decideTier takes the same value as "no
  // TQ_TIER".
  setEnv("TQ_TIER", "Normal");
  EXPECT_EQ(tierFromEnv(), -1);
  EXPECT_EQ(tierFromEnv(), -1);
  EXPECT_EQ(loggedCount("gpu: TQ_TIER=Normal is not software, low, integrated or normal (ignored)"),
            1);
  setEnv("TQ_TIER", "integrated");
  EXPECT_EQ(tierFromEnv(), int(kTierIntegrated));
  setEnv("TQ_TIER", "");
  EXPECT_EQ(tierFromEnv(), -1);
  setEnv("TQ_TIER", nullptr);
  testutil::stopCollecting();

  AdapterFacts a;
  a.description = "Test Adapter";
  a.vendor = 0x10DE;
  a.device = 0x1C82;
  a.dedicatedVideoMemory = 4ull << 30;
  // The odd 12345 bytes check that sizes are cut down to whole megabytes: the line still says 8192
  // MB.
  a.sharedSystemMemory = (8ull << 30) + 12345;
  EXPECT_EQ(
      adapterLine("gpu: Direct3D 11 renderer", a, 0xB000),
      "gpu: Direct3D 11 renderer: Test Adapter (vendor 10DE, device 1C82, 4096 MB own memory, "
      "8192 MB shared), feature level B000");
  // An adapter without a description leaves its place empty, hence the two spaces after the colon.
  EXPECT_EQ(adapterLine("video", AdapterFacts(), 0xA000),
            "video:  (vendor 0000, device 0000, 0 MB own memory, 0 MB shared), feature level A000");
}

// Leaves the device fields at their defaults, which decideTier must take as a PC without a
// Direct3D 11 device.
TierFacts noDeviceFacts(u64 memory, u32 processors) {
  TierFacts f;
  f.physicalMemory = memory;
  f.processors = processors;
  return f;
}

TierFacts deviceFacts(u64 memory, u32 processors, u32 level, u64 video, u32 vendor = 0x10DE) {
  TierFacts f;
  f.physicalMemory = memory;
  f.processors = processors;
  f.device = true;
  f.featureLevel = level;
  f.adapterKnown = true;
  f.adapter.description = "Card";
  f.adapter.vendor = vendor;
  f.adapter.dedicatedVideoMemory = video;
  return f;
}

TEST(PcTier, Decisions) {
  const u64 GiB = 1ull << 30;
  // env is -1 where TQ_TIER is not set. The limits are tested at their edges: 0x120000000 bytes
  // are exactly 4.5 GiB and still low, GiB - 1 of video memory is integrated and GiB is not.
  // Memory 0 means unknown and must not count as little. Several reasons are joined in a fixed
  // order: feature level, processors, memory.
  struct Case {
    const char* what;
    TierFacts facts;
    int env;
    int tier;
    const char* reasons;
  } cases[] = {
      {"fast PC", deviceFacts(16 * GiB, 8, 0xB000, 4 * GiB), -1, kTierNormal, ""},
      {"TQ_TIER wins over 2 processors", deviceFacts(16 * GiB, 2, 0xB000, 4 * GiB), kTierNormal,
       kTierNormal, "TQ_TIER"},
      {"exactly 4.5 GiB is low", deviceFacts(0x120000000ull, 8, 0xB000, 4 * GiB), -1, kTierLow,
       "at most 4.5 GB of memory"},
      {"memory unknown is not low", deviceFacts(0, 8, 0xB000, 4 * GiB), -1, kTierNormal, ""},
      {"every reason", deviceFacts(2 * GiB, 2, 0xA000, 4 * GiB), -1, kTierLow,
       "feature level below 11_0, at most 2 logical processors, at most 4.5 GB of memory"},
      {"little video memory", deviceFacts(16 * GiB, 8, 0xB000, GiB - 1), -1, kTierIntegrated,
       "less than 1 GB of video memory of its own"},
      {"1 GiB of video memory", deviceFacts(16 * GiB, 8, 0xB000, GiB), -1, kTierNormal, ""},
      {"WARP", deviceFacts(16 * GiB, 8, 0xB000, 0, 0x1414), -1, kTierSoftware,
       "Direct3D on the processor"},
      {"no device", noDeviceFacts(16 * GiB, 8), -1, kTierSoftware, "the software rasterizer draws"},
  };
  for (const Case& c : cases) {
    const TierDecision d = decideTier(c.facts, c.env);
    EXPECT_EQ(d.tier, c.tier) << c.what;
    EXPECT_EQ(d.reasons, c.reasons) << c.what;
  }
  // Four processors and level B000 are both above their limits, so memory is the single reason in
  // brackets. The facts follow in the line whatever the decision was.
  EXPECT_EQ(
      decideTier(deviceFacts(0x120000000ull, 4, 0xB000, 2 * GiB), -1).line,
      "gpu: this PC's tier: low (at most 4.5 GB of memory); Card, feature level B000, 2048 MB "
      "of video memory of its own; 4 logical processors, 4.5 GB of memory");
  EXPECT_EQ(decideTier(deviceFacts(16 * GiB, 8, 0xB000, 4 * GiB), -1).line,
            "gpu: this PC's tier: normal; Card, feature level B000, 4096 MB of video memory of its "
            "own; 8 logical processors, 16.0 GB of memory");
  EXPECT_EQ(decideTier(noDeviceFacts(0, 1), -1).line,
            "gpu: this PC's tier: software (the software rasterizer draws); no Direct3D 11 device; "
            "1 logical processors, 0.0 GB of memory");
}

TEST(PcTier, WorkedOutAgainWhenADeviceFirstAppears) {
  // The tier is kept for the whole process, so one worked out by an earlier test has to be
  // forgotten first, and this test's own at the end.
  resetTierForTest();
  testutil::startCollecting();
  // Counts how often the facts are gathered, which tells a fresh decision from a remembered one.
  int asked = 0;
  auto noDevice = [&] { return ++asked, noDeviceFacts(16ull << 30, 8); };
  auto card = [&] { return ++asked, deviceFacts(16ull << 30, 8, 0xB000, 4ull << 30); };
  EXPECT_EQ(pcTierWith(false, noDevice), kTierSoftware);  // a run drawing in software
  EXPECT_EQ(pcTierWith(false, noDevice), kTierSoftware);
  EXPECT_EQ(pcTierWith(true, card), kTierNormal);  // the next run has a card
  EXPECT_EQ(tierVideoMemory(), 4ull << 30);
  EXPECT_EQ(pcTierWith(true, card), kTierNormal);
  // Once decided with a device, the tier is not lowered again: noDevice is not even called, so
  // asked stays at 2, one for each logged line.
  EXPECT_EQ(pcTierWith(false, noDevice), kTierNormal);  // a later software run keeps it
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(loggedCount("gpu: this PC's tier: "), 2);
  testutil::stopCollecting();
  resetTierForTest();
}

// A stand-in device whose queries answer as told.
struct FakeQueries : FrameQueries {
  // Whether each of the two slots has a query. A failed createQuery leaves its slot false, so
  // hasQuery goes on saying no.
  bool made[2] = {false, false};
  s32 createResult = 0;
  std::vector<s32> answers;  // what queryDone gives, in turn; then 0
  std::vector<std::string> calls;
  int yields = 0;
  // Not recorded in calls, so the expected sequences do not depend on how often the fence asks.
  bool hasQuery(int slot) override { return made[slot]; }
  // Follows the HRESULT convention: a negative result is a failure.
  s32 createQuery(int slot) override {
    calls.push_back("create " + std::to_string(slot));
    if (createResult >= 0) made[slot] = true;
    return createResult;
  }
  // 0 means the card has finished, 1 not yet, and a negative value is an error. Each call uses up
  // one answer, so the list also sets how long a wait lasts.
  s32 queryDone(int slot) override {
    calls.push_back("wait " + std::to_string(slot));
    if (answers.empty()) return 0;
    const s32 a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  void endQuery(int slot) override { calls.push_back("end " + std::to_string(slot)); }
  void flush() override { calls.push_back("flush"); }
  s32 removedReason() override { return s32(0x887A0020); }
  void yield() override { yields++; }
};

TEST(FrameFence, TwoQueriesInTurn) {
  FakeQueries card;
  FrameFence fence;
  // Frames 1 and 2 just create and end their queries. Frame 3 comes back to slot 0 and waits for
  // the query ended in frame 1, so the game can be at most two frames ahead of the card.
  card.answers = {1, 1, 0};  // the third frame's wait: twice not yet, then done
  for (int frame = 0; frame < 4; frame++) fence.endFrame(card);
  EXPECT_EQ(card.calls, (std::vector<std::string>{"create 0", "end 0", "flush",  // frame 1
                                                  "create 1", "end 1", "flush",  // frame 2
                                                  "wait 0", "wait 0", "wait 0",  // frame 3
                                                  "end 0", "flush", "wait 1",    // frame 4
                                                  "end 1", "flush"}));
  // One yield for each "not yet"; the final 0 ends the wait without another.
  EXPECT_EQ(card.yields, 2);
}

TEST(FrameFence, ALostDeviceAndAMissingQueryAreLoggedOnce) {
  testutil::startCollecting();
  FakeQueries lost;
  FrameFence fence;
  // Frames 1 and 2 wait for nothing and frames 3 and 4 use up the two zeros, so the loss first
  // shows in frame 5. The further copies are there for the frames after it, which must not log it
  // again.
  lost.answers = {0, 0, s32(0x887A0005), s32(0x887A0005), s32(0x887A0005)};
  for (int frame = 0; frame < 7; frame++) fence.endFrame(lost);
  EXPECT_EQ(loggedCount("gpu: the card does not answer any more (887A0005, removed because of "
                        "887A0020)"),
            1);
  // An error must end the wait at once. Treating it as "not yet" would yield here, and with a card
  // that is gone could go on without end.
  EXPECT_EQ(lost.yields, 0);

  FakeQueries none;
  FrameFence noQuery;
  none.createResult = s32(0x80070057);
  for (int frame = 0; frame < 5; frame++) noQuery.endFrame(none);
  EXPECT_EQ(loggedCount("gpu: no event query (80070057, device state 887A0020): the game does not "
                        "wait for the card at the end of a frame"),
            1);
  // Without a query there is nothing to end or wait for, so neither call may be made for a slot
  // whose creation failed.
  for (const std::string& call : none.calls) {
    EXPECT_EQ(call.rfind("wait", 0), std::string::npos);
    EXPECT_EQ(call.rfind("end", 0), std::string::npos);
  }
  testutil::stopCollecting();
}

TEST(RendererHooks, EndFrameAndRemoveTextureReachTheRenderer) {
  // These are static so that the lambdas below can use them without a capture; a lambda with
  // captures does not convert to a plain function pointer.
  static int frames = 0;
  static const DecodedTexture* removed = nullptr;
  static const RendererHooks hooks = {
      [] { frames++; }, [](const DecodedTexture* t) { removed = t; }, nullptr, nullptr};
  setRendererHooks(&hooks);
  endFrame(0, 0, 0);
  endFrame(0, 0, 0);
  // The address of frames serves as a recognisable pointer value. The hook just stores it and does
  // not read through it.
  removeTexture(reinterpret_cast<const DecodedTexture*>(&frames));
  setRendererHooks(nullptr);
  // With the hooks taken away both calls must do nothing: frames stays at 2, and removed keeps the
  // earlier pointer, which a hook still in place would have overwritten with null.
  endFrame(0, 0, 0);
  removeTexture(nullptr);
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(removed, reinterpret_cast<const DecodedTexture*>(&frames));
}

TEST(ShaderTexts, TheTemplateIsPrologueReturnEpilogue) {
  const std::string t = vsPicaTemplate();
  EXPECT_EQ(t, std::string(kVsPrologue) + "    return;\n" + kVsEpilogue);
  // Pins the exact text of the signatures, since an entry point is found by its name when a shader
  // is compiled.
  EXPECT_NE(t.find("VSOutP vsPica(VSInP i)"), std::string::npos);
  EXPECT_NE(std::string(kPicaProgram).find("float4 psMain(PSIn i) : SV_Target"), std::string::npos);
}

}  // namespace
