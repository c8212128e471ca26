// Differential runs of translated vertex programs on a Direct3D 11 device: random programs run
// on the processor's vertex shader and, translated to HLSL, on the card; output register o0
// comes back through stream output and must agree. Needs Wine 10's HLSL compiler and an X
// server (scripts/wine10.sh).
#include <d3d11.h>
#include <d3dcompiler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/vs_program_gen.h"
#include "win/d3d11/vs_translator.h"

namespace {

using namespace vsgen;

// Owns one COM reference and releases it at scope end. A copy would hold the same pointer and
// release it twice, so pass p or a reference instead.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  // Gives creation calls a place to store the pointer. It does not release what p already holds,
  // so use it only while p is null.
  T** put() { return &p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// The constant buffer Vs as the translated shader reads it (2064 bytes).
struct VsConstants {
  f32 c[96][4];
  s32 iu[4][4];
  u32 bools[4];
  u32 inRegs[12][4];
  u32 outRegs[7][4];
  u32 outSem[7][4];
  u32 vsMisc[4];
  f32 vp[4];
};
// Each row fills one 16-byte constant register, so arrays with a single value per entry use only
// element 0. The sum is 1536 + 64 + 16 + 192 + 112 + 112 + 16 + 16 = 2064, a multiple of 16 as
// Direct3D requires of constant buffers.
static_assert(sizeof(VsConstants) == 2064);

class Card {
 public:
  // Call once per Card and before run(), which uses both device and context unchecked.
  bool open() {
    return SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                       D3D11_SDK_VERSION, device.put(), nullptr, context.put()));
  }

  // Runs the translated program for one vertex; false with a message when a step fails.
  // out: o0, then o1 (through texture coordinates 0 and 1, and the quaternion).
  bool run(const std::string& hlsl, const RunInputs& in, f32 out[8], std::string& problem) {
    Com<ID3DBlob> code, errors;
    if (FAILED(D3DCompile(hlsl.data(), hlsl.size(), "picavs", nullptr, nullptr, "vsPica", "vs_4_0",
                          0, 0, code.put(), errors.put()))) {
      // The error blob can be absent even when compiling fails, hence the fixed text as a
      // fallback.
      problem = errors ? std::string(static_cast<const char*>(errors->GetBufferPointer()),
                                     errors->GetBufferSize())
                       : "does not compile";
      return false;
    }
    Com<ID3D11VertexShader> vs;
    if (FAILED(device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                          vs.put())))
      return problem = "no vertex shader", false;
    // o0 goes to texture coordinates 0 and 1 (meanings 12-15), o1 to the quaternion (4-7).
    D3D11_SO_DECLARATION_ENTRY entry[2] = {{0, "TEXCOORD", 0, 0, 4, 0},
                                           {0, "TEXCOORD", 2, 0, 4, 0}};
    // One record is two float4 outputs, 2 * 16 bytes; it matches out[8] and the 32-byte buffers
    // below.
    UINT stride = 32;
    Com<ID3D11GeometryShader> gs;
    // Direct3D accepts vertex shader bytecode here, which streams the vertex shader's outputs
    // without a real geometry shader. With no rasterized stream, neither a pixel shader nor a
    // render target is needed.
    if (FAILED(device->CreateGeometryShaderWithStreamOutput(
            code->GetBufferPointer(), code->GetBufferSize(), entry, 2, &stride, 1,
            D3D11_SO_NO_RASTERIZED_STREAM, nullptr, gs.put())))
      return problem = "no stream output", false;
    D3D11_INPUT_ELEMENT_DESC layout[12];
    // Attribute a is a float4 at byte 16 * a, so one vertex takes 192 bytes and ATTR11 starts at
    // byte 176.
    for (UINT a = 0; a < 12; a++)
      layout[a] = {
          "ATTR", a, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16 * a, D3D11_INPUT_PER_VERTEX_DATA, 0};
    Com<ID3D11InputLayout> inputLayout;
    if (FAILED(device->CreateInputLayout(layout, 12, code->GetBufferPointer(),
                                         code->GetBufferSize(), inputLayout.put())))
      return problem = "no input layout", false;

