#pragma once
// The engine's state back to its start (program side only; the kit headers stay as they are).

namespace arm {

// The engine as a fresh process has it: the clock in use at zero, no preemption routine, no
// system-call or fault hooks, zero statistics and entry counts. The function table, the game
// module and the developer lists read at start-up have calls of their own (setFunctions,
// unloadModule, setInterpretList) and stay.
void reset();

}  // namespace arm
