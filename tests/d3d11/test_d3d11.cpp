// The Direct3D 11 renderer on a device: start-up on the hardware driver type and on WARP, the
// fallbacks to software drawing with their log lines, the shaders through the cache, the tier
// and the end of a frame. Needs an X server and Wine 10's HLSL compiler (scripts/wine10.sh).
#include <gtest/gtest.h>

#include <d3d11.h>

#include <cstdlib>
#include <string>

#include "core/memory.h"
#include "core/pica/hw_renderer.h"
#include "core/pica/renderer_services.h"
#include "core/pica/texture.h"
#include "tests/helpers.h"
#include "tests/surface_model.h"
#include "win/d3d11/render_settings.h"
#include "win/d3d11/renderer.h"
#include "win/d3d11/shader_cache.h"
#include "win/d3d11/shader_texts.h"
#include "win/d3d11/shadow_config.h"
#include "win/d3d11/surface_card.h"

namespace {

using testutil::logged;
using testutil::loggedCount;

void setEnv(const char* name, const char* value) { _putenv_s(name, value ? value : ""); }

// Wine 10's HLSL compiler has no SV_ClipDistance: the frame is compiled without it here.
const pica::ShaderMacro kNoClipDistance[] = {{"TQ_NO_CLIP_DISTANCE", "1"}, {nullptr, nullptr}};

// Each test starts with no renderer, no choice in the environment and a fresh log. Shadows are
// drawn into float planes: Wine's HLSL compiler has no InterlockedCompareExchange, so the atomic
// method's shader would not compile here.
class D3D11 : public ::testing::Test {
 protected:
  void SetUp() override {
    setEnv("TQ_RENDERER", nullptr);
    setEnv("TQ_D3D_LEVEL", nullptr);
    setEnv("TQ_SHADOW_MODE", "planes");
    testutil::startCollecting();
  }
  void TearDown() override {
    stopRenderer();
    pica::refuseShaderForTest(nullptr);
    testutil::stopCollecting();
    setEnv("TQ_RENDERER", nullptr);
    setEnv("TQ_D3D_LEVEL", nullptr);
    setEnv("TQ_SHADOW_MODE", nullptr);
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
  for (const char* entry : {"vsMain", "psMain", "vsPica", "psShadowHard", "psShadowSoft",
                            "psUnpackPlanes", "psPackPlanes"})
    EXPECT_EQ(loggedCount(std::string("gpu: shader ") + entry + " "), 1) << entry;
  EXPECT_FALSE(logged("does not compile"));
  EXPECT_TRUE(logged("gpu: shadow pass into two float planes per map"));
  EXPECT_EQ(pica::rendererShadowMode(), pica::kShadowPlanes);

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
  for (const char* entry : {"vsMain", "psMain", "vsPica", "psShadowHard", "psShadowSoft",
                            "psUnpackPlanes", "psPackPlanes"})
    EXPECT_TRUE(logged(std::string("gpu: shader ") + entry + " from the shader cache (")) << entry;
  EXPECT_FALSE(logged("compiled in"));
  const fs::path dir = pica::shaderCacheDir();
  int files = 0;
  for (auto& e : fs::directory_iterator(dir)) files += e.path().extension() == ".cso";
  EXPECT_EQ(files, 7);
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

// The model of the newest copy on the real card: uploads, readbacks, fills, transfer passes and
// region copies of the device against the per-byte model. Colour buffers only: Wine hands a
// D24S8 staging copy back with the stencil in the low byte, not as Direct3D lays it out.
TEST_F(D3D11, SurfacesKeepGameMemoryCoherentOnTheCard) {
  ASSERT_TRUE(startRenderer());
  ID3D11Device* device = pica::rendererDevice();
  ID3D11DeviceContext* context = nullptr;
  device->GetImmediateContext(&context);
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(memory::init());
  constexpr u32 kBase = 0x18000000;
  ASSERT_TRUE(memory::map(kBase, pica::CoherenceModel::kRegion));
  {
    auto card = pica::makeD3DCard(device, context);
    for (u32 seed = 1; seed <= 300; ++seed) {
      pica::CoherenceModel model(*card, kBase, seed, false);
      std::string problem;
      ASSERT_TRUE(model.run(40, problem)) << "seed " << seed << ": " << problem;
    }
  }
  context->Release();
  memory::unmapAll();
  EXPECT_FALSE(logged("does not compile"));
}

// A framebuffer held on the card comes back upright at the drawing scale, the picture of the
// first call at once.
TEST_F(D3D11, ScreenPictureFromTheCard) {
  ASSERT_TRUE(startRenderer());
  ASSERT_TRUE(memory::init());
  constexpr u32 kBase = 0x18000000;
  ASSERT_TRUE(memory::map(kBase, 240 * 400 * 4));
  // Column c of line l: red = l & 255, green = c.
  for (u32 l = 0; l < 400; ++l)
    for (u32 c = 0; c < 240; ++c)
      memory::write<u32>(kBase + (l * 240 + c) * 4, (c << 16) | (l & 255) << 24 | 0xFF);
  pica::SurfaceSet* surfaces = pica::rendererSurfaces();
  ASSERT_NE(surfaces, nullptr);
  pica::Surface* s = surfaces->findSurface(kBase, 240, 400, 0, false, true);
  ASSERT_NE(s, nullptr);
  surfaces->upload(*s);
  std::vector<u32> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(pica::hwRenderer()->screenPicture(0, kBase, 960, 0, 400, pixels, width, height));
  ASSERT_EQ(width, 400);
  ASSERT_EQ(height, 240);
  // Upright: line x runs up the column, its first pixel at the bottom.
  for (u32 y : {0u, 100u, 239u})
    for (u32 x : {0u, 7u, 399u}) {
      const u32 line = x, column = 239 - y;
      EXPECT_EQ(pixels[size_t(y) * 400 + x], 0xFF000000u | column << 8 | (line & 255))
          << x << "," << y;
    }
  memory::unmapAll();
}

TEST_F(D3D11, SamplerStatesAreShared) {
  ASSERT_TRUE(startRenderer());
  ID3D11DeviceContext* context = nullptr;
  pica::rendererDevice()->GetImmediateContext(&context);
  {
    auto card = pica::makeD3DCard(pica::rendererDevice(), context);
    ID3D11SamplerState* a = card->samplerFor(1, 3, 0x80FF0000, true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(card->samplerFor(1, 3, 0x80FF0000, true), a);
    EXPECT_NE(card->samplerFor(1, 3, 0x80FF0000, false), a);
    D3D11_SAMPLER_DESC desc{};
    a->GetDesc(&desc);
    EXPECT_EQ(desc.AddressU, D3D11_TEXTURE_ADDRESS_BORDER);
    EXPECT_EQ(desc.AddressV, D3D11_TEXTURE_ADDRESS_MIRROR);
    EXPECT_EQ(desc.Filter, D3D11_FILTER_MIN_MAG_MIP_LINEAR);
    EXPECT_FLOAT_EQ(desc.BorderColor[2], 1.0f);
    card->samplerFor(6, 7, 0, false)->GetDesc(&desc);
    EXPECT_EQ(desc.AddressU, D3D11_TEXTURE_ADDRESS_WRAP);
    EXPECT_EQ(desc.AddressV, D3D11_TEXTURE_ADDRESS_WRAP);
  }
  context->Release();
}

TEST_F(D3D11, TextureViews) {
  ASSERT_TRUE(startRenderer());
  ASSERT_TRUE(memory::init());
  constexpr u32 kBase = 0x18000000;
  ASSERT_TRUE(memory::map(kBase, 0x1000));
  ID3D11ShaderResourceView* blank = pica::rendererTextureView(false, nullptr, 0, 0, 0, nullptr);
  ASSERT_NE(blank, nullptr);
  // A decoded texture: its own copy, kept while the size stays.
  pica::DecodedTexture decoded;
  decoded.width = 8, decoded.height = 4, decoded.serial = 1;
  decoded.pixels.assign(32, 0xFF0000FF);
  ID3D11ShaderResourceView* view = pica::rendererTextureView(true, &decoded, kBase, 8, 4, nullptr);
  EXPECT_NE(view, blank);
  decoded.serial = 2;
  EXPECT_EQ(pica::rendererTextureView(true, &decoded, kBase, 8, 4, nullptr), view);
  // A drawn picture: the Surface's own view, but never the target being drawn into.
  EXPECT_EQ(pica::rendererTextureView(true, nullptr, kBase, 8, 8, nullptr), blank);
  pica::Surface* s = pica::rendererSurfaces()->findSurface(kBase, 8, 8, 0, false, false);
  ASSERT_NE(s, nullptr);
  ID3D11ShaderResourceView* drawn = pica::rendererTextureView(true, nullptr, kBase, 8, 8, nullptr);
  EXPECT_NE(drawn, blank);
  EXPECT_FALSE(s->stale);
  EXPECT_EQ(pica::rendererTextureView(true, nullptr, kBase, 8, 8, s), blank);
  stopRenderer();  // the decoded-texture cache and the card's copies go
  memory::unmapAll();
}

}  // namespace
