#pragma once
// The vertex shader run on the processor, and the change tracking of the uploaded program.
#include "common.h"

namespace pica {

// A program word changed value at index.
void noteVsCodeWrite(u32 index);
// An operand descriptor changed value.
void noteVsOperandWrite();

// Grows by one for every program word or operand descriptor written with a new value; starts at
// 1. Draws recompute the program hash only when it moved.
extern u64 g_vsChanges;

// The largest program index ever written with a new value (0 at start). The program counts as
// min(value + 1, 4096) words long for hashing and translation.
u32 vsCodeHighIndex();

// Brings the decoded program up to date with the uploaded words (game thread, never while
// vertices are being shaded).
void analyzeVertexProgram();

// Runs the program once for one vertex: 16 input registers in, 16 output registers out (the
// caller zeroes them). May run on several threads at once; reads only shared state. Returns the
// steps it took.
u32 runVertexShader(const f32 inputs[16][4], f32 outputs[16][4]);

// The most steps one run takes before it gives up on a program that never ends.
constexpr u32 kVsMaxSteps = 100000;

}  // namespace pica
