// The Direct3D 11 renderer's start, stop, device and pipeline objects, shader compilation with
// D3DCompile and the end of a frame on the card.
#include "win/d3d11/renderer.h"

#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi.h>
#include <windows.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/host/memory_info.h"
#include "core/pica/hw_renderer.h"
#include "core/pica/renderer_services.h"
#include "core/pica/texture.h"
#include "win/d3d11/draw_hooks.h"
#include "win/d3d11/frame_fence.h"
#include "win/d3d11/render_settings.h"
#include "win/d3d11/shader_texts.h"
#include "win/d3d11/shadow_pass.h"
#include "win/d3d11/surface_card.h"

namespace pica {
namespace {

// A counted Direct3D reference, released by its holder.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

constexpr u32 kDrawBufferBytes = 1216;
constexpr u32 kVsBufferBytes = 2064;
constexpr u32 kVsLayouts = 13;  // translated shaders with 0 to 12 attributes
constexpr u32 kPicaFlags = D3DCOMPILE_OPTIMIZATION_LEVEL3;

bool readAdapter(ID3D11Device* device, AdapterFacts& out) {
  out = AdapterFacts();
  if (!device) return false;
  Ref<IDXGIDevice> dxgi;
  if (FAILED(device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(dxgi.put()))))
    return false;
  Ref<IDXGIAdapter> adapter;
  if (FAILED(dxgi->GetAdapter(adapter.put()))) return false;
  DXGI_ADAPTER_DESC desc{};
  if (FAILED(adapter->GetDesc(&desc))) return false;
  const size_t n = wcsnlen(desc.Description, sizeof desc.Description / sizeof desc.Description[0]);
  out.description = narrow(std::wstring(desc.Description, n));
  out.vendor = desc.VendorId;
  out.device = desc.DeviceId;
  out.dedicatedVideoMemory = desc.DedicatedVideoMemory;
  out.sharedSystemMemory = desc.SharedSystemMemory;
  return true;
}

u32 logicalProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return u32(std::popcount(u64(process)));
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n < 1 ? 1 : u32(n);
}

bool d3dCompile(std::string_view text, const char* sourceName, const ShaderMacro* macros,
                const char* entry, const char* target, u32 flags, std::vector<u8>& bytecode,
                std::string& message) {
  std::vector<D3D_SHADER_MACRO> list;
  for (const ShaderMacro* m = macros; m && m->name; m++) list.push_back({m->name, m->value});
  list.push_back({nullptr, nullptr});
  Ref<ID3DBlob> code, errors;
  const HRESULT hr =
      D3DCompile(text.data(), text.size(), sourceName, macros ? list.data() : nullptr, nullptr,
                 entry, target, flags, 0, code.put(), errors.put());
  if (errors && errors->GetBufferSize() > 0) {
    message.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    while (!message.empty() && (message.back() == '\0' || message.back() == '\n'))
      message.pop_back();
  }
  if (FAILED(hr) || !code) return false;
  const u8* p = static_cast<const u8*>(code->GetBufferPointer());
  bytecode.assign(p, p + code->GetBufferSize());
  return true;
}

// Tests make the device refuse a shader that compiled, which no driver does on purpose.
const char* g_refuseShader = nullptr;
// Macros for the translated shaders' frame: none in the program; tests under a compiler that
// lacks clip distances leave them out.
const ShaderMacro* g_vsFrameMacros = nullptr;
bool refused(const char* entry) {
  return g_refuseShader && std::strcmp(g_refuseShader, entry) == 0;
}

class D3D11Renderer;
D3D11Renderer* g_d3d = nullptr;

class D3D11Renderer final : public HwRenderer {
 public:
  ~D3D11Renderer() override {
    if (surfaces_) surfaces_->releaseScreens(*card_);
  }

  bool init(bool warp);
  void endFrame();
  ID3D11Device* device() const { return device_.get(); }

