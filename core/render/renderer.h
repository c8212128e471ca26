#pragma once
// The hardware renderer's start and stop, which the runner calls on the game thread. A build
// without the Direct3D 11 renderer draws in software and answers here itself; the texture budget,
// endFrame and removeTexture are in core/pica/renderer_services.h.
#include "common.h"

// True when a hardware renderer is installed in the GPU emulation; false: software drawing.
bool startRenderer();
// Clears the decoded-texture cache and removes the hardware renderer, if any.
void stopRenderer();
