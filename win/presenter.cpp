// The presenter: its own Direct3D 11 device (the renderer's pictures reach it only as pixel
// arrays), the "screens" program that scales each picture into its place, one swap chain per
// window, and the screenshot drawn off screen. What to draw where comes from the shared drawing
// plan (core/view/present_plan.h); this file carries it out on the card. UI thread only.
#include "win/presenter.h"

#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi1_2.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/util/png.h"
#include "core/view/present_plan.h"
#include "win/d3d11/render_settings.h"
#include "win/d3d11/renderer.h"
#include "win/shell.h"

namespace {

// Compiled twice, for the entries vs and ps. No vertex buffer is used: vertex ids 0 to 3 become
// the corners (0,0), (1,0), (0,1), (1,1), which a strip turns into the rectangle dst. Worked
// example for sharpBilinear at scale 3: range is 0.333, so a point 0.2 from the texel's middle
// gives f = 0.5, the pure texel, while one at 0.45 gives 0.85, a blend with the neighbour. At
// scale 1 range is 0 and the result is plain bilinear.
const char kScreensSource[] = R"(
cbuffer C : register(b0) {
  float4 dst;      // left, top, right, bottom in clip space
  float4 srcSize;  // width, height, 1/width, 1/height
  float4 scale;    // window pixels per picture pixel
  float4 color;
  int mode;        // 0 sharp, 1 light, 2 middle, 3 strong, 4 solid colour
  int3 pad;
};
Texture2D tex : register(t0);
SamplerState sPoint : register(s0);
SamplerState sLinear : register(s1);

struct V {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
};

V vs(uint id : SV_VertexID) {
  V o;
  float2 t = float2(id & 1, id >> 1);
  o.pos = float4(lerp(dst.x, dst.z, t.x), lerp(dst.y, dst.w, t.y), 0, 1);
  o.uv = t;
  return o;
}

// Pixels stay sharp; only the seams between them are blended over about one window pixel.
float4 sharpBilinear(float2 uv) {
  float2 texel = uv * srcSize.xy;
  float2 s = max(scale.xy, 1.0);
  float2 d = frac(texel) - 0.5;
  float2 range = 0.5 - 0.5 / s;
  float2 f = (d - clamp(d, -range, range)) * s + 0.5;
  return tex.SampleLevel(sLinear, (floor(texel) + f) * srcSize.zw, 0);
}

// Cubic B-spline over 4 x 4 texels from four bilinear reads.
float4 bspline(float2 uv) {
  float2 p = uv * srcSize.xy - 0.5;
  float2 i = floor(p);
  float2 f = p - i;
  float2 f2 = f * f;
  float2 f3 = f2 * f;
  float2 w0 = (1 - 3 * f + 3 * f2 - f3) / 6;
  float2 w1 = (4 - 6 * f2 + 3 * f3) / 6;
  float2 w2 = (1 + 3 * f + 3 * f2 - 3 * f3) / 6;
  float2 w3 = f3 / 6;
  float2 g0 = w0 + w1;
  float2 g1 = w2 + w3;
  float2 o0 = (i - 1 + w1 / g0 + 0.5) * srcSize.zw;
  float2 o1 = (i + 1 + w3 / g1 + 0.5) * srcSize.zw;
  return g0.y * (g0.x * tex.SampleLevel(sLinear, float2(o0.x, o0.y), 0) +
                 g1.x * tex.SampleLevel(sLinear, float2(o1.x, o0.y), 0)) +
         g1.y * (g0.x * tex.SampleLevel(sLinear, float2(o0.x, o1.y), 0) +
                 g1.x * tex.SampleLevel(sLinear, float2(o1.x, o1.y), 0));
}

float4 ps(V i) : SV_Target {
  if (mode == 4) return color;
  // Drawn smaller than it is: trilinear through the mip chain, whatever the mode.
  if (scale.x < 0.999 || scale.y < 0.999) return float4(tex.Sample(sLinear, i.uv).rgb, 1);
  float4 c;
  if (mode == 0) c = tex.SampleLevel(sPoint, i.uv, 0);
  else if (mode == 1) c = sharpBilinear(i.uv);
  else if (mode == 2) c = tex.SampleLevel(sLinear, i.uv, 0);
  else c = bspline(i.uv);
  return float4(c.rgb, 1);
}
)";

