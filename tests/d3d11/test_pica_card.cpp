// The pica program on a Direct3D 11 device: fragment lighting against the processor's lighting
// for random configurations, the shadow-texture read, and shadow maps drawn by both shadow
// methods through the shadow pass's routing, which must agree word for word. Needs Wine 10's
// HLSL compiler and an X server (scripts/wine10.sh).
#include <d3d11.h>
#include <d3dcompiler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/pica/draw.h"
#include "core/pica/latch.h"
#include "core/pica/lighting.h"
#include "core/pica/register_map.h"
#include "tests/helpers.h"
#include "win/d3d11/draw_debug.h"
#include "win/d3d11/draw_hooks.h"
#include "win/d3d11/lighting.h"
#include "win/d3d11/shader_texts.h"
#include "win/d3d11/shadow_pass.h"
#include "win/d3d11/surface_card.h"
#include "win/d3d11/surfaces.h"
#include "win/d3d11/vs_programs.h"

namespace {

using namespace pica;

// Compiles the pica program's shaders at run time, draws single-pixel quads or sloped quads with
// them on a hardware device, and compares the pixels read back with processor results or
// hand-computed words. Pipeline owns the device and must be opened first; a draw then needs a
// target set, bind, an Image uploaded with setImage, and pixels or slope. Target copies a texture
// back for the processor to read. ShadowRun puts the shadow pass and a surface set on top of a
// Pipeline and keeps one map across casts, so the order of casts matters. The last test reads
// vertex shader outputs back instead of pixels.
template <class T>
struct Com {
  T* p = nullptr;
  Com() = default;
  // The destructor releases the one reference held in p, so a copy would release the same
  // reference twice. Objects are shared by passing p, which adds no reference.
  Com(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
  T** put() { return &p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

using testutil::setEnv;

// One processor vertex as vsMain takes it.
struct Vertex {
  f32 pos[4], color[4], tc01[4], tc2w[4], quat[4], view[4];
};

// The processor's copy of the constant buffer Draw, addressed by byte offset. It starts as zeros,
// so a test sets only the fields it needs. Nothing checks the offset: offset + 4 must stay within
// kDrawImageBytes.
struct Image {
  std::vector<u8> bytes = std::vector<u8>(kDrawImageBytes, 0);
  void u(u32 offset, u32 v) { std::memcpy(bytes.data() + offset, &v, 4); }
  void f(u32 offset, f32 v) { std::memcpy(bytes.data() + offset, &v, 4); }
  // One combiner stage: colour and alpha both read source id, replaced, scale 1.
  void oneStage(u32 source, u32 flags) {
    // The same source id goes into bits 0 and up for colour and bits 12 and up for alpha: source 3
    // gives 0x3003, source 14 gives 0xE00E.
    u(0, source | source << 12);
    u(kDrawMiscOffset, 1);
    u(kDrawMiscOffset + 8, flags);
  }
};

// vsMain and an entry of the pica program, the constant buffer Draw, the luts texture and a
// way to draw pixel-sized quads of processor vertices into w x h targets.
class Pipeline {
 public:
  // Builds the device, both shaders and the fixed objects. On failure it returns false with the
  // reason in problem, through the comma operator: the assignment runs first and the expression's
  // value is false. For the pixel shader the reason is the compiler's own message when there is
  // one.
  bool open(const char* entry, const char* target, const D3D_SHADER_MACRO* macros,
            std::string& problem) {
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                 D3D11_SDK_VERSION, device.put(), nullptr, context.put())))
      return problem = "no device", false;
    Com<ID3DBlob> vsCode, psCode, errors;
    const std::string text = kPicaProgram;
    if (FAILED(D3DCompile(text.data(), text.size(), "pica", nullptr, nullptr, "vsMain", "vs_4_0", 0,
                          0, vsCode.put(), errors.put())))
      return problem = "vsMain does not compile", false;
    if (FAILED(D3DCompile(text.data(), text.size(), "pica", macros, nullptr, entry, target,
                          D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, psCode.put(), errors.put()))) {
      problem = errors ? std::string(static_cast<const char*>(errors->GetBufferPointer()),
                                     errors->GetBufferSize())
                       : "does not compile";
      return false;
    }
    device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr,
                               vs.put());
    device->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr,
                              ps.put());
    // Together with kIndex this spells out the members of Vertex in their order, since the four
    // TEXCOORD entries differ only by index: tc01, tc2w, quat, view.
    static const char* const kNames[] = {"POSITION", "COLOR",    "TEXCOORD",
                                         "TEXCOORD", "TEXCOORD", "TEXCOORD"};
    static const UINT kIndex[] = {0, 0, 0, 1, 2, 3};
    D3D11_INPUT_ELEMENT_DESC el[6];
    // Six float4 attributes 16 bytes apart, at offsets 0 to 80, which makes the 96 byte stride of
    // Vertex. A member added to Vertex or moved in it needs the same change here and in vsMain's
    // inputs.
    for (UINT k = 0; k < 6; k++)
      el[k] = {kNames[k], kIndex[k], DXGI_FORMAT_R32G32B32A32_FLOAT,
               0,         16 * k,    D3D11_INPUT_PER_VERTEX_DATA,
               0};
    // The layout is checked against the input signature inside the vertex shader's bytecode, so
    // vsCode has to be alive until here.
    device->CreateInputLayout(el, 6, vsCode->GetBufferPointer(), vsCode->GetBufferSize(),
                              layout.put());
    D3D11_BUFFER_DESC cb{kDrawImageBytes,
                         D3D11_USAGE_DYNAMIC,
                         D3D11_BIND_CONSTANT_BUFFER,
                         D3D11_CPU_ACCESS_WRITE,
                         0,
                         0};
    device->CreateBuffer(&cb, nullptr, draw.put());
    // Room for 64 quads of two triangles. pixels() does not check its count, so one call may draw
    // at most 64 pixels; the largest use here is 16.
    D3D11_BUFFER_DESC vb{sizeof(Vertex) * 6 * 64,
                         D3D11_USAGE_DYNAMIC,
                         D3D11_BIND_VERTEX_BUFFER,
                         D3D11_CPU_ACCESS_WRITE,
                         0,
                         0};
    device->CreateBuffer(&vb, nullptr, vertices.put());
    // Zeroed apart from fill and cull, so depth clipping and the scissor test are off. Without
    // culling the winding of the quads' corners does not matter.
    D3D11_RASTERIZER_DESC rs{};
    rs.FillMode = D3D11_FILL_SOLID;
    rs.CullMode = D3D11_CULL_NONE;
    device->CreateRasterizerState(&rs, raster.put());
    // One texel for each of the 256 entries of the 24 light tables, two floats each. It is created
    // empty; the lighting test fills it through LightTableTexture.
    D3D11_TEXTURE2D_DESC t{};
    t.Width = 256, t.Height = 24, t.MipLevels = 1, t.ArraySize = 1;
    t.Format = DXGI_FORMAT_R32G32_FLOAT, t.SampleDesc.Count = 1;
    t.Usage = D3D11_USAGE_DEFAULT, t.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    device->CreateTexture2D(&t, nullptr, luts.put());
    if (luts) device->CreateShaderResourceView(luts.p, nullptr, lutView.put());
    // The creation calls above are not checked one by one: a failed one leaves its pointer null
    // and is caught here.
    if (!vs || !ps || !layout || !draw || !vertices || !raster || !lutView)
      return problem = "missing objects", false;
    return true;
  }

  // Discarding gives the buffer fresh memory, so draws already issued keep the image they were
  // drawn with, and the whole image has to be copied again. A failed ASSERT here leaves only this
  // function, not the calling test.
  void setImage(const Image& image) {
    D3D11_MAPPED_SUBRESOURCE m{};
    ASSERT_TRUE(SUCCEEDED(context->Map(draw.p, 0, D3D11_MAP_WRITE_DISCARD, 0, &m)));
    std::memcpy(m.pData, image.bytes.data(), kDrawImageBytes);
    context->Unmap(draw.p, 0);
  }

  // Binds everything a draw needs (after a full-screen pass replaced it).
  void bind(u32 w, u32 h, ID3D11PixelShader* shader) {
    // Render targets, blend state and texture slots other than 3 are left to the caller.
    const UINT stride = sizeof(Vertex), offset = 0;
    context->IASetInputLayout(layout.p);
    context->IASetVertexBuffers(0, 1, &vertices.p, &stride, &offset);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(vs.p, nullptr, 0);
    // A null shader selects the entry that open compiled.
    context->PSSetShader(shader ? shader : ps.p, nullptr, 0);
    context->PSSetConstantBuffers(0, 1, &draw.p);
    context->PSSetShaderResources(3, 1, &lutView.p);
    context->RSSetState(raster.p);
    D3D11_VIEWPORT vp{0, 0, f32(w), f32(h), 0, 1};
    context->RSSetViewports(1, &vp);
    context->OMSetDepthStencilState(nullptr, 0);
  }

  // Quads over single pixels (x, y) of a w x h target, each with its own attributes.
  void pixels(u32 w, u32 h, const std::vector<std::pair<u32, u32>>& where,
              const std::vector<Vertex>& attributes) {
    // where and attributes run in parallel and need the same length. Discarding the old vertices
    // lets several calls follow each other without waiting for the card.
    D3D11_MAPPED_SUBRESOURCE m{};
    ASSERT_TRUE(SUCCEEDED(context->Map(vertices.p, 0, D3D11_MAP_WRITE_DISCARD, 0, &m)));
    auto* out = static_cast<Vertex*>(m.pData);
    for (size_t i = 0; i < where.size(); i++) {
      // Turns the pixel's edges into clip space, where y points up while rows count down. For
      // column 3 of 16, x0 is -1 + 6/16 = -0.625 and x1 is -0.5, so the quad covers that pixel's
      // centre and no other.
      const f32 x0 = -1.0f + 2.0f * f32(where[i].first) / f32(w);
      const f32 x1 = x0 + 2.0f / f32(w);
      const f32 y0 = 1.0f - 2.0f * f32(where[i].second) / f32(h);
      const f32 y1 = y0 - 2.0f / f32(h);
      const f32 corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
      for (int c = 0; c < 6; c++) {
        // All six corners get the same attributes and w = 1, so interpolation hands the pixel
        // shader the values unchanged. The depth in pos[2] stays as the caller set it.
        Vertex v = attributes[i];
        v.pos[0] = corners[c][0], v.pos[1] = corners[c][1], v.pos[3] = 1.0f;
        out[6 * i + c] = v;
      }
    }
    context->Unmap(vertices.p, 0);
    context->Draw(UINT(6 * where.size()), 0);
  }

  // One quad over the whole target whose depth runs from zLeft at its left edge to zRight at
  // its right edge.
  void slope(const Vertex& attributes, f32 zLeft, f32 zRight) {
    D3D11_MAPPED_SUBRESOURCE m{};
    ASSERT_TRUE(SUCCEEDED(context->Map(vertices.p, 0, D3D11_MAP_WRITE_DISCARD, 0, &m)));
    auto* out = static_cast<Vertex*>(m.pData);
    const f32 corners[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int c = 0; c < 6; c++) {
      Vertex v = attributes;
      v.pos[0] = corners[c][0], v.pos[1] = corners[c][1];
      // The corners at x = -1 get zLeft, those at x = 1 zRight. With w = 1 everywhere the depth is
      // linear across the target and the same in every row.
      v.pos[2] = corners[c][0] < 0 ? zLeft : zRight, v.pos[3] = 1.0f;
      out[c] = v;
    }
    context->Unmap(vertices.p, 0);
    context->Draw(6, 0);
  }

  Com<ID3D11Device> device;
  Com<ID3D11DeviceContext> context;
  Com<ID3D11VertexShader> vs;
  Com<ID3D11PixelShader> ps;
  Com<ID3D11InputLayout> layout;
  Com<ID3D11Buffer> draw, vertices;
  Com<ID3D11RasterizerState> raster;
  Com<ID3D11Texture2D> luts;
  Com<ID3D11ShaderResourceView> lutView;
};

