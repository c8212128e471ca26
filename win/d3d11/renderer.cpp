// The Direct3D 11 renderer's start, stop, device and pipeline objects, shader compilation with
// D3DCompile and the end of a frame on the card.
#include "win/d3d11/renderer.h"

#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi.h>
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/host/memory_info.h"
#include "core/kernel/kernel.h"
#include "core/pica/draw.h"
#include "core/pica/hw_renderer.h"
#include "core/pica/latch.h"
#include "core/pica/renderer_services.h"
#include "core/pica/texture.h"
#include "core/util/switches.h"
#include "win/d3d11/draw_debug.h"
#include "win/d3d11/draw_hooks.h"
#include "win/d3d11/draw_state.h"
#include "win/d3d11/frame_fence.h"
#include "win/d3d11/render_settings.h"
#include "win/d3d11/shader_texts.h"
#include "win/d3d11/shadow_pass.h"
#include "win/d3d11/surface_card.h"
#include "win/d3d11/vs_programs.h"

namespace pica {
namespace {

// A counted Direct3D reference, released by its holder.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Copying is forbidden because two holders would each release the one reference they share.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // Gives the address for a Direct3D creation call to write to. Whatever was held is released
  // first, so creating into the same holder twice does not leak, and a call that writes nothing
  // leaves the holder empty.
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

// Direct3D wants constant buffer sizes in multiples of 16 bytes: 1216 is 76 rows and 2064 is 129.
// writeBuffer copies whole structs into these buffers without comparing sizes, so a struct must
// not outgrow its constant.
constexpr u32 kDrawBufferBytes = 1216;
constexpr u32 kVsBufferBytes = 2064;
constexpr u32 kVsLayouts = 13;  // translated shaders with 0 to 12 attributes
constexpr u32 kPicaFlags = D3DCOMPILE_OPTIMIZATION_LEVEL3;

// The result is cleared first, so without a device or after a failed query the caller has empty
// facts and not those of an earlier adapter. logAdapter relies on this, as it ignores the return
// value.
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
  // The length is bounded by the array, so a description without a terminator is not read past its
  // end.
  const size_t n = wcsnlen(desc.Description, sizeof desc.Description / sizeof desc.Description[0]);
  out.description = narrow(std::wstring(desc.Description, n));
  out.vendor = desc.VendorId;
  out.device = desc.DeviceId;
  out.dedicatedVideoMemory = desc.DedicatedVideoMemory;
  out.sharedSystemMemory = desc.SharedSystemMemory;
  return true;
}

// Counts the processors this process may run on, not those of the PC: a process tied to two of
// eight gives 2, which decideTier takes as a reason for the low tier. Windows gives zero masks for
// a process with threads in several processor groups; then the active processors of all groups are
// counted.
u32 logicalProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return u32(std::popcount(u64(process)));
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n < 1 ? 1 : u32(n);
}