// Clears the pointer as well, so releasing twice or releasing something never made does nothing,
// and a later null check tells whether the object exists.
template <typename T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// One window with its swap chain. A null view means there is nothing to draw into, and
// presentScreens then leaves the target out.
struct ScreenTarget {
  HWND window = nullptr;
  IDXGISwapChain1* chain = nullptr;
  ID3D11RenderTargetView* view = nullptr;
  int width = 0, height = 0;

  void resize(int w, int h);
  // Keeps window, width and height: remakeDevice needs the window to build a new chain on it.
  void releaseChain() {
    release(view);
    release(chain);
  }
};

// One picture slot. width and height describe the texture on the card and are 0 when there is
// none; the pixels below live in ordinary memory and outlast the device.
struct ScreenTexture {
  ID3D11Texture2D* texture = nullptr;
  ID3D11ShaderResourceView* view = nullptr;
  int width = 0, height = 0;
  // True once the smaller levels match level 0. Each upload clears it, since an upload writes
  // level 0 alone.
  bool mipsReady = false;
  // The last picture, so a lost device's textures can be made again.
  std::vector<u32> pixels;
  // Size of the kept pixels, held apart from width and height because releaseDevice sets those to
  // 0.
  int pixelsWidth = 0, pixelsHeight = 0;
};

ID3D11Device* g_device = nullptr;
ID3D11DeviceContext* g_context = nullptr;
// True when the card gave a device only without BGRA support; the swap chains then use the RGBA
// format.
bool g_rgba = false;
bool g_software = false;
std::wstring g_adapterText;
IDXGIFactory2* g_factory = nullptr;
ID3D11VertexShader* g_vs = nullptr;
ID3D11PixelShader* g_ps = nullptr;
ID3D11Buffer* g_constants = nullptr;
ID3D11SamplerState* g_point = nullptr;
ID3D11SamplerState* g_linear = nullptr;
ID3D11RasterizerState* g_raster = nullptr;
ID3D11BlendState* g_blend = nullptr;
ScreenTarget g_main, g_second;
ScreenTexture g_screens[2];
// Handed to the drawing plan at each draw of the main window and read back through
// mainScreenRects.
LayoutRects g_mainRects;
ScreenRect g_secondRect;
// Recursive, so a call that comes back into the presenter on the thread already holding it does
// not deadlock.
std::recursive_mutex g_presenterLock;

// A lost device that could not be made again: the shell ends the program.
bool g_failed = false;
bool g_loseForTest = false;
// Never reset, so each kind of failure gives one log line per run instead of one per frame.
bool g_presentFailLogged = false, g_resizeFailLogged = false;

// Writes straight into g_device and g_context, so earlier ones must have been released first.
bool createDevice(D3D_DRIVER_TYPE type, UINT flags) {
  static const D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                              D3D_FEATURE_LEVEL_10_0};
  // The index of the first level to ask for, which must be 0 to 2: with 1 the list starts at 10_1
  // and has 3 - 1 = 2 entries left.
  const int first = pica::d3dLevelFromEnv();
  return SUCCEEDED(D3D11CreateDevice(nullptr, type, nullptr, flags, kLevels + first,
                                     UINT(3 - first), D3D11_SDK_VERSION, &g_device, nullptr,
                                     &g_context));
}

// Returns code the caller must release, or null after the compiler's message has been logged.
ID3DBlob* compile(const char* entry, const char* profile) {
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  // The length leaves out the zero that ends the string literal.
  const HRESULT hr =
      D3DCompile(kScreensSource, sizeof kScreensSource - 1, "screens", nullptr, nullptr, entry,
                 profile, D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &errors);
  if (FAILED(hr) || !code) {
    std::string text = errors ? std::string(static_cast<const char*>(errors->GetBufferPointer()),
                                            errors->GetBufferSize())
                              : std::string();
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
    logf("shader %s: %s", entry, text.c_str());
    release(code);
  }
  release(errors);
  return code;
}