// An RGBA8 target with a staging copy.
struct Target {
  // Makes a texture that can be drawn into and sampled, plus a twin for reading back. The format
  // may vary but must take 4 bytes per texel, because read copies width * 4 bytes per row.
  bool make(ID3D11Device* d, u32 w, u32 h, DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM) {
    width = w, height = h;
    D3D11_TEXTURE2D_DESC t{};
    t.Width = w, t.Height = h, t.MipLevels = 1, t.ArraySize = 1, t.Format = format;
    t.SampleDesc.Count = 1, t.Usage = D3D11_USAGE_DEFAULT;
    t.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    if (FAILED(d->CreateTexture2D(&t, nullptr, texture.put()))) return false;
    // A staging texture may have no bind flags, so the description is changed before its second
    // use.
    t.Usage = D3D11_USAGE_STAGING, t.BindFlags = 0, t.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (FAILED(d->CreateTexture2D(&t, nullptr, staging.put()))) return false;
    return SUCCEEDED(d->CreateRenderTargetView(texture.p, nullptr, rtv.put())) &&
           SUCCEEDED(d->CreateShaderResourceView(texture.p, nullptr, srv.put()));
  }
  // Mapping the staging copy waits until the card has finished the draws and the copy. A failed
  // map gives an empty vector, which is why the tests check the size before indexing.
  std::vector<u32> read(ID3D11DeviceContext* c) {
    std::vector<u32> out(size_t(width) * height);
    c->CopyResource(staging.p, texture.p);
    D3D11_MAPPED_SUBRESOURCE m{};
    if (FAILED(c->Map(staging.p, 0, D3D11_MAP_READ, 0, &m))) return {};
    // Copied row by row, since the driver's row pitch may be larger than width * 4.
    for (u32 y = 0; y < height; y++)
      std::memcpy(&out[size_t(y) * width], static_cast<u8*>(m.pData) + size_t(y) * m.RowPitch,
                  width * 4);
    c->Unmap(staging.p, 0);
    return out;
  }
  u32 width = 0, height = 0;
  Com<ID3D11Texture2D> texture, staging;
  Com<ID3D11RenderTargetView> rtv;
  Com<ID3D11ShaderResourceView> srv;
};

