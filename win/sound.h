#pragma once
// The sound output: a thread that plays the game's sound ring through waveOut.
void startSound();
void stopSound();