// The device, its factory, the program and the fixed states.
bool makeDevice() {
  const UINT bgra = D3D11_CREATE_DEVICE_BGRA_SUPPORT;
  g_rgba = g_software = false;
  // Order of attempts when WARP is not asked for: hardware with BGRA, hardware without it, then
  // WARP. Only the middle one sets g_rgba.
  if (pica::warpRequested()) {
    if (!createDevice(D3D_DRIVER_TYPE_WARP, bgra)) return false;
    g_software = true;
  } else if (!createDevice(D3D_DRIVER_TYPE_HARDWARE, bgra)) {
    if (createDevice(D3D_DRIVER_TYPE_HARDWARE, 0)) {
      g_rgba = true;
    } else {
      if (!createDevice(D3D_DRIVER_TYPE_WARP, bgra)) return false;
      g_software = true;
    }
  }
  // The factory is reached through the device's own adapter, because a swap chain has to come from
  // the factory that the device belongs to. If a step fails, g_factory stays null and is caught
  // below.
  IDXGIDevice* dxgi = nullptr;
  IDXGIAdapter* adapter = nullptr;
  if (SUCCEEDED(g_device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgi))) &&
      SUCCEEDED(dxgi->GetAdapter(&adapter))) {
    DXGI_ADAPTER_DESC desc{};
    if (SUCCEEDED(adapter->GetDesc(&desc))) {
      // Description is a fixed array of 128 characters; the bound stops the read there should no
      // zero end it.
      g_adapterText.assign(desc.Description, wcsnlen(desc.Description, 128));
      // A device made with the hardware type can still sit on this adapter, and it counts as
      // software too.
      if (desc.VendorId == 0x1414 && desc.DeviceId == 0x8C) g_software = true;
    }
    adapter->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&g_factory));
  }
  release(adapter);
  release(dxgi);
  // From here on a false return leaves the objects made so far in the globals; both callers run
  // releaseDevice after a failure.
  if (!g_factory) return false;

  // The 4_0 profiles run on the lowest level createDevice accepts, 10_0.
  ID3DBlob* vsCode = compile("vs", "vs_4_0");
  ID3DBlob* psCode = vsCode ? compile("ps", "ps_4_0") : nullptr;
  if (!vsCode || !psCode) {
    // Only the vertex code can be left over here: the pixel code is either null or was never
    // compiled.
    release(vsCode);
    return false;
  }
  g_device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, &g_vs);
  g_device->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, &g_ps);
  release(vsCode);
  release(psCode);
  D3D11_BUFFER_DESC cb{};
  // Must be a multiple of 16, and PresentConstants must follow the layout of the shader's block C:
  // four float4 and one int padded by an int3, 64 + 16 = 80 bytes.
  cb.ByteWidth = sizeof(view::PresentConstants);
  cb.Usage = D3D11_USAGE_DEFAULT;
  cb.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  g_device->CreateBuffer(&cb, nullptr, &g_constants);
  D3D11_SAMPLER_DESC sd{};
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  // Left at the zero of the empty description, this would hold sampling to level 0, and pictures
  // drawn smaller would never use their mips.
  sd.MaxLOD = D3D11_FLOAT32_MAX;
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  g_device->CreateSamplerState(&sd, &g_point);
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  g_device->CreateSamplerState(&sd, &g_linear);
  D3D11_RASTERIZER_DESC rd{};
  rd.FillMode = D3D11_FILL_SOLID;
  // The rectangle is drawn whichever way round its corners run.
  rd.CullMode = D3D11_CULL_NONE;
  g_device->CreateRasterizerState(&rd, &g_raster);
  D3D11_BLEND_DESC bd{};
  // Blending stays off, but the write mask has to be set: zero would let no colour through.
  bd.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  g_device->CreateBlendState(&bd, &g_blend);
  // The rasterizer and blend states are not required, since binding null selects Direct3D's
  // defaults.
  if (!g_vs || !g_ps || !g_constants || !g_point || !g_linear) return false;
  pica::logAdapter(g_software ? "video (Direct3D on the processor)" : "video", g_device);
  return true;
}

