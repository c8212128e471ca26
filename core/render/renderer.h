#pragma once
// What the GPU emulation and the runner ask of the hardware renderer: its start and stop, the
// decoded-texture cache's budget and end of frame, and forgetting a decoded texture. A build
// without the Direct3D 11 renderer draws in software and answers here itself.
#include "common.h"

namespace pica {
struct DecodedTexture;
}

// True when a hardware renderer is installed in the GPU emulation; false: software drawing.
bool startRenderer();
// Clears the decoded-texture cache and removes the hardware renderer, if any.
void stopRenderer();
// Bytes of decoded texture pixels the decoded-texture cache may keep.
u64 textureBudget();
// Forgets the card texture made from a decoded texture (nothing without a renderer).
void removeTexture(const pica::DecodedTexture* texture);
// The once-per-VBlank work of the renderer.
void endFrame(u64 decodedBytes, u64 decodedCount, u64 droppedSoFar);
