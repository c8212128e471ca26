// The Direct3D 11 renderer on a device: start-up on the hardware driver type and on WARP, the
// fallbacks to software drawing with their log lines, the shaders through the cache, the tier
// and the end of a frame. Needs an X server and Wine 10's HLSL compiler (scripts/wine10.sh).
#include <gtest/gtest.h>

#include <d3d11.h>

#include <cstdlib>
#include <string>

#include "core/pica/hw_renderer.h"
#include "core/pica/renderer_services.h"
#include "tests/helpers.h"
#include "win/d3d11/render_settings.h"
#include "win/d3d11/renderer.h"
#include "win/d3d11/shader_cache.h"
#include "win/d3d11/shader_texts.h"

namespace {

using testutil::logged;
using testutil::loggedCount;

void setEnv(const char* name, const char* value) { _putenv_s(name, value ? value : ""); }

// Wine 10's HLSL compiler has no SV_ClipDistance: the frame is compiled without it here.
const pica::ShaderMacro kNoClipDistance[] = {{"TQ_NO_CLIP_DISTANCE", "1"}, {nullptr, nullptr}};

// Each test starts with no renderer, no choice in the environment and a fresh log.
class D3D11 : public ::testing::Test {
 protected:
  void SetUp() override {
    setEnv("TQ_RENDERER", nullptr);
    setEnv("TQ_D3D_LEVEL", nullptr);
    testutil::startCollecting();
  }
  void TearDown() override {
    stopRenderer();
    pica::refuseShaderForTest(nullptr);
    testutil::stopCollecting();
    setEnv("TQ_RENDERER", nullptr);
    setEnv("TQ_D3D_LEVEL", nullptr);
  }
  static void SetUpTestSuite() {
    pica::setVsFrameMacrosForTest(kNoClipDistance);
    std::error_code ec;
    fs::remove_all(pica::shaderCacheDir(), ec);
  }
};

// First in the program: the tier is still unknown. A frame without a renderer fixes it at
// software; the first frame with a device works it out again.
TEST_F(D3D11, TierIsWorkedOutAgainWhenADeviceAppears) {
  setEnv("TQ_RENDERER", "software");
  ASSERT_FALSE(startRenderer());
  endFrame(0, 0, 0);  // no renderer: nothing to wait for
  setEnv("TQ_RENDERER", nullptr);
  EXPECT_EQ(loggedCount("gpu: this PC's tier: software (the software rasterizer draws); no "
                        "Direct3D 11 device; "),
            1);
  ASSERT_TRUE(startRenderer());
  for (int frame = 0; frame < 5; frame++) endFrame(0, 0, 0);
  EXPECT_EQ(loggedCount("gpu: this PC's tier: "), 2);
  EXPECT_EQ(loggedCount("gpu: this PC's tier: software (the software rasterizer draws)"), 1);
  EXPECT_FALSE(logged("gpu: the card does not answer any more"));
  EXPECT_FALSE(logged("gpu: no event query"));
}

TEST_F(D3D11, HardwareDriverTypePublishesARenderer) {
  ASSERT_TRUE(startRenderer());
  ASSERT_NE(pica::hwRenderer(), nullptr);
  ID3D11Device* device = pica::rendererDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_GE(device->GetFeatureLevel(), D3D_FEATURE_LEVEL_10_0);
  EXPECT_TRUE(logged("gpu: Direct3D 11 renderer: "));
  EXPECT_FALSE(logged("gpu: Direct3D 11 on WARP"));
  for (const char* entry : {"vsMain", "psMain", "vsPica"})
    EXPECT_EQ(loggedCount(std::string("gpu: shader ") + entry + " "), 1) << entry;
  EXPECT_FALSE(logged("does not compile"));

  // A second start keeps the renderer it has.
  EXPECT_TRUE(startRenderer());
  EXPECT_EQ(pica::rendererDevice(), device);
  EXPECT_EQ(loggedCount("gpu: Direct3D 11 renderer: "), 1);

  stopRenderer();
  EXPECT_EQ(pica::hwRenderer(), nullptr);
  EXPECT_EQ(pica::rendererDevice(), nullptr);
}

TEST_F(D3D11, WarpPublishesARendererAndTheCacheServesTheShaders) {
  // Another test already compiled the shaders of this same text into the cache.
  ASSERT_TRUE(startRenderer());
  stopRenderer();
  testutil::startCollecting();
  setEnv("TQ_RENDERER", "warp");
  ASSERT_TRUE(startRenderer());
  EXPECT_NE(pica::hwRenderer(), nullptr);
  EXPECT_TRUE(logged("gpu: Direct3D 11 on WARP, on the processor (TQ_RENDERER=warp)"));
  EXPECT_TRUE(logged("gpu: Direct3D 11 renderer: "));
  for (const char* entry : {"vsMain", "psMain", "vsPica"})
    EXPECT_TRUE(logged(std::string("gpu: shader ") + entry + " from the shader cache (")) << entry;
  EXPECT_FALSE(logged("compiled in"));
  const fs::path dir = pica::shaderCacheDir();
  int files = 0;
  for (auto& e : fs::directory_iterator(dir)) files += e.path().extension() == ".cso";
  EXPECT_EQ(files, 3);
}

TEST_F(D3D11, SoftwareChoiceMakesNoRenderer) {
  setEnv("TQ_RENDERER", "software");
  EXPECT_FALSE(startRenderer());
  EXPECT_EQ(pica::hwRenderer(), nullptr);
  EXPECT_TRUE(logged("gpu: drawing in software at the 3DS resolution (TQ_RENDERER=software)"));
  EXPECT_FALSE(logged("gpu: Direct3D 11 renderer"));
  EXPECT_FALSE(logged("gpu: shader "));
}

TEST_F(D3D11, AnotherChoiceIsIgnored) {
  setEnv("TQ_RENDERER", "Warp");
  EXPECT_TRUE(startRenderer());
  EXPECT_TRUE(logged("gpu: TQ_RENDERER=Warp is not warp or software (ignored)"));
  EXPECT_FALSE(logged("gpu: Direct3D 11 on WARP"));
}

TEST_F(D3D11, FeatureLevelFromTheEnvironment) {
  setEnv("TQ_D3D_LEVEL", "10_0");
  ASSERT_TRUE(startRenderer());
  EXPECT_EQ(pica::rendererDevice()->GetFeatureLevel(), D3D_FEATURE_LEVEL_10_0);
  EXPECT_TRUE(logged("feature level A000"));
  stopRenderer();
  setEnv("TQ_D3D_LEVEL", "9_3");
  ASSERT_TRUE(startRenderer());
  stopRenderer();
  ASSERT_TRUE(startRenderer());
  EXPECT_EQ(pica::rendererDevice()->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);
  EXPECT_EQ(loggedCount("gpu: TQ_D3D_LEVEL=9_3 is not 11_0, 10_1 or 10_0 (ignored)"), 1);
}

// A shader the device will not take must not leave a renderer that draws nothing.
TEST_F(D3D11, AShaderTheDeviceRefusesMeansSoftwareDrawing) {
  for (const char* entry : {"vsMain", "psMain", "vsPica"}) {
    testutil::startCollecting();
    pica::refuseShaderForTest(entry);
    EXPECT_FALSE(startRenderer()) << entry;
    EXPECT_EQ(pica::hwRenderer(), nullptr) << entry;
    EXPECT_TRUE(logged(std::string("gpu: shader ") + entry + " compiled, but the device does not"))
        << entry;
    EXPECT_TRUE(logged("gpu: no Direct3D 11 device; drawing in software")) << entry;
  }
  pica::refuseShaderForTest(nullptr);
  EXPECT_TRUE(startRenderer());
}

TEST_F(D3D11, CompileErrorsCarryTheCompilersText) {
  ASSERT_TRUE(startRenderer());
  int created = 0;
  const auto bytecode = pica::compileShader(
      "float4 psBroken() : SV_Target { return undefinedThing; }", "pica", nullptr, "psBroken",
      "ps_4_0", 0, [&](const std::vector<u8>&) { return ++created, true; });
  EXPECT_TRUE(bytecode.empty());
  EXPECT_EQ(created, 0);
  EXPECT_TRUE(logged("gpu: shader psBroken does not compile: "));
  EXPECT_FALSE(logged("gpu: shader psBroken does not compile: ?"));
  EXPECT_FALSE(fs::exists(pica::shaderCacheDir() /
                          pica::shaderFileName("psBroken", 0)));  // nothing of it written
}

TEST_F(D3D11, ATranslatedShaderBodyCompilesInTheFrame) {
  ASSERT_TRUE(startRenderer());
  ID3D11Device* device = pica::rendererDevice();
  // A body as the translation writes them: moves, a uniform read through a0x, the helpers.
  const std::string text = std::string(pica::kVsPrologue) +
                           "    o[0] = v[0];\n"
                           "    a0x = 2;\n"
                           "    o[1] = pmul(c[clamp(1 + a0x, 0, 95)].xyzw, v[1].xyzw);\n"
                           "    r[1].x = (dot4(r[1], c[clamp(2 + aL, 0, 95)])).x;\n"
                           "    r[2] = pmax(r[1], pmin(v[3], c[5]));\n"
                           "    o[2].x = (dot3(r[1], v[2])).x;\n" +
                           pica::kVsEpilogue;
  const auto bytecode = pica::compileShader(
      text, "picavs", kNoClipDistance, "vsPica", "vs_4_0", 0, [&](const std::vector<u8>& code) {
        ID3D11VertexShader* vs = nullptr;
        const bool ok =
            SUCCEEDED(device->CreateVertexShader(code.data(), code.size(), nullptr, &vs));
        if (vs) vs->Release();
        return ok;
      });
  EXPECT_FALSE(bytecode.empty());
}

}  // namespace
