#pragma once
// The draw record: the fixed-function state of one draw, decoded from the registers when the
// draw is triggered, so that the back ends never read the registers and the registers may
// change while draws wait in the queue.
#include <memory>
#include <vector>

#include "common.h"
#include "core/pica/clip.h"
#include "core/pica/lighting.h"

namespace pica {

struct DecodedTexture;
struct GpuDraw;

struct TextureUnit {
  bool enabled = false;                     // cleared when the texture cannot be decoded
  const DecodedTexture* decoded = nullptr;  // null when off or sampled by the renderer itself
  u32 address = 0;
  u32 width = 0;
  u32 height = 0;
  u32 format = 0;
  u32 wrapS = 0;
  u32 wrapT = 0;
  u32 borderColour = 0;
  u32 type = 0;  // 0 2D, 1 cube, 2 shadow 2D, 3 2D divided by w, 4 shadow cube, 5 off
  bool linear = false;
};

struct CombinerStage {
  u8 colourSources[3] = {};
  u8 alphaSources[3] = {};
  u8 colourOperands[3] = {};
  u8 alphaOperands[3] = {};
  u8 colourOp = 0;
  u8 alphaOp = 0;
  u32 constant = 0;
  u8 colourScale = 0;  // left shift: 0, 1 or 2
  u8 alphaScale = 0;
};

struct DrawBatch {
  u8* colourTarget = nullptr;  // null: no colour writes (unusable, unmapped or masked off)
  u32 colourFormat = 0;
  u32 colourPixelBytes = 4;
  u32 width = 0;
  u32 height = 0;
  bool colourWrite = false;
  u32 colourMask = 0;
  u8* depthTarget = nullptr;
  u32 depthFormat = 0;
  u32 depthPixelBytes = 0;
  bool depthWrite = false;
  bool stencilWrite = false;
  bool depthTest = false;
  u32 depthFunc = 1;
  bool alphaTest = false;
  u32 alphaFunc = 1;
  u8 alphaRef = 0;
  bool stencilTest = false;
  u32 stencilFunc = 1;
  u32 stencilFailOp = 0;
  u32 stencilZFailOp = 0;
  u32 stencilZPassOp = 0;
  u8 stencilRef = 0;
  u8 stencilMask = 0;
  u8 stencilWriteMask = 0;
  bool blend = false;
  u32 blendRgbEquation = 0;
  u32 blendAlphaEquation = 0;
  u32 blendSrcRgb = 1;
  u32 blendDstRgb = 0;
  u32 blendSrcAlpha = 1;
  u32 blendDstAlpha = 0;
  u32 logicOp = 3;
  u32 blendColour = 0;
  u32 cullMode = 0;
  u32 scissorMode = 0;
  u32 scissorX0 = 0;
  u32 scissorY0 = 0;
  u32 scissorX1 = 0;
  u32 scissorY1 = 0;
  TextureUnit textures[3];
  bool tex2UsesCoord1 = false;
  CombinerStage stages[6];
  u8 bufferUpdateRgb = 0;
  u8 bufferUpdateAlpha = 0;
  u32 bufferColour = 0;
  bool lightingUsed = false;
  LightingSnapshot lighting;
  u32 fragmentMode = 0;  // 0 normal, 1 gas, 3 shadow map
  u32 textureShadow = 0;
  u32 fragmentShadow = 0;
  bool wBuffer = false;
  bool fog = false;
  bool fogFlipDepth = false;
  u8 fogColour[3] = {};
  u32 fogTable[128] = {};
  s32 stageCount = 6;
  u32 colourAddress = 0;
  u32 colourBytes = 0;  // width x height x colourPixelBytes
  u32 depthAddress = 0;
  u32 depthBytes = 0;
  // Filled by the draw: the triangles shaded on the processor (three vertices each), or the
  // record for shading on the card.
  TriangleStore triangles;
  std::shared_ptr<GpuDraw> gpuDraw;
};

// Decodes the current registers into a new queued DrawBatch (one per draw trigger, never
// merged), preparing the draw's textures; may flush the queue first when a texture was
// rendered by a queued draw.
void latchDrawState();

// Bytes a tiled buffer of width x height pixels may touch: both sides rounded up to whole 8 x 8
// tiles.
u64 tiledExtent(u32 width, u32 height, u32 pixelBytes);

}  // namespace pica