// Replaces whatever chain the target had. The window is stored before anything can fail, and
// success means that a view exists, not just a chain.
bool createSwapChain(ScreenTarget& t, HWND window) {
  t.window = window;
  RECT rc{};
  GetClientRect(window, &rc);
  // A minimized window has an empty client area; 1 keeps the size valid, where 0 would ask DXGI to
  // choose it.
  t.width = std::max<int>(1, rc.right - rc.left);
  t.height = std::max<int>(1, rc.bottom - rc.top);
  DXGI_SWAP_CHAIN_DESC1 d{};
  d.Width = UINT(t.width);
  d.Height = UINT(t.height);
  d.Format = g_rgba ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_B8G8R8A8_UNORM;
  d.SampleDesc.Count = 1;
  d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  d.BufferCount = 2;
  d.Scaling = DXGI_SCALING_STRETCH;
  d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  d.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  // The old chain goes first, because a window can carry only one flip-model chain at a time.
  t.releaseChain();
  if (FAILED(g_factory->CreateSwapChainForHwnd(g_device, window, &d, nullptr, nullptr, &t.chain))) {
    // Second attempt with the older blit model, which works with one buffer where the flip model
    // needs at least two.
    d.BufferCount = 1;
    d.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    if (FAILED(g_factory->CreateSwapChainForHwnd(g_device, window, &d, nullptr, nullptr, &t.chain)))
      return false;
  }
  // Stops DXGI from switching to full screen by itself on Alt+Enter.
  g_factory->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER);
  ID3D11Texture2D* buffer = nullptr;
  if (SUCCEEDED(
          t.chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&buffer))))
    g_device->CreateRenderTargetView(buffer, nullptr, &t.view);
  // The view holds its own reference to the buffer, so this one can go.
  release(buffer);
  return t.view != nullptr;
}

// The size is set only once texture and view both exist. After a failure both are null,
// drawPicture skips the slot and the next uploadScreen tries again; the kept pixels are not
// touched.
bool makeTexture(ScreenTexture& s, int width, int height) {
  release(s.view);
  release(s.texture);
  s.width = s.height = 0;
  D3D11_TEXTURE2D_DESC d{};
  d.Width = UINT(width);
  d.Height = UINT(height);
  // 0 asks for the full chain down to 1 x 1: a 400 x 240 picture gets 9 levels.
  d.MipLevels = 0;
  d.ArraySize = 1;
  d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  d.SampleDesc.Count = 1;
  d.Usage = D3D11_USAGE_DEFAULT;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  // Needs both bind flags above, as the card makes each smaller level by drawing into it.
  d.MiscFlags = D3D11_RESOURCE_MISC_GENERATE_MIPS;
  if (FAILED(g_device->CreateTexture2D(&d, nullptr, &s.texture))) return false;
  if (FAILED(g_device->CreateShaderResourceView(s.texture, nullptr, &s.view))) {
    release(s.texture);
    return false;
  }
  s.width = width;
  s.height = height;
  return true;
}

// The texture must already have the size of the kept pixels: rows are taken as width * 4 bytes
// with no gap between them.
void fillTexture(ScreenTexture& s) {
  g_context->UpdateSubresource(s.texture, 0, nullptr, s.pixels.data(), UINT(s.width) * 4, 0);
  s.mipsReady = false;
}

// Everything made on the device, in the reverse order of making; the windows and the kept
// pictures stay.
void releaseDevice() {
  // Unbinds everything first; what is still bound to the context would otherwise stay alive after
  // its release.
  if (g_context) g_context->ClearState();
  g_second.releaseChain();
  g_main.releaseChain();
  for (ScreenTexture& s : g_screens) {
    release(s.view);
    release(s.texture);
    s.width = s.height = 0;
  }
  release(g_blend);
  release(g_raster);
  release(g_linear);
  release(g_point);
  release(g_constants);
  release(g_ps);
  release(g_vs);
  release(g_factory);
  // Direct3D puts off destroying objects. The flush makes it happen now, so that the old chains no
  // longer hold their windows when new ones are made.
  if (g_context) g_context->Flush();
  release(g_context);
  release(g_device);
}

const char* lossName(HRESULT hr) {
  switch (hr) {
    case DXGI_ERROR_DEVICE_REMOVED:
      return "removed";
    case DXGI_ERROR_DEVICE_RESET:
      return "reset";
    case DXGI_ERROR_DEVICE_HUNG:
      return "hung";
    case DXGI_ERROR_DRIVER_INTERNAL_ERROR:
      return "driver error";
    default:
      return "lost";
  }
}

