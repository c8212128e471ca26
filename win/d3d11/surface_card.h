#pragma once
// Surfaces, screen copies and decoded textures on a Direct3D 11 device: the card side of
// surfaces.h and card_textures.h. Windows only.
#include <memory>

#include "win/d3d11/card_textures.h"
#include "win/d3d11/surfaces.h"

struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11SamplerState;
struct ID3D11ShaderResourceView;
struct ID3D11RenderTargetView;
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