    // Zeroes everything first, so entries not set below reach the shader as 0.
    VsConstants k{};
    std::memcpy(k.c, in.c, sizeof k.c);
    // Unpacks three bytes per integer register: the low two unsigned, the third signed. 0x00FF0203
    // gives 3, 2, -1.
    for (int u = 0; u < 4; u++) {
      k.iu[u][0] = s32(in.ints[u] & 0xFF);
      k.iu[u][1] = s32(in.ints[u] >> 8 & 0xFF);
      k.iu[u][2] = s32(s8(in.ints[u] >> 16 & 0xFF));
    }
    // The entry point travels in the fourth component of row 0, which the loop above leaves free.
    k.iu[0][3] = s32(in.entry);
    // Packs the flags into one word, flag b at bit b: flags 0 and 3 alone give 9.
    for (int b = 0; b < 16; b++) k.bools[0] |= u32(in.bools[b] != 0) << b;
    // Identity mapping: input a goes to register a.
    for (u32 a = 0; a < 12; a++) k.inRegs[a][0] = a;
    k.outRegs[0][0] = 0;
    // One meaning per byte, x in the lowest: 12 to 15 pack to 0x0F0E0D0C.
    k.outSem[0][0] = 12 | 13 << 8 | 14 << 16 | 15u << 24;
    k.outRegs[1][0] = 1;
    k.outSem[1][0] = 4 | 5 << 8 | 6 << 16 | 7u << 24;
    // These match the two output rows and twelve input rows filled above.
    k.vsMisc[0] = 2;
    k.vsMisc[1] = 12;
    k.vp[0] = 1.0f;

