// The sample game's sound (sound.c).
#pragma once

#include "runtime.h"

// Opens dsp::DSP, starts the sound processor and the looping chime; ends the game on failure.
void soundStart(void);
// Once a frame with the pad's buttons: the tone plays while button A is held.
void soundUpdate(u32 buttons);