// Smooth tables, continuous across every index step the lookups take (also from entry 255 to
// entry 0, the step of signed inputs around 0), as real tables are: then the card and the
// processor differ only by rounding even where an input lands next to an entry's edge.
void smoothTables(std::mt19937& rng, LightLuts& luts) {
  std::uniform_real_distribution<f32> phase(0.0f, 6.2831853f);
  for (u32 t = 0; t < 24; t++) {
    const f32 p = phase(rng);
    // A whole number of waves, 1 to 3, over the 256 entries is what makes the table close on
    // itself from entry 255 to entry 0.
    const int waves = int(rng() % 3) + 1;
    // The values stay within 2048 - 1900 = 148 and 2048 + 1900 = 3948, so they fit the entry's low
    // 12 bits without clamping.
    s32 v[256];
    for (int i = 0; i < 256; i++)
      v[i] = s32(std::lround(2048.0 + 1900.0 * std::sin(p + 6.2831853 * waves * i / 256.0)));
    for (int i = 0; i < 256; i++) {
      // The step to the next entry is stored as a size in bits 12 to 22 and a sign in bit 23. The
      // size is in units of 1/2047 while values are in units of 1/4095, hence the rescaling: value
      // 2048 with step -100 gives size 50 and the word 0x832800. Even with 3 waves a step stays
      // near 140, so the size is about 70 and far from the 11 bit limit.
      const s32 step = v[(i + 1) & 255] - v[i];
      const u32 delta = u32(std::lround(std::fabs(f32(step)) * 2047.0f / 4095.0f));
      luts.tables[t][i] = u32(v[i]) | delta << 12 | (step < 0 ? 1u << 23 : 0u);
    }
  }
}