  // Drawing on the card comes with the renderer's later parts; the coherence of the card's
  // copies with game memory, the card's transfers, copies and fills and the screen pictures
  // are the Surfaces' (surfaces.h).
  void drawBatches(DrawBatch*, size_t) override {}
  void readbackRange(u32 address, u32 length) override {
    surfaces_->readbackRange(address, length);
  }
  void cpuWrote(u32 address, u32 length) override { surfaces_->cpuWrote(address, length); }
  void rangeOverwritten(u32 address, u32 length) override {
    surfaces_->rangeOverwritten(address, length);
  }
  void cpuFilled(u32 start, u32 end, u32 value, int width) override {
    surfaces_->cpuFilled(start, end, value, width);
  }
  bool transferOnCard(u32 source, u32 destination, u32 inputSize, u32 outputSize,
                      u32 flags) override {
    return surfaces_->transferOnCard(source, destination, inputSize, outputSize, flags);
  }
  bool copyOnCard(u32 source, u32 destination, u32 size, u32 inputLine, u32 outputLine) override {
    return surfaces_->copyOnCard(source, destination, size, inputLine, outputLine);
  }
  bool fillOnCard(u32 start, u32 end, u32 value, int width) override {
    return surfaces_->fillOnCard(start, end, value, width);
  }
  bool textureSurface(u32 address, u32 width, u32 height) override {
    return surfaces_->textureSurface(address, width, height);
  }
  bool prepareVertexShader(u64) override { return false; }
  void cpuWorkReport(std::string& text) override { surfaces_->cpuWorkReport(text); }
  bool verticesOnCard(u64) override { return false; }
  bool screenPicture(int screen, u32 address, u32 stride, u32 format, u32 lines,
                     std::vector<u32>& pixels, int& width, int& height) override {
    return surfaces_->screenPicture(*card_, screen, address, stride, format, lines, pixels, width,
                                    height);
  }
  void removeTexture(const DecodedTexture* texture) { textures_->remove(texture); }
  ID3D11ShaderResourceView* textureView(bool enabled, const DecodedTexture* decoded, u32 address,
                                        u32 width, u32 height, const Surface* target) {
    if (!enabled) return blankView_.get();
    if (!decoded) {
      Surface* s = surfaces_->sampledSurface(address, width, height, target);
      ID3D11ShaderResourceView* view = s ? card_->surfaceView(*s) : nullptr;
      return view ? view : blankView_.get();
    }
    void* texture = textures_->textureFor(decoded, decoded->width, decoded->height, decoded->serial,
                                          decoded->pixels.data());
    ID3D11ShaderResourceView* view = card_->textureView(texture);
    return view ? view : blankView_.get();
  }
  u64 cardTextureBytes() const { return textures_->totalBytes(); }
  SurfaceSet& surfaces() { return *surfaces_; }
  u32 shadowMode() const { return shadow_ ? shadow_->mode() : kShadowOff; }

  bool basicRenderDriver = false;

 private:
  class Queries;
  bool createShaders();
  bool createBuffers();
  void createTables();

  Ref<ID3D11Device> device_;
  Ref<ID3D11DeviceContext> context_;
  bool depthReadback_ = true;

  Ref<ID3D11VertexShader> vsMain_;
  Ref<ID3D11PixelShader> psMain_;
  Ref<ID3D11InputLayout> mainLayout_;
  Ref<ID3D11Buffer> drawBuffer_, vsBuffer_, defaultAttribute_;
  Ref<ID3D11RasterizerState> rasterizer_[3];
  Ref<ID3D11Texture2D> lutTexture_, fogTexture_, blankTexture_;
  Ref<ID3D11ShaderResourceView> lutView_, fogView_, blankView_;
  Ref<ID3D11InputLayout> vsLayouts_[kVsLayouts];

  int renderScale_ = 1;
  Ref<ID3D11Query> queries_[2];
  FrameFence fence_;

  // Destroyed in reverse: the Surfaces and textures before the card objects they use.
  std::unique_ptr<D3DCard> card_;
  std::unique_ptr<SurfaceSet> surfaces_;
  std::unique_ptr<CardTextures> textures_;
  // Shadow maps (drawBatches steps 4, 7, 10, 13, 17), the lighting tables (step 14) and the
  // vertex-shader check (step 18).
  std::unique_ptr<ShadowPass> shadow_;
  LightTableTexture lightTables_;
  VsCheckCard vsCheck_;
};

