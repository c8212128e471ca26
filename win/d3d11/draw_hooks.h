#pragma once
// Pieces of drawBatches on the card that belong to fragment lighting and to the debugging
// switches: the lighting-table upload and the vertex-shader check. Windows only.
#include <vector>

#include "common.h"
#include "win/d3d11/lighting.h"

struct ID3D11Buffer;
struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11Texture2D;

namespace pica {

struct DrawBatch;
struct GpuDraw;
struct VsProgram;

// The texture luts, rewritten whole (row pitch 2048 bytes) only when a batch with lighting on
// brings another table block than the one uploaded last.
class LightTableTexture {
 public:
  // drawBatches step 14, before the views are bound: texture is the renderer's luts texture.
  void update(ID3D11DeviceContext* context, ID3D11Texture2D* texture, const DrawBatch& batch);
  const LightLuts* current() const { return upload_.current(); }

 private:
  LightTableUpload upload_;
  std::vector<f32> texels_;
};

// The vertex-shader check: the first vertices of a card draw run again through the translated
// shader into a stream-output buffer and are compared with the processor's samples.
class VsCheckCard {
 public:
  VsCheckCard() = default;
  ~VsCheckCard();
  VsCheckCard(const VsCheckCard&) = delete;
  VsCheckCard& operator=(const VsCheckCard&) = delete;

  // drawBatches step 18, for a card batch whose GpuDraw carries samples, right after its draw
  // (its vertex buffers, input layout and vertex shader still bound); topology is the batch's,
  // put back afterwards (a D3D11_PRIMITIVE_TOPOLOGY value).
  void run(ID3D11Device* device, ID3D11DeviceContext* context, VsProgram& program,
           const GpuDraw& draw, u32 topology);
  int budget() const { return budget_; }

 private:
  ID3D11Buffer* out_ = nullptr;
  ID3D11Buffer* staging_ = nullptr;
  int budget_ = 60;
};

}  // namespace pica