// A removed or reset device: logged once with its reason, then the device, both swap chains and
// the screen textures are made again. When that fails the shell ends the program.
// A device lost again and again (more than five times within a minute) is given up.
void remakeDevice(const char* during, HRESULT result) {
  // Has to be asked before releaseDevice. It is S_OK when the device is not really gone, as in the
  // test's pretended loss, and then the call's own result is logged.
  const HRESULT removed = g_device ? g_device->GetDeviceRemovedReason() : S_OK;
  const HRESULT reason = FAILED(removed) ? removed : result;
  logf("video: the Direct3D device was %s during %s (reason 0x%08lX); making it again",
       lossName(result), during, static_cast<unsigned long>(reason));
  static u64 lossTimes[6] = {};
  const u64 now = GetTickCount64();
  const bool tooOften = lossTimes[0] && now - lossTimes[0] < 60000;
  std::copy(lossTimes + 1, lossTimes + 6, lossTimes);
  lossTimes[5] = now;
  const HWND mainWindow = g_main.window, secondWindow = g_second.window;
  releaseDevice();
  if (tooOften || !makeDevice() || !createSwapChain(g_main, mainWindow)) {
    logf("video: the Direct3D device could not be made again");
    // makeDevice may have stopped halfway. With g_device null again, later uploads, resizes and
    // presents return at once.
    releaseDevice();
    g_failed = true;
    return;
  }
  // A failure here is not fatal: the second target has no view then, and the main window carries
  // on alone.
  if (secondWindow) createSwapChain(g_second, secondWindow);
  // Puts the kept pictures back without waiting for a new upload, using the pixels' own size since
  // the texture's was set to 0.
  for (ScreenTexture& s : g_screens)
    if (!s.pixels.empty() && makeTexture(s, s.pixelsWidth, s.pixelsHeight)) fillTexture(s);
}

bool isLoss(HRESULT hr) {
  return hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET ||
         hr == DXGI_ERROR_DEVICE_HUNG || hr == DXGI_ERROR_DRIVER_INTERNAL_ERROR;
}

// Checks the result of Present or ResizeBuffers: false when the device was lost (and has been
// made again, or the program is ending).
bool checkResult(HRESULT hr, const char* during) {
  // Works once, and replaces even a successful result.
  if (g_loseForTest) {
    g_loseForTest = false;
    hr = DXGI_ERROR_DEVICE_REMOVED;
  }
  if (SUCCEEDED(hr)) return true;
  if (isLoss(hr)) {
    remakeDevice(during, hr);
    return false;
  }
  // Other failures leave the device in use, so the caller goes on as after a success.
  if (!g_presentFailLogged) {
    g_presentFailLogged = true;
    logf("video: %s failed (0x%08lX)", during, static_cast<unsigned long>(hr));
  }
  return true;
}

void ScreenTarget::resize(int w, int h) {
  // An empty size, as from minimizing, keeps the old buffers; an unchanged size costs nothing.
  if (w <= 0 || h <= 0 || !chain || (w == width && h == height)) return;
  // ResizeBuffers fails while anything still refers to the old buffers, so the target is unbound
  // and its view released first.
  g_context->OMSetRenderTargets(0, nullptr, nullptr);
  release(view);
  // 0 and UNKNOWN keep the buffer count and format, whichever of createSwapChain's two attempts
  // made the chain.
  const HRESULT hr = chain->ResizeBuffers(0, UINT(w), UINT(h), DXGI_FORMAT_UNKNOWN, 0);
  width = w;
  height = h;
  // remakeDevice has by now rebuilt this target or given up, so the steps below must not run on
  // it.
  if (isLoss(hr)) {
    remakeDevice("ResizeBuffers", hr);
    return;
  }
  ID3D11Texture2D* buffer = nullptr;
  if (SUCCEEDED(hr) &&
      SUCCEEDED(chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&buffer))))
    g_device->CreateRenderTargetView(buffer, nullptr, &view);
  release(buffer);
  if (!view) {
    // A window left without a view would never be drawn again: a new swap chain instead.
    if (!g_resizeFailLogged) {
      g_resizeFailLogged = true;
      logf(
          "video: the window's buffers could not be resized (0x%08lX); its swap chain is made "
          "again",
          static_cast<unsigned long>(hr));
    }
    // Carries out the destruction still pending for the old view, so the old chain can really go
    // when createSwapChain releases it.
    g_context->ClearState();
    g_context->Flush();
    createSwapChain(*this, window);
  }
}