    Com<ID3D11Buffer> constants, vertices, streamOut, staging;
    D3D11_BUFFER_DESC desc = {sizeof k, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA data = {&k, 0, 0};
    if (FAILED(device->CreateBuffer(&desc, &data, constants.put())))
      return problem = "no constant buffer", false;
    // Only rows 0 to 11 of in.v are uploaded.
    desc = {12 * 16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    data = {in.v, 0, 0};
    if (FAILED(device->CreateBuffer(&desc, &data, vertices.put())))
      return problem = "no vertex buffer", false;
    desc = {32, D3D11_USAGE_DEFAULT, D3D11_BIND_STREAM_OUTPUT, 0, 0, 0};
    if (FAILED(device->CreateBuffer(&desc, nullptr, streamOut.put())))
      return problem = "no stream-output buffer", false;
    // The CPU cannot map a default-usage buffer for reading, so the result is copied into this
    // staging one.
    desc = {32, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    if (FAILED(device->CreateBuffer(&desc, nullptr, staging.put())))
      return problem = "no staging buffer", false;

    const UINT vertexStride = 12 * 16, offset = 0;
    context->IASetInputLayout(inputLayout.p);
    context->IASetVertexBuffers(0, 1, &vertices.p, &vertexStride, &offset);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
    context->VSSetShader(vs.p, nullptr, 0);
    context->VSSetConstantBuffers(1, 1, &constants.p);
    context->GSSetShader(gs.p, nullptr, 0);
    context->PSSetShader(nullptr, nullptr, 0);
    // Offset 0 makes the output start at the beginning of the buffer, where the readback expects
    // it.
    context->SOSetTargets(1, &streamOut.p, &offset);
    context->Draw(1, 0);
    // Unbinds the buffer so that it is no longer an output target when it becomes the copy source.
    ID3D11Buffer* none = nullptr;
    context->SOSetTargets(1, &none, &offset);
    context->CopyResource(staging.p, streamOut.p);
    D3D11_MAPPED_SUBRESOURCE mapped;
    // Without the do-not-wait flag, Map blocks until the card has finished the draw and the copy,
    // so no separate wait is needed.
    if (FAILED(context->Map(staging.p, 0, D3D11_MAP_READ, 0, &mapped)))
      return problem = "no readback", false;
    std::memcpy(out, mapped.pData, 32);
    context->Unmap(staging.p, 0);
    return true;
  }

  Com<ID3D11Device> device;
  Com<ID3D11DeviceContext> context;
};

// NaN matches only NaN, and an infinity only the same infinity; these go first because subtracting
// equal infinities gives NaN. The tolerance is absolute up to magnitude 1 and relative above: at
// 1000 a gap of about 0.1 passes.
bool close(f32 a, f32 b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) <= 1e-4f * std::max(1.0f, std::max(std::fabs(a), std::fabs(b)));
}

TEST(VsCard, TranslatedFlowProgramsAgreeWithTheProcessor) {
  Card card;
  ASSERT_TRUE(card.open());
  int agreed = 0;
  // Two levels of nesting: Wine 10's HLSL compiler takes long over large programs.
  for (u32 seed = 1; seed <= 12; seed++) {
    const Program p = Generator(seed, true, 2).make();
    RunInputs in = randomInputs(seed);
    // The card receives only inputs 0 to 11, so the other four get a fixed (0, 0, 0, 1) on the
    // processor's side instead of random values.
    for (int q = 12; q < 16; q++) in.v[q][0] = in.v[q][1] = in.v[q][2] = 0, in.v[q][3] = 1;
    f32 cpu[16][4];
    runOnProcessor(p, in, cpu);
    // The translator takes no program argument and works from state already in place, so this must
    // follow runOnProcessor, which is given p.
    const std::string hlsl = pica::vsShaderText(pica::translateVertexShader());
    f32 gpu[8];
    std::string problem;
    // A failed step ends the test at once, while a mismatch below is recorded and the remaining
    // seeds still run.
    ASSERT_TRUE(card.run(hlsl, in, gpu, problem)) << "seed " << seed << ": " << problem;
    bool same = true;
    // Only o0 is compared here; gpu[4] to gpu[7] hold o1 and are ignored.
    for (int i = 0; i < 4; i++) same = same && close(cpu[0][i], gpu[i]);
    EXPECT_TRUE(same) << "seed " << seed << ": " << cpu[0][0] << " " << cpu[0][1] << " "
                      << cpu[0][2] << " " << cpu[0][3] << " vs " << gpu[0] << " " << gpu[1] << " "
                      << gpu[2] << " " << gpu[3];
    agreed += same;
  }
  EXPECT_EQ(agreed, 12);
}

TEST(VsCard, TranslatedArithmeticAgreesWithTheProcessor) {
  // Every arithmetic form with random operands, swizzles, negations and masks, and flow; o0 and
  // o1 must agree within float tolerance (NaN with NaN).
  Card card;
  ASSERT_TRUE(card.open());
  int agreed = 0;
  for (u32 seed = 1; seed <= 12; seed++) {
    const Program p = Generator(seed, false, 2).make();
    RunInputs in = randomInputs(seed);
    for (int q = 12; q < 16; q++) in.v[q][0] = in.v[q][1] = in.v[q][2] = 0, in.v[q][3] = 1;
    f32 cpu[16][4];
    runOnProcessor(p, in, cpu);
    const std::string hlsl = pica::vsShaderText(pica::translateVertexShader());
    f32 gpu[8];
    std::string problem;
    ASSERT_TRUE(card.run(hlsl, in, gpu, problem)) << "seed " << seed << ": " << problem;
    bool same = true;
    // Index i covers both registers: i = 6 compares cpu[1][2], the z of o1, with gpu[6].
    for (int i = 0; i < 8; i++) same = same && close(cpu[i / 4][i % 4], gpu[i]);
    std::string text;
    for (int i = 0; i < 8; i++)
      text += std::to_string(cpu[i / 4][i % 4]) + "/" + std::to_string(gpu[i]) + " ";
    EXPECT_TRUE(same) << "seed " << seed << ": " << text;
    agreed += same;
  }
  EXPECT_EQ(agreed, 12);
}

}  // namespace
