/*
 * Carries out the renderer's surface work on a Direct3D 11 device: making textures and views,
 * reading and writing pictures, scaled copies, screen read-back and shadow planes. Each Surface
 * owns a SurfaceObjects through its card pointer, from makeTextures to releaseTextures. Passes
 * that need a shader go through passInto, which draws one triangle over the target and overwrites
 * much of the pipeline state, so it sets pipelineDisturbed. Their shared shaders and states are
 * made by ensureTransfer on first use. The shadow mode must be set before makeTextures, since it
 * decides a colour texture's format and bind flags.
 */
#include "win/d3d11/surface_card.h"

#include <d3d11.h>

#include <cfloat>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "win/d3d11/renderer.h"
#include "win/d3d11/shadow_config.h"

namespace pica {

// vsFull needs no vertex buffer: ids 0, 1 and 2 give the corners (-1, 1), (3, 1) and (-1, -3), a
// triangle that covers the whole target. In psTransfer p holds the x shift, the y shift, the flip
// height (0 for no flip) and the force-alpha flag. The flip comes before the shift: with height
// 240 and y halved, output row 0 becomes 239 and reads source rows 478 and 479. Sums are rounded
// back to whole steps before the division, so 10 and 11 average to 10.
const char* const kTransferProgram = R"(Texture2D src : register(t0);
cbuffer T : register(b0) { int4 p; };
float4 vsFull(uint id : SV_VertexID) : SV_Position {
  float2 uv = float2((id << 1) & 2, id & 2);
  return float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
}
float4 psTransfer(float4 pos : SV_Position) : SV_Target {
  int x = int(pos.x), y = int(pos.y);
  int sy = p.z != 0 ? p.z - 1 - y : y;
  int2 s0 = int2(x << p.x, sy << p.y);
  float4 c = src.Load(int3(s0, 0));
  float n = 1;
  if (p.x != 0) { c += src.Load(int3(s0 + int2(1, 0), 0)); n += 1; }
  if (p.y != 0) {
    c += src.Load(int3(s0 + int2(0, 1), 0));
    c += src.Load(int3(s0 + int2(1, 1), 0));
    n += 2;
  }
  // The mean with truncation, as the processor divides: a rounded one would differ by a step
  // of a 16-bit output now and then, and flip RGB5A1's alpha.
  c = floor(round(c * 255) / n) / 255;
  if (p.w != 0) c.a = 1;
  return c;
}
)";

// Turns the picture by a quarter: u.x is the first source row and u.y the source width. With u =
// (0, 240), output pixel (0, 0) reads column 239 of row 0, and output pixel (5, 239) reads column
// 0 of row 5. Alpha is forced to one.
const char* const kUprightProgram = R"(Texture2D src : register(t0);
cbuffer U : register(b0) { int4 u; };
float4 psUpright(float4 pos : SV_Position) : SV_Target {
  int x = int(pos.x), y = int(pos.y);
  float4 c = src.Load(int3(u.y - 1 - y, u.x + x, 0));
  c.a = 1;
  return c;
}
)";

