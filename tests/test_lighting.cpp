// Lighting tables (upload, copy-on-write), the latch, and fragment lighting against values
// worked out by hand from the register settings.
#include "core/pica/lighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/pica/regs.h"

namespace {

using namespace pica;

// float16 values used below.
constexpr u32 kH0 = 0x0000, kH1 = 0x3C00, kHm1 = 0xBC00, kH075 = 0x3A00;

u32 colourReg(u32 r, u32 g, u32 b) { return r << 20 | g << 10 | b; }
u32 lutEntry(u32 value, u32 difference, bool negative = false) {
  return value | difference << 12 | u32(negative) << 23;
}

class Lighting : public ::testing::Test {
 protected:
  LightingSnapshot snap;
  f32 quat[4] = {0, 0, 0, 1};
  f32 view[3] = {0, 0, 1};
  s32 tex[4][4] = {};
  u32 primary[4] = {}, secondary[4] = {};

  void SetUp() override {
    pica::reset();
    g_regs[reg::LIGHTING_ENABLE] = 1;
  }

  u32* light(u32 n) { return &g_regs[reg::light(n)]; }
  void setLight(u32 n, u32 posX, u32 posY, u32 posZ, bool directional) {
    light(n)[reg::LIGHT_XY] = posX | posY << 16;
    light(n)[reg::LIGHT_Z] = posZ;
    light(n)[reg::LIGHT_CONFIG] = (light(n)[reg::LIGHT_CONFIG] & ~1u) | u32(directional);
  }
  void fillTable(u32 table, u32 (*entry)(u32 i)) {
    g_regs[reg::LIGHTING_LUT_INDEX] = table << 8;
    for (u32 i = 0; i < 256; i++) writeLightLut(entry(i));
  }
  void fillConstant(u32 table, u32 value) {
    g_regs[reg::LIGHTING_LUT_INDEX] = table << 8;
    for (u32 i = 0; i < 256; i++) writeLightLut(value);
  }
  // A ramp: about r / 2 for an unsigned input r (value 8 i, difference 4 per step).
  void fillRamp(u32 table) {
    fillTable(table, [](u32 i) { return lutEntry(8 * i, 4); });
  }
  void evaluate() {
    latchLighting(snap);
    ASSERT_TRUE(snap.enabled);
    evaluateLighting(snap, quat, view, tex, primary, secondary);
  }
};

#define EXPECT_NEAR_BYTE(actual, expected) EXPECT_NEAR(double(actual), double(expected), 1.0)

TEST_F(Lighting, TableUploadAndIndex) {
  g_regs[reg::LIGHTING_LUT_INDEX] = 8 << 8;
  for (u32 i = 0; i < 256; i++) writeLightLut(0x1000 + i);
  for (u32 i = 0; i < 256; i++) EXPECT_EQ(g_lightLuts->tables[8][i], 0x1000 + i);
  EXPECT_EQ(g_regs[reg::LIGHTING_LUT_INDEX], 8u << 8);  // wrapped to entry 0, table bits kept

  // Tables 24 to 31 take nothing, but the index still moves on; higher bits stay.
  g_regs[reg::LIGHTING_LUT_INDEX] = 0xABC00000 | 25 << 8 | 254;
  writeLightLut(0x55);
  writeLightLut(0x66);
  EXPECT_EQ(g_regs[reg::LIGHTING_LUT_INDEX], 0xABC00000u | 25 << 8 | 0);
  for (u32 t = 0; t < 24; t++)
    for (u32 i = 0; i < 256; i++)
      if (t != 8) {
        EXPECT_EQ(g_lightLuts->tables[t][i], 0u) << t << " " << i;
      }
}

TEST_F(Lighting, QueuedDrawKeepsItsTables) {
  fillConstant(0, 111);
  const LightLuts* before = g_lightLuts.get();
  fillConstant(0, 112);  // nobody else holds the block: written in place
  EXPECT_EQ(g_lightLuts.get(), before);

  latchLighting(snap);
  ASSERT_EQ(snap.luts.get(), before);
  g_regs[reg::LIGHTING_LUT_INDEX] = 1 << 8 | 5;
  writeLightLut(7);
  const LightLuts* copy = g_lightLuts.get();
  EXPECT_NE(copy, before);
  writeLightLut(8);  // the copy has one owner: no second copy
  EXPECT_EQ(g_lightLuts.get(), copy);

  EXPECT_EQ(snap.luts->tables[1][5], 0u);
  EXPECT_EQ(snap.luts->tables[0][9], 112u);
  // The new block differs only in the new words.
  for (u32 t = 0; t < 24; t++)
    for (u32 i = 0; i < 256; i++) {
      const u32 expected = t == 1 && i == 5 ? 7 : t == 1 && i == 6 ? 8 : snap.luts->tables[t][i];
      ASSERT_EQ(g_lightLuts->tables[t][i], expected) << t << " " << i;
    }

  // A reset leaves the draw's block alone.
  resetLightLuts();
  EXPECT_EQ(g_lightLuts->tables[0][9], 0u);
  EXPECT_EQ(snap.luts->tables[0][9], 112u);
}

TEST_F(Lighting, LatchSwitches) {
  struct Case {
    u32 enableReg, disableReg;
    bool enabled;
  };
  const Case cases[] = {{1, 0, true}, {1, 1, false}, {0, 0, false}, {3, 2, true}, {2, 0, false}};
  for (const Case& t : cases) {
    g_regs[reg::LIGHTING_ENABLE] = t.enableReg;
    g_regs[reg::LIGHTING_DISABLE] = t.disableReg;
    LightingSnapshot s;
    s.lightCount = 77;  // stays when lighting is off
    latchLighting(s);
    EXPECT_EQ(bool(s.enabled), t.enabled) << t.enableReg << " " << t.disableReg;
    if (!t.enabled) {
      EXPECT_EQ(s.lightCount, 77u);
    }
  }
}

TEST_F(Lighting, LatchDecodesLights) {
  g_regs[reg::LIGHTING_NUM_LIGHTS] = 1;                  // 2 lights
  g_regs[reg::LIGHTING_LIGHT_PERMUTATION] = 0x00000012;  // slot 0: light 2, slot 1: light 1
  g_regs[reg::LIGHTING_AMBIENT] = colourReg(255, 0, 51);
  g_regs[reg::LIGHTING_CONFIG1] = 1 << 2 | 1 << (8 + 1) | 1 << (24 + 2);
  u32* l = light(2);
  l[reg::LIGHT_SPECULAR0] = colourReg(255, 0, 0);
  l[reg::LIGHT_SPECULAR1] = colourReg(0, 255, 0);
  l[reg::LIGHT_DIFFUSE] = colourReg(0, 0, 255);
  l[reg::LIGHT_AMBIENT] = colourReg(51, 102, 204);
  l[reg::LIGHT_XY] = kH1 | 0xC200 << 16;  // x 1, y -3
  l[reg::LIGHT_Z] = kH075;
  l[reg::LIGHT_SPOTDIR_XY] = 2047 | (0x2000 - 2047) << 16;  // x 1, y -1
  l[reg::LIGHT_SPOTDIR_Z] = 0x1000;                         // z: most negative 13-bit value
  l[reg::LIGHT_CONFIG] = 0xF;
  l[reg::LIGHT_ATTENUATION_BIAS] = 0x3F800;   // 1.5
  l[reg::LIGHT_ATTENUATION_SCALE] = 0xBF000;  // -1
  latchLighting(snap);
  ASSERT_TRUE(snap.enabled);
  EXPECT_EQ(snap.lightCount, 2u);
  EXPECT_EQ(snap.luts.get(), g_lightLuts.get());
  EXPECT_EQ(snap.rawRegs[reg::LIGHTING_LIGHT_PERMUTATION - reg::LIGHT0], 0x12u);
  EXPECT_FLOAT_EQ(snap.ambient[0], 1.0f);
  EXPECT_FLOAT_EQ(snap.ambient[2], 0.2f);
  const LightRecord& a = snap.lights[0];
  EXPECT_EQ(a.lightNumber, 2u);
  EXPECT_FLOAT_EQ(a.specular0[0], 1.0f);
  EXPECT_FLOAT_EQ(a.specular1[1], 1.0f);
  EXPECT_FLOAT_EQ(a.diffuse[2], 1.0f);
  EXPECT_FLOAT_EQ(a.ambient[1], 0.4f);
  EXPECT_EQ(a.position[0], 1.0f);
  EXPECT_EQ(a.position[1], -3.0f);
  EXPECT_EQ(a.position[2], 0.75f);
  EXPECT_EQ(a.spotDirection[0], 1.0f);
  EXPECT_EQ(a.spotDirection[1], -1.0f);
  EXPECT_FLOAT_EQ(a.spotDirection[2], -4096.0f / 2047.0f);
  EXPECT_EQ(a.distanceBias, 1.5f);
  EXPECT_EQ(a.distanceScale, -1.0f);
  EXPECT_TRUE(a.directional && a.twoSidedDiffuse && a.geometricFactor0 && a.geometricFactor1);
  EXPECT_FALSE(a.distanceAttenuation);  // bit 24 + 2
  EXPECT_TRUE(a.spotAttenuation);
  EXPECT_FALSE(a.shadow);  // bit 2
  const LightRecord& b = snap.lights[1];
  EXPECT_EQ(b.lightNumber, 1u);
  EXPECT_TRUE(b.distanceAttenuation);
  EXPECT_FALSE(b.spotAttenuation);  // bit 8 + 1
  EXPECT_TRUE(b.shadow);

  g_regs[reg::LIGHTING_NUM_LIGHTS] = 2;
  latchLighting(snap);
  EXPECT_EQ(snap.lights[2].lightNumber, 0u);
}

TEST_F(Lighting, TableLookups) {
  LightLuts luts{};
  for (u32 i = 0; i < 256; i++) luts.tables[5][i] = lutEntry(8 * i, 4);
  luts.tables[6][255] = lutEntry(4095, 0);
  luts.tables[6][254] = lutEntry(100, 0);
  luts.tables[6][0] = lutEntry(4095, 2047, true);
  luts.tables[6][1] = lutEntry(2048, 2047, true);
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  struct Case {
    u32 table;
    f32 r;
    bool signedInput, twoSided;
    u32 scale;
    double expected;
  };
  const Case cases[] = {
      // 256 r = 128: entry 128, no fraction: 1024 / 4095.
      {5, 0.5f, false, false, 0, 1024.0 / 4095},
      // 256 r = 128.5: half of the difference 4 / 2047 on top.
      {5, 128.5f / 256, false, false, 0, 1024.0 / 4095 + 0.5 * 4 / 2047},
      // Unsigned: negative inputs read entry 0, or |r| when two-sided.
      {5, -0.5f, false, false, 0, 0.0},
      {5, -0.5f, false, true, 0, 1024.0 / 4095},
      // r = 1: entry 255 with the whole difference.
      {5, 1.0f, false, false, 0, 2040.0 / 4095 + 4.0 / 2047},
      // Signed: 128 r; -1/128 is entry 255 with no fraction.
      {6, -1.0f / 128, true, false, 0, 1.0},
      {6, -2.0f / 128, true, false, 0, 100.0 / 4095},
      {5, 0.5f, true, false, 0, 512.0 / 4095},
      // Signed keeps the sign even when two-sided.
      {6, -1.0f / 128, true, true, 0, 1.0},
      // Negative differences: entry 0 (1 - delta), entry 1 at a quarter step.
      {6, 0.25f / 256, false, false, 0, 1.0 - 0.25},
      {6, 1.25f / 256, false, false, 0, 2048.0 / 4095 - 0.25},
      // Scale codes.
      {5, 0.5f, false, false, 1, 2 * 1024.0 / 4095},
      {5, 0.5f, false, false, 2, 4 * 1024.0 / 4095},
      {5, 0.5f, false, false, 3, 8 * 1024.0 / 4095},
      {5, 0.5f, false, false, 4, 1024.0 / 4095},
      {5, 0.5f, false, false, 5, 1024.0 / 4095},
      {5, 0.5f, false, false, 6, 256.0 / 4095},
      {5, 0.5f, false, false, 7, 512.0 / 4095},
      // Out of range and NaN inputs stay inside the table.
      {5, 7.0f, true, false, 0, 127 * 8.0 / 4095 + (7 * 128 - 127) * 4.0 / 2047},
      {5, -7.0f, true, false, 0, 128 * 8.0 / 4095 + (-7 * 128 + 128) * 4.0 / 2047},
      {5, nan, false, false, 0, 0.0},
      {5, nan, true, false, 0, 0.0},
  };
  for (const Case& t : cases)
    EXPECT_NEAR(lightLutInput(luts, t.table, t.r, t.signedInput, t.twoSided, t.scale), t.expected,
                1e-5)
        << "table " << t.table << " r " << t.r << " signed " << t.signedInput << " scale "
        << t.scale;
}

// The table configurations: which lookups each one uses. Worked out from the register
// description, independently of the code: a used lookup reads its table, an unused one counts
// as 1 (red/green/blue reflection as the red one).
TEST_F(Lighting, ConfigurationMatrix) {
  struct Uses {
    bool spot, d0, rr, rgb, d1, fresnel;
  };
  const Uses uses[9] = {
      {true, true, true, false, false, false},  // 0
      {true, false, true, false, false, true},  // 1
      {false, true, true, false, true, false},  // 2
      {false, true, false, false, true, true},  // 3
      {true, true, true, true, true, false},    // 4
      {true, true, true, true, false, true},    // 5
      {true, true, true, false, true, true},    // 6
      {true, true, true, false, true, true},    // 7
      {true, true, true, true, true, true},     // 8
  };
  // Constant tables (value / 4095): D0 0.2, D1 0.3, FR 0.4, RB 0.7, RG 0.6, RR 0.5, SP 0.9.
  const double d0 = 819 / 4095.0, d1 = 1229 / 4095.0, fr = 1638 / 4095.0, rb = 2867 / 4095.0,
               rg = 2457 / 4095.0, rr = 2048 / 4095.0, sp = 3686 / 4095.0;
  fillConstant(0, 819);
  fillConstant(1, 1229);
  fillConstant(3, 1638);
  fillConstant(4, 2867);
  fillConstant(5, 2457);
  fillConstant(6, 2048);
  fillConstant(8, 3686);
  setLight(0, kH0, kH0, kH1, true);
  light(0)[reg::LIGHT_SPECULAR0] = colourReg(40, 40, 40);
  light(0)[reg::LIGHT_SPECULAR1] = colourReg(80, 80, 80);
  g_regs[reg::LIGHTING_CONFIG1] = 1 << 24;  // no distance attenuation

  for (u32 config = 0; config < 9; config++) {
    SCOPED_TRACE(config);
    g_regs[reg::LIGHTING_CONFIG0] = config << 4 | 1 << 2 | 1 << 3;  // Fresnel to both alphas
    evaluate();
    const Uses& u = uses[config];
    const double s = u.spot ? sp : 1, dd0 = u.d0 ? d0 : 1, dd1 = u.d1 ? d1 : 1;
    const double r = u.rr ? rr : 1, g = u.rgb ? rg : r, b = u.rgb ? rb : r;
    const double refl[3] = {r, g, b};
    for (int c = 0; c < 3; c++) {
      const double expected = (40 * dd0 + 80 * dd1 * refl[c]) * s;
      EXPECT_NEAR_BYTE(secondary[c], std::floor(expected)) << "channel " << c;
      EXPECT_EQ(primary[c], 0u);
    }
    const double alpha = u.fresnel ? std::floor(255 * fr) : 255;
    EXPECT_NEAR_BYTE(primary[3], alpha);
    EXPECT_NEAR_BYTE(secondary[3], alpha);
  }

  // With every lookup in use (configuration 8), each disable bit turns its lookup into 1.
  struct Off {
    u32 bit;
    Uses uses;
  };
  const Off offs[] = {
      {16, {true, false, true, true, true, true}},
      {17, {true, true, true, true, false, true}},
      {19, {true, true, true, true, true, false}},
      {8, {false, true, true, true, true, true}},
  };
  for (const Off& o : offs) {
    SCOPED_TRACE(o.bit);
    g_regs[reg::LIGHTING_CONFIG1] = 1 << 24 | 1 << o.bit;
    g_regs[reg::LIGHTING_CONFIG0] = 8 << 4 | 1 << 2 | 1 << 3;
    evaluate();
    const Uses& u = o.uses;
    const double s = u.spot ? sp : 1, dd0 = u.d0 ? d0 : 1, dd1 = u.d1 ? d1 : 1;
    const double refl[3] = {rr, rg, rb};
    for (int c = 0; c < 3; c++)
      EXPECT_NEAR_BYTE(secondary[c], std::floor((40 * dd0 + 80 * dd1 * refl[c]) * s));
    EXPECT_NEAR_BYTE(secondary[3], u.fresnel ? std::floor(255 * fr) : 255);
  }
  // No RR: red reflection 1; green and blue still their own. No RG, no RB: those fall back to
  // the red one.
  g_regs[reg::LIGHTING_CONFIG1] = 1 << 24 | 1 << 20;
  evaluate();
  EXPECT_NEAR_BYTE(secondary[0], std::floor((40 * d0 + 80 * d1) * sp));
  EXPECT_NEAR_BYTE(secondary[1], std::floor((40 * d0 + 80 * d1 * rg) * sp));
  g_regs[reg::LIGHTING_CONFIG1] = 1 << 24 | 1 << 21 | 1 << 22;
  evaluate();
  EXPECT_NEAR_BYTE(secondary[1], std::floor((40 * d0 + 80 * d1 * rr) * sp));
  EXPECT_NEAR_BYTE(secondary[2], std::floor((40 * d0 + 80 * d1 * rr) * sp));
}

// Each lookup input, through D0 holding a ramp (about r / 2), with white specular 0 only.
TEST_F(Lighting, LookupInputs) {
  fillRamp(0);
  light(0)[reg::LIGHT_SPECULAR0] = colourReg(255, 255, 255);
  struct Case {
    const char* name;
    u32 selector;
    u32 config;
    u32 px, py, pz;  // light direction (float16)
    f32 vx, vy, vz;  // view vector
    u32 spotZ;       // 13-bit spot direction z
    bool signedInput, twoSided;
    u32 expected;  // 255 x the lookup, worked out below
  };
  // r = 0.7071: 256 r = 181.02 -> (8 x 181 + 0.02 x 8) / 4095 = 0.3536 -> 90.
  // r = 0.8: 204.8 -> 0.4001 -> 102.  Signed -0.8: -102.4 -> entry 153, fraction 0.6 -> 76.
  const Case cases[] = {
      {"N.H", 0, 0, kH1, kH0, kH0, 0, 0, 1, 0, false, false, 90},
      {"V.H", 1, 0, kH1, kH0, kH0, 0, 0, 1, 0, false, false, 90},
      {"N.V", 2, 0, kH1, kH0, kH0, 0, 3, 4, 0, false, false, 102},
      {"L.N", 3, 0, kH0, kH075, kH1, 0, 0, 1, 0, false, false, 102},
      {"L.spot", 4, 0, kH0, kH075, kH1, 0, 0, 1, 2047, false, false, 102},
      {"L.spot negative", 4, 0, kH0, kH075, kH1, 0, 0, 1, 0x2000 - 2047, false, false, 0},
      {"L.spot two-sided", 4, 0, kH0, kH075, kH1, 0, 0, 1, 0x2000 - 2047, false, true, 102},
      {"L.spot signed", 4, 0, kH0, kH075, kH1, 0, 0, 1, 0x2000 - 2047, true, false, 76},
      {"tangent, config 8", 5, 8, kH1, kH0, kH0, 0, 0, 1, 0, false, false, 90},
      {"tangent, other config", 5, 0, kH1, kH0, kH0, 0, 0, 1, 0, false, false, 0},
      {"selector 6", 6, 0, kH1, kH0, kH0, 0, 3, 4, 0, false, false, 0},
      {"selector 7", 7, 0, kH1, kH0, kH0, 0, 3, 4, 0, false, false, 0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    setLight(0, t.px, t.py, t.pz, true);
    light(0)[reg::LIGHT_SPOTDIR_Z] = t.spotZ;
    light(0)[reg::LIGHT_CONFIG] = 1 | u32(t.twoSided) << 1;
    g_regs[reg::LIGHTING_LUTINPUT_SELECT] = t.selector;
    g_regs[reg::LIGHTING_LUTINPUT_ABS] = u32(t.signedInput) << 1;
    // Only D0 and white specular 0: no spot, no distance, no RR, D1, Fresnel, RG or RB.
    g_regs[reg::LIGHTING_CONFIG1] =
        1 << 8 | 1 << 24 | 1 << 17 | 1 << 19 | 1 << 20 | 1 << 21 | 1 << 22;
    g_regs[reg::LIGHTING_CONFIG0] = t.config << 4;
    view[0] = t.vx;
    view[1] = t.vy;
    view[2] = t.vz;
    evaluate();
    EXPECT_NEAR_BYTE(secondary[0], t.expected);
    EXPECT_EQ(secondary[0], secondary[2]);
  }

  // Scale codes on N.V = 0.8 (0.4001): x2 204, x8 clamps, x1/4 25, x1/2 51.
  setLight(0, kH1, kH0, kH0, true);
  g_regs[reg::LIGHTING_LUTINPUT_SELECT] = 2;
  g_regs[reg::LIGHTING_LUTINPUT_ABS] = 0;
  g_regs[reg::LIGHTING_CONFIG0] = 0;
  view[0] = 0, view[1] = 3, view[2] = 4;
  const u32 scaled[8] = {102, 204, 255, 255, 102, 102, 25, 51};
  for (u32 code = 0; code < 8; code++) {
    g_regs[reg::LIGHTING_LUTINPUT_SCALE] = code;
    evaluate();
    EXPECT_NEAR_BYTE(secondary[0], scaled[code]) << "scale code " << code;
  }
}

TEST_F(Lighting, NormalFromQuaternionAndBumpMap) {
  fillRamp(0);
  light(0)[reg::LIGHT_SPECULAR0] = colourReg(255, 255, 255);
  setLight(0, kH0, kH0, kH1, true);
  g_regs[reg::LIGHTING_CONFIG1] = 1 << 8 | 1 << 24 | 1 << 20;
  g_regs[reg::LIGHTING_LUTINPUT_SELECT] = 2;  // N.V
  view[0] = 1, view[1] = 0, view[2] = 0;
  evaluate();
  EXPECT_EQ(secondary[0], 0u);  // normal (0, 0, 1) is across the view

  // A quarter turn about y (not of unit length) brings the normal to +x: N.V = 1.
  // 256 x 1 -> entry 255 with the whole difference: (2040 + 8.0) / 4095 -> 127.
  const f32 turned[4] = {0, 2, 0, 2};
  std::memcpy(quat, turned, sizeof quat);
  evaluate();
  EXPECT_NEAR_BYTE(secondary[0], 127);

  // A normal map on texture unit 2 pointing along +x does the same with the plain quaternion.
  quat[0] = quat[1] = quat[2] = 0, quat[3] = 1;
  tex[2][0] = 255, tex[2][1] = 128, tex[2][2] = 0;  // z is rebuilt: sqrt(max(1 - x^2 - y^2, 0))
  g_regs[reg::LIGHTING_CONFIG0] = 1u << 28 | 2u << 22;
  evaluate();
  EXPECT_NEAR_BYTE(secondary[0], 127);
  // Bump mode 3 is no bump at all.
  g_regs[reg::LIGHTING_CONFIG0] = 3u << 28 | 2u << 22;
  evaluate();
  EXPECT_EQ(secondary[0], 0u);
}

TEST_F(Lighting, DiffuseAmbientAndAttenuation) {
  // Positional light at the origin, view (0, 0, 2): L = (0, 0, 1), distance 2.
  setLight(0, kH0, kH0, kH0, false);
  light(0)[reg::LIGHT_DIFFUSE] = colourReg(0, 0, 0);
  light(0)[reg::LIGHT_AMBIENT] = colourReg(200, 100, 50);
  light(0)[reg::LIGHT_ATTENUATION_SCALE] =
      0x3D000;  // scale 0.25: 0.25 x 2 + 0 = 0.5 -> entry 128 of table 16
  g_regs[reg::LIGHTING_CONFIG1] = 1 << 8;
  g_regs[reg::LIGHTING_LUT_INDEX] = 16 << 8 | 128;
  writeLightLut(2048);  // 0.50012
  view[2] = 2;
  evaluate();
  EXPECT_NEAR_BYTE(primary[0], 100);
  EXPECT_NEAR_BYTE(primary[1], 50);
  EXPECT_NEAR_BYTE(primary[2], 25);
  EXPECT_EQ(primary[3], 255u);

  g_regs[reg::LIGHTING_CONFIG1] = 1 << 8 | 1 << 24;  // distance attenuation off
  evaluate();
  EXPECT_NEAR_BYTE(primary[0], 200);

  // Diffuse: white, nl = 1; global ambient adds on top and the sum clamps.
  light(0)[reg::LIGHT_DIFFUSE] = colourReg(255, 255, 255);
  light(0)[reg::LIGHT_AMBIENT] = 0;
  g_regs[reg::LIGHTING_AMBIENT] = colourReg(178, 0, 0);  // 1 + 0.7 = 1.7 -> 255
  evaluate();
  EXPECT_EQ(primary[0], 255u);
  EXPECT_EQ(primary[1], 255u);

  // Back-facing: nothing, unless two-sided.
  g_regs[reg::LIGHTING_AMBIENT] = 0;
  setLight(0, kH0, kH0, kHm1, true);
  evaluate();
  EXPECT_EQ(primary[0], 0u);
  light(0)[reg::LIGHT_CONFIG] |= 2;
  evaluate();
  EXPECT_EQ(primary[0], 255u);
}

TEST_F(Lighting, ZeroViewAndNegativeSums) {
  // Zero view and a positional light at the origin: L = 0, nl = 0: only the ambient part.
  setLight(0, kH0, kH0, kH0, false);
  light(0)[reg::LIGHT_DIFFUSE] = colourReg(255, 255, 255);
  light(0)[reg::LIGHT_AMBIENT] = colourReg(100, 100, 100);
  light(0)[reg::LIGHT_SPECULAR0] = colourReg(255, 255, 255);
  g_regs[reg::LIGHTING_CONFIG1] = 1 << 8 | 1 << 24 | 1 << 16 | 1 << 20;
  view[0] = view[1] = view[2] = 0;
  evaluate();
  EXPECT_NEAR_BYTE(primary[0], 100);
  EXPECT_EQ(secondary[0], 255u);  // specular has no nl factor without clamping highlights
  g_regs[reg::LIGHTING_CONFIG0] = 1u << 27;  // clamp highlights: nl = 0 removes the specular part
  evaluate();
  EXPECT_EQ(secondary[0], 0u);

  // A spot table of negative values makes the sums negative: they clamp to 0.
  g_regs[reg::LIGHTING_CONFIG0] = 0;
  g_regs[reg::LIGHTING_CONFIG1] = 1 << 24 | 1 << 16 | 1 << 20;
  fillConstant(8, lutEntry(0, 2047, true));  // -delta
  setLight(0, kH0, kH075, kH1, true);        // L = (0, 0.6, 0.8)
  light(0)[reg::LIGHT_SPOTDIR_Z] = 2047;     // spot (0, 0, 1): r = 0.8, fraction 0.8
  g_regs[reg::LIGHTING_LUTINPUT_SELECT] = 4 << 8;
  view[2] = 1;
  evaluate();
  EXPECT_EQ(primary[0], 0u);
  EXPECT_EQ(secondary[0], 0u);
}

TEST_F(Lighting, GeometricFactorsAndShadow) {
  // L = (0, 0.6, 0.8), V = (0, 0, 1): H = (0, 0.6, 1.8), H.H = 3.6, nl = 0.8: factor 0.2222.
  setLight(0, kH0, kH075, kH1, true);
  light(0)[reg::LIGHT_SPECULAR0] = colourReg(255, 255, 255);
  g_regs[reg::LIGHTING_CONFIG1] = 1 << 8 | 1 << 24 | 1 << 16 | 1 << 20;
  evaluate();
  EXPECT_EQ(secondary[0], 255u);
  light(0)[reg::LIGHT_CONFIG] |= 4;
  evaluate();
  EXPECT_NEAR_BYTE(secondary[0], 56);
  light(0)[reg::LIGHT_CONFIG] =
      (light(0)[reg::LIGHT_CONFIG] & ~4u) | 8;  // factor 1 touches specular 1 only (black here)
  evaluate();
  EXPECT_EQ(secondary[0], 255u);

  // Shadow from texture unit 1 (0.2, 0.4, 0.6, 0.8) on the primary, the secondary and alpha.
  light(0)[reg::LIGHT_CONFIG] = 1;
  setLight(0, kH0, kH0, kH1, true);
  light(0)[reg::LIGHT_DIFFUSE] = colourReg(255, 255, 255);
  tex[1][0] = 51, tex[1][1] = 102, tex[1][2] = 153, tex[1][3] = 204;
  g_regs[reg::LIGHTING_CONFIG0] = 1 | 1u << 24 | 1u << 16 | 1u << 17 | 1u << 19 | 1u << 2;
  evaluate();
  EXPECT_NEAR_BYTE(primary[0], 51);
  EXPECT_NEAR_BYTE(primary[2], 153);
  EXPECT_NEAR_BYTE(secondary[1], 102);
  EXPECT_NEAR_BYTE(primary[3], 204);          // diffuse alpha 1 x shadow alpha
  EXPECT_EQ(secondary[3], 255u);              // bit 3 clear
  g_regs[reg::LIGHTING_CONFIG0] |= 1u << 18;  // inverted: 1 - S
  evaluate();
  EXPECT_NEAR_BYTE(primary[0], 204);
  EXPECT_NEAR_BYTE(primary[3], 51);
  g_regs[reg::LIGHTING_CONFIG1] |= 1;  // no shadow for light 0
  evaluate();
  EXPECT_EQ(primary[0], 255u);
}

TEST_F(Lighting, FresnelFromTheLastSlotOnly) {
  // Two lights, Fresnel table a ramp on N.H; the first light's H would give a different value.
  fillRamp(3);
  g_regs[reg::LIGHTING_NUM_LIGHTS] = 1;
  g_regs[reg::LIGHTING_LIGHT_PERMUTATION] = 0x10;  // slot 0: light 0, slot 1: light 1
  setLight(0, kH1, kH0, kH0, true);                // N.H = 0.7071
  setLight(1, kH0, kH0, kH1, true);                // N.H = 1
  g_regs[reg::LIGHTING_LUTINPUT_SELECT] = 0;
  g_regs[reg::LIGHTING_CONFIG0] = 1 << 4 | 1 << 2;  // configuration 1 uses Fresnel
  g_regs[reg::LIGHTING_CONFIG1] = 3 << 8 | 3 << 24 | 1 << 20;
  evaluate();
  EXPECT_NEAR_BYTE(primary[3], 127);  // from light 1: r = 1
  g_regs[reg::LIGHTING_LIGHT_PERMUTATION] = 0x01;
  evaluate();
  EXPECT_NEAR_BYTE(primary[3], 90);  // from light 0 now in the last slot
}

}  // namespace
