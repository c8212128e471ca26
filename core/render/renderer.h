#pragma once
// The hardware renderer's start and stop, which the runner calls on the game thread, and the
// hash by which it knows a vertex program. A build without the Direct3D 11 renderer draws in
// software and answers here itself; the texture budget, endFrame and removeTexture are in
// core/pica/renderer_services.h.
#include "common.h"

// True when a hardware renderer is installed in the GPU emulation; false: software drawing.
bool startRenderer();
// Clears the decoded-texture cache and removes the hardware renderer, if any.
void stopRenderer();

// Identifies the current vertex program: a 64-bit FNV-1a over its words (as far as
// pica::vsCodeHighIndex says it reaches) and then its first 128 operand descriptors. Equal
// programs give equal values; uniforms, the entry point and the output map are not part of it.
u64 shaderProgramHash();