// Draws 16 random normals and view vectors per seed in two rows, primary colour above secondary,
// and runs evaluateLighting on the same inputs. That makes 40 * 16 * 2 * 4 = 5120 compared
// channels.
TEST(PicaCard, FragmentLightingAgreesWithTheProcessor) {
  Pipeline pipe;
  std::string problem;
  ASSERT_TRUE(pipe.open("psMain", "ps_4_0", nullptr, problem)) << problem;
  Target target;
  constexpr u32 kColumns = 16;
  ASSERT_TRUE(target.make(pipe.device.p, kColumns, 2));
  LightTableTexture tables;
  int worst = 0;
  int between = 0, channels = 0;  // how many results are neither 0 nor 255
  // The seed fixes the configuration, so the seed in a failure message is enough to repeat it. It
  // also supplies bits 4 to 7 of the first configuration register: 40 seeds give each of the 16
  // values at least twice, for example 0 at seeds 16 and 32.
  for (u32 seed = 1; seed <= 40; seed++) {
    std::mt19937 rng(seed);
    auto unit = [&] { return f32(rng() % 256) / 255.0f; };
    auto range = [&](f32 lo, f32 hi) { return std::uniform_real_distribution<f32>(lo, hi)(rng); };
    auto luts = std::make_shared<LightLuts>();
    smoothTables(rng, *luts);
    DrawBatch batch;
    batch.lightingUsed = true;
    LightingSnapshot& l = batch.lighting;
    l.enabled = 1;
    l.luts = luts;
    // Every configuration, with random table switches, inputs, signs and scales.
    l.rawRegs[reg::LIGHTING_CONFIG0 - reg::LIGHT0] = (u32(rng()) & ~0xF0u) | (seed % 16) << 4;
    l.rawRegs[reg::LIGHTING_CONFIG1 - reg::LIGHT0] = u32(rng());
    l.rawRegs[reg::LIGHTING_LUTINPUT_SELECT - reg::LIGHT0] = u32(rng());
    l.rawRegs[reg::LIGHTING_LUTINPUT_ABS - reg::LIGHT0] = u32(rng());
    l.rawRegs[reg::LIGHTING_LUTINPUT_SCALE - reg::LIGHT0] = u32(rng());
    l.lightCount = 1 + rng() % 8;
    // Ambient terms are held to a quarter here and per light, because with up to eight lights
    // added together larger ones would clamp more sums at 255.
    for (f32& a : l.ambient) a = unit() * 0.25f;
    for (u32 k = 0; k < l.lightCount; k++) {
      LightRecord& L = l.lights[k];
      for (int i = 0; i < 3; i++) {
        L.specular0[i] = unit(), L.specular1[i] = unit(), L.diffuse[i] = unit();
        L.ambient[i] = unit() * 0.25f;
        L.position[i] = range(-2.0f, 2.0f);
        // The remainder runs from 0 to 4094, so the component runs from -2047/2047 = -1 to 1 with
        // both ends possible.
        L.spotDirection[i] = f32(s32(rng() % 4095) - 2047) / 2047.0f;
      }
      L.distanceScale = range(0.0f, 0.5f), L.distanceBias = range(-0.2f, 0.5f);
      // Drawn independently of k, so a light's number can differ from its place in the list and
      // two lights can share one.
      L.lightNumber = rng() % 8;
      // One random word supplies the seven switches, one bit each from bit 0 to bit 6.
      const u32 bits = u32(rng());
      L.directional = bits & 1, L.twoSidedDiffuse = bits >> 1 & 1;
      L.geometricFactor0 = bits >> 2 & 1, L.geometricFactor1 = bits >> 3 & 1;
      L.distanceAttenuation = bits >> 4 & 1, L.spotAttenuation = bits >> 5 & 1;
      L.shadow = bits >> 6 & 1;
    }
    std::vector<Vertex> attributes(kColumns);
    for (Vertex& v : attributes) {
      v = Vertex{};
      v.pos[2] = 0.5f;
      // The quaternion is not normalised; card and processor both get the raw values.
      for (int i = 0; i < 4; i++) v.quat[i] = range(-1.0f, 1.0f);
      for (int i = 0; i < 3; i++) v.view[i] = range(-3.0f, 3.0f);
    }
    tables.update(pipe.context.p, pipe.luts.p, batch);  // a new block: written whole
    ASSERT_EQ(tables.current(), luts.get());
    // The target is not cleared: the two rows of 16 quads overwrite each of its pixels for every
    // seed.
    pipe.context->OMSetRenderTargets(1, &target.rtv.p, nullptr);
    pipe.bind(kColumns, 2, nullptr);
    for (u32 row = 0; row < 2; row++) {
      // The rows differ only in the combiner source, so one target holds both colours for the same
      // attributes.
      Image image;
      fillLightingFields(batch, image.bytes.data());
      image.oneStage(row == 0 ? 1 : 2, 0x40);  // the primary, then the secondary fragment colour
      pipe.setImage(image);
      std::vector<std::pair<u32, u32>> where;
      for (u32 x = 0; x < kColumns; x++) where.push_back({x, row});
      pipe.pixels(kColumns, 2, where, attributes);
    }
    const std::vector<u32> card = target.read(pipe.context.p);
    ASSERT_EQ(card.size(), kColumns * 2);
    for (u32 x = 0; x < kColumns; x++) {
      const s32 none[4][4] = {};
      u32 primary[4], secondary[4];
      evaluateLighting(l, attributes[x].quat, attributes[x].view, none, primary, secondary);
      for (u32 row = 0; row < 2; row++) {
        const u32* cpu = row == 0 ? primary : secondary;
        const u32 pixel = card[row * kColumns + x];
        for (int i = 0; i < 4; i++) {
          // Red is the lowest byte of an RGBA8 texel read as a word, so channel i sits at bit 8 *
          // i, in the order of the processor's arrays.
          const int diff = std::abs(int(pixel >> (8 * i) & 255) - int(cpu[i]));
          worst = std::max(worst, diff);
          channels++;
          between += cpu[i] > 0 && cpu[i] < 255;
          EXPECT_LE(diff, 2) << "seed " << seed << " column " << x << " row " << row << " channel "
                             << i << ": card " << (pixel >> (8 * i) & 255) << " processor "
                             << cpu[i];
        }
      }
    }
  }
  std::printf("largest difference: %d / 255; %d of %d results inside (0, 255)\n", worst, between,
              channels);
  // The comparison means something only when the results are mostly not clamped.
  EXPECT_GT(between, channels / 3);
}

