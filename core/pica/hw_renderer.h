#pragma once
// The hardware renderer in force, if any. A null renderer means that the GPU emulation draws
// on the processor. Game thread only; the pointer is plain (it changes only when the renderer
// starts or stops).

namespace pica {

class HwRenderer;

extern HwRenderer* g_renderer;

inline HwRenderer* hwRenderer() { return g_renderer; }
inline void setHwRenderer(HwRenderer* renderer) { g_renderer = renderer; }

}  // namespace pica
