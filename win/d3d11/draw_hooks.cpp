/*
 * Does two jobs for drawBatches on the device context: refreshing the lighting-table texture, and
 * replaying a draw's first vertices as points into a stream-output buffer. The replay copies its
 * output to a staging buffer, maps it and hands the rows to compareVsCheck. It relies on the
 * draw's vertex state still being bound, and it puts the topology back and clears the geometry
 * shader and stream target afterwards.
 */
#include "win/d3d11/draw_hooks.h"

#include <d3d11.h>

#include <algorithm>
#include <cstring>

#include "core/pica/draw.h"
#include "core/pica/latch.h"
#include "win/d3d11/draw_debug.h"
#include "win/d3d11/vs_programs.h"

namespace pica {

void LightTableTexture::update(ID3D11DeviceContext* context, ID3D11Texture2D* texture,
                               const DrawBatch& batch) {
  // Two floats per texel; the vector has to be this size before prepare is given its pointer.
  texels_.resize(size_t(kLutTexels) * 2);
  if (!upload_.prepare(batch, texels_.data()) || !texture) return;
  context->UpdateSubresource(texture, 0, nullptr, texels_.data(), kLutRowPitch, 0);
}

VsCheckCard::~VsCheckCard() {
  if (staging_) staging_->Release();
  if (out_) out_->Release();
}

void VsCheckCard::run(ID3D11Device* device, ID3D11DeviceContext* context, VsProgram& program,
                      const GpuDraw& draw, u32 topology) {
  if (draw.vsCheckSamples.empty()) return;
  if (!program.checkShader) {
    static const D3D11_SO_DECLARATION_ENTRY kEntries[6] = {
        {0, "SV_POSITION", 0, 0, 4, 0}, {0, "COLOR", 0, 0, 4, 0},    {0, "TEXCOORD", 0, 0, 4, 0},
        {0, "TEXCOORD", 1, 0, 4, 0},    {0, "TEXCOORD", 2, 0, 4, 0}, {0, "TEXCOORD", 3, 0, 4, 0}};
    // Six outputs of four floats make 24 floats, or 96 bytes, which is the row compareVsCheck
    // steps by.
    const UINT stride = 96;
    ID3D11GeometryShader* gs = nullptr;
    if (program.bytecode.empty() ||
        FAILED(device->CreateGeometryShaderWithStreamOutput(
            program.bytecode.data(), program.bytecode.size(), kEntries, 6, &stride, 1,
            D3D11_SO_NO_RASTERIZED_STREAM, nullptr, &gs))) {
      logf("vs check: no stream output shader");
      return;
    }
    // The deleter calls Release, so the shader lives as long as the program and later checks of it
    // skip the creation.
    program.checkShader = std::shared_ptr<void>(
        gs, [](void* p) { static_cast<ID3D11GeometryShader*>(p)->Release(); });
  }
  if (!out_) {
    // 64 vertices of 96 bytes are 6144 bytes. The processor cannot map the default-usage output
    // buffer, hence the staging copy of equal size, which CopyResource requires.
    D3D11_BUFFER_DESC desc{6144, D3D11_USAGE_DEFAULT, D3D11_BIND_STREAM_OUTPUT, 0, 0, 0};
    device->CreateBuffer(&desc, nullptr, &out_);
    desc = {6144, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    device->CreateBuffer(&desc, nullptr, &staging_);
  }
  if (!out_ || !staging_) return;
  // The buffer holds 64 vertices; the GPU emulation samples at most 48.
  const u32 n = u32(std::min<size_t>(draw.vsCheckSamples.size(), 64));
  const UINT offset = 0;
  // As points, each vertex comes out once and in buffer order, so row i belongs to sample i; the
  // batch's own topology would repeat or regroup vertices.
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
  context->GSSetShader(static_cast<ID3D11GeometryShader*>(program.checkShader.get()), nullptr, 0);
  context->SOSetTargets(1, &out_, &offset);
  context->Draw(n, 0);
  // The output buffer is unbound before it is copied. The geometry shader must go too, since it
  // was made without a rasterized stream and later draws would show nothing.
  ID3D11Buffer* none = nullptr;
  context->SOSetTargets(1, &none, &offset);
  context->GSSetShader(nullptr, nullptr, 0);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY(topology));
  context->CopyResource(staging_, out_);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Without the do-not-wait flag, Map blocks until the card has finished the copy, so this check
  // stalls the frame.
  if (FAILED(context->Map(staging_, 0, D3D11_MAP_READ, 0, &mapped))) return;
  std::vector<f32> rows(size_t(n) * 24);
  std::memcpy(rows.data(), mapped.pData, rows.size() * sizeof(f32));
  context->Unmap(staging_, 0);
  compareVsCheck(draw, rows.data(), n, budget_);
}

}  // namespace pica