// Samples a 4 x 4 map at points chosen so that the filter weights are simple halves. Each texel is
// compared with the reference depth first and the results are blended; blending the depths first
// would give other values.
TEST(PicaCard, ShadowTextureReadFiltersTheComparisons) {
  Pipeline pipe;
  std::string problem;
  ASSERT_TRUE(pipe.open("psMain", "ps_4_0", nullptr, problem)) << problem;
  Target target, map;
  ASSERT_TRUE(target.make(pipe.device.p, 4, 1));
  ASSERT_TRUE(map.make(pipe.device.p, 4, 4));
  // Texels as words depth << 8 | penumbra; rows from the top. Around the centre: lit
  // (255, far) on the left, shadowed (near) on the right; (0, 0) half lit.
  std::vector<u32> words(16, 0xFFFFFF00u | 255);
  words[0] = 0xFFFFFF00u | 128;
  words[1 * 4 + 2] = 0x10000000u | 255;
  words[2 * 4 + 2] = 0x10000000u | 255;
  // The source rows are 4 texels of 4 bytes, so the pitch is 16. In this format the word's low
  // byte, the penumbra, lands in red and the 24 bits of depth in green, blue and alpha.
  pipe.context->UpdateSubresource(map.texture.p, 0, nullptr, words.data(), 16, 0);
  Image image;
  image.oneStage(3, 0x2000);         // unit 0 as a shadow texture, straight out
  image.u(kShadowCfgOffset + 4, 1);  // no perspective divide
  pipe.setImage(image);
  pipe.context->OMSetRenderTargets(1, &target.rtv.p, nullptr);
  pipe.bind(4, 1, nullptr);
  // bind touches only texture slot 3, so the map in slot 0 can be set after it.
  pipe.context->PSSetShaderResources(0, 1, &map.srv.p);
  auto at = [](f32 s, f32 t) {
    Vertex v{};
    v.tc01[0] = s, v.tc01[1] = t;
    v.tc2w[2] = 0.5f;  // reference depth 0x7FFFFF
    return v;
  };
  // Between texels (1, 1), (2, 1), (1, 2), (2, 2); on texel (0, 0); outside; between (0, 0)
  // and the outside on its left.
  pipe.pixels(4, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 0}},
              {at(0.5f, 0.5f), at(0.125f, 0.875f), at(2.0f, 0.5f), at(0.0f, 0.875f)});
  const std::vector<u32> out = target.read(pipe.context.p);
  ASSERT_EQ(out.size(), 4u);
  // A lit texel counts with its penumbra and a shadowed one as 0. The centre averages 255, 0, 255,
  // 0 to 127.5; texel (0, 0) gives its own 128; outside the map counts as lit, 255; the left edge
  // averages 128 and 255 to 191.5. The texture coordinate t points up, so 0.875 is the top row.
  const int expected[4] = {128, 128, 255, 192};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(int(out[i] & 255), expected[i], 1) << i;
}

TEST(PicaCard, DebugViews) {
  Pipeline pipe;
  std::string problem;
  ASSERT_TRUE(pipe.open("psMain", "ps_4_0", nullptr, problem)) << problem;
  Target target;
  ASSERT_TRUE(target.make(pipe.device.p, 3, 1));
  const f32 clear[4] = {0, 0, 0, 0};
  // The clear matters for the third pixel, whose draw is discarded and must leave these zeros
  // behind.
  pipe.context->ClearRenderTargetView(target.rtv.p, clear);
  pipe.context->OMSetRenderTargets(1, &target.rtv.p, nullptr);
  pipe.bind(3, 1, nullptr);
  Vertex v{};
  // Alpha is 0 here while the shown vertex colour is expected to be opaque, so the check fails if
  // the view passes the vertex's alpha through.
  v.color[0] = 0.2f, v.color[1] = 0.4f, v.color[2] = 0.6f, v.color[3] = 0.0f;
  struct Case {
    u32 flags;
    u32 draw;
  };
  // Draw 1 in its own colour; the vertex colour shown (TQ_SHOW 6); draw 2 whose alpha test
  // (never) discards it.
  const Case cases[] = {{0x10000, 1}, {6u << 17, 0}, {0x10000 | 0x8 | 0, 2}};
  for (u32 i = 0; i < 3; i++) {
    Image image;
    image.oneStage(0, cases[i].flags);
    image.u(kShadowCfgOffset + 8, cases[i].draw);
    pipe.setImage(image);
    pipe.pixels(3, 1, {{i, 0}}, {v});
  }
  const std::vector<u32> out = target.read(pipe.context.p);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], 0xFF3779B1u);  // 2654435761 = 0x9E3779B1
  // 0.2 * 255 = 51 for red, and below 0.4 * 255 = 102 for green.
  EXPECT_NEAR(int(out[1] & 255), 51, 1);
  EXPECT_NEAR(int(out[1] >> 8 & 255), 102, 1);
  EXPECT_EQ(out[1] >> 24, 255u);
  // The debug colour would have written full alpha, so zero shows that the alpha test still
  // discards while that view is on.
  EXPECT_EQ(out[2], 0u);
}

