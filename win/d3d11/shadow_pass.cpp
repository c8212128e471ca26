/*
 * Draws shadow batches by the method init settles on, and keeps a map and its float planes in
 * step. For the planes method prepare loads the planes from the map, bindTargets sends the first
 * draw to the Z plane, and afterDraw repeats the draw into the S plane. The atomic method needs
 * one draw, which writes the map's words directly. Two flags on the Surface carry the state
 * between batches: planesCurrent says the planes match or are newer than the map, packPending that
 * the map is behind them.
 */
#include "win/d3d11/shadow_pass.h"

#include <d3d11.h>
#include <d3dcompiler.h>

#include <vector>

#include "win/d3d11/renderer.h"
#include "win/d3d11/shader_texts.h"
#include "win/d3d11/surface_card.h"
#include "win/d3d11/surfaces.h"

namespace pica {

namespace {

template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

constexpr u32 kFlags = D3DCOMPILE_OPTIMIZATION_LEVEL3;

}  // namespace

// Holds its own references to device and context, but only a plain reference to the card, which
// must outlive this object.
ShadowPass::ShadowPass(ID3D11Device* device, ID3D11DeviceContext* context, D3DCard& card)
    : d_(device), c_(context), card_(card) {
  d_->AddRef(), c_->AddRef();
}

ShadowPass::~ShadowPass() {
  // The card keeps the pack shader without a reference of its own, so it must forget it before the
  // shader is released below.
  card_.setPackShader(nullptr);
  release(standInView_), release(standIn_);
  release(minimumBlend_), release(psPackPlanes_), release(psUnpackPlanes_);
  release(psShadowSoft_), release(psShadowHard_), release(psShadow_);
  release(c_), release(d_);
}

bool ShadowPass::makeUavShader() {
  static const ShaderMacro kMacros[] = {{"SHADOW_PASS", "1"}, {nullptr, nullptr}};
  compileShader(
      kPicaProgram, "pica", kMacros, "psShadow", "ps_5_0", kFlags,
      [&](const std::vector<u8>& code) {
        release(psShadow_);
        return SUCCEEDED(d_->CreatePixelShader(code.data(), code.size(), nullptr, &psShadow_));
      });
  // The member, not the compiler's return value, decides: it is set only when the device accepted
  // the code.
  return psShadow_ != nullptr;
}

const char* ShadowPass::makePlaneShaders() {
  static const ShaderMacro kMacros[] = {{"SHADOW_PLANES", "1"}, {nullptr, nullptr}};
  struct One {
    const char* entry;
    ID3D11PixelShader** place;
  };
  const One list[] = {{"psShadowHard", &psShadowHard_},
                      {"psShadowSoft", &psShadowSoft_},
                      {"psUnpackPlanes", &psUnpackPlanes_},
                      {"psPackPlanes", &psPackPlanes_}};
  for (const One& one : list) {
    compileShader(
        kPicaProgram, "pica", kMacros, one.entry, "ps_4_0", kFlags,
        [&](const std::vector<u8>& code) {
          release(*one.place);
          return SUCCEEDED(d_->CreatePixelShader(code.data(), code.size(), nullptr, one.place));
        });
    // Stops at the first failure; shaders already made stay in their members until the destructor.
    if (!*one.place) return one.entry;
  }
  return nullptr;
}

u32 ShadowPass::init(u32 level) {
  ShadowSetup setup;
  setup.makeUavShader = [&] { return makeUavShader(); };
  setup.floatBlendable = [&] {
    UINT support = 0;
    return SUCCEEDED(d_->CheckFormatSupport(DXGI_FORMAT_R32_FLOAT, &support)) &&
           (support & D3D11_FORMAT_SUPPORT_BLENDABLE) != 0;
  };
  setup.makePlaneShaders = [&] { return makePlaneShaders(); };
  setup.makeMinimumBlend = [&] {
    D3D11_BLEND_DESC desc{};
    D3D11_RENDER_TARGET_BLEND_DESC& rt = desc.RenderTarget[0];
    rt.BlendEnable = TRUE;
    // With both factors one, the target keeps the smaller value: 0.4 drawn over 0.7 leaves 0.4,
    // and 0.7 over 0.4 also leaves 0.4.
    rt.SrcBlend = rt.DestBlend = D3D11_BLEND_ONE;
    rt.BlendOp = D3D11_BLEND_OP_MIN;
    rt.SrcBlendAlpha = rt.DestBlendAlpha = D3D11_BLEND_ONE;
    rt.BlendOpAlpha = D3D11_BLEND_OP_MIN;
    rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
    return SUCCEEDED(d_->CreateBlendState(&desc, &minimumBlend_));
  };
  mode_ = chooseShadowMode(level, setup);
  // The card picks texture formats and bind flags by this mode, so it must know it before it makes
  // textures.
  card_.setShadowMode(mode_);
  card_.setPackShader(mode_ == kShadowPlanes ? psPackPlanes_ : nullptr);
  return mode_;
}

bool ShadowPass::prepare(SurfaceSet& surfaces, Surface& colour, bool shadowBatch) {
  if (!shadowBatch || mode_ != kShadowPlanes) {
    surfaces.flushPlanes(colour);
    return true;
  }
  D3DCard::Planes planes{};
  if (!card_.makePlanes(colour, planes)) {
    // Logged once per run, though the failure may return with every batch.
    static bool said = false;
    if (!said) {
      said = true;
      logf("gpu: no shadow planes for a %ux%u map", colour.width * u32(colour.scale),
           colour.height * u32(colour.scale));
    }
    return false;
  }
  // Planes that already hold the map are kept, so successive shadow batches on one map skip this
  // pass. Otherwise one pass reads the map at slot 7 and fills both planes.
  if (!colour.planesCurrent) {
    ID3D11RenderTargetView* targets[2] = {planes.zTarget, planes.sTarget};
    card_.fullScreenPass(targets, 2, colour.width * u32(colour.scale),
                         colour.height * u32(colour.scale), psUnpackPlanes_, 7, &planes.mapView, 1);
    colour.planesCurrent = 1;
    colour.packPending = 0;
  }
  return true;
}

ID3D11RenderTargetView* ShadowPass::standInTarget(u32 w, u32 h) {
  // One target is kept and remade when the size changes, so maps of alternating sizes recreate it
  // each time.
  if (standInView_ && standInW_ == w && standInH_ == h) return standInView_;
  release(standInView_), release(standIn_);
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = w, desc.Height = h, desc.MipLevels = 1, desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  if (FAILED(d_->CreateTexture2D(&desc, nullptr, &standIn_)) ||
      FAILED(d_->CreateRenderTargetView(standIn_, nullptr, &standInView_))) {
    release(standInView_), release(standIn_);
    return nullptr;
  }
  standInW_ = w, standInH_ = h;
  return standInView_;
}

ID3D11PixelShader* ShadowPass::bindTargets(Surface& colour) {
  if (mode_ == kShadowUav) {
    ID3D11UnorderedAccessView* words = card_.shadowWords(colour);
    // Without any render target Wine 10 on llvmpipe places the pixels half a pixel off (pixel
    // corners, not centres): the depths move by half a pixel's slope. A target of the map's
    // size gives the rasteriser its frame on every driver; psShadow writes no colour.
    ID3D11RenderTargetView* target =
        standInTarget(colour.width * u32(colour.scale), colour.height * u32(colour.scale));
    c_->OMSetRenderTargetsAndUnorderedAccessViews(target ? 1 : 0, target ? &target : nullptr,
                                                  nullptr, 1, 1, &words, nullptr);
    return psShadow_;
  }
  D3DCard::Planes planes{};
  if (mode_ != kShadowPlanes || !card_.makePlanes(colour, planes)) return nullptr;
  c_->OMSetRenderTargets(1, &planes.zTarget, nullptr);
  return psShadowHard_;
}

ID3D11BlendState* ShadowPass::blendStateFor(bool shadowBatch) const {
  return shadowBatch && mode_ == kShadowPlanes ? minimumBlend_ : nullptr;
}

ID3D11PixelShader* ShadowPass::afterDraw(Surface& colour, bool shadowBatch,
                                         const std::function<void()>& drawAgain) {
  D3DCard::Planes planes{};
  if (!shadowBatch || mode_ != kShadowPlanes || !card_.makePlanes(colour, planes)) {
    // This batch drew into the map itself or its planes could not be had, so the next shadow batch
    // must load them again.
    colour.planesCurrent = 0;
    if (shadowBatch && mode_ == kShadowUav) {
      // The words leave the output stage, so that the map can be sampled again.
      ID3D11UnorderedAccessView* none = nullptr;
      c_->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, nullptr, 1, 1, &none, nullptr);
    }
    return nullptr;
  }
  // Binding the S plane first takes the Z plane off the output, which must happen before it can be
  // read at slot 5. The Z plane is complete by now, as the first draw has covered the whole batch.
  c_->OMSetRenderTargets(1, &planes.sTarget, nullptr);
  c_->PSSetShaderResources(5, 1, &planes.zView);
  c_->PSSetShader(psShadowSoft_, nullptr, 0);
  drawAgain();
  ID3D11ShaderResourceView* none = nullptr;
  // Frees the Z plane to be a render target again for the next shadow batch.
  c_->PSSetShaderResources(5, 1, &none);
  colour.packPending = 1;
  return psShadowSoft_;
}

}  // namespace pica
