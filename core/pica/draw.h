#pragma once
// Draws: vertex loading, shading on the processor or hand-over to the card.
#include <vector>

#include "common.h"
#include "core/pica/clip.h"

namespace pica {

// One draw for the hardware renderer: vertices, indices, uniforms and the vertex program's
// parameters. Owned by its queued DrawBatch; filled by draw, read by drawBatches.
struct GpuDraw {
  u64 programHash = 0;
  u32 attributeCount = 0;
  // Vertex-major: vertex v, attribute a at floats (v x attributeCount + a) x 4; empty when the
  // card keeps the vertices.
  std::vector<f32> vertexData;
  std::vector<u32> indices;  // relative to the first loaded vertex; a fan already expanded
  u8 strip = 0;
  f32 floatUniforms[96][4] = {};
  s32 intUniforms[4][4] = {};  // x, y, z sign-extended; uniform 0's w is the entry point
  u32 boolUniforms = 0;
  u32 inputMap[12] = {};
  u32 outputRegs[7] = {};
  u32 outputSemantics[7] = {};
  u32 outputCount = 0;
  f32 viewportHalfWidth = 0, viewportHalfHeight = 0;
  f32 viewportX = 0, viewportY = 0;
  f32 depthScale = 0, depthOffset = 0;
  u32 cullMode = 0;
  u64 vertexHash = 0;  // bit 0 always set; 0 when none was computed
  std::vector<ClippedVertex> vsCheckSamples;
};

// A draw trigger (DRAWARRAYS or DRAWELEMENTS) with the current registers.
void draw(bool indexed);

// The current vertex program's identity: FNV-1a style over the program words up to the highest
// one written and the first 128 operand descriptors. Equal program, equal value.
u64 shaderProgramHash();

// The most indices (or vertices) one draw may have; a larger draw is left out with a log line.
constexpr u32 kMaxDrawVertices = 1u << 20;

}  // namespace pica