// Sets all the state on every call: a flip-model Present unbinds the buffer, and ClearState may
// have run since the last draw. The black clear is what shows around the pictures.
void beginTarget(ID3D11RenderTargetView* view, int width, int height) {
  g_context->OMSetRenderTargets(1, &view, nullptr);
  const float black[4] = {0, 0, 0, 1};
  g_context->ClearRenderTargetView(view, black);
  D3D11_VIEWPORT vp{0, 0, f32(width), f32(height), 0, 1};
  g_context->RSSetViewports(1, &vp);
  g_context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // No layout, as the vertex shader works from the vertex id alone.
  g_context->IASetInputLayout(nullptr);
  g_context->VSSetShader(g_vs, nullptr, 0);
  g_context->PSSetShader(g_ps, nullptr, 0);
  g_context->VSSetConstantBuffers(0, 1, &g_constants);
  g_context->PSSetConstantBuffers(0, 1, &g_constants);
  ID3D11SamplerState* samplers[2] = {g_point, g_linear};
  g_context->PSSetSamplers(0, 2, samplers);
  g_context->RSSetState(g_raster);
  g_context->OMSetBlendState(g_blend, nullptr, 0xFFFFFFFFu);
}

// One rectangle of the plan: a picture (mips made first when the rule asks) or a solid colour.
void drawPicture(const view::PresentDraw& d, int width, int height) {
  if (!d.rect.visible) return;
  // A negative slot is a solid colour without a texture; otherwise it must be 0 or 1.
  ScreenTexture* s = d.slot >= 0 ? &g_screens[d.slot] : nullptr;
  // Nothing uploaded yet: the place stays black.
  if (s && !s->view) return;
  // Mips are made at the first draw that needs them, at most once per upload, so a picture shown
  // at full size or larger need not pay for them.
  if (s && view::needsMips(s->mipsReady, s->width, s->height, d.rect, g_settings.smoothing)) {
    g_context->GenerateMips(s->view);
    s->mipsReady = true;
  }
  const view::PresentConstants c =
      view::presentConstants(d, width, height, s ? s->width : 0, s ? s->height : 0);
  g_context->UpdateSubresource(g_constants, 0, nullptr, &c, 0, 0);
  ID3D11ShaderResourceView* srv = s ? s->view : nullptr;
  g_context->PSSetShaderResources(0, 1, &srv);
  g_context->Draw(4, 0);
}

// Shared by presentScreens and saveScreenshot, so both follow the same plan.
void drawMainWindow(ID3D11RenderTargetView* view, int width, int height) {
  beginTarget(view, width, height);
  const std::vector<view::PresentDraw> draws =
      view::mainWindowDraws(app::layoutSettings(g_settings), g_settings.smallBorder,
                            g_settings.smoothing, width, height, g_mainRects);
  for (const view::PresentDraw& d : draws) drawPicture(d, width, height);
}

}  // namespace

// Takes the given window as the main one. On failure nothing made on the device is left.
bool startPresenter(HWND mainWindow) {
  g_failed = false;
  if (!makeDevice() || !createSwapChain(g_main, mainWindow)) {
    releaseDevice();
    return false;
  }
  return true;
}

// Unlike releaseDevice this also forgets the windows and kept pictures. The release must come
// first, as the assignments would overwrite pointers still held.
void stopPresenter() {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  releaseDevice();
  g_main = ScreenTarget();
  g_second = ScreenTarget();
  for (ScreenTexture& s : g_screens) s = ScreenTexture();
}

bool presenterIsSoftware() { return g_software; }

// Empty until a device has been made; keeps its text after the device is gone.
std::wstring adapterName() { return g_adapterText; }

bool presenterFailed() {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  return g_failed;
}

// Takes effect at the next Present, where checkResult reads the flag.
void loseDeviceForTest() {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  g_loseForTest = true;
}

bool attachSecondWindow(HWND window) {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  if (!g_device || !window) return false;
  // Attaching the same window again keeps its chain; another window replaces it.
  if (g_second.window == window && g_second.chain) return true;
  g_second.releaseChain();
  return createSwapChain(g_second, window);
}

void detachSecondWindow() {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  g_second.releaseChain();
  // Without this, remakeDevice would make a chain for a window that is no longer attached.
  g_second.window = nullptr;
  g_secondRect = ScreenRect();
}

void resizeTarget(HWND window, int width, int height) {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  // The null check matters: without a second window g_second.window is null too and would match.
  if (!g_device || !window) return;
  if (window == g_main.window) g_main.resize(width, height);
  else if (window == g_second.window) g_second.resize(width, height);
}

