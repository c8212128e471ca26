// The sample game's drawing through gsp::Gpu.
#pragma once
#include "runtime.h"

// Registers for the GPU interrupts and maps the GSP shared memory.
u32 gpuInit(u32 gsp);
// Draws and posts one frame; the result of the queue's trigger.
u32 gpuFrame(u32 gsp, u32 frame);
// Waits for the next top-screen VBlank (the game's frame pace).
void gpuWaitVBlank(void);
// Moves the bottom screen's band one step on.
void gpuMoveBand(void);