class D3D11Renderer::Queries final : public FrameQueries {
 public:
  explicit Queries(D3D11Renderer& r) : r_(r) {}
  bool hasQuery(int slot) override { return bool(r_.queries_[slot]); }
  s32 createQuery(int slot) override {
    D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
    return s32(r_.device_->CreateQuery(&desc, r_.queries_[slot].put()));
  }
  s32 queryDone(int slot) override {
    return s32(r_.context_->GetData(r_.queries_[slot].get(), nullptr, 0, 0));
  }
  void endQuery(int slot) override { r_.context_->End(r_.queries_[slot].get()); }
  void flush() override { r_.context_->Flush(); }
  s32 removedReason() override { return s32(r_.device_->GetDeviceRemovedReason()); }
  void yield() override { SwitchToThread(); }

 private:
  D3D11Renderer& r_;
};

void D3D11Renderer::endFrame() {
  Queries queries(*this);
  fence_.endFrame(queries);
}

bool D3D11Renderer::createShaders() {
  ID3D11Device* d = device_.get();
  const std::vector<u8> vs = compileShader(
      kPicaProgram, "pica", nullptr, "vsMain", "vs_4_0", kPicaFlags,
      [&](const std::vector<u8>& code) {
        vsMain_.reset();
        return !refused("vsMain") &&
               SUCCEEDED(d->CreateVertexShader(code.data(), code.size(), nullptr, vsMain_.put()));
      });
  const std::vector<u8> ps = compileShader(
      kPicaProgram, "pica", nullptr, "psMain", "ps_4_0", kPicaFlags,
      [&](const std::vector<u8>& code) {
        psMain_.reset();
        return !refused("psMain") &&
               SUCCEEDED(d->CreatePixelShader(code.data(), code.size(), nullptr, psMain_.put()));
      });
  if (vs.empty() || ps.empty()) return false;
  // A shader that compiled but that the device would not take draws nothing.
  for (const char* entry : {"vsMain", "psMain"}) {
    if (entry[0] == 'v' ? !vsMain_ : !psMain_) {
      logf("gpu: shader %s compiled, but the device does not take it", entry);
      return false;
    }
  }

  static const char* const kSemantics[] = {"POSITION", "COLOR",    "TEXCOORD",
                                           "TEXCOORD", "TEXCOORD", "TEXCOORD"};
  static const UINT kIndices[] = {0, 0, 0, 1, 2, 3};
  D3D11_INPUT_ELEMENT_DESC elements[6];
  for (UINT k = 0; k < 6; k++)
    elements[k] = {kSemantics[k],
                   kIndices[k],
                   DXGI_FORMAT_R32G32B32A32_FLOAT,
                   0,
                   16 * k,
                   D3D11_INPUT_PER_VERTEX_DATA,
                   0};
  if (FAILED(d->CreateInputLayout(elements, 6, vs.data(), vs.size(), mainLayout_.put())))
    return false;
  return true;
}