// pixels must hold width * height values with no gap between rows, red in the lowest byte. They
// are copied, so the caller may reuse the array afterwards.
void uploadScreen(int slot, const u32* pixels, int width, int height) {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  if (width <= 0 || height <= 0 || slot < 0 || slot > 1 || !pixels || !g_device) return;
  ScreenTexture& s = g_screens[slot];
  // Kept before the texture is tried, so remakeDevice has the newest picture even if making the
  // texture fails here.
  s.pixels.assign(pixels, pixels + size_t(width) * size_t(height));
  s.pixelsWidth = width;
  s.pixelsHeight = height;
  if ((s.width != width || s.height != height || !s.texture) && !makeTexture(s, width, height))
    return;
  fillTexture(s);
}

void presentScreens() {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  if (!g_device || !g_main.view) return;
  drawMainWindow(g_main.view, g_main.width, g_main.height);
  if (g_second.view) {
    beginTarget(g_second.view, g_second.width, g_second.height);
    const view::PresentDraw d = view::secondWindowDraw(
        app::layoutSettings(g_settings), g_settings.smoothing, g_second.width, g_second.height);
    g_secondRect = d.rect;
    drawPicture(d, g_second.width, g_second.height);
    // After a loss the main chain is a new one, or null if remaking failed, and what was drawn
    // above went with the old one. The next pass draws again.
    if (!checkResult(g_second.chain->Present(0, 0), "Present")) return;
  }
  // Only the main window waits for the display. If both waited, a 60 Hz screen could drop to 30
  // passes a second.
  checkResult(g_main.chain->Present(1, 0), "Present");
}

LayoutRects mainScreenRects() {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  return g_mainRects;
}

ScreenRect secondScreenRect() {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  return g_secondRect;
}

// Draws the main window anew into a texture of its size instead of reading the swap chain; the
// second window is not part of it.
bool saveScreenshot(const fs::path& path) {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  if (!g_device) return false;
  const int width = g_main.width, height = g_main.height;
  if (width <= 0 || height <= 0) return false;
  ID3D11Texture2D* picture = nullptr;
  ID3D11RenderTargetView* view = nullptr;
  ID3D11Texture2D* staging = nullptr;
  D3D11_TEXTURE2D_DESC d{};
  d.Width = UINT(width);
  d.Height = UINT(height);
  d.MipLevels = 1;
  d.ArraySize = 1;
  // Fixed to RGBA whatever g_rgba says, so writePng gets the same byte order on every card.
  d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  d.SampleDesc.Count = 1;
  d.Usage = D3D11_USAGE_DEFAULT;
  d.BindFlags = D3D11_BIND_RENDER_TARGET;
  bool ok = SUCCEEDED(g_device->CreateTexture2D(&d, nullptr, &picture)) &&
            SUCCEEDED(g_device->CreateRenderTargetView(picture, nullptr, &view));
  std::vector<u32> pixels;
  if (ok) {
    drawMainWindow(view, width, height);
    // The processor cannot read a render target directly, so the picture goes through a staging
    // copy.
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ok = SUCCEEDED(g_device->CreateTexture2D(&d, nullptr, &staging));
  }
  if (ok) {
    g_context->CopyResource(staging, picture);
    D3D11_MAPPED_SUBRESOURCE m{};
    // Waits until the card has finished drawing and copying.
    ok = SUCCEEDED(g_context->Map(staging, 0, D3D11_MAP_READ, 0, &m));
    if (ok) {
      pixels.resize(size_t(width) * size_t(height));
      // Row by row, since the card may pad its rows: 401 pixels are 1604 bytes, but RowPitch can
      // be larger.
      for (int y = 0; y < height; ++y)
        std::memcpy(&pixels[size_t(y) * width],
                    static_cast<const u8*>(m.pData) + size_t(y) * m.RowPitch, size_t(width) * 4);
      g_context->Unmap(staging, 0);
    }
  }
  release(staging);
  release(view);
  release(picture);
  // Takes the screenshot's view off the context, which would otherwise keep it and its texture
  // alive.
  if (g_main.view) g_context->OMSetRenderTargets(1, &g_main.view, nullptr);
  return ok && writePng(path, pixels.data(), width, height);
}
