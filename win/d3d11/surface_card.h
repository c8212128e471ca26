#pragma once
// Surfaces, screen copies and decoded textures on a Direct3D 11 device: the card side of
// surfaces.h and card_textures.h. Windows only.
#include <memory>

#include "win/d3d11/card_textures.h"
#include "win/d3d11/surfaces.h"

struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11PixelShader;
struct ID3D11RenderTargetView;
struct ID3D11SamplerState;
struct ID3D11ShaderResourceView;
struct ID3D11UnorderedAccessView;
struct ID3D11DepthStencilView;

namespace pica {

// The "transfer" and "upright" programs.
extern const char* const kTransferProgram;
extern const char* const kUprightProgram;

class D3DCard : public SurfaceCard, public ScreenCard, public TextureCard {
 public:
  virtual ID3D11Device* device() = 0;
  // One sampler state per distinct wrap modes, border colour and filter, kept until the end;
  // null when the device refuses it.
  virtual ID3D11SamplerState* samplerFor(u32 wrapS, u32 wrapT, u32 borderColour,
                                         bool linearFilter) = 0;
  // The shader-resource views of a colour Surface and of a card texture (null for none).
  virtual ID3D11ShaderResourceView* surfaceView(Surface& s) = 0;
  virtual ID3D11ShaderResourceView* textureView(void* texture) = 0;

  // Shadow maps. The ShadowMode (shadow_config.h) is set before the first Surface is made: with
  // a shadow pass colour textures are typeless (viewed as R8G8B8A8_UNORM, and as integers or
  // 32-bit words by the shadow passes), with the uav method also bound for unordered access.
  virtual void setShadowMode(u32 mode) = 0;
  // The map seen as 32-bit words, made at the first call; null when it cannot be made.
  virtual ID3D11UnorderedAccessView* shadowWords(Surface& s) = 0;
  // The two float planes of a map and the map's integer views, all made at the first call; on
  // a failure the Z plane is released (so the next call tries again) and the answer is false.
  struct Planes {
    ID3D11RenderTargetView* zTarget;
    ID3D11RenderTargetView* sTarget;
    ID3D11RenderTargetView* mapTarget;
    ID3D11ShaderResourceView* zView;
    ID3D11ShaderResourceView* sView;
    ID3D11ShaderResourceView* mapView;
  };
  virtual bool makePlanes(Surface& s, Planes& out) = 0;
  // The pixel shader that packs a map's planes back into it (packPlanes); null: none.
  virtual void setPackShader(ID3D11PixelShader* shader) = 0;
  // A full-screen pass (the transfer programs' vertex shader) into up to two targets of w x h,
  // with views bound from pixel-shader slot firstSlot; false when the transfer program is
  // missing. Replaces the pipeline's state like every transfer pass.
  virtual bool fullScreenPass(ID3D11RenderTargetView* const* targets, u32 targetCount, u32 w, u32 h,
                              ID3D11PixelShader* shader, u32 firstSlot,
                              ID3D11ShaderResourceView* const* views, u32 viewCount) = 0;
  // How many full-screen passes (transfers, screen pictures, shadow planes) have run: a change
  // means the pipeline's state was replaced.
  virtual u64 fullScreenPasses() const = 0;
  // The views a draw binds as its targets (null for none).
  virtual ID3D11RenderTargetView* renderTargetView(Surface& s) = 0;
  virtual ID3D11DepthStencilView* depthStencilView(Surface& s) = 0;
  // Set whenever a full-screen pass replaced the pipeline's state; the drawing clears it after
  // binding its own again.
  bool pipelineDisturbed = false;
};

// The card's side for a device and its immediate context (both kept referenced).
std::unique_ptr<D3DCard> makeD3DCard(ID3D11Device* device, ID3D11DeviceContext* context);

}  // namespace pica