// Shadow maps drawn through the shadow pass's routing: pixel (0, 0) of an 8 x 8 map, casters of
// strength s at depth z, then the map's word.
class ShadowRun {
 public:
  // The mode variable is in place before the shadow pass is built and initialised. The map then
  // starts with depth 0x800000 and penumbra 255 in all 64 words, the state the expected words in
  // the tests build on.
  bool open(const char* mode, std::string& problem) {
    setEnv("TQ_SHADOW_MODE", mode);
    if (!pipe.open("psMain", "ps_4_0", nullptr, problem)) return false;
    card = makeD3DCard(pipe.device.p, pipe.context.p);
    surfaces = std::make_unique<SurfaceSet>(*card);
    shadow = std::make_unique<ShadowPass>(pipe.device.p, pipe.context.p, *card);
    shadow->init(u32(pipe.device->GetFeatureLevel()));
    // Cleared once init is over, so that later tests do not inherit the mode.
    setEnv("TQ_SHADOW_MODE", nullptr);
    map = surfaces->findSurface(0x18000000, 8, 8, 0, false, false);
    if (!map) return problem = "no map", false;
    map->stale = 0;
    std::vector<u32> start(64, 0x800000u << 8 | 255);
    card->writePicture(*map, start.data());
    return true;
  }
  // Draws a caster over pixel (0, 0) only and returns that pixel's word. A failure returns 0,
  // which matches none of the expected words.
  u32 cast(u32 strength, f32 z, f32 constant, f32 linear) {
    const std::vector<u32> texels = castWith(strength, constant, linear, [&](const Vertex& v) {
      Vertex at = v;
      at.pos[2] = z;
      pipe.pixels(8, 8, {{0, 0}}, {at});
    });
    return texels.empty() ? 0 : texels[0];
  }
  // The whole map after one caster drawn by draw (given the caster's vertex).
  std::vector<u32> castWith(u32 strength, f32 constant, f32 linear,
                            const std::function<void(const Vertex&)>& draw) {
    // The single stage outputs the constant colour, whose green carries the caster's strength as a
    // fraction: 200 becomes 200 / 255. Strength 0 is a hard caster.
    Image image;
    image.oneStage(14, 0);
    image.f(96 + 4, f32(strength) / 255.0f);  // constColor[0].g
    image.f(96 + 12, 1.0f);
    image.f(kShadowAttOffset, constant);
    image.f(kShadowAttOffset + 4, linear);
    // The count is taken around prepare alone, so passes made by the later flush or read do not
    // enter unpacked.
    const u64 passes = card->fullScreenPasses();
    if (!shadow->prepare(*surfaces, *map, true)) return {};
    // The planes are loaded from the map by a full-screen pass at their first draw only.
    unpacked += card->fullScreenPasses() - passes;
    // Has to follow prepare, whose full-screen pass may have replaced the pipeline's state. The
    // shader set here is then replaced by the one bindTargets returns.
    pipe.bind(8, 8, nullptr);
    pipe.setImage(image);
    ID3D11PixelShader* ps = shadow->bindTargets(*map);
    pipe.context->PSSetShader(ps, nullptr, 0);
    ID3D11BlendState* blend = shadow->blendStateFor(true);
    pipe.context->OMSetBlendState(blend, nullptr, 0xFFFFFFFF);
    const Vertex v{};
    // The draw is kept as a callable because afterDraw receives it too and can issue it again. It
    // must therefore give the same geometry on every call.
    auto drawOnce = [&] { draw(v); };
    drawOnce();
    shadow->afterDraw(*map, true, drawOnce);
    // The default blend state is restored before the flush, so that its writes are not blended
    // like a caster's.
    pipe.context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    // With the planes method the result is still in the planes at this point; packing them into
    // the map first makes the words read below current.
    surfaces->flushPlanes(*map);
    std::vector<u32> texels;
    u32 w = 0, h = 0;
    if (!surfaces->readPicture(*map, texels, w, h) || texels.size() != 64) return {};
    return texels;
  }
  ~ShadowRun() {
    // shadow and surfaces were both built on *card, so they go before it. pipe, with the device
    // under all of them, is destroyed after this body.
    shadow.reset();
    surfaces.reset();
    card.reset();
  }

  Pipeline pipe;
  std::unique_ptr<D3DCard> card;
  std::unique_ptr<SurfaceSet> surfaces;
  std::unique_ptr<ShadowPass> shadow;
  Surface* map = nullptr;
  // Sum over all casts of the full-screen passes that prepare made.
  u64 unpacked = 0;
};

