// What the renderer's draws take from a batch without a card: the lighting fields of constant
// buffer Draw and the lighting tables' texels with their upload rule, the shadow method's
// choice and shadow words, the debugging switches, the shadow-map dump and the vertex-shader
// check's comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "core/pica/draw.h"
#include "core/pica/latch.h"
#include "core/pica/register_map.h"
#include "core/pica/texture.h"
#include "tests/helpers.h"
#include "win/d3d11/draw_debug.h"
#include "win/d3d11/lighting.h"
#include "win/d3d11/shadow_config.h"
#include "win/d3d11/surfaces.h"

namespace {

using namespace pica;
using testutil::logged;
using testutil::loggedCount;

using testutil::setEnv;

// The offset counts bytes from the start of the image, and memcpy reads the word without breaking
// alignment or aliasing rules. Nothing checks the range, so offset + 4 must lie within the image.
u32 u32At(const std::vector<u8>& image, u32 offset) {
  u32 v;
  std::memcpy(&v, image.data() + offset, 4);
  return v;
}
f32 f32At(const std::vector<u8>& image, u32 offset) {
  f32 v;
  std::memcpy(&v, image.data() + offset, 4);
  return v;
}

// The tables are moved into the batch, so the batch holds a reference of its own while a caller
// that passed a named pointer keeps the one it had. Fields not set here keep the batch's defaults.
DrawBatch litBatch(std::shared_ptr<const LightLuts> luts) {
  DrawBatch b;
  b.lightingUsed = true;
  b.lighting.enabled = 1;
  b.lighting.luts = std::move(luts);
  return b;
}

// An entry holds its value in the low 12 bits, where 0xFFF becomes 1, and its delta in the 12 bits
// above, read as a sign bit and a magnitude over 2047. So 0x7FF000 gives value 0 and delta 2047 /
// 2047 = 1. The two floats of an entry stand at 2 * (table * 256 + index).
TEST(DrawFields, TableEntriesBecomeValueAndDelta) {
  auto luts = std::make_shared<LightLuts>();
  luts->tables[0][0] = 0x800FFF;
  luts->tables[3][7] = 0x7FF000;
  luts->tables[23][255] = 0x001800;  // value 0, delta 1/2047
  std::vector<f32> t(kLutTexels * 2);
  lightTableTexels(*luts, t.data());
  EXPECT_EQ(t[0], 1.0f);
  EXPECT_EQ(t[1], 0.0f);
  // Delta 0x800 is the sign bit with magnitude 0, which gives minus zero. The comparison above
  // takes -0 and 0 as equal, so the sign has to be checked separately.
  EXPECT_TRUE(std::signbit(t[1]));
  EXPECT_EQ(t[2 * (3 * 256 + 7)], 0.0f);
  EXPECT_EQ(t[2 * (3 * 256 + 7) + 1], 1.0f);
  EXPECT_FLOAT_EQ(t[2 * (23 * 256 + 255) + 1], 1.0f / 2047.0f);
}

// What counts is which block the batch carries, not what is in it: a and b are both freshly made
// with equal contents, yet going from one to the other asks for an upload.
TEST(DrawFields, TablesAreUploadedOnlyWhenALitBatchBringsAnotherBlock) {
  setEnv("TQ_LUT_DUMP", nullptr);
  auto a = std::make_shared<LightLuts>();
  auto b = std::make_shared<LightLuts>();
  LightTableUpload upload;
  std::vector<f32> texels(kLutTexels * 2);
  DrawBatch unlit = litBatch(a);
  unlit.lightingUsed = false;
  EXPECT_FALSE(upload.prepare(unlit, texels.data()));  // lighting off never touches the table
  EXPECT_TRUE(upload.prepare(litBatch(a), texels.data()));
  EXPECT_FALSE(upload.prepare(litBatch(a), texels.data()));
  EXPECT_TRUE(upload.prepare(litBatch(b), texels.data()));
  EXPECT_EQ(upload.current(), b.get());
  // The kept reference keeps the block alive after every batch let it go.
  std::weak_ptr<LightLuts> watch = b;
  // The batches passed to prepare were temporaries and are gone, so after this reset the upload
  // holds the last reference. Without it the block's address could be used again for a new block,
  // which a comparison of pointers would take for the one already uploaded.
  b.reset();
  EXPECT_FALSE(watch.expired());
}

TEST(DrawFields, LutDumpWritesThreeLightingAndThreeFogFiles) {
  const fs::path dir = fs::current_path() / "lut_dump";
  // Files left by an earlier run would upset the checks on which names exist.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The variable holds a path prefix, not a directory: ".0.txt" or ".fog0.txt" is appended to it.
  const std::string prefix = (dir / "luts").string();
  setEnv("TQ_LUT_DUMP", prefix.c_str());
  auto luts = std::make_shared<LightLuts>();
  luts->tables[1][2] = 0xABC;
  DrawBatch fogged = litBatch(luts);
  fogged.fog = true;
  dumpLightTablesHook(fogged);  // a batch with fog writes no lighting file
  // Five calls against a limit of three files. The fog dumps below count separately, so neither
  // kind uses up the other's share.
  for (int i = 0; i < 5; i++) dumpLightTablesHook(litBatch(luts));
  u32 fog[128] = {};
  fog[0] = 0x12345678;
  for (int i = 0; i < 5; i++) dumpFogTableHook(fog);
  setEnv("TQ_LUT_DUMP", nullptr);
  for (const char* name : {"luts.0.txt", "luts.1.txt", "luts.2.txt", "luts.fog0.txt",
                           "luts.fog1.txt", "luts.fog2.txt"})
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_FALSE(fs::exists(dir / "luts.3.txt"));
  EXPECT_FALSE(fs::exists(dir / "luts.fog3.txt"));
  std::string first, second, fogText;
  {
    // Both streams close at the end of this block, before remove_all, because Windows normally
    // refuses to delete a file that is still open.
    std::ifstream in(dir / "luts.0.txt");
    std::getline(in, first);
    std::getline(in, second);
    std::ifstream fogIn(dir / "luts.fog0.txt");
    std::getline(fogIn, fogText);
  }
  // With a start position of 0, rfind can match only at the beginning, so a result of 0 means the
  // line starts with this text.
  EXPECT_EQ(first.rfind("config0 00000000 config1 00000000 inputs 00000000 abs", 0), 0u);
  EXPECT_EQ(second.rfind("table 0: 00000000", 0), 0u);
  EXPECT_EQ(fogText.rfind(" 12345678 00000000", 0), 0u);
  // The 128 entries share one line, each written as a space and eight hex digits: 128 * 9 = 1152
  // characters.
  EXPECT_EQ(fogText.size(), 128u * 9);
  fs::remove_all(dir);
}

TEST(DrawFields, LightingFieldsComeFromTheBatch) {
  // The filler 0xEE makes untouched bytes recognisable, both at the borders of the lighting fields
  // and in slots that ought to be cleared.
  std::vector<u8> image(kDrawImageBytes, 0xEE);
  DrawBatch b = litBatch(std::make_shared<LightLuts>());
  LightingSnapshot& l = b.lighting;
  // rawRegs is indexed relative to LIGHT0. The configuration is bits 4 to 7 of this word, so 0xA5
  // gives 10, which is stored at offset 252 beside the unchanged register at 244.
  l.rawRegs[reg::LIGHTING_CONFIG0 - reg::LIGHT0] = 0x000000A5;  // configuration 10
  l.rawRegs[reg::LIGHTING_CONFIG1 - reg::LIGHT0] = 0x11;
  l.rawRegs[reg::LIGHTING_LUTINPUT_SELECT - reg::LIGHT0] = 0x1234;
  l.rawRegs[reg::LIGHTING_LUTINPUT_ABS - reg::LIGHT0] = 0x2;
  l.rawRegs[reg::LIGHTING_LUTINPUT_SCALE - reg::LIGHT0] = 0x700;
  l.lightCount = 2;
  l.ambient[0] = 0.25f;
  LightRecord& L = l.lights[1];
  L.specular1[2] = 0.5f;
  L.position[0] = -3.0f;
  L.directional = 1;
  L.twoSidedDiffuse = 1;
  L.spotDirection[1] = 0.75f;
  L.distanceScale = 2.0f;
  L.distanceBias = -1.0f;
  L.lightNumber = 5;
  // These three switches end up in a single float as a sum of powers of two, 2 + 8 + 16 = 26,
  // which is checked at the end of the light's second record.
  L.geometricFactor1 = 1, L.spotAttenuation = 1, L.shadow = 1;
  l.lights[2].diffuse[0] = 1.0f;  // past the count: not written
  fillLightingFields(b, image.data());
  EXPECT_EQ(u32At(image, 240), 2u);
  EXPECT_EQ(u32At(image, 244), 0xA5u);
  EXPECT_EQ(u32At(image, 248), 0x11u);
  EXPECT_EQ(u32At(image, 252), 10u);
  EXPECT_EQ(u32At(image, 256), 0x1234u);
  EXPECT_EQ(u32At(image, 260), 0x2u);
  EXPECT_EQ(u32At(image, 264), 0x700u);
  EXPECT_EQ(f32At(image, 272), 0.25f);
  // Light records start at 288 and take 96 bytes each, so light 1 begins at 384 and its position
  // at 448. The fourth float of a row carries a switch, such as directional after the position.
  const u32 light1 = 288 + 96;
  EXPECT_EQ(f32At(image, light1 + 16 + 8), 0.5f);  // specular 1 blue
  EXPECT_EQ(f32At(image, light1 + 64), -3.0f);
  EXPECT_EQ(f32At(image, light1 + 64 + 12), 1.0f);  // directional
  EXPECT_EQ(f32At(image, light1 + 80 + 4), 0.75f);
  EXPECT_EQ(f32At(image, light1 + 80 + 12), 1.0f);  // two-sided
  // A second array follows the light records, with 16 bytes per light: distance scale, distance
  // bias, light number and the switches. It starts at 1056 = 288 + 8 * 96, so there is room for
  // eight lights before it, and eight of its rows end at 1184.
  EXPECT_EQ(f32At(image, 1056 + 16), 2.0f);
  EXPECT_EQ(f32At(image, 1056 + 16 + 4), -1.0f);
  EXPECT_EQ(f32At(image, 1056 + 16 + 8), 5.0f);
  EXPECT_EQ(f32At(image, 1056 + 16 + 12), 2.0f + 8.0f + 16.0f);
  // Light 2 lies past the count of 2. Its slot reads 0 and not the 0xEE filler, so unused lights
  // are cleared and not merely skipped.
  EXPECT_EQ(f32At(image, 288 + 2 * 96 + 32), 0.0f);
  EXPECT_EQ(image[239], 0xEE);  // fields before and after are the caller's
  EXPECT_EQ(image[1184], 0xEE);

  b.lightingUsed = false;
  fillLightingFields(b, image.data());
  // An unlit batch zeroes the whole range from 240 to 1183, so no light of the previous batch
  // stays behind. ASSERT stops at the first wrong byte instead of reporting hundreds.
  for (u32 at = 240; at < 1184; at++) ASSERT_EQ(image[at], 0) << at;
}

TEST(DrawFields, ShadowMethodFollowsTheLevelTheSwitchAndTheDevice) {
  // uav, blendable, missing and blend are the answers the setup's four callbacks give. missing
  // names a shader that cannot be used, or is null when there is none.
  struct Case {
    u32 level;
    const char* env;
    bool uav, blendable;
    const char* missing;
    bool blend;
    u32 mode;
    const char* line;
  };
  // At level 0xB000 atomic writes are the first choice and the planes the fallback; at 0xA100 the
  // planes are used even when the variable asks for uav. When the planes are asked for but cannot
  // be had, shadows go off and uav is not tried instead. An empty variable counts as unset, and an
  // unknown word is logged and then ignored.
  const Case cases[] = {
      {0xB000, nullptr, true, true, nullptr, true, kShadowUav, "shadow pass with atomic writes"},
      {0xA100, nullptr, true, true, nullptr, true, kShadowPlanes, "two float planes"},
      {0xA100, "uav", true, true, nullptr, true, kShadowPlanes, "two float planes"},
      {0xB000, "", false, true, nullptr, true, kShadowPlanes, "two float planes"},
      {0xB000, "planes", true, false, nullptr, true, kShadowOff,
       "gpu: no blending on float render targets"},
      {0xB000, "planes", true, true, "psShadowSoft", true, kShadowOff,
       "gpu: shadow planes shader psShadowSoft cannot be used"},
      {0xA000, nullptr, true, true, nullptr, false, kShadowOff, "shadows stay off"},
      {0xB000, "off", true, true, nullptr, true, kShadowOff, "shadows stay off"},
      {0xB000, "fast", true, true, nullptr, true, kShadowUav,
       "gpu: TQ_SHADOW_MODE=fast is not uav, planes or off (ignored)"},
  };
  for (const Case& c : cases) {
    setEnv("TQ_SHADOW_MODE", c.env);
    testutil::startCollecting();
    int uavAsked = 0, planesAsked = 0;
    // The comma operator counts the question before giving the answer, so the checks below can
    // tell whether the device was asked at all.
    ShadowSetup setup{[&] { return ++uavAsked, c.uav; }, [&] { return c.blendable; },
                      [&] { return ++planesAsked, c.missing; }, [&] { return c.blend; }};
    EXPECT_EQ(chooseShadowMode(c.level, setup), c.mode) << c.level << " " << (c.env ? c.env : "");
    EXPECT_TRUE(logged(c.line)) << c.line;
    EXPECT_TRUE(logged(std::string("gpu: ") + shadowModeText(c.mode)));
    if (c.env && std::strcmp(c.env, "planes") == 0) {
      EXPECT_EQ(uavAsked, 0);
    }
    // Once atomic writes are chosen, the plane shaders are not asked for.
    if (c.mode == kShadowUav) {
      EXPECT_EQ(planesAsked, 0);
    }
    testutil::stopCollecting();
  }
  setEnv("TQ_SHADOW_MODE", nullptr);
}

// halfToFloat is tried on a normal number, a negative one, the smallest subnormal (2 to the power
// -24) and infinity. 0xB800 has the sign bit and exponent 14, one below the bias of 15, hence
// -0.5.
TEST(DrawFields, ShadowWords) {
  EXPECT_EQ(halfToFloat(0x3C00), 1.0f);
  EXPECT_EQ(halfToFloat(0xB800), -0.5f);
  EXPECT_EQ(halfToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_TRUE(std::isinf(halfToFloat(0x7C00)));
  std::vector<u8> image(kDrawImageBytes, 0);
  DrawBatch b;
  // The low bit of this word is a switch and not part of the value: 0x123457 is stored as
  // 0x123456, and the bit moves to the flags at 1188. Together with wBuffer it gives 3 there.
  b.textureShadow = 0x123457;
  b.wBuffer = true;
  // Two half floats share the word: the low half, 0x3C00 = 1.0, goes to 1200 and the high half,
  // 0x3800 = 0.5, to 1204.
  b.fragmentShadow = 0x3800u << 16 | 0x3C00u;
  fillShadowFields(b, image.data());
  EXPECT_EQ(u32At(image, 1184), 0x123456u);
  EXPECT_EQ(u32At(image, 1188), 3u);
  EXPECT_EQ(f32At(image, 1200), 1.0f);
  EXPECT_EQ(f32At(image, 1204), 0.5f);
  b.textureShadow = 0x10, b.wBuffer = false;
  fillShadowFields(b, image.data());
  EXPECT_EQ(u32At(image, 1188), 0u);
}

// The switches alter the flags word at 216 and leave its other bits alone. TQ_SHOW goes in from
// bit 17 up, and 9 is ignored. TQ_SHADOW_LIT adds 0x8000 only where 0x2000 is already set, so
// 0x2100 becomes 0xA100 while 0x0100 stays. TQ_DRAW_IDS adds 0x10000 and puts a running number at
// 1192.
TEST(DrawFields, DebugSwitches) {
  struct Case {
    const char* show;
    bool ids, lit;
    u32 flagsIn;
    u32 flagsOut;
  };
  const Case cases[] = {
      {"9", false, false, 0x40, 0x40},        {"4", false, false, 0x40, 0x40 | 4u << 17},
      {nullptr, false, true, 0x2100, 0xA100}, {nullptr, false, true, 0x0100, 0x0100},
      {nullptr, true, false, 0x8, 0x10008},
  };
  for (const Case& c : cases) {
    setEnv("TQ_SHOW", c.show);
    setEnv("TQ_DRAW_IDS", c.ids ? "1" : nullptr);
    setEnv("TQ_SHADOW_LIT", c.lit ? "1" : nullptr);
    // The reset follows the changes to the environment, so a case starts with its own settings and
    // the numbering begins at 1.
    resetDrawDebugForTest();
    std::vector<u8> image(kDrawImageBytes, 0);
    std::memcpy(image.data() + 216, &c.flagsIn, 4);
    applyDrawDebugFields(image.data());
    EXPECT_EQ(u32At(image, 216), c.flagsOut) << c.flagsIn;
    EXPECT_EQ(u32At(image, 1192), c.ids ? 1u : 0u);
    if (c.ids) {
      applyDrawDebugFields(image.data());
      EXPECT_EQ(u32At(image, 1192), 2u);  // every batch takes the next number
    }
  }
  setEnv("TQ_SHOW", nullptr);
  setEnv("TQ_DRAW_IDS", nullptr);
  setEnv("TQ_SHADOW_LIT", nullptr);
  resetDrawDebugForTest();
}

// Surfaces whose card is an array of texels.
class ArrayCard : public SurfaceCard {
 public:
  // Counts the calls of packPlanes, by which the dump test sees that pending planes were packed.
  int packs = 0;
  // The vector belongs to the surface until releaseTextures deletes it. Widening to size_t first
  // keeps the product from being worked out in 32 bits; 8 by 16 at scale 2 gives 16 * 32 = 512
  // texels.
  bool makeTextures(Surface& s) override {
    s.card = new std::vector<u32>(size_t(s.width) * s.scale * s.height * s.scale, 0x11223344);
    return true;
  }
  // The cast must name the type makeTextures allocated. Clearing the pointer makes a second
  // release harmless, as deleting null does nothing.
  void releaseTextures(Surface& s) override {
    delete static_cast<std::vector<u32>*>(s.card);
    s.card = nullptr;
  }
  void packPlanes(Surface&) override { ++packs; }
  // The pitch is in texels, not bytes: 16 for a width of 8 at scale 2. The surface must have its
  // textures, and the pointer leads into the vector, so it is good only until the release.
  const u32* mapPicture(Surface& s, u32& pitch) override {
    pitch = s.width * u32(s.scale);
    return static_cast<std::vector<u32>*>(s.card)->data();
  }
  void unmapPicture(Surface&) override {}
  void writePicture(Surface&, const u32*) override {}
  void clearColour(Surface&, u32) override {}
  void clearDepth(Surface&, double, u8) override {}
  void copyPicture(Surface&, Surface&) override {}
  void copyRegion(Surface&, Surface&, u32, u32, u32, u32, u32, u32) override {}
  void transfer(Surface&, Surface&, const TransferPass&) override {}
};

TEST(DrawFields, ShadowMapsAreDumpedOncePerTenEmulatedSeconds) {
  const fs::path dir = fs::current_path() / "shadow_dump";
  fs::remove_all(dir);
  fs::create_directories(dir);
  setEnv("TQ_SHADOW_DUMP", dir.string().c_str());
  resetDrawDebugForTest();
  ArrayCard card;
  SurfaceSet surfaces(card);
  surfaces.scale = 2;
  Surface* map = surfaces.findSurface(0x18100000, 8, 16, 0, false, false);
  ASSERT_NE(map, nullptr);
  map->stale = 0;  // the card holds the picture: no upload
  // Marks the planes as newer than the picture, so the dump has to call packPlanes before it maps
  // the surface.
  map->packPending = 1;
  DrawBatch b;
  b.colourAddress = 0x18200000;
  b.textures[0] = TextureUnit{};
  // Type 2 is the shadow texture. The unit's address and size match the surface made above, which
  // is how the dump gets to the card's picture.
  b.textures[0].enabled = true, b.textures[0].type = 2;
  b.textures[0].address = 0x18100000, b.textures[0].width = 8, b.textures[0].height = 16;
  // Ten times 268111856 ticks. Twice this value no longer fits in 32 bits, so the clock has to
  // stay a u64.
  const u64 tenSeconds = 2681118560ull;
  shadowDumpStep(b, surfaces, tenSeconds - 1);  // the first ten seconds: nothing
  EXPECT_TRUE(fs::is_empty(dir));
  shadowDumpStep(b, surfaces, tenSeconds + 5);
  shadowDumpStep(b, surfaces, tenSeconds + 500);  // the same window: once
  EXPECT_EQ(card.packs, 1);  // the planes were packed before the picture was read
  const fs::path first = dir / "001-18100000-16x32.bin";
  ASSERT_TRUE(fs::exists(first));
  // The file holds the scaled picture, 16 by 32 texels of 4 bytes, with no header.
  EXPECT_EQ(fs::file_size(first), 16u * 32 * 4);
  // A map that is also the batch's target is not dumped; a decoded one is dumped as decoded.
  b.colourAddress = 0x18100000;
  shadowDumpStep(b, surfaces, 2 * tenSeconds);
  EXPECT_FALSE(fs::exists(dir / "002-18100000-16x32.bin"));
  DecodedTexture decoded;
  decoded.width = 2, decoded.height = 1;
  decoded.pixels = {1, 2};
  b.textures[0].decoded = &decoded;
  // The clock is the same as in the call before. That one wrote nothing, so a skipped map does not
  // use up the window. The decoded picture is written at its own size, 2 * 1 * 4 = 8 bytes, even
  // though its address is still the target's.
  shadowDumpStep(b, surfaces, 2 * tenSeconds);
  EXPECT_EQ(fs::file_size(dir / "002-18100000-2x1.bin"), 8u);
  setEnv("TQ_SHADOW_DUMP", nullptr);
  resetDrawDebugForTest();
  fs::remove_all(dir);
}

TEST(DrawFields, VertexShaderCheckComparesAndReportsWithinItsBudget) {
  // The totals of compared and differing draws outlast a call, so they must start from zero for
  // the line at 100 draws to come out right.
  resetDrawDebugForTest();
  GpuDraw draw;
  draw.programHash = 0xABCDEF;
  draw.depthScale = 0.5f, draw.depthOffset = 0.25f;
  draw.attributeCount = 1;
  draw.inputMap[0] = 3;
  draw.vertexData = {1, 2, 3, 4};
  ClippedVertex v{};
  v.position[0] = 1, v.position[1] = 2, v.position[2] = 4, v.position[3] = 2;
  v.tc0w = 7;
  v.view[2] = NAN;
  draw.vsCheckSamples = {v, v};
  // A vertex has 24 floats, six rows of four. Index 14 is therefore row 3, component z, and index
  // 22 is row 5, component z.
  f32 rows[48] = {};
  for (int i = 0; i < 2; i++) {
    f32* r = rows + 24 * i;
    // The card's z already has the depth mapping applied, z * scale + w * offset = 4 * 0.5 + 2 *
    // 0.25 = 2.5, so the comparison must map the processor's z of 4 in the same way.
    r[0] = 1, r[1] = 2, r[2] = 4 * 0.5f + 2 * 0.25f, r[3] = 2, r[14] = 7;
    r[22] = 5;  // against NaN: never a difference
  }
  testutil::startCollecting();
  int budget = 60;
  VsCheckOutcome same = compareVsCheck(draw, rows, 2, budget);
  EXPECT_EQ(same.differences, 0u);
  // Only a draw that differs takes from the budget.
  EXPECT_EQ(budget, 60);
  rows[24 + 14] = 7.01f;  // vertex 1, tc2w.z
  VsCheckOutcome differ = compareVsCheck(draw, rows, 2, budget);
  EXPECT_EQ(differ.differences, 1u);
  EXPECT_EQ(differ.first, "vertex 1 tc2w.z cpu 7 card 7.01");
  EXPECT_EQ(budget, 59);
  EXPECT_TRUE(logged("vs check 0000000000ABCDEF: 2 vertices, 1 differences, first: vertex 1"));
  EXPECT_TRUE(logged("  inputs a0->v3(1 2 3 4)"));
  // The log shows the processor's position before the depth mapping, so z reads 4 and not 2.5.
  EXPECT_TRUE(logged("  cpu  pos 1 2 4 2 "));
  // With the two calls above this makes 100 draws, of which all but the first differ. The budget
  // of 60 runs out on the way: 60 draws are reported and the other 39 are only counted.
  for (int i = 0; i < 98; i++) compareVsCheck(draw, rows, 2, budget);
  EXPECT_TRUE(logged("vs check: 100 draws compared, 99 differ"));
  EXPECT_EQ(budget, 0);
  EXPECT_EQ(loggedCount("  inputs"), 19);  // detail only for the first 19 reports
  EXPECT_EQ(loggedCount("differences, first:"), 60);
  testutil::stopCollecting();
  resetDrawDebugForTest();
}

}  // namespace