namespace {

// Clearing the pointer makes a second release of the same member do nothing, which the destructors
// below rely on.
template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// A shadow map's extra objects: its words for the uav method; its two float planes with their
// views and its integer views for the planes method.
struct ShadowObjects {
  ID3D11UnorderedAccessView* words = nullptr;
  ID3D11Texture2D* zPlane = nullptr;
  ID3D11Texture2D* sPlane = nullptr;
  ID3D11RenderTargetView* zTarget = nullptr;
  ID3D11RenderTargetView* sTarget = nullptr;
  ID3D11ShaderResourceView* zView = nullptr;
  ID3D11ShaderResourceView* sView = nullptr;
  ID3D11RenderTargetView* mapTarget = nullptr;
  ID3D11ShaderResourceView* mapView = nullptr;
  // Lets go of the whole set at once. zPlane becomes null too, which is how makePlanes knows that
  // the set must be built again.
  void releasePlanes() {
    release(mapView), release(mapTarget), release(sView), release(zView), release(sTarget);
    release(zTarget), release(sPlane), release(zPlane);
  }
  ~ShadowObjects() { releasePlanes(), release(words); }
};

struct SurfaceObjects {
  ID3D11Texture2D* texture = nullptr;
  ID3D11Texture2D* staging = nullptr;
  ID3D11Texture2D* depthUpload = nullptr;
  ID3D11RenderTargetView* rtv = nullptr;
  ID3D11DepthStencilView* dsv = nullptr;
  ID3D11ShaderResourceView* srv = nullptr;
  ShadowObjects shadow;
  // Empties the shadow part by hand so that its views go before the texture they look at; left to
  // the member's own destructor, they would go after it. That destructor still runs and finds null
  // pointers.
  ~SurfaceObjects() {
    shadow.releasePlanes(), release(shadow.words);
    release(srv), release(dsv), release(rtv), release(depthUpload), release(staging);
    release(texture);
  }
};

// What one screen needs for read-back: a render target for the turned picture, used only when
// upright, and two staging copies, so that one can be read while the other is filled.
struct ScreenObjects {
  ID3D11Texture2D* target = nullptr;
  ID3D11RenderTargetView* rtv = nullptr;
  ID3D11Texture2D* staging[2] = {};
  void clear() { release(rtv), release(target), release(staging[0]), release(staging[1]); }
};

struct TextureObjects {
  ID3D11Texture2D* texture = nullptr;
  ID3D11ShaderResourceView* srv = nullptr;
};

class Card final : public D3DCard {
 public:
  Card(ID3D11Device* d, ID3D11DeviceContext* c) : d_(d), c_(c) {
    d_->AddRef(), c_->AddRef();
    samplers_.max_load_factor(1.0f);
  }
  ~Card() override {
    // An entry is null when its sampler could not be created.
    for (auto& [key, sampler] : samplers_)
      if (sampler) sampler->Release();
    for (ScreenObjects& s : screens_) s.clear();
    release(vsFull_), release(psTransfer_), release(psUpright_), release(t_), release(u_);
    release(noTests_), release(cullNone_);
    release(c_), release(d_);
  }
  ID3D11Device* device() override { return d_; }

  ID3D11SamplerState* samplerFor(u32 wrapS, u32 wrapT, u32 border, bool linear) override {
    // The reference points into the map, so a sampler created below is stored under its key at
    // once. A failed creation leaves null there and is tried again on the next call.
    ID3D11SamplerState*& sampler = samplers_[samplerKey(wrapS, wrapT, border, linear)];
    if (sampler) return sampler;
    // Indexed by the number textureAddressOf returns, so the order of the entries matters.
    static constexpr D3D11_TEXTURE_ADDRESS_MODE kModes[] = {
        D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_BORDER, D3D11_TEXTURE_ADDRESS_WRAP,
        D3D11_TEXTURE_ADDRESS_MIRROR};
    D3D11_SAMPLER_DESC desc{};
    // Both filters blend between mip levels; linear changes only the filtering within a level.
    desc.Filter = linear ? D3D11_FILTER_MIN_MAG_MIP_LINEAR : D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR;
    desc.AddressU = kModes[int(textureAddressOf(wrapS))];
    desc.AddressV = kModes[int(textureAddressOf(wrapT))];
    desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    // Red is in the lowest byte: border 0xFF000080 gives red 128 / 255, about 0.502, green and
    // blue 0, and alpha 1.
    for (int i = 0; i < 4; ++i) desc.BorderColor[i] = float((border >> (8 * i)) & 255) / 255.0f;
    desc.MinLOD = 0;
    desc.MaxLOD = FLT_MAX;
    d_->CreateSamplerState(&desc, &sampler);
    return sampler;
  }

  static SurfaceObjects& of(Surface& s) { return *static_cast<SurfaceObjects*>(s.card); }