// Runs one sequence of casts through each method. The steps build on each other, as every word is
// what the map holds after all casts so far, so a step cannot be moved or removed alone. Penumbra
// combines by minimum: 220 after 200 leaves 200.
TEST(PicaCard, BothShadowMethodsDrawTheSameMaps) {
  struct Step {
    u32 strength;
    f32 z, constant, linear;
    u32 word;
  };
  // The depth is cut off, not rounded: 4194303.75 becomes 0x3FFFFF.
  const u32 quarter = u32(0.25f * 16777215.0f);
  const Step steps[] = {
      {0, 0.75f, 1, 0, 0x800000u << 8 | 255},   // a farther hard caster changes nothing
      {0, 0.25f, 1, 0, quarter << 8 | 255},     // a closer one takes the depth, keeps the penumbra
      {200, 0.125f, 1, 0, quarter << 8 | 200},  // a soft one lowers the penumbra, keeps the depth
      {220, 0.125f, 1, 0, quarter << 8 | 200},  // a weaker one changes nothing
      {100, 0.125f, 1, 1, quarter << 8 | 66},   // 100 / (1 + 0.5)
      {50, 0.5f, 1, 0, quarter << 8 | 66},      // behind the depth: nothing
  };
  testutil::startCollecting();
  for (const char* mode : {"uav", "planes"}) {
    // A new run for each mode gives both methods a fresh device and the same starting map.
    ShadowRun run;
    std::string problem;
    ASSERT_TRUE(run.open(mode, problem)) << problem;
    // Confirms that the requested method is really in use; if one were replaced by the other, the
    // loop would test the same method twice and still pass.
    ASSERT_EQ(run.shadow->mode(), std::strcmp(mode, "uav") == 0 ? kShadowUav : kShadowPlanes)
        << mode;
    int n = 0;
    for (const Step& s : steps) {
      EXPECT_EQ(run.cast(s.strength, s.z, s.constant, s.linear), s.word) << mode << " step " << n;
      n++;
    }
    // Six casts load the planes once, at the first; the other method has no planes to load.
    EXPECT_EQ(run.unpacked, std::strcmp(mode, "planes") == 0 ? 1u : 0u) << mode;
    if (run.shadow->mode() == kShadowPlanes) {
      // Another batch drawing into the map packs pending planes first and leaves them out of
      // date afterwards, so the next shadow draw loads them again.
      run.map->packPending = 1;
      const u64 before = run.card->fullScreenPasses();
      EXPECT_TRUE(run.shadow->prepare(*run.surfaces, *run.map, false));
      EXPECT_EQ(run.card->fullScreenPasses(), before + 1);
      EXPECT_FALSE(run.map->packPending);
      // The callback is empty because only the bookkeeping is tested here; nothing is drawn for
      // the other batch.
      EXPECT_EQ(run.shadow->afterDraw(*run.map, false, [] {}), nullptr);
      EXPECT_FALSE(run.map->planesCurrent);
      // A closer hard caster replaces the depth and keeps the penumbra. The 66 left by the earlier
      // casts shows that packing and loading again lost nothing.
      EXPECT_EQ(run.cast(0, 0.0625f, 1, 0), u32(0.0625f * 16777215.0f) << 8 | 66);
      EXPECT_EQ(run.unpacked, 2u);
    }
  }
  testutil::stopCollecting();
}

// A hard caster over the whole map whose depth slopes across it: each method stores the depth
// at the pixel's centre, (x + 0.5) / 16 for column x, as the rasteriser gives it with targets
// bound (half a pixel's slope is 524288 in 24 bits).
TEST(PicaCard, ShadowMethodsTakeTheDepthAtPixelCentres) {
  testutil::startCollecting();
  for (const char* mode : {"uav", "planes"}) {
    ShadowRun run;
    std::string problem;
    ASSERT_TRUE(run.open(mode, problem)) << problem;
    // The depth reaches at most 7.5 / 16 at the last column's centre, less than the map's starting
    // 0.5, so the caster is closer at every pixel and each word gets a new depth.
    const std::vector<u32> words =
        run.castWith(0, 1, 0, [&](const Vertex& v) { run.pipe.slope(v, 0.0f, 0.5f); });
    ASSERT_EQ(words.size(), 64u) << mode;
    for (u32 y = 0; y < 8; y++)
      for (u32 x = 0; x < 8; x++) {
        const u32 word = words[y * 8 + x];
        const int expected = int((f32(x) + 0.5f) / 16.0f * 16777215.0f);
        // A column's slope is 1048576 units, so 64 allows an error of 1/16384 of a pixel: enough
        // for rounding, far too little for sampling at a pixel's edge.
        EXPECT_NEAR(int(word >> 8), expected, 64) << mode << " at " << x << ", " << y;
        EXPECT_EQ(word & 255, 255u) << mode << " at " << x << ", " << y;
      }
  }
  testutil::stopCollecting();
}

// A vertex shader with the translated shaders' outputs, each a plain function of attribute 0.
const char* const kCheckedShader = R"(
struct O {
  float4 pos : SV_Position;
  float4 color : COLOR;
  float4 tc01 : TEXCOORD0;
  float4 tc2w : TEXCOORD1;
  float4 quat : TEXCOORD2;
  float4 view : TEXCOORD3;
  float wdepth : TEXCOORD4;
};
O vsChecked(float4 a : ATTR0) {
  O o;
  o.pos = float4(a.x, a.y, a.z * 0.5 + a.w * 0.25, a.w);
  o.color = a * 0.5;
  o.tc01 = a.yxwz;
  o.tc2w = float4(a.x, a.y, 7.0, 0.0);
  o.quat = a;
  o.view = float4(a.xyz, 0.0);
  o.wdepth = 0.0;
  return o;
}
)";

