#pragma once
// Shadow maps drawn on the card: the method chosen at start-up (initShadowPass), its shaders and
// the routing of a shadow batch (fragment mode 3) through drawBatches. Windows only.
#include <functional>

#include "common.h"
#include "win/d3d11/shadow_config.h"

struct ID3D11BlendState;
struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11PixelShader;
struct ID3D11RenderTargetView;
struct ID3D11Texture2D;

namespace pica {

class D3DCard;
class SurfaceSet;
struct Surface;

class ShadowPass {
 public:
  ShadowPass(ID3D11Device* device, ID3D11DeviceContext* context, D3DCard& card);
  ~ShadowPass();
  ShadowPass(const ShadowPass&) = delete;
  ShadowPass& operator=(const ShadowPass&) = delete;

  // initShadowPass: once, at the end of the renderer's start-up, before any Surface is made;
  // level is the device's feature level (0xB000 = 11_0). Sets the card's ShadowMode.
  u32 init(u32 level);
  u32 mode() const { return mode_; }

  // drawBatches step 4, for a shadow batch: false when it is skipped (no colour Surface, or
  // shadows off).
  bool drawable(const Surface* colour) const { return colour && mode_ != kShadowOff; }

  // drawBatches step 7, for every batch with a colour Surface. A shadow batch of the planes
  // method gets its planes (made, and loaded from the map when they do not hold it); any other
  // batch packs pending planes back into its colour Surface. False: skip the batch (no planes
  // could be made). A full-screen pass may have run: the pipeline is then disturbed, as after
  // any transfer pass.
  bool prepare(SurfaceSet& surfaces, Surface& colour, bool shadowBatch);

  // drawBatches step 10, for a shadow batch instead of the normal targets: binds the map's
  // words (uav, beside a stand-in render target of the map's size that the shader never writes)
  // or the Z plane (planes) with no depth-stencil view, and returns the pixel shader
  // to draw with (psShadow or psShadowHard); the caller sets it when it is not the current one.
  ID3D11PixelShader* bindTargets(Surface& colour);

  // drawBatches step 13: for a shadow batch of the planes method the minimum blend state takes
  // the place of the batch's blend state (blend factor none, sample mask 0xFFFFFFFF); null for
  // every other batch.
  ID3D11BlendState* blendStateFor(bool shadowBatch) const;

  // drawBatches step 17, after the batch's draw call, for every batch with a colour Surface:
  // a planes shadow batch is drawn a second time (drawAgain repeats step 16) into the S plane
  // with psShadowSoft and leaves its planes to be packed; every other batch leaves the planes
  // out of date. Returns the pixel shader now bound (null: unchanged).
  ID3D11PixelShader* afterDraw(Surface& colour, bool shadowBatch,
                               const std::function<void()>& drawAgain);

 private:
  bool makeUavShader();
  const char* makePlaneShaders();
  // A render target of w x h for the atomic pass; null when it cannot be made.
  ID3D11RenderTargetView* standInTarget(u32 w, u32 h);

  ID3D11Device* d_;
  ID3D11DeviceContext* c_;
  D3DCard& card_;
  u32 mode_ = kShadowOff;
  ID3D11PixelShader* psShadow_ = nullptr;
  ID3D11PixelShader* psShadowHard_ = nullptr;
  ID3D11PixelShader* psShadowSoft_ = nullptr;
  ID3D11PixelShader* psUnpackPlanes_ = nullptr;
  ID3D11PixelShader* psPackPlanes_ = nullptr;
  ID3D11BlendState* minimumBlend_ = nullptr;
  ID3D11Texture2D* standIn_ = nullptr;
  ID3D11RenderTargetView* standInView_ = nullptr;
  u32 standInW_ = 0, standInH_ = 0;
};

}  // namespace pica