  // Returns false only when the main texture cannot be made. Views and the staging copy may be
  // missing after a true result, which is why users such as mapPicture and clearColour test for
  // null. The objects are attached to the Surface first, so releaseTextures frees them after a
  // failure as well.
  bool makeTextures(Surface& s) override {
    auto* o = new SurfaceObjects;
    s.card = o;
    D3D11_TEXTURE2D_DESC desc{};
    // Sizes are in scaled texels: a 240 x 400 surface at scale 2 gets a 480 x 800 texture.
    desc.Width = s.width * u32(s.scale);
    desc.Height = s.height * u32(s.scale);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    if (s.depth) {
      desc.Format = DXGI_FORMAT_R24G8_TYPELESS;
      desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    } else {
      // Shadow passes view the map as integers and 32-bit words, which needs a typeless texture.
      desc.Format =
          shadowMode_ == kShadowOff ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_R8G8B8A8_TYPELESS;
      desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
      if (shadowMode_ == kShadowUav) desc.BindFlags |= D3D11_BIND_UNORDERED_ACCESS;
    }
    if (FAILED(d_->CreateTexture2D(&desc, nullptr, &o->texture))) return false;
    if (s.depth) {
      D3D11_DEPTH_STENCIL_VIEW_DESC v{};
      v.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
      v.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
      d_->CreateDepthStencilView(o->texture, &v, &o->dsv);
      D3D11_TEXTURE2D_DESC up = desc;
      // Direct3D does not let UpdateSubresource write to a depth-stencil texture. This copy
      // without bind flags takes the texels, and CopyResource moves them on.
      up.BindFlags = 0;
      d_->CreateTexture2D(&up, nullptr, &o->depthUpload);
    } else {
      D3D11_RENDER_TARGET_VIEW_DESC rv{};
      // The format is spelled out because the texture is typeless when shadows are on, and a view
      // of a typeless texture must name a typed format.
      rv.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
      rv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
      d_->CreateRenderTargetView(o->texture, &rv, &o->rtv);
      D3D11_SHADER_RESOURCE_VIEW_DESC sv{};
      sv.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
      sv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
      sv.Texture2D.MipLevels = 1;
      d_->CreateShaderResourceView(o->texture, &sv, &o->srv);
    }
    D3D11_TEXTURE2D_DESC st = desc;
    // Size and format stay those of the main texture, as CopyResource in mapPicture requires.
    st.Usage = D3D11_USAGE_STAGING;
    st.BindFlags = 0;
    st.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    d_->CreateTexture2D(&st, nullptr, &o->staging);
    return true;
  }
  ID3D11ShaderResourceView* surfaceView(Surface& s) override {
    return s.card ? of(s).srv : nullptr;
  }
  ID3D11ShaderResourceView* textureView(void* texture) override {
    return texture ? static_cast<TextureObjects*>(texture)->srv : nullptr;
  }
  ID3D11RenderTargetView* renderTargetView(Surface& s) override {
    return s.card ? of(s).rtv : nullptr;
  }
  ID3D11DepthStencilView* depthStencilView(Surface& s) override {
    return s.card ? of(s).dsv : nullptr;
  }
  void releaseTextures(Surface& s) override {
    delete static_cast<SurfaceObjects*>(s.card);
    s.card = nullptr;
  }
  // Writes the planes back into the map they were loaded from, with the Z plane at slot 5 and the
  // S plane at slot 6. Does nothing when there is no pack shader or the planes were never made.
  // The Surface's packPending flag is not touched here.
  void packPlanes(Surface& s) override {
    if (!s.card || !pack_) return;
    ShadowObjects& o = of(s).shadow;
    if (!o.mapTarget || !o.zView || !o.sView) return;
    ID3D11ShaderResourceView* views[2] = {o.zView, o.sView};
    fullScreenPass(&o.mapTarget, 1, s.width * u32(s.scale), s.height * u32(s.scale), pack_, 5,
                   views, 2);
  }