// Gives VsCheckCard two vertices whose processor results match the shader, expecting silence, then
// spoils one value, expecting one logged difference.
TEST(PicaCard, VertexShaderCheckReadsTheCardsVerticesBack) {
  Pipeline pipe;
  std::string problem;
  ASSERT_TRUE(pipe.open("psMain", "ps_4_0", nullptr, problem)) << problem;
  Com<ID3DBlob> code, errors;
  const std::string text = kCheckedShader;
  ASSERT_TRUE(SUCCEEDED(D3DCompile(text.data(), text.size(), "checked", nullptr, nullptr,
                                   "vsChecked", "vs_4_0", 0, 0, code.put(), errors.put())));
  // The check gets the bytecode besides the bound shader; checkShader in this structure is
  // expected to be set after the first run.
  VsProgram program;
  const u8* bytes = static_cast<const u8*>(code->GetBufferPointer());
  program.bytecode.assign(bytes, bytes + code->GetBufferSize());
  Com<ID3D11VertexShader> vs;
  ASSERT_TRUE(
      SUCCEEDED(pipe.device->CreateVertexShader(bytes, code->GetBufferSize(), nullptr, vs.put())));
  D3D11_INPUT_ELEMENT_DESC el{
      "ATTR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
  Com<ID3D11InputLayout> layout;
  ASSERT_TRUE(SUCCEEDED(
      pipe.device->CreateInputLayout(&el, 1, bytes, code->GetBufferSize(), layout.put())));
  // The second vertex has x = 3 beyond w = 2, outside the clip volume, and must still be compared.
  const f32 attributes[2][4] = {{0.5f, -1.0f, 2.0f, 1.0f}, {3.0f, 0.25f, -0.5f, 2.0f}};
  D3D11_BUFFER_DESC vb{sizeof attributes, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{attributes, 0, 0};
  Com<ID3D11Buffer> vertices;
  ASSERT_TRUE(SUCCEEDED(pipe.device->CreateBuffer(&vb, &init, vertices.put())));
  const UINT stride = 16, offset = 0;
  // The test binds its own layout, buffer and shader and never calls pipe.bind, which would
  // replace them with those of vsMain.
  pipe.context->IASetInputLayout(layout.p);
  pipe.context->IASetVertexBuffers(0, 1, &vertices.p, &stride, &offset);
  pipe.context->VSSetShader(vs.p, nullptr, 0);

  GpuDraw draw;
  draw.programHash = 0x42;
  // These match the shader's a.z * 0.5 + a.w * 0.25. The samples below hold the position before
  // this step, so the check has to apply it: the first vertex has z = 2 and w = 1, which gives
  // 1.25 on the card.
  draw.depthScale = 0.5f, draw.depthOffset = 0.25f;
  draw.attributeCount = 1;
  draw.vertexData.assign(&attributes[0][0], &attributes[0][0] + 8);
  // Repeats vsChecked by hand, in the order of vertexData. A change to the shader's formulas needs
  // the same change here, or the first run logs differences.
  for (const auto& a : attributes) {
    ClippedVertex v{};
    for (int i = 0; i < 4; i++) v.position[i] = a[i], v.colour[i] = a[i] * 0.5f;
    for (int i = 0; i < 4; i++) v.quaternion[i] = a[i];
    // Follows a.yxwz split in two: the first vertex gives tc0 = (-1, 0.5) and tc1 = (1, 2).
    v.tc0[0] = a[1], v.tc0[1] = a[0], v.tc1[0] = a[3], v.tc1[1] = a[2];
    v.tc2[0] = a[0], v.tc2[1] = a[1], v.tc0w = 7.0f;
    for (int i = 0; i < 3; i++) v.view[i] = a[i];
    draw.vsCheckSamples.push_back(v);
  }
  testutil::startCollecting();
  resetDrawDebugForTest();
  VsCheckCard check;
  check.run(pipe.device.p, pipe.context.p, program, draw, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  EXPECT_TRUE(program.checkShader != nullptr);
  EXPECT_FALSE(testutil::logged("vs check"));
  // The second vertex's y is 0.25 and the shader halves it.
  draw.vsCheckSamples[1].colour[1] = 0.5f;  // the card gives 0.125
  check.run(pipe.device.p, pipe.context.p, program, draw, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  EXPECT_TRUE(
      testutil::logged("vs check 0000000000000042: 2 vertices, 1 differences, first: "
                       "vertex 1 color.y cpu 0.5 card 0.125"));
  EXPECT_TRUE(testutil::logged("  inputs a0->v0(0.5 -1 2 1)"));
  EXPECT_EQ(check.budget(), 59);
  // Nothing in this test sets a topology itself, so the one found here is the one run was given
  // and left bound.
  D3D11_PRIMITIVE_TOPOLOGY topology{};
  pipe.context->IAGetPrimitiveTopology(&topology);
  EXPECT_EQ(topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  testutil::stopCollecting();
  resetDrawDebugForTest();
}

}  // namespace