// Compiles one entry point into bytecode. The message is filled whenever the compiler has
// something to say, so warnings arrive with a true result too; bytecode is left as it was when the
// compile fails.
bool d3dCompile(std::string_view text, const char* sourceName, const ShaderMacro* macros,
                const char* entry, const char* target, u32 flags, std::vector<u8>& bytecode,
                std::string& message) {
  std::vector<D3D_SHADER_MACRO> list;
  for (const ShaderMacro* m = macros; m && m->name; m++) list.push_back({m->name, m->value});
  // D3DCompile has no count for the macros; it reads until an entry with a null name.
  list.push_back({nullptr, nullptr});
  Ref<ID3DBlob> code, errors;
  const HRESULT hr =
      D3DCompile(text.data(), text.size(), sourceName, macros ? list.data() : nullptr, nullptr,
                 entry, target, flags, 0, code.put(), errors.put());
  if (errors && errors->GetBufferSize() > 0) {
    message.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    // The compiler's text ends in line feeds and a terminator, which would otherwise end up inside
    // the log line.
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
// Tests make the processor-vertex buffer fail, as a card out of memory would.
bool g_failProcessorBuffer = false;
// Compares entry point names, so one refused name affects each place that creates a shader or
// layout for it.
bool refused(const char* entry) {
  return g_refuseShader && std::strcmp(g_refuseShader, entry) == 0;
}

// The state descriptions carry Direct3D 11's numbers.
static_assert(d3d::kBlendZero == D3D11_BLEND_ZERO && d3d::kBlendOne == D3D11_BLEND_ONE &&
              d3d::kBlendSrcColor == D3D11_BLEND_SRC_COLOR &&
              d3d::kBlendInvSrcColor == D3D11_BLEND_INV_SRC_COLOR &&
              d3d::kBlendSrcAlpha == D3D11_BLEND_SRC_ALPHA &&
              d3d::kBlendInvSrcAlpha == D3D11_BLEND_INV_SRC_ALPHA &&
              d3d::kBlendDestAlpha == D3D11_BLEND_DEST_ALPHA &&
              d3d::kBlendInvDestAlpha == D3D11_BLEND_INV_DEST_ALPHA &&
              d3d::kBlendDestColor == D3D11_BLEND_DEST_COLOR &&
              d3d::kBlendInvDestColor == D3D11_BLEND_INV_DEST_COLOR &&
              d3d::kBlendSrcAlphaSat == D3D11_BLEND_SRC_ALPHA_SAT &&
              d3d::kBlendFactor == D3D11_BLEND_BLEND_FACTOR &&
              d3d::kBlendInvFactor == D3D11_BLEND_INV_BLEND_FACTOR);
// setBlendState and setDepthStencilState cast these numbers straight to Direct3D's enums, without
// a table between them. A number that differed would silently select another operation, so it
// stops the build here.
static_assert(d3d::kOpAdd == D3D11_BLEND_OP_ADD && d3d::kOpSubtract == D3D11_BLEND_OP_SUBTRACT &&
              d3d::kOpRevSubtract == D3D11_BLEND_OP_REV_SUBTRACT &&
              d3d::kOpMin == D3D11_BLEND_OP_MIN && d3d::kOpMax == D3D11_BLEND_OP_MAX);
static_assert(d3d::kCmpNever == D3D11_COMPARISON_NEVER && d3d::kCmpLess == D3D11_COMPARISON_LESS &&
              d3d::kCmpEqual == D3D11_COMPARISON_EQUAL &&
              d3d::kCmpLessEqual == D3D11_COMPARISON_LESS_EQUAL &&
              d3d::kCmpGreater == D3D11_COMPARISON_GREATER &&
              d3d::kCmpNotEqual == D3D11_COMPARISON_NOT_EQUAL &&
              d3d::kCmpGreaterEqual == D3D11_COMPARISON_GREATER_EQUAL &&
              d3d::kCmpAlways == D3D11_COMPARISON_ALWAYS);
static_assert(d3d::kStencilKeep == D3D11_STENCIL_OP_KEEP &&
              d3d::kStencilZero == D3D11_STENCIL_OP_ZERO &&
              d3d::kStencilReplace == D3D11_STENCIL_OP_REPLACE &&
              d3d::kStencilIncrSat == D3D11_STENCIL_OP_INCR_SAT &&
              d3d::kStencilDecrSat == D3D11_STENCIL_OP_DECR_SAT &&
              d3d::kStencilInvert == D3D11_STENCIL_OP_INVERT &&
              d3d::kStencilIncr == D3D11_STENCIL_OP_INCR &&
              d3d::kStencilDecr == D3D11_STENCIL_OP_DECR);

// Translated vertex shaders are compiled and made on the shader worker through the device
// alone; the host keeps a device reference of its own, so a job outlives the renderer safely.
class DeviceCompileHost final : public VsCompileHost {
 public:
  explicit DeviceCompileHost(ID3D11Device* device) : device_(device) { device_->AddRef(); }
  ~DeviceCompileHost() override { device_->Release(); }
  bool compile(const std::string& hlsl, std::vector<u8>& bytecode, std::string& messages) override {
    // Source name, entry point, target and flags are the same as for the template compiled in
    // init. The input layouts are made from that template's bytecode and used with every
    // translated shader, so a translated shader must keep the template's inputs.
    return d3dCompile(hlsl, "picavs", nullptr, "vsPica", "vs_4_0", 0, bytecode, messages);
  }
  // Uses the device alone because its creation methods may be called from several threads, while
  // the immediate context may not. The void pointer holds exactly an ID3D11VertexShader, which
  // both the deleter here and drawBatch cast it back to.
  std::shared_ptr<void> createShader(const std::vector<u8>& bytecode) override {
    ID3D11VertexShader* shader = nullptr;
    if (FAILED(device_->CreateVertexShader(bytecode.data(), bytecode.size(), nullptr, &shader)) ||
        !shader)
      return nullptr;
    return std::shared_ptr<void>(shader,
                                 [](void* p) { static_cast<ID3D11VertexShader*>(p)->Release(); });
  }

 private:
  ID3D11Device* device_;
};

// Handed to the vertex cache as its way of making a buffer. The returned pointer owns the one
// reference from CreateBuffer and releases it when the last holder lets go; a failure gives null,
// which drawBatch answers by leaving the batch out.
std::shared_ptr<void> makeImmutableVertexBuffer(void* device, const void* data, u32 bytes) {
  // Direct3D refuses a buffer of zero bytes.
  if (bytes == 0) return nullptr;
  D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{data, 0, 0};
  ID3D11Buffer* buffer = nullptr;
  if (FAILED(static_cast<ID3D11Device*>(device)->CreateBuffer(&desc, &init, &buffer)) || !buffer)
    return nullptr;
  return std::shared_ptr<void>(buffer, [](void* p) { static_cast<ID3D11Buffer*>(p)->Release(); });
}

class D3D11Renderer;
// The one running renderer, owned here. It is set after init has succeeded and stays null while
// drawing is done in software, so the functions that reach through it test it first.
D3D11Renderer* g_d3d = nullptr;

class D3D11Renderer final : public HwRenderer {
 public:
  ~D3D11Renderer() override {
    // Open compiles are abandoned first: the worker then makes no shader for this device.
    vsPrograms_.reset();
    // Null when init failed before the Surfaces were made. The screens are released in the
    // destructor's body because card_ still exists here; the members are destroyed only
    // afterwards.
    if (surfaces_) surfaces_->releaseScreens(*card_);
  }

  bool init(bool warp);
  void endFrame();
  ID3D11Device* device() const { return device_.get(); }

  // The coherence of the card's copies with game memory, the card's transfers, copies and
  // fills and the screen pictures are the Surfaces' (surfaces.h).
  void drawBatches(DrawBatch* batches, size_t count) override;
  // These forwarding calls use surfaces_ without a test. That holds because startRenderer hands
  // the renderer out only after init has returned true, and by then the Surfaces exist.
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
  bool prepareVertexShader(u64 programHash) override {
    return vsPrograms_ && vsPrograms_->prepareVertexShader(programHash);
  }
  void cpuWorkReport(std::string& text) override { surfaces_->cpuWorkReport(text); }
  bool verticesOnCard(u64 vertexHash) override {
    return vertexCache_.holds(vertexHash, flushCount_);
  }
  bool screenPicture(int screen, u32 address, u32 stride, u32 format, u32 lines,
                     std::vector<u32>& pixels, int& width, int& height) override {
    return surfaces_->screenPicture(*card_, screen, address, stride, format, lines, pixels, width,
                                    height);
  }
  void removeTexture(const DecodedTexture* texture) { textures_->remove(texture); }
  // Picks what a texture unit samples: the blank texel when the unit is off, a Surface on the card
  // when there are no decoded pixels, else the card's texture for the decoded pixels. When the
  // lookup gives no view, the blank texel stands in, so the batch is still drawn.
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
  u64 cardVertexBytes() const { return vertexCache_.totalBytes(); }
  u64 flushCount() const { return flushCount_; }
  u64 drawCount() const { return drawCount_; }
  SurfaceSet& surfaces() { return *surfaces_; }
  u32 shadowMode() const { return shadow_ ? shadow_->mode() : kShadowOff; }

  // Tells startRenderer why init failed, so that the log can name the missing graphics driver.
  bool basicRenderDriver = false;

 private:
  class Queries;
  bool createShaders();
  bool createBuffers();
  void createTables();

  // Drawing (drawBatches and its parts).
  enum class Path { kNone, kProcessor, kCard };
  void chooseScale();
  bool prepareVertices(const DrawBatch* batches, size_t count);
  void drawBatch(DrawBatch& d, size_t index, Path& path, ID3D11PixelShader*& shader);
  void bindConstantBuffers();
  void setBlendState(const DrawBatch& d, bool haveColour);
  void setDepthStencilState(const DrawBatch& d, const Surface* depth);
  void uploadFogTable(const DrawBatch& d);
  template <class T>
  bool writeBuffer(ID3D11Buffer* buffer, const T* data, size_t bytes);
  bool growBuffer(Ref<ID3D11Buffer>& buffer, u64& capacity, u64 needed, u64 minimum, u32 unit,
                  UINT bind);

  // Shadow batches (fragment mode 3) draw into their map's own targets with the shadow pass's
  // shader and blend state; every batch with a colour Surface lets the pass make, load or pack
  // its planes first (false: skip the batch).
  bool prepareShadow(const DrawBatch& d, Surface* colour) {
    return !colour || !shadow_ || shadow_->prepare(*surfaces_, *colour, d.fragmentMode == 3);
  }
  bool bindShadowTargets(const DrawBatch& d, Surface* colour, ID3D11PixelShader*& shader,
                         bool& skip) {
    // False leaves targets and shader to drawBatch. True means they are settled here; skip is then
    // set if the shadow pass gave no shader, and the batch must not be drawn with the targets
    // still bound from before.
    if (d.fragmentMode != 3 || !shadow_ || !colour) return false;
    ID3D11PixelShader* ps = shadow_->bindTargets(*colour);
    if (!ps) {
      skip = true;
      return true;
    }
    if (ps != shader) {
      shader = ps;
      context_->PSSetShader(shader, nullptr, 0);
    }
    return true;
  }
  bool setShadowBlendState(const DrawBatch& d) {
    ID3D11BlendState* b = shadow_ ? shadow_->blendStateFor(d.fragmentMode == 3) : nullptr;
    // Without a state from the shadow pass nothing is bound and false is returned, which sends
    // drawBatch on to setBlendState.
    if (b) context_->OMSetBlendState(b, nullptr, 0xFFFFFFFF);
    return b != nullptr;
  }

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
  bool scaleLogged_ = false;
  Ref<ID3D11Query> queries_[2];

  std::unique_ptr<VsProgramMap> vsPrograms_;
  // Direct3D state objects cannot be changed once made, so one is kept for each key and reused for
  // the life of the renderer.
  std::unordered_map<u64, Ref<ID3D11BlendState>> blendStates_;
  std::unordered_map<u64, Ref<ID3D11DepthStencilState>> depthStates_;
  u32 fogUploaded_[128] = {};
  u64 flushCount_ = 0;
  u64 drawCount_ = 0;  // the game's draws the card made, for the stop's log line
  // Vertices: the processor's, the streamed card data and the cache, with their buffers.
  std::vector<ProcessorVertex> processorVertices_;
  Ref<ID3D11Buffer> processorBuffer_;
  u64 processorCapacity_ = 0;
  StreamedData streamed_;
  Ref<ID3D11Buffer> streamedVertices_, streamedIndices_;
  u64 streamedVertexCapacity_ = 0, streamedIndexCapacity_ = 0;
  VertexBufferCache vertexCache_;
  struct ProcessorRange {
    u32 first = 0, count = 0;
  };
  std::vector<ProcessorRange> processorRanges_;
  std::vector<CardRange> cardRanges_;
  // What this call's uploads reached the card: batches whose data did not are left out.
  bool processorReady_ = false, streamedReady_ = false, indicesReady_ = false;
  bool processorBufferLogged_ = false;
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

// Gives FrameFence its view of this renderer's two queries, device and context. It is nested to
// reach the private members and holds just a reference, so endFrame can make one on the stack each
// time; the rotation itself is kept in fence_.
class D3D11Renderer::Queries final : public FrameQueries {
 public:
  explicit Queries(D3D11Renderer& r) : r_(r) {}
  bool hasQuery(int slot) override { return bool(r_.queries_[slot]); }
  s32 createQuery(int slot) override {
    // An event query has no begin. It is done once the card has finished everything issued before
    // its End.
    D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
    return s32(r_.device_->CreateQuery(&desc, r_.queries_[slot].put()));
  }
  s32 queryDone(int slot) override {
    // With flags 0, GetData may also flush the waiting commands, so polling does not wait for an
    // End that was never sent to the card.
    return s32(r_.context_->GetData(r_.queries_[slot].get(), nullptr, 0, 0));
  }
  void endQuery(int slot) override { r_.context_->End(r_.queries_[slot].get()); }
  void flush() override { r_.context_->Flush(); }
  s32 removedReason() override { return s32(r_.device_->GetDeviceRemovedReason()); }
  // Returns at once when no other thread is ready to run, so the wait stays a short poll and not a
  // sleep of fixed length.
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
        // Dropped before each attempt, so that after a refusal the check below finds null and not
        // the shader of an earlier attempt.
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
  // Six attributes of four floats follow each other, so COLOR starts at byte 16 and TEXCOORD 3 at
  // byte 80. The fields of ProcessorVertex must keep this order and spacing, because its size is
  // the stride drawBatch binds.
  D3D11_INPUT_ELEMENT_DESC elements[6];
  for (UINT k = 0; k < 6; k++)
    elements[k] = {kSemantics[k],
                   kIndices[k],
                   DXGI_FORMAT_R32G32B32A32_FLOAT,
                   0,
                   16 * k,
                   D3D11_INPUT_PER_VERTEX_DATA,
                   0};
  // The layout is checked against the vertex shader's bytecode, which is why compileShader's
  // result is kept until here.
  if (FAILED(d->CreateInputLayout(elements, 6, vs.data(), vs.size(), mainLayout_.put())))
    return false;
  return true;
}

bool D3D11Renderer::createBuffers() {
  ID3D11Device* d = device_.get();
  // Dynamic with write access for the processor is what the discarding Map in writeBuffer needs.
  // The same description serves the vertex constants below with only its size changed.
  D3D11_BUFFER_DESC cb{kDrawBufferBytes,
                       D3D11_USAGE_DYNAMIC,
                       D3D11_BIND_CONSTANT_BUFFER,
                       D3D11_CPU_ACCESS_WRITE,
                       0,
                       0};
  if (FAILED(d->CreateBuffer(&cb, nullptr, drawBuffer_.put()))) return false;
  // The index is the batch's cull mode. 0 culls nothing; 1 and 2 both cull back faces, but 2
  // declares counterclockwise triangles to be the front, so 1 drops the counterclockwise ones and
  // 2 the clockwise ones.
  static const D3D11_CULL_MODE kCull[] = {D3D11_CULL_NONE, D3D11_CULL_BACK, D3D11_CULL_BACK};
  for (int k = 0; k < 3; k++) {
    D3D11_RASTERIZER_DESC rs{};
    rs.FillMode = D3D11_FILL_SOLID;
    rs.CullMode = kCull[k];
    rs.FrontCounterClockwise = k == 2;
    // Without depth clipping, triangles beyond the near or far depth are not cut away; their depth
    // is clamped to the viewport's range.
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
    // The table textures are made without pixels and are filled later by the uploads, which
    // default usage allows. A failure here does not stop init: the view stays null, and
    // uploadFogTable tests its texture before writing.
    if (FAILED(d->CreateTexture2D(&desc, pixels ? &init : nullptr, texture.put()))) return;
    d->CreateShaderResourceView(texture.get(), nullptr, view.put());
  };
  // One row for each lighting table and one texel for each entry, the order in which
  // lightTableTexels writes its pairs.
  make(256, 24, DXGI_FORMAT_R32G32_FLOAT, nullptr, 0, lutTexture_, lutView_);
  make(128, 1, DXGI_FORMAT_R32G32_FLOAT, nullptr, 0, fogTexture_, fogView_);
  static const u32 kBlank = 0;
  make(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, &kBlank, 4, blankTexture_, blankView_);
}

// Builds everything the renderer needs, in order of dependence: device, shaders and buffers, input
// layouts, table textures, then the card, Surfaces, shadow pass and shader programs. After false
// the object is only partly built and can only be deleted, which startRenderer does.
bool D3D11Renderer::init(bool warp) {
  static const D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                              D3D_FEATURE_LEVEL_10_0};
  const int first = d3dLevelFromEnv();
  D3D_FEATURE_LEVEL level{};
  // The switch cuts levels off the front of the list. 10_1 gives first = 1, so two levels starting
  // at 10_1 are asked for, and a better card is held down to them.
  if (FAILED(D3D11CreateDevice(nullptr, warp ? D3D_DRIVER_TYPE_WARP : D3D_DRIVER_TYPE_HARDWARE,
                               nullptr, 0, kLevels + first, UINT(3 - first), D3D11_SDK_VERSION,
                               device_.put(), &level, context_.put())))
    return false;
  // A PC without a graphics driver can still give a hardware device that really draws on the
  // processor. It is refused in favour of the software renderer; WARP does the same kind of work
  // but was asked for, so it is let through.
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
      frame, "picavs", nullptr, "vsPica", "vs_4_0", 0, [&](const std::vector<u8>& code) {
        bool all = !refused("vsPica");
        for (u32 k = 0; k < kVsLayouts; k++) {
          // For k = 3, attributes 0 to 2 come from slot 0 at bytes 0, 16 and 32, and attributes 3
          // to 11 all read the default in slot 1. All twelve are declared in each layout because
          // the template's shader takes them all.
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
  // Bytecode alone does not show that the callback succeeded, so each layout is looked at once
  // more. A missing one would otherwise first be noticed when a draw needs that attribute count.
  for (u32 k = 0; k < kVsLayouts; k++) {
    if (!vsLayouts_[k] || refused("vsPica")) {
      logf("gpu: shader vsPica compiled, but the device does not take its input layouts");
      return false;
    }
  }
  createTables();
  // The card comes first because the Surfaces, the textures and the shadow pass are all built on a
  // reference to it.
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
  vsPrograms_ = std::make_unique<VsProgramMap>(std::make_shared<DeviceCompileHost>(device_.get()),
                                               shaderCacheDir());
  return true;
}

// ---- Drawing ----

void D3D11Renderer::chooseScale() {
  const u32 word = renderScaleWord();
  const u32 requested = requestedScale(word);
  // The tier is asked for only when the scale is automatic; a scale chosen by hand is limited only
  // by the general maximum of 8. With the word 0x106 on a low-tier PC, 6 is requested, the cap is
  // 2 and drawing happens at 2.
  const u32 maxScale = (word >> 8 & 1) ? tierMaxScale(pcTier(device_.get())) : 8;
  const u32 scale = drawingScale(word, maxScale);
  const bool changed = surfaces_->changeScale(s32(scale));
  renderScale_ = surfaces_->scale;
  // Logged at the first call and then only when the Surfaces really changed scale, since this runs
  // with each drawBatches call.
  if (changed || !scaleLogged_) {
    scaleLogged_ = true;
    logf("%s", drawingScaleLine(scale, requested).c_str());
  }
}

template <class T>
bool D3D11Renderer::writeBuffer(ID3D11Buffer* buffer, const T* data, size_t bytes) {
  if (!buffer) return false;
  D3D11_MAPPED_SUBRESOURCE m{};
  // Discarding gives the buffer fresh memory, so draws already queued keep the contents they were
  // issued with and the processor does not wait for them. The old contents are gone after this, so
  // a caller must write everything its draw reads.
  if (FAILED(context_->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) return false;
  std::memcpy(m.pData, data, bytes);
  context_->Unmap(buffer, 0);
  return true;
}

// Makes sure a dynamic buffer holds at least the needed number of units. Capacities count units
// and not bytes: whole vertices for the processor's buffer, single bytes for streamed vertices,
// indices of 4 bytes for the index buffer. Growing does not carry the old contents over, so the
// buffer must be written afterwards.
bool D3D11Renderer::growBuffer(Ref<ID3D11Buffer>& buffer, u64& capacity, u64 needed, u64 minimum,
                               u32 unit, UINT bind) {
  if (needed <= capacity && buffer) return true;
  const u64 grown = grownCapacity(needed, capacity, minimum);
  // The old buffer goes before the new one is made, so both never take memory together. With the
  // capacity at 0, a failed creation is tried again at the next call.
  buffer.reset();
  capacity = 0;
  // A size Direct3D cannot take leaves the buffer missing; a later, smaller call tries again.
  if (grown * unit > 0xFFFFFFFFull) return false;
  D3D11_BUFFER_DESC desc{
      UINT(grown * unit), D3D11_USAGE_DYNAMIC, bind, D3D11_CPU_ACCESS_WRITE, 0, 0};
  if (FAILED(device_->CreateBuffer(&desc, nullptr, buffer.put()))) return false;
  capacity = grown;
  return true;
}

// Gathers the vertices and indices of all batches before the first draw, so each shared buffer is
// written once per call and a batch needs only its range in it. The result speaks for the
// processor's vertices alone; trouble with card data is kept in streamedReady_ and indicesReady_,
// which drawBatch tests for each batch.
bool D3D11Renderer::prepareVertices(const DrawBatch* batches, size_t count) {
  processorVertices_.clear();
  processorRanges_.assign(count, {});
  cardRanges_.assign(count, {});
  streamed_.clear();
  bool anyCard = false;
  for (size_t i = 0; i < count; i++) {
    const DrawBatch& d = batches[i];
    processorRanges_[i].first = u32(processorVertices_.size());
    processorRanges_[i].count = appendProcessorVertices(d, processorVertices_);
    const GpuDraw* g = d.gpuDraw.get();
    // The batch keeps its empty range, and drawBatch leaves it out by the same test.
    if (!g || g->indices.empty()) continue;
    anyCard = true;
    if (g->vertexHash != 0)
      vertexCache_.use(g->vertexHash, flushCount_, g->vertexData, makeImmutableVertexBuffer,
                       device_.get());
    // Runs for cached vertices as well, because the indices of every card batch are drawn from the
    // one streamed index buffer.
    cardRanges_[i] = streamed_.append(*g, g->vertexHash != 0);
  }
  streamedReady_ = indicesReady_ = false;
  if (anyCard) {
    // No streamed bytes counts as ready: batches with cached vertices need no streamed vertex
    // buffer, and an empty one could not be made.
    streamedReady_ =
        streamed_.bytes.empty() ||
        (growBuffer(streamedVertices_, streamedVertexCapacity_, streamed_.bytes.size(), 4194304, 1,
                    D3D11_BIND_VERTEX_BUFFER) &&
         writeBuffer(streamedVertices_.get(), streamed_.bytes.data(), streamed_.bytes.size()));
    indicesReady_ =
        growBuffer(streamedIndices_, streamedIndexCapacity_, streamed_.indices.size(), 1048576, 4,
                   D3D11_BIND_INDEX_BUFFER) &&
        writeBuffer(streamedIndices_.get(), streamed_.indices.data(), streamed_.indices.size() * 4);
  }
  // Ready when there is nothing to upload, so a call with card batches alone does not log a buffer
  // failure.
  processorReady_ = true;
  if (!processorVertices_.empty()) {
    processorReady_ = !g_failProcessorBuffer &&
                      growBuffer(processorBuffer_, processorCapacity_, processorVertices_.size(),
                                 65536, sizeof(ProcessorVertex), D3D11_BIND_VERTEX_BUFFER) &&
                      writeBuffer(processorBuffer_.get(), processorVertices_.data(),
                                  processorVertices_.size() * sizeof(ProcessorVertex));
  }
  return processorReady_;
}

void D3D11Renderer::bindConstantBuffers() {
  ID3D11Buffer* draw = drawBuffer_.get();
  ID3D11Buffer* vs = vsBuffer_.get();
  // The slots must match the registers in the shader texts: Draw is pixel buffer 0, the vertex
  // constants are vertex buffer 1.
  context_->PSSetConstantBuffers(0, 1, &draw);
  context_->VSSetConstantBuffers(1, 1, &vs);
}

void D3D11Renderer::setBlendState(const DrawBatch& d, bool haveColour) {
  f32 factor[4];
  blendFactorOf(d, factor);
  ID3D11BlendState* state = nullptr;
  // Without a state object Direct3D uses its default, which writes all channels without blending.
  // That serves a batch with no colour target, and it lets the draw ids of the debug switch reach
  // the target unmixed.
  if (haveColour && !drawDebugSwitches().drawIds) {
    // The lookup adds an empty entry for a new key. If creating the state fails, the entry stays
    // empty and is tried again by the next batch with that key.
    Ref<ID3D11BlendState>& entry = blendStates_[blendKey(d)];
    if (!entry) {
      const BlendDesc b = blendDescOf(d);
      D3D11_BLEND_DESC desc{};
      desc.AlphaToCoverageEnable = FALSE;
      desc.IndependentBlendEnable = FALSE;
      D3D11_RENDER_TARGET_BLEND_DESC& t = desc.RenderTarget[0];
      t.BlendEnable = b.enable;
      t.SrcBlend = D3D11_BLEND(b.srcColour);
      t.DestBlend = D3D11_BLEND(b.dstColour);
      t.BlendOp = D3D11_BLEND_OP(b.colourOp);
      t.SrcBlendAlpha = D3D11_BLEND(b.srcAlpha);
      t.DestBlendAlpha = D3D11_BLEND(b.dstAlpha);
      t.BlendOpAlpha = D3D11_BLEND_OP(b.alphaOp);
      t.RenderTargetWriteMask = UINT8(b.writeMask);
      device_->CreateBlendState(&desc, entry.put());
    }
    state = entry.get();
  }
  // The blend factor is bound next to the state and is no part of the object, so it is set for
  // each batch even when the state comes from the map.
  context_->OMSetBlendState(state, factor, 0xFFFFFFFF);
}

void D3D11Renderer::setDepthStencilState(const DrawBatch& d, const Surface* depth) {
  const bool stencil = stencilOn(d, depth != nullptr);
  // The key takes the stencil decision as well as the batch, because the same registers give
  // another state when no depth Surface is there to hold the stencil.
  Ref<ID3D11DepthStencilState>& entry = depthStates_[depthStencilKey(d, stencil)];
  if (!entry) {
    const DepthStencilDesc s = depthStencilDescOf(d, stencil);
    D3D11_DEPTH_STENCIL_DESC desc{};
    desc.DepthEnable = s.depthEnable;
    desc.DepthWriteMask = s.depthWrite ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
    desc.DepthFunc = D3D11_COMPARISON_FUNC(s.depthFunc);
    desc.StencilEnable = s.stencilEnable;
    desc.StencilReadMask = s.readMask;
    desc.StencilWriteMask = s.writeMask;
    D3D11_DEPTH_STENCILOP_DESC face{D3D11_STENCIL_OP(s.failOp), D3D11_STENCIL_OP(s.depthFailOp),
                                    D3D11_STENCIL_OP(s.passOp),
                                    D3D11_COMPARISON_FUNC(s.stencilFunc)};
    // The batch has one set of stencil operations, so triangles facing either way get the same.
    desc.FrontFace = desc.BackFace = face;
    device_->CreateDepthStencilState(&desc, entry.put());
  }
  // Like the blend factor, the stencil reference is given at binding time and is not part of the
  // cached object.
  context_->OMSetDepthStencilState(entry.get(), d.stencilRef);
}

void D3D11Renderer::uploadFogTable(const DrawBatch& d) {
  if (!d.fog || !fogTexture_ || std::memcmp(d.fogTable, fogUploaded_, sizeof fogUploaded_) == 0)
    return;
  std::memcpy(fogUploaded_, d.fogTable, sizeof fogUploaded_);
  dumpFogTableHook(fogUploaded_);
  // 128 entries of two floats, so the single row is 1024 bytes long.
  f32 texels[256];
  fogTableTexels(fogUploaded_, texels);
  context_->UpdateSubresource(fogTexture_.get(), 0, nullptr, texels, 1024, 0);
}

// Draws one flush of batches in the order given. The scale is settled first because it may change
// the Surfaces that the batches then look up, and all vertex data is uploaded before the loop. A
// batch that cannot be drawn is left out without stopping those after it.
void D3D11Renderer::drawBatches(DrawBatch* batches, size_t count) {
  chooseScale();
  if (!prepareVertices(batches, count) && !processorBufferLogged_) {
    // The card's batches are still drawn; only the processor's are left out.
    processorBufferLogged_ = true;
    logf(
        "gpu: the buffer for the processor's vertices cannot be made or written; those draws "
        "are left out");
  }
  ID3D11PixelShader* shader = psMain_.get();
  context_->PSSetShader(shader, nullptr, 0);
  bindConstantBuffers();
  card_->pipelineDisturbed = false;
  // path and shader remember what is bound from one batch to the next, so that drawBatch can skip
  // repeated binding. They start with no path, since other work may have used the context since
  // the last call.
  Path path = Path::kNone;
  for (size_t i = 0; i < count; i++) drawBatch(batches[i], i, path, shader);
  if (shader != psMain_.get()) context_->PSSetShader(psMain_.get(), nullptr, 0);
  // Every 64th call trims the vertex cache to its budget. This comes after the loop, so no buffer
  // that prepareVertices put there for this call is thrown out before its draw.
  if (++flushCount_ % 64 == 0)
    vertexCache_.evict(flushCount_, vertexCacheBudget(tierVideoMemory(), pcTier(device_.get())));
  // Lets go of the last target, so that its texture is no longer bound as an output when something
  // later reads or samples it.
  ID3D11RenderTargetView* none = nullptr;
  context_->OMSetRenderTargets(1, &none, nullptr);
}

// Draws one batch, or returns early when a part it needs is missing. Vertices and program are
// checked before the Surfaces are touched, so a batch that cannot be drawn causes no uploads and
// claims no memory. The order after that matters: work that may disturb the pipeline comes first,
// then binding, then the draw, then the claims.
void D3D11Renderer::drawBatch(DrawBatch& d, size_t index, Path& path, ID3D11PixelShader*& shader) {
  shadowDumpStep(d, *surfaces_, kernel::now());
  // Vertices.
  const GpuDraw* g = d.gpuDraw.get();
  ID3D11VertexShader* vertexShader = nullptr;
  ID3D11Buffer* vertices = nullptr;
  VsProgram* program = nullptr;
  if (g) {
    if (g->indices.empty() || !indicesReady_) return;
    if (g->vertexHash != 0) {
      vertices = static_cast<ID3D11Buffer*>(vertexCache_.buffer(g->vertexHash));
    } else {
      if (!streamedReady_) return;
      vertices = streamedVertices_.get();
    }
    // Null when the cache could not make its buffer.
    if (!vertices) return;
    program = vsPrograms_ ? vsPrograms_->find(g->programHash) : nullptr;
    // Translated shaders are made on a worker, so a program may be known without having its shader
    // yet. The batch is left out then, and the game thread does not wait.
    if (!program || !program->shader) return;
    vertexShader = static_cast<ID3D11VertexShader*>(program->shader.get());
  } else if (processorRanges_[index].count == 0 || !processorReady_) {
    return;
  }
  // Targets.
  Surface* colour = d.colourTarget ? surfaces_->findSurface(d.colourAddress, d.width, d.height,
                                                            d.colourFormat, false, false)
                                   : nullptr;
  Surface* depth = d.depthTarget ? surfaces_->findSurface(d.depthAddress, d.width, d.height,
                                                          d.depthFormat, true, false)
                                 : nullptr;
  if (!colour && !depth) return;
  // A shadow batch is not drawn by the ordinary shader in place of a missing shadow pass; it is
  // left out.
  if (d.fragmentMode == 3 && !(shadow_ && shadow_->drawable(colour))) return;
  for (Surface* s : {colour, depth}) {
    if (!s) continue;
    if (!s->validRanges.empty() && !s->partlyWritten && !s->stale) {
      s->validRanges.clear();
      s->written.clear();
    }
    surfaces_->upload(*s);
  }
  ID3D11ShaderResourceView* views[5];
  for (int u = 0; u < 3; u++) {
    const TextureUnit& t = d.textures[u];
    views[u] = textureView(t.enabled, t.decoded, t.address, t.width, t.height, colour);
  }
  views[3] = lutView_.get();
  views[4] = fogView_.get();
  if (!prepareShadow(d, colour)) return;
  // Uploads, texture lookups and the shadow pass come before this test because their work on the
  // card may replace bound state. Clearing path and shader makes the code below bind them again;
  // viewport, states, textures and samplers are set for each batch anyway.
  if (card_->pipelineDisturbed) {
    card_->pipelineDisturbed = false;
    bindConstantBuffers();
    path = Path::kNone;
    shader = nullptr;
  }
  // Vertex path.
  if (!g) {
    // Processor batches share one buffer, layout and shader and differ only in their range, so a
    // run of them binds these once.
    if (path != Path::kProcessor) {
      ID3D11Buffer* buffer = processorBuffer_.get();
      const UINT stride = sizeof(ProcessorVertex), offset = 0;
      context_->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
      context_->IASetInputLayout(mainLayout_.get());
      context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      context_->VSSetShader(vsMain_.get(), nullptr, 0);
      context_->RSSetState(rasterizer_[0].get());
      path = Path::kProcessor;
    }
  } else {
    // Held to 12 because layouts exist for 0 to 12 attributes. Three attributes give a stride of
    // 48 bytes; the default attribute's stride of 0 makes all vertices read the same four floats.
    const u32 attributes = std::min<u32>(g->attributeCount, 12);
    ID3D11Buffer* buffers[2] = {vertices, defaultAttribute_.get()};
    const UINT strides[2] = {16 * attributes, 0};
    const UINT offsets[2] = {cardRanges_[index].byteOffset, 0};
    context_->IASetVertexBuffers(0, 2, buffers, strides, offsets);
    context_->IASetIndexBuffer(streamedIndices_.get(), DXGI_FORMAT_R32_UINT, 0);
    context_->IASetInputLayout(vsLayouts_[attributes].get());
    context_->IASetPrimitiveTopology(g->strip ? D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP
                                              : D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context_->VSSetShader(vertexShader, nullptr, 0);
    // A cull mode above 2 has no rasterizer state and is drawn without culling.
    context_->RSSetState(rasterizer_[g->cullMode > 2 ? 0 : g->cullMode].get());
    VsConstants vs;
    fillVsConstants(*g, vs);
    writeBuffer(vsBuffer_.get(), &vs, sizeof vs);
    path = Path::kCard;
  }
  // Targets and pixel shader.
  ID3D11RenderTargetView* rtv = colour ? card_->renderTargetView(*colour) : nullptr;
  ID3D11DepthStencilView* dsv = depth ? card_->depthStencilView(*depth) : nullptr;
  bool skip = false;
  if (!bindShadowTargets(d, colour, shader, skip)) {
    context_->OMSetRenderTargets(1, &rtv, dsv);
    // Also true after a disturbance, when shader is null, and after a shadow batch that left its
    // own shader bound.
    if (shader != psMain_.get()) {
      shader = psMain_.get();
      context_->PSSetShader(shader, nullptr, 0);
    }
  }
  if (skip) return;
  // Viewport and scissor.
  const s32 scale = colour ? colour->scale : depth->scale;
  const Viewport v = g ? cardViewport(d, *g, scale) : processorViewport(d, scale);
  const D3D11_VIEWPORT viewport{v.x, v.y, v.width, v.height, 0, 1};
  context_->RSSetViewports(1, &viewport);
  const PixelRect r = scissorRect(d, scale);
  const D3D11_RECT scissor{r.left, r.top, r.right, r.bottom};
  context_->RSSetScissorRects(1, &scissor);
  // States.
  if (!setShadowBlendState(d)) setBlendState(d, colour != nullptr);
  setDepthStencilState(d, depth);
  // Tables, textures and samplers.
  if (d.lightingUsed) lightTables_.update(context_.get(), lutTexture_.get(), d);
  uploadFogTable(d);
  // Slots 0 to 2 are the texture units, 3 the lighting tables and 4 the fog table. They are bound
  // after the targets because Direct3D binds null in place of a texture still bound as an output,
  // which the previous batch's target could be.
  context_->PSSetShaderResources(0, 5, views);
  ID3D11SamplerState* samplers[3];
  for (int u = 0; u < 3; u++) {
    const TextureUnit& t = d.textures[u];
    samplers[u] = card_->samplerFor(t.wrapS, t.wrapT, t.borderColour, t.linear);
  }
  context_->PSSetSamplers(0, 3, samplers);
  // Constants.
  DrawConstants constants;
  fillDrawConstants(d, constants);
  fillDrawExtras(d, reinterpret_cast<u8*>(&constants));
  // Written whole for each batch, since the discarding Map keeps nothing of the last one.
  writeBuffer(drawBuffer_.get(), &constants, sizeof constants);
  // Draw.
  if (g) context_->DrawIndexed(UINT(g->indices.size()), cardRanges_[index].firstIndex, 0);
  else context_->Draw(processorRanges_[index].count, processorRanges_[index].first);
  // Counts batches, not calls to the card: a repeat by the shadow pass below adds nothing.
  ++drawCount_;
  if (colour && shadow_) {
    // The shadow pass may need the same triangles again under its own state, so it gets the draw
    // as a callback. It returns the pixel shader it left bound, or null when that did not change,
    // which keeps shader true to the context.
    ID3D11PixelShader* now = shadow_->afterDraw(*colour, d.fragmentMode == 3, [&] {
      if (g) context_->DrawIndexed(UINT(g->indices.size()), cardRanges_[index].firstIndex, 0);
      else context_->Draw(processorRanges_[index].count, processorRanges_[index].first);
    });
    if (now) shader = now;
  }
  if (g && program && !g->vsCheckSamples.empty())
    vsCheck_.run(
        device_.get(), context_.get(), *program, *g,
        g->strip ? D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP : D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // The drawn Surfaces are newer on the card than in memory; what overlaps them is not.
  if (colour) surfaces_->claimRange({colour}, colour->address, u32(colour->end()));
  // A batch that only tested depth or stencil changed nothing there, so its depth Surface does not
  // take the range over from memory.
  if (depth && (d.depthWrite || (d.stencilTest && d.stencilWrite)))
    surfaces_->claimRange({depth}, depth->address, u32(depth->end()));
}

// The tier is asked for even without a renderer, so a run in software has it worked out and logged
// too. Later frames mostly get the kept value back.
void frameEndHook() {
  pcTier(g_d3d ? g_d3d->device() : nullptr);
  if (g_d3d) g_d3d->endFrame();
}

// The hooks are installed before a renderer exists and stay installed after stopRenderer, hence
// the test here and in the others.
void removeTextureHook(const DecodedTexture* texture) {
  if (g_d3d) g_d3d->removeTexture(texture);
}

u64 cardTextureBytesHook() { return g_d3d ? g_d3d->cardTextureBytes() : 0; }

u64 cardVertexBytesHook() { return g_d3d ? g_d3d->cardVertexBytes() : 0; }

const RendererHooks kHooks = {&frameEndHook, &removeTextureHook, &cardTextureBytesHook,
                              &cardVertexBytesHook};

}  // namespace

std::vector<u8> compileShader(std::string_view text, const char* sourceName,
                              const ShaderMacro* macros, const char* entry, const char* target,
                              u32 flags, const ShaderCreate& create) {
  return compileShaderWith(d3dCompile, text, sourceName, macros, entry, target, flags, create,
                           shaderCacheDir());
}

// A missing device or an adapter that cannot be read still gives a line, with an empty description
// and zeros.
void logAdapter(const char* prefix, ID3D11Device* device) {
  AdapterFacts adapter;
  readAdapter(device, adapter);
  logf("%s", adapterLine(prefix, adapter, device ? u32(device->GetFeatureLevel()) : 0).c_str());
}

// The lambda does the slow asking and runs only when pcTierWith has to work the tier out. It is
// called before pcTierWith returns, so the borrowed device pointer stays valid for it.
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

// The pointer is lent without a reference of its own; a caller that keeps it past stopRenderer
// must add one.
ID3D11Device* rendererDevice() { return g_d3d ? g_d3d->device() : nullptr; }

SurfaceSet* rendererSurfaces() { return g_d3d ? &g_d3d->surfaces() : nullptr; }

u32 rendererShadowMode() { return g_d3d ? g_d3d->shadowMode() : 0; }

ID3D11ShaderResourceView* rendererTextureView(bool enabled, const DecodedTexture* decoded,
                                              u32 address, u32 width, u32 height,
                                              const Surface* target) {
  return g_d3d ? g_d3d->textureView(enabled, decoded, address, width, height, target) : nullptr;
}

// Only the pointer is kept, so the text must live as long as the refusal. It has to be set before
// startRenderer to affect the shaders made in init.
void refuseShaderForTest(const char* entry) { g_refuseShader = entry; }

void failProcessorBufferForTest(bool fail) { g_failProcessorBuffer = fail; }

u64 rendererFlushCount() { return g_d3d ? g_d3d->flushCount() : 0; }

}  // namespace pica

// True means the card draws, including when a renderer is already running; false tells the caller
// to draw in software.
bool startRenderer() {
  using namespace pica;
  // Installed before any early return, so a software run also gets the work at the end of a frame.
  setRendererHooks(&kHooks);
  if (g_d3d) return true;
  const char* choice = switchText(Switch::Renderer);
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
    // Read before the failed renderer is deleted.
    const bool basic = renderer->basicRenderDriver;
    delete renderer;
    if (basic)
      logf(
          "gpu: the Direct3D 11 device is Microsoft's Basic Render Driver (no graphics driver); "
          "drawing in software");
    else logf("gpu: no Direct3D 11 device; drawing in software");
    return false;
  }
  // Published only now that init has succeeded, so neither the hooks nor the emulation's calls
  // meet a half-built renderer.
  g_d3d = renderer;
  setHwRenderer(renderer);
  return true;
}

void stopRenderer() {
  // Done while g_d3d is still set, so that removeTextureHook can still reach the card's textures.
  // It also runs when no renderer was started.
  pica::clearTextureCache();
  if (!pica::g_d3d) return;
  logf("gpu: the card made %llu draws", static_cast<unsigned long long>(pica::g_d3d->drawCount()));
  // Taken back before the delete, so the emulation keeps no pointer to a destroyed renderer.
  pica::setHwRenderer(nullptr);
  delete pica::g_d3d;
  pica::g_d3d = nullptr;
}
