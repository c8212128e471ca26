// The Direct3D 11 renderer on a device: start-up on the hardware driver type and on WARP, the
// fallbacks to software drawing with their log lines, the shaders through the cache, the tier
// and the end of a frame. Needs an X server and Wine 10's HLSL compiler (scripts/wine10.sh).
#include <gtest/gtest.h>

#include <d3d11.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <thread>

#include "core/memory.h"
#include "core/pica/draw.h"
#include "core/pica/hw_renderer.h"
#include "core/pica/latch.h"
#include "core/pica/regs.h"
#include "core/pica/renderer_services.h"
#include "core/pica/shader.h"
#include "core/pica/texture.h"
#include "tests/helpers.h"
#include "tests/surface_model.h"
#include "win/d3d11/render_settings.h"
#include "win/d3d11/renderer.h"
#include "win/d3d11/shader_cache.h"
#include "win/d3d11/shader_texts.h"
#include "win/d3d11/shadow_config.h"
#include "win/d3d11/surface_card.h"
#include "win/d3d11/surfaces.h"

namespace {

using testutil::logged;
using testutil::loggedCount;

using testutil::setEnv;

// Each test starts with no renderer, no choice in the environment and a fresh log.
class D3D11 : public ::testing::Test {
 protected:
  void SetUp() override {
    setEnv("TQ_RENDERER", nullptr);
    setEnv("TQ_D3D_LEVEL", nullptr);
    setEnv("TQ_SHADOW_MODE", nullptr);
    testutil::startCollecting();
  }
  void TearDown() override {
    stopRenderer();
    pica::refuseShaderForTest(nullptr);
    pica::failProcessorBufferForTest(false);
    testutil::stopCollecting();
    setEnv("TQ_RENDERER", nullptr);
    setEnv("TQ_D3D_LEVEL", nullptr);
    setEnv("TQ_SHADOW_MODE", nullptr);
  }
  static void SetUpTestSuite() {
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
  for (const char* entry : {"vsMain", "psMain", "vsPica", "psShadow"})
    EXPECT_EQ(loggedCount(std::string("gpu: shader ") + entry + " "), 1) << entry;
  EXPECT_FALSE(logged("does not compile"));
  EXPECT_TRUE(logged("gpu: shadow pass with atomic writes"));
  EXPECT_EQ(pica::rendererShadowMode(), pica::kShadowUav);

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
  for (const char* entry : {"vsMain", "psMain", "vsPica", "psShadow"})
    EXPECT_TRUE(logged(std::string("gpu: shader ") + entry + " from the shader cache (")) << entry;
  EXPECT_FALSE(logged("compiled in"));
  const fs::path dir = pica::shaderCacheDir();
  int files = 0;
  for (auto& e : fs::directory_iterator(dir)) files += e.path().extension() == ".cso";
  EXPECT_EQ(files, 4);
}

TEST_F(D3D11, PlanesChoiceDrawsShadowsIntoFloatPlanes) {
  setEnv("TQ_SHADOW_MODE", "planes");
  ASSERT_TRUE(startRenderer());
  EXPECT_TRUE(logged("gpu: shadow pass into two float planes per map"));
  EXPECT_EQ(pica::rendererShadowMode(), pica::kShadowPlanes);
  for (const char* entry : {"psShadowHard", "psShadowSoft", "psUnpackPlanes", "psPackPlanes"})
    EXPECT_EQ(loggedCount(std::string("gpu: shader ") + entry + " "), 1) << entry;
  EXPECT_FALSE(logged("does not compile"));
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
      text, "picavs", nullptr, "vsPica", "vs_4_0", 0, [&](const std::vector<u8>& code) {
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

// Depth pictures go to the card and come back with their values, in every depth format: a
// pattern of depths (and stencils) uploaded, held as newer on the card, read back into zeroed
// memory byte for byte.
TEST_F(D3D11, DepthPicturesComeBackWithTheirValues) {
  ASSERT_TRUE(startRenderer());
  ASSERT_TRUE(memory::init());
  constexpr u32 kBase = 0x18000000, W = 32, H = 16;
  ASSERT_TRUE(memory::map(kBase, 0x10000));
  pica::SurfaceSet* surfaces = pica::rendererSurfaces();
  ASSERT_NE(surfaces, nullptr);
  for (u32 format : {0u, 2u, 3u}) {  // D16, D24, D24S8
    SCOPED_TRACE(format);
    const u32 address = kBase + format * 0x4000;
    const u32 bytes = W * H * pica::surfaceBytesPerPixel(format, true);
    std::vector<u8> pattern(bytes);
    for (u32 i = 0; i < bytes; ++i) pattern[i] = u8(i * 151 + (i >> 3) * 7 + 13);
    std::memcpy(memory::ptr(address), pattern.data(), bytes);
    pica::Surface* s = surfaces->findSurface(address, W, H, format, true, false);
    ASSERT_NE(s, nullptr);
    surfaces->upload(*s);
    surfaces->claimRange({s}, s->address, u32(s->end()));
    std::memset(memory::ptr(address), 0, bytes);
    surfaces->readback(*s);
    u32 differing = 0, first = bytes;
    for (u32 i = 0; i < bytes; ++i)
      if (memory::ptr(address)[i] != pattern[i]) differing++, first = std::min(first, i);
    EXPECT_EQ(differing, 0u) << "first at byte " << first << " of " << bytes;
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

// ---- Drawing ----

constexpr u32 kTarget = 0x18000000, kSecond = kTarget + 0x10000, kDepthBuffer = kTarget + 0x20000,
              kThird = kTarget + 0x30000;

pica::DrawBatch colourBatch(u32 address) {
  pica::DrawBatch d;
  d.width = d.height = 64;
  d.colourFormat = 0, d.colourPixelBytes = 4;
  d.colourAddress = address, d.colourBytes = 64 * 64 * 4;
  d.colourTarget = memory::ptr(address);
  d.colourWrite = true, d.colourMask = 15;
  d.stageCount = 1;
  d.logicOp = 3;
  return d;
}

void addDepth(pica::DrawBatch& d) {
  d.depthFormat = 3, d.depthPixelBytes = 4;
  d.depthAddress = kDepthBuffer, d.depthBytes = 64 * 64 * 4;
  d.depthTarget = memory::ptr(kDepthBuffer);
}

// A rectangle over the whole target for the processor road.
void wholeTarget(pica::DrawBatch& d, f32 z) {
  auto at = [z](f32 x, f32 y) {
    pica::ClippedVertex v{};
    v.position[0] = x, v.position[1] = y, v.position[2] = z, v.position[3] = 1;
    v.colour[0] = v.colour[3] = 1;
    return v;
  };
  d.triangles = {at(0, 0), at(64, 0), at(0, 64), at(0, 64), at(64, 0), at(64, 64)};
}

pica::Surface* surfaceAt(u32 address, bool depth) {
  for (auto& s : pica::rendererSurfaces()->surfaces())
    if (s->address == address && s->depth == u8(depth)) return s.get();
  return nullptr;
}

u32 pixelAt(u32 address, u32 x, u32 y) {
  return pica::colourFromGame(0, memory::ptr(address) + pica::tiledPixelIndex(x, y, 64) * 4);
}

class D3D11Draw : public D3D11 {
 protected:
  void SetUp() override {
    D3D11::SetUp();
    ASSERT_TRUE(memory::init());
    ASSERT_TRUE(memory::map(kTarget, 0x100000));
    std::memset(memory::ptr(kTarget), 0, 0x100000);
  }
  void TearDown() override {
    D3D11::TearDown();
    memory::unmapAll();
  }
  void drawOne(pica::DrawBatch& d) { pica::hwRenderer()->drawBatches(&d, 1); }
};

TEST_F(D3D11Draw, ADepthOnlyBatchDrawsIntoTheDepthSurfaceAlone) {
  ASSERT_TRUE(startRenderer());
  pica::DrawBatch d = colourBatch(kTarget);
  d.colourTarget = nullptr;  // colour writes masked off
  addDepth(d);
  d.depthWrite = true;
  wholeTarget(d, 0.25f);
  drawOne(d);
  EXPECT_EQ(surfaceAt(kTarget, false), nullptr);
  pica::Surface* depth = surfaceAt(kDepthBuffer, true);
  ASSERT_NE(depth, nullptr);
  EXPECT_TRUE(depth->cardNewer);
  // Read back, then tested only: it stays as it was.
  pica::hwRenderer()->readbackRange(kDepthBuffer, 64 * 64 * 4);
  EXPECT_FALSE(depth->cardNewer);
  pica::DrawBatch test = colourBatch(kTarget);
  addDepth(test);
  test.depthTest = true, test.depthFunc = 4;
  wholeTarget(test, 0.1f);
  drawOne(test);
  EXPECT_FALSE(surfaceAt(kDepthBuffer, true)->cardNewer);
  EXPECT_TRUE(surfaceAt(kTarget, false)->cardNewer);
  EXPECT_EQ(pica::rendererFlushCount(), 2u);
}

// The processor's vertices of the pass-through program (o0 = v0, o1 = v1) and the draw the card
// shades with its translation.
u64 loadPassThrough() {
  constexpr u32 kSwizzle = 0x1B;
  constexpr u32 kDesc = 0xF | kSwizzle << 5 | kSwizzle << 14 | kSwizzle << 23;
  const u32 words[3] = {0x13u << 26 | 0u << 21 | 0u << 12, 0x13u << 26 | 1u << 21 | 1u << 12,
                        0x22u << 26};
  for (u32 i = 0; i < 3; i++) {
    pica::g_vs.code[i] = words[i];
    pica::noteVsCodeWrite(i);
  }
  pica::g_vs.operandDescs[0] = kDesc;
  pica::noteVsOperandWrite();
  pica::g_regs[pica::reg::VSH_ENTRYPOINT] = 0;
  return pica::shaderProgramHash();
}

std::shared_ptr<pica::GpuDraw> cardQuad(u64 program, u64 vertexHash) {
  auto g = std::make_shared<pica::GpuDraw>();
  g->programHash = program;
  g->attributeCount = 2;
  const f32 corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (auto& c : corners) {
    const f32 vertex[8] = {c[0], c[1], -0.5f, 1, 0, 1, 0, 1};  // green
    g->vertexData.insert(g->vertexData.end(), vertex, vertex + 8);
  }
  g->indices = {0, 1, 2, 2, 1, 3};
  g->inputMap[0] = 0, g->inputMap[1] = 1;
  g->outputRegs[0] = 0, g->outputRegs[1] = 1;
  g->outputSemantics[0] = 0x03020100, g->outputSemantics[1] = 0x0B0A0908;
  g->outputCount = 2;
  g->viewportHalfWidth = g->viewportHalfHeight = 32;
  g->depthScale = -1;
  g->vertexHash = vertexHash;
  return g;
}

TEST_F(D3D11Draw, CardBatchesAreDrawnWhenTheProcessorBufferFails) {
  ASSERT_TRUE(startRenderer());
  const u64 program = loadPassThrough();
  // In the background: false until the compile is through, then true.
  EXPECT_FALSE(pica::hwRenderer()->prepareVertexShader(program));
  EXPECT_TRUE(logged("is made ready in the background; its draws use the CPU until then"));
  bool ready = false;
  for (int i = 0; i < 2400 && !ready; i++) {  // two minutes at least, for a busy machine
    ready = pica::hwRenderer()->prepareVertexShader(program);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ready);
  EXPECT_TRUE(logged(" draws on the CPU until then)") ||
              logged("from the shader cache; on the card after"));

  pica::failProcessorBufferForTest(true);
  // A card batch from the cache, a processor batch and a card batch streamed in this call.
  pica::DrawBatch batches[3] = {colourBatch(kTarget), colourBatch(kSecond), colourBatch(kThird)};
  batches[0].gpuDraw = cardQuad(program, 0x1235);
  wholeTarget(batches[1], 0.5f);
  batches[2].gpuDraw = cardQuad(program, 0);
  for (f32& f : batches[2].gpuDraw->vertexData)
    if (f == 1.0f) f = 0.5f;  // half a quad's size, half green, alpha and w
  batches[2].gpuDraw->vertexData[3] = batches[2].gpuDraw->vertexData[11] = 1;
  batches[2].gpuDraw->vertexData[19] = batches[2].gpuDraw->vertexData[27] = 1;
  for (int call = 0; call < 2; call++) pica::hwRenderer()->drawBatches(batches, 3);
  EXPECT_EQ(loggedCount("gpu: the buffer for the processor's vertices cannot be made or written"),
            1);
  pica::hwRenderer()->readbackRange(kTarget, 0x40000);
  EXPECT_EQ(pixelAt(kTarget, 5, 5), 0xFF00FF00u);
  EXPECT_EQ(pixelAt(kTarget, 60, 33), 0xFF00FF00u);
  EXPECT_EQ(pixelAt(kSecond, 5, 5), 0u);
  EXPECT_EQ(surfaceAt(kSecond, false), nullptr);
  EXPECT_EQ(pixelAt(kThird, 32, 32) & 0xFFFFFF, 0x008000u);  // green 0.5: 127.5 rounds up
  EXPECT_EQ(pixelAt(kThird, 5, 5), 0u);
  // The vertex data stay on the card under their hash.
  EXPECT_TRUE(pica::hwRenderer()->verticesOnCard(0x1235));
  EXPECT_FALSE(pica::hwRenderer()->verticesOnCard(0x1237));

  // Without the failure the processor's batch is drawn too.
  pica::failProcessorBufferForTest(false);
  pica::hwRenderer()->drawBatches(batches, 2);
  pica::hwRenderer()->readbackRange(kTarget, 0x20000);
  EXPECT_EQ(pixelAt(kSecond, 5, 5), 0xFF0000FFu);
}

TEST_F(D3D11Draw, SkippedBatchesStillCountTheCall) {
  ASSERT_TRUE(startRenderer());
  const u64 program = loadPassThrough();
  // A hash whose data never reached the card: the batch is left out.
  pica::DrawBatch d = colourBatch(kTarget);
  d.gpuDraw = cardQuad(program, 0x4321);
  d.gpuDraw->vertexData.clear();
  drawOne(d);
  // No targets at all.
  pica::DrawBatch none = colourBatch(kTarget);
  none.colourTarget = nullptr;
  wholeTarget(none, 0.5f);
  drawOne(none);
  EXPECT_EQ(pica::rendererFlushCount(), 2u);
  EXPECT_TRUE(pica::rendererSurfaces()->surfaces().empty());
  EXPECT_FALSE(pica::hwRenderer()->verticesOnCard(0x4321));
}

// Every 64th call drops vertex data unused for 1200 calls.
TEST_F(D3D11Draw, CachedVerticesUnusedFor1200CallsAreDropped) {
  ASSERT_TRUE(startRenderer());
  pica::DrawBatch cached = colourBatch(kTarget);
  cached.gpuDraw = cardQuad(1, 0x99);  // no such program: not drawn, but its data are kept
  pica::DrawBatch again = colourBatch(kTarget);
  again.gpuDraw = cardQuad(1, 0x9B);
  pica::DrawBatch idle = colourBatch(kTarget);
  idle.colourTarget = nullptr;
  drawOne(cached);
  while (pica::rendererFlushCount() < 1216) {
    if (pica::rendererFlushCount() == 1100) drawOne(again);
    else drawOne(idle);
  }
  EXPECT_FALSE(pica::hwRenderer()->verticesOnCard(0x99));  // last used in call 1
  EXPECT_TRUE(pica::hwRenderer()->verticesOnCard(0x9B));
}

// Stopping with a compile still queued logs it and does not wait.
TEST_F(D3D11Draw, ProgramsNotReadyWhenTheGameStopsAreLogged) {
  ASSERT_TRUE(startRenderer());
  u64 hashes[4];
  for (u32 k = 0; k < 4; k++) {
    // Four programs that differ in one operand descriptor.
    loadPassThrough();
    pica::g_vs.operandDescs[1] = k + 1;
    pica::noteVsOperandWrite();
    hashes[k] = pica::shaderProgramHash();
    EXPECT_FALSE(pica::hwRenderer()->prepareVertexShader(hashes[k]));
  }
  stopRenderer();
  // The worker compiles one at a time: the last ones are still waiting.
  EXPECT_GE(loggedCount("was not ready yet when the game stopped"), 1);
  char line[80];
  std::snprintf(line, sizeof line, "gpu: vertex shader %016llX was not ready yet",
                static_cast<unsigned long long>(hashes[3]));
  EXPECT_TRUE(logged(line));
}

}  // namespace