bool D3D11Renderer::createBuffers() {
  ID3D11Device* d = device_.get();
  D3D11_BUFFER_DESC cb{kDrawBufferBytes,
                       D3D11_USAGE_DYNAMIC,
                       D3D11_BIND_CONSTANT_BUFFER,
                       D3D11_CPU_ACCESS_WRITE,
                       0,
                       0};
  if (FAILED(d->CreateBuffer(&cb, nullptr, drawBuffer_.put()))) return false;
  static const D3D11_CULL_MODE kCull[] = {D3D11_CULL_NONE, D3D11_CULL_BACK, D3D11_CULL_BACK};
  for (int k = 0; k < 3; k++) {
    D3D11_RASTERIZER_DESC rs{};
    rs.FillMode = D3D11_FILL_SOLID;
    rs.CullMode = kCull[k];
    rs.FrontCounterClockwise = k == 2;
    rs.DepthClipEnable = FALSE;
    rs.ScissorEnable = TRUE;
    d->CreateRasterizerState(&rs, rasterizer_[k].put());
  }
  cb.ByteWidth = kVsBufferBytes;
  if (FAILED(d->CreateBuffer(&cb, nullptr, vsBuffer_.put()))) return false;
  static const float kDefault[4] = {0, 0, 0, 1};
  D3D11_BUFFER_DESC vb{sizeof kDefault, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{kDefault, 0, 0};
  d->CreateBuffer(&vb, &init, defaultAttribute_.put());
  return true;
}

void D3D11Renderer::createTables() {
  ID3D11Device* d = device_.get();
  auto make = [&](UINT width, UINT height, DXGI_FORMAT format, const void* pixels, UINT pitch,
                  Ref<ID3D11Texture2D>& texture, Ref<ID3D11ShaderResourceView>& view) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA init{pixels, pitch, 0};
    if (FAILED(d->CreateTexture2D(&desc, pixels ? &init : nullptr, texture.put()))) return;
    d->CreateShaderResourceView(texture.get(), nullptr, view.put());
  };
  make(256, 24, DXGI_FORMAT_R32G32_FLOAT, nullptr, 0, lutTexture_, lutView_);
  make(128, 1, DXGI_FORMAT_R32G32_FLOAT, nullptr, 0, fogTexture_, fogView_);
  static const u32 kBlank = 0;
  make(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, &kBlank, 4, blankTexture_, blankView_);
}

bool D3D11Renderer::init(bool warp) {
  static const D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                              D3D_FEATURE_LEVEL_10_0};
  const int first = d3dLevelFromEnv();
  D3D_FEATURE_LEVEL level{};
  if (FAILED(D3D11CreateDevice(nullptr, warp ? D3D_DRIVER_TYPE_WARP : D3D_DRIVER_TYPE_HARDWARE,
                               nullptr, 0, kLevels + first, UINT(3 - first), D3D11_SDK_VERSION,
                               device_.put(), &level, context_.put())))
    return false;
  if (!warp) {
    AdapterFacts adapter;
    if (readAdapter(device_.get(), adapter) && adapter.vendor == 0x1414) {
      basicRenderDriver = true;
      return false;
    }
  }
  if (!createShaders() || !createBuffers()) return false;

  // The translated vertex shaders' input layouts, one per attribute count: attributes the draw
  // does not supply read slot 1, the default attribute (0, 0, 0, 1) with stride 0.
  const std::string frame = vsPicaTemplate();
  ID3D11Device* d = device_.get();
  const std::vector<u8> vs = compileShader(
      frame, "picavs", g_vsFrameMacros, "vsPica", "vs_4_0", 0, [&](const std::vector<u8>& code) {
        bool all = !refused("vsPica");
        for (u32 k = 0; k < kVsLayouts; k++) {
          D3D11_INPUT_ELEMENT_DESC elements[12];
          for (u32 j = 0; j < 12; j++)
            elements[j] = {"ATTR",
                           j,
                           DXGI_FORMAT_R32G32B32A32_FLOAT,
                           j < k ? 0u : 1u,
                           j < k ? 16 * j : 0u,
                           D3D11_INPUT_PER_VERTEX_DATA,
                           0};
          vsLayouts_[k].reset();
          if (FAILED(d->CreateInputLayout(elements, 12, code.data(), code.size(),
                                          vsLayouts_[k].put())))
            all = false;
        }
        return all;
      });
  if (vs.empty()) return false;
  for (u32 k = 0; k < kVsLayouts; k++) {
    if (!vsLayouts_[k] || refused("vsPica")) {
      logf("gpu: shader vsPica compiled, but the device does not take its input layouts");
      return false;
    }
  }
  createTables();
  card_ = makeD3DCard(device_.get(), context_.get());
  surfaces_ = std::make_unique<SurfaceSet>(*card_);
  textures_ = std::make_unique<CardTextures>(*card_);

  level = device_->GetFeatureLevel();
  logAdapter("gpu: Direct3D 11 renderer", device_.get());
  depthReadback_ = level >= D3D_FEATURE_LEVEL_10_1;
  surfaces_->depthReadback = depthReadback_;
  surfaces_->scale = renderScale_;
  shadow_ = std::make_unique<ShadowPass>(device_.get(), context_.get(), *card_);
  shadow_->init(u32(level));
  return true;
}