  void setShadowMode(u32 mode) override { shadowMode_ = mode; }
  ID3D11UnorderedAccessView* shadowWords(Surface& s) override {
    if (!s.card || s.depth || shadowMode_ != kShadowUav) return nullptr;
    ShadowObjects& o = of(s).shadow;
    // Made on first use and kept with the Surface. One R32_UINT word covers all four bytes of a
    // texel, so an atomic operation changes the texel as a whole. This relies on the typeless
    // format and the unordered-access flag makeTextures chose for this mode.
    if (!o.words) {
      D3D11_UNORDERED_ACCESS_VIEW_DESC v{};
      v.Format = DXGI_FORMAT_R32_UINT;
      v.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
      d_->CreateUnorderedAccessView(of(s).texture, &v, &o.words);
    }
    return o.words;
  }
  bool makePlanes(Surface& s, Planes& out) override {
    if (!s.card || s.depth || shadowMode_ != kShadowPlanes) return false;
    ShadowObjects& o = of(s).shadow;
    if (!o.zPlane) {
      // New planes hold nothing yet; without a Z plane the next shadow draw makes everything
      // again.
      s.planesCurrent = s.packPending = 0;
      // Creation may stop half-way, so everything is dropped: a zPlane left behind would pass for
      // a complete set on the next call.
      if (!makePlaneObjects(s, o)) {
        o.releasePlanes();
        return false;
      }
    }
    // Filled by position, so this list must follow the order of the members of Planes.
    out = {o.zTarget, o.sTarget, o.mapTarget, o.zView, o.sView, o.mapView};
    return true;
  }
  void setPackShader(ID3D11PixelShader* shader) override { pack_ = shader; }
  u64 fullScreenPasses() const override { return passes_; }
  bool fullScreenPass(ID3D11RenderTargetView* const* targets, u32 targetCount, u32 w, u32 h,
                      ID3D11PixelShader* shader, u32 firstSlot,
                      ID3D11ShaderResourceView* const* views, u32 viewCount) override {
    // Returns false with nothing drawn and the pipeline untouched.
    if (!ensureTransfer() || !shader) return false;
    passInto(targets, targetCount, w, h, shader, nullptr, firstSlot, views, viewCount);
    return true;
  }
  // Copies the picture to the staging texture and maps it, which waits until the card has finished
  // the copy. The pitch is returned in texels and may exceed the width. Most rows point straight
  // into mapped memory, valid until unmapPicture; converted depth points into depthTexels_, valid
  // until the next depth conversion here or in writePicture.
  const u32* mapPicture(Surface& s, u32& pitch) override {
    SurfaceObjects& o = of(s);
    if (!o.staging) return nullptr;
    c_->CopyResource(o.staging, o.texture);
    D3D11_MAPPED_SUBRESOURCE m{};
    if (FAILED(c_->Map(o.staging, 0, D3D11_MAP_READ, 0, &m))) return nullptr;
    // Rows are whole texels apart.
    pitch = m.RowPitch / 4;
    const u32* rows = static_cast<const u32*>(m.pData);
    if (!s.depth || !depthStencilLowByte()) return rows;
    // Depth texels in Direct3D's layout (depth in bits 0-23, stencil above).
    const u32 w = s.width * u32(s.scale), h = s.height * u32(s.scale);
    depthTexels_.resize(size_t(w) * h);
    for (u32 y = 0; y < h; ++y)
      for (u32 x = 0; x < w; ++x) {
        const u32 t = rows[size_t(y) * pitch + x];
        // Moves the stencil from the low byte to the top: 0x123456FF, depth 0x123456 with stencil
        // 0xFF, becomes 0xFF123456.
        depthTexels_[size_t(y) * w + x] = t >> 8 | t << 24;
      }
    // The converted copy no longer needs the mapping, so it ends here and unmapPicture must not
    // end it again.
    c_->Unmap(o.staging, 0);
    pitch = w;
    return depthTexels_.data();
  }
  void unmapPicture(Surface& s) override {
    // The same test as in mapPicture: converted depth was unmapped there already.
    if (!s.depth || !depthStencilLowByte()) c_->Unmap(of(s).staging, 0);
  }
  void writePicture(Surface& s, const u32* texels) override {
    SurfaceObjects& o = of(s);
    // In bytes, with no padding: the caller's rows must follow each other directly.
    const UINT pitch = s.width * u32(s.scale) * 4;
    if (!s.depth) {
      c_->UpdateSubresource(o.texture, 0, nullptr, texels, pitch, 0);
    } else if (o.depthUpload) {
      if (depthStencilLowByte()) {
        const size_t n = size_t(s.width) * u32(s.scale) * s.height * u32(s.scale);
        depthTexels_.resize(n);
        // The reverse of the conversion in mapPicture: 0xFF123456 becomes 0x123456FF. The result
        // goes to the shared buffer, so the caller's texels stay unchanged.
        for (size_t i = 0; i < n; ++i) depthTexels_[i] = texels[i] << 8 | texels[i] >> 24;
        texels = depthTexels_.data();
      }
      c_->UpdateSubresource(o.depthUpload, 0, nullptr, texels, pitch, 0);
      c_->CopyResource(o.texture, o.depthUpload);
    }
  }
  // Whether this device hands D24S8 texels over with the stencil in the low byte (Wine does,
  // Direct3D puts it in the high byte): a cleared texel with depth 0 and stencil 0xFF, read
  // back once, tells.
  bool depthStencilLowByte() {
    if (depthLayout_ >= 0) return depthLayout_ == 1;
    // Set before the probe, so that a failure at any step settles on Direct3D's own layout and the
    // probe is not repeated.
    depthLayout_ = 0;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = 1;
    desc.MipLevels = desc.ArraySize = 1;
    desc.SampleDesc.Count = 1;
    desc.Format = DXGI_FORMAT_R24G8_TYPELESS;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    ID3D11Texture2D* texture = nullptr;
    ID3D11Texture2D* staging = nullptr;
    ID3D11DepthStencilView* view = nullptr;
    if (SUCCEEDED(d_->CreateTexture2D(&desc, nullptr, &texture))) {
      D3D11_DEPTH_STENCIL_VIEW_DESC v{};
      v.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
      v.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
      // The same description now serves the staging copy, which allows no bind flags and must
      // match in size and format.
      desc.Usage = D3D11_USAGE_STAGING;
      desc.BindFlags = 0;
      desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      if (SUCCEEDED(d_->CreateDepthStencilView(texture, &v, &view)) &&
          SUCCEEDED(d_->CreateTexture2D(&desc, nullptr, &staging))) {
        c_->ClearDepthStencilView(view, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 0.0f, 0xFF);
        c_->CopyResource(staging, texture);
        D3D11_MAPPED_SUBRESOURCE m{};
        if (SUCCEEDED(c_->Map(staging, 0, D3D11_MAP_READ, 0, &m))) {
          // Depth 0 with stencil 0xFF reads as 0x000000FF when the stencil is in the low byte and
          // as 0xFF000000 when it is in the high byte.
          depthLayout_ = *static_cast<const u32*>(m.pData) == 0xFFu ? 1 : 0;
          c_->Unmap(staging, 0);
        }
      }
    }
    release(view), release(staging), release(texture);
    return depthLayout_ == 1;
  }
  void clearColour(Surface& s, u32 rgba) override {
    // Red is the lowest byte and alpha the highest, the order in which the texels lie in memory.
    const float c[4] = {float(rgba & 255) / 255.0f, float((rgba >> 8) & 255) / 255.0f,
                        float((rgba >> 16) & 255) / 255.0f, float(rgba >> 24) / 255.0f};
    if (of(s).rtv) c_->ClearRenderTargetView(of(s).rtv, c);
  }
  void clearDepth(Surface& s, double depth, u8 stencil) override {
    if (of(s).dsv)
      c_->ClearDepthStencilView(of(s).dsv, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, float(depth),
                                stencil);
  }
  void copyPicture(Surface& a, Surface& b) override {
    // From a to b, although Direct3D names the destination first. CopyResource takes the whole
    // texture, so both must have the same scaled size and matching formats.
    c_->CopyResource(of(b).texture, of(a).texture);
  }
  void copyRegion(Surface& a, Surface& b, u32 sx, u32 sy, u32 w, u32 h, u32 dx, u32 dy) override {
    // The right and bottom edges are exclusive. Coordinates are texels of the textures themselves;
    // unlike in transfer, no scale is applied here.
    D3D11_BOX box{sx, sy, 0, sx + w, sy + h, 1};
    c_->CopySubresourceRegion(of(b).texture, 0, dx, dy, 0, of(a).texture, 0, &box);
  }
  void transfer(Surface& a, Surface& b, const TransferPass& p) override {
    if (!ensureTransfer() || !of(b).rtv || !of(a).srv) return;
    // The order must match p in kTransferProgram. flipHeight goes in unscaled, so it has to count
    // output pixels, whereas width and height are multiplied by b's scale below.
    const s32 values[4] = {p.halveX, p.halveY, s32(p.flipHeight), p.forceAlpha};
    write(t_, values);
    const u32 n = u32(b.scale);
    pass(of(b).rtv, p.width * n, p.height * n, psTransfer_, t_, of(a).srv);
  }

  bool uprightUsable() override {
    // The turning pass borrows vsFull_ and the fixed states from the transfer set, so without that
    // set it cannot work.
    if (!ensureTransfer()) return false;
    const std::vector<u8> ps = compileShader(
        kUprightProgram, "upright", nullptr, "psUpright", "ps_4_0", 0,
        [&](const std::vector<u8>& code) {
          release(psUpright_);
          return SUCCEEDED(d_->CreatePixelShader(code.data(), code.size(), nullptr, &psUpright_));
        });
    D3D11_BUFFER_DESC cb{
        16, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    d_->CreateBuffer(&cb, nullptr, &u_);
    // The turning shader and its constants are made only here, so this has to succeed before
    // copyScreen is called with upright.
    return !ps.empty() && psUpright_ && u_ && vsFull_;
  }
  void releaseScreen(int screen) override { screens_[screen].clear(); }
  bool makeScreen(int screen, bool upright, u32 w, u32 h, u32 sw, u32 sh) override {
    ScreenObjects& o = screens_[screen];
    // Drops the objects of the previous size. After a failure below, what was made stays until the
    // next clear, which releaseScreen, another makeScreen or the destructor brings.
    o.clear();
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = w;
    desc.Height = h;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.SampleDesc.Count = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    if (upright) {
      desc.Usage = D3D11_USAGE_DEFAULT;
      desc.BindFlags = D3D11_BIND_RENDER_TARGET;
      if (FAILED(d_->CreateTexture2D(&desc, nullptr, &o.target))) return false;
      if (FAILED(d_->CreateRenderTargetView(o.target, nullptr, &o.rtv))) return false;
    }
    // The staging size is given separately because an upright picture has its sides swapped. With
    // upright it must equal w x h, as copyScreen copies the whole target.
    desc.Width = sw;
    desc.Height = sh;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    for (auto& st : o.staging)
      if (FAILED(d_->CreateTexture2D(&desc, nullptr, &st))) return false;
    return true;
  }
  void copyScreen(int screen, int slot, Surface& source, bool upright, u32 firstLine,
                  u32 lines) override {
    ScreenObjects& o = screens_[screen];
    // A source row is 240 pixels wide before scaling, so 480 texels at scale 2. firstLine and
    // lines are used as they come and must already be in scaled rows.
    const u32 across = 240 * u32(source.scale);
    if (upright) {
      // Matches u in kUprightProgram: first row, then source width. Source rows become output
      // columns, so the target is lines wide and across high.
      const s32 values[4] = {s32(firstLine), s32(across), 0, 0};
      write(u_, values);
      pass(o.rtv, lines, across, psUpright_, u_, of(source).srv);
      c_->CopyResource(o.staging[slot], o.target);
    } else {
      // Without turning, the rows are copied as they lie. No draw is needed, so the pipeline state
      // survives.
      D3D11_BOX box{0, firstLine, 0, across, firstLine + lines, 1};
      c_->CopySubresourceRegion(o.staging[slot], 0, 0, 0, 0, of(source).texture, 0, &box);
    }
  }
  const u32* mapScreen(int screen, int slot, u32& pitch) override {
    D3D11_MAPPED_SUBRESOURCE m{};
    // Waits for the card if the copy into this slot is not finished; reading the slot filled
    // earlier shortens that wait. Each successful call needs an unmapScreen for the same slot.
    if (FAILED(c_->Map(screens_[screen].staging[slot], 0, D3D11_MAP_READ, 0, &m))) return nullptr;
    pitch = m.RowPitch / 4;
    return static_cast<const u32*>(m.pData);
  }
  void unmapScreen(int screen, int slot) override { c_->Unmap(screens_[screen].staging[slot], 0); }

  // The card keeps no list of these textures: the caller owns the result and must hand it to
  // releaseTexture.
  void* makeTexture(u32 width, u32 height) override {
    auto* o = new TextureObjects;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    // Zero asks for the full chain down to 1 x 1, seven levels for a 64 x 64 texture. Generating
    // them on the card requires both bind flags below.
    desc.MipLevels = 0;
    desc.ArraySize = 1;
    desc.SampleDesc.Count = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    desc.MiscFlags = D3D11_RESOURCE_MISC_GENERATE_MIPS;
    if (FAILED(d_->CreateTexture2D(&desc, nullptr, &o->texture)) ||
        FAILED(d_->CreateShaderResourceView(o->texture, nullptr, &o->srv))) {
      releaseTexture(o);
      return nullptr;
    }
    return o;
  }
  void loadTexture(void* texture, const u32* pixels, u32 width, u32) override {
    auto* o = static_cast<TextureObjects*>(texture);
    c_->UpdateSubresource(o->texture, 0, nullptr, pixels, width * 4, 0);
    // Only level 0 was written, so the smaller levels would still show the old picture without
    // this.
    c_->GenerateMips(o->srv);
  }
  void releaseTexture(void* texture) override {
    auto* o = static_cast<TextureObjects*>(texture);
    release(o->srv), release(o->texture);
    delete o;
  }

 private:
  // Made once: a program that did not compile is not compiled again at every pass, and a
  // partly made set never counts as ready.
  bool ensureTransfer() {
    if (transferTried_) return transferReady_;
    transferTried_ = true;
    compileShader(
        kTransferProgram, "transfer", nullptr, "vsFull", "vs_4_0", 0,
        [&](const std::vector<u8>& code) {
          release(vsFull_);
          return SUCCEEDED(d_->CreateVertexShader(code.data(), code.size(), nullptr, &vsFull_));
        });
    compileShader(
        kTransferProgram, "transfer", nullptr, "psTransfer", "ps_4_0", 0,
        [&](const std::vector<u8>& code) {
          release(psTransfer_);
          return SUCCEEDED(d_->CreatePixelShader(code.data(), code.size(), nullptr, &psTransfer_));
        });
    D3D11_BUFFER_DESC cb{
        16, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    if (!t_) d_->CreateBuffer(&cb, nullptr, &t_);
    // Depth and stencil are switched off, so a pass writes every pixel whatever was tested before.
    D3D11_DEPTH_STENCIL_DESC ds{};
    ds.DepthEnable = FALSE;
    ds.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    ds.StencilEnable = FALSE;
    if (!noTests_) d_->CreateDepthStencilState(&ds, &noTests_);
    D3D11_RASTERIZER_DESC rs{};
    rs.FillMode = D3D11_FILL_SOLID;
    rs.CullMode = D3D11_CULL_NONE;
    rs.DepthClipEnable = FALSE;
    rs.ScissorEnable = TRUE;
    if (!cullNone_) d_->CreateRasterizerState(&rs, &cullNone_);
    // Every part is required, as passInto uses the vertex shader and both states without checking
    // them.
    transferReady_ = vsFull_ && psTransfer_ && t_ && noTests_ && cullNone_;
    return transferReady_;
  }
  bool transferTried_ = false, transferReady_ = false;
  void write(ID3D11Buffer* buffer, const s32 values[4]) {
    D3D11_MAPPED_SUBRESOURCE m{};
    // Discarding gives the buffer fresh memory, so a pass still waiting on the card keeps its old
    // values. The 16 bytes are the one int4 that each program declares.
    if (SUCCEEDED(c_->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) {
      std::memcpy(m.pData, values, 16);
      c_->Unmap(buffer, 0);
    }
  }
  // Stops at the first failure and leaves what it made in o; makePlanes does the clean-up.
  bool makePlaneObjects(Surface& s, ShadowObjects& o) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = s.width * u32(s.scale);
    desc.Height = s.height * u32(s.scale);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R32_FLOAT;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    if (FAILED(d_->CreateTexture2D(&desc, nullptr, &o.zPlane)) ||
        FAILED(d_->CreateTexture2D(&desc, nullptr, &o.sPlane)) ||
        FAILED(d_->CreateRenderTargetView(o.zPlane, nullptr, &o.zTarget)) ||
        FAILED(d_->CreateRenderTargetView(o.sPlane, nullptr, &o.sTarget)) ||
        FAILED(d_->CreateShaderResourceView(o.zPlane, nullptr, &o.zView)) ||
        FAILED(d_->CreateShaderResourceView(o.sPlane, nullptr, &o.sView)))
      return false;
    D3D11_RENDER_TARGET_VIEW_DESC rv{};
    // Integer views of the map hand the stored bytes over exactly, with no conversion to
    // fractions. They are possible because makeTextures chose a typeless format when shadows are
    // on.
    rv.Format = DXGI_FORMAT_R8G8B8A8_UINT;
    rv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    D3D11_SHADER_RESOURCE_VIEW_DESC sv{};
    sv.Format = DXGI_FORMAT_R8G8B8A8_UINT;
    sv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    sv.Texture2D.MipLevels = 1;
    return SUCCEEDED(d_->CreateRenderTargetView(of(s).texture, &rv, &o.mapTarget)) &&
           SUCCEEDED(d_->CreateShaderResourceView(of(s).texture, &sv, &o.mapView));
  }

  // One full-screen triangle into target.
  void pass(ID3D11RenderTargetView* target, u32 w, u32 h, ID3D11PixelShader* ps,
            ID3D11Buffer* constants, ID3D11ShaderResourceView* source) {
    passInto(&target, 1, w, h, ps, constants, 0, &source, 1);
  }
  // One full-screen triangle into up to two targets, with views from slot firstSlot.
  void passInto(ID3D11RenderTargetView* const* targets, u32 targetCount, u32 w, u32 h,
                ID3D11PixelShader* ps, ID3D11Buffer* constants, u32 firstSlot,
                ID3D11ShaderResourceView* const* views, u32 viewCount) {
    ID3D11ShaderResourceView* none[8] = {};
    // Views beyond the third are dropped.
    viewCount = viewCount > 3 ? 3 : viewCount;
    ++passes_;
    // Tells the renderer that the state it believes to be bound has been replaced.
    pipelineDisturbed = true;
    // The new target may still be bound as a shader resource from an earlier draw, and Direct3D
    // does not allow one texture to be both.
    c_->PSSetShaderResources(0, 8, none);
    c_->OMSetRenderTargets(targetCount, targets, nullptr);
    D3D11_VIEWPORT vp{0, 0, float(w), float(h), 0, 1};
    c_->RSSetViewports(1, &vp);
    // The rasteriser state has the scissor test on, so a rectangle left by an earlier draw would
    // cut the pass.
    D3D11_RECT rect{0, 0, LONG(w), LONG(h)};
    c_->RSSetScissorRects(1, &rect);
    c_->RSSetState(cullNone_);
    c_->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    c_->OMSetDepthStencilState(noTests_, 0);
    // No layout and no buffers: the vertex shader works from the vertex number alone.
    c_->IASetInputLayout(nullptr);
    c_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    c_->VSSetShader(vsFull_, nullptr, 0);
    c_->PSSetShader(ps, nullptr, 0);
    if (constants) c_->PSSetConstantBuffers(0, 1, &constants);
    c_->PSSetShaderResources(firstSlot, viewCount, views);
    c_->Draw(3, 0);
    // Sources and targets are both unbound, so that a texture just drawn can be sampled next and
    // one just read can become a target.
    c_->PSSetShaderResources(0, 8, none);
    ID3D11RenderTargetView* noTarget[2] = {nullptr, nullptr};
    c_->OMSetRenderTargets(2, noTarget, nullptr);
  }

  ID3D11Device* d_;
  ID3D11DeviceContext* c_;
  ID3D11VertexShader* vsFull_ = nullptr;
  ID3D11PixelShader* psTransfer_ = nullptr;
  ID3D11PixelShader* psUpright_ = nullptr;
  ID3D11Buffer* t_ = nullptr;
  ID3D11Buffer* u_ = nullptr;
  ID3D11DepthStencilState* noTests_ = nullptr;
  ID3D11RasterizerState* cullNone_ = nullptr;
  // Read by makeTextures, shadowWords and makePlanes; a change after surfaces exist does not alter
  // their textures.
  u32 shadowMode_ = kShadowOff;
  int depthLayout_ = -1;  // depthStencilLowByte: -1 not known yet
  // Shared by mapPicture and writePicture and kept between calls, so converting depth does not
  // allocate each time.
  std::vector<u32> depthTexels_;
  ID3D11PixelShader* pack_ = nullptr;  // the shadow pass's, not held here
  u64 passes_ = 0;
  ScreenObjects screens_[2];
  std::unordered_map<u64, ID3D11SamplerState*> samplers_;
};

}  // namespace

// The card takes its own references to device and context, so the caller may release its own.
std::unique_ptr<D3DCard> makeD3DCard(ID3D11Device* device, ID3D11DeviceContext* context) {
  return std::make_unique<Card>(device, context);
}

}  // namespace pica