void frameEndHook() {
  pcTier(g_d3d ? g_d3d->device() : nullptr);
  if (g_d3d) g_d3d->endFrame();
}

void removeTextureHook(const DecodedTexture* texture) {
  if (g_d3d) g_d3d->removeTexture(texture);
}

u64 cardTextureBytesHook() { return g_d3d ? g_d3d->cardTextureBytes() : 0; }

const RendererHooks kHooks = {&frameEndHook, &removeTextureHook, &cardTextureBytesHook, nullptr};

}  // namespace

std::vector<u8> compileShader(std::string_view text, const char* sourceName,
                              const ShaderMacro* macros, const char* entry, const char* target,
                              u32 flags, const ShaderCreate& create) {
  return compileShaderWith(d3dCompile, text, sourceName, macros, entry, target, flags, create,
                           shaderCacheDir());
}

void logAdapter(const char* prefix, ID3D11Device* device) {
  AdapterFacts adapter;
  readAdapter(device, adapter);
  logf("%s", adapterLine(prefix, adapter, device ? u32(device->GetFeatureLevel()) : 0).c_str());
}

int pcTier(ID3D11Device* device) {
  return pcTierWith(device != nullptr, [device] {
    TierFacts f;
    f.physicalMemory = host::physicalMemory();
    f.processors = logicalProcessors();
    f.device = device != nullptr;
    if (device) {
      f.featureLevel = u32(device->GetFeatureLevel());
      f.adapterKnown = readAdapter(device, f.adapter);
    }
    return f;
  });
}

ID3D11Device* rendererDevice() { return g_d3d ? g_d3d->device() : nullptr; }

SurfaceSet* rendererSurfaces() { return g_d3d ? &g_d3d->surfaces() : nullptr; }

u32 rendererShadowMode() { return g_d3d ? g_d3d->shadowMode() : 0; }

ID3D11ShaderResourceView* rendererTextureView(bool enabled, const DecodedTexture* decoded,
                                              u32 address, u32 width, u32 height,
                                              const Surface* target) {
  return g_d3d ? g_d3d->textureView(enabled, decoded, address, width, height, target) : nullptr;
}

void refuseShaderForTest(const char* entry) { g_refuseShader = entry; }

void setVsFrameMacrosForTest(const ShaderMacro* macros) { g_vsFrameMacros = macros; }

}  // namespace pica

bool startRenderer() {
  using namespace pica;
  setRendererHooks(&kHooks);
  if (g_d3d) return true;
  const char* choice = std::getenv("TQ_RENDERER");
  if (choice && *choice) {
    if (std::strcmp(choice, "software") == 0) {
      logf("gpu: drawing in software at the 3DS resolution (TQ_RENDERER=software)");
      return false;
    }
    if (std::strcmp(choice, "warp") == 0)
      logf("gpu: Direct3D 11 on WARP, on the processor (TQ_RENDERER=warp)");
    else logf("gpu: TQ_RENDERER=%s is not warp or software (ignored)", choice);
  }
  auto* renderer = new D3D11Renderer();
  if (!renderer->init(warpRequested())) {
    const bool basic = renderer->basicRenderDriver;
    delete renderer;
    if (basic)
      logf(
          "gpu: the Direct3D 11 device is Microsoft's Basic Render Driver (no graphics driver); "
          "drawing in software");
    else logf("gpu: no Direct3D 11 device; drawing in software");
    return false;
  }
  g_d3d = renderer;
  setHwRenderer(renderer);
  return true;
}

void stopRenderer() {
  pica::clearTextureCache();
  if (!pica::g_d3d) return;
  pica::setHwRenderer(nullptr);
  delete pica::g_d3d;
  pica::g_d3d = nullptr;
}
