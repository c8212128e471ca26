#pragma once
// The hardware renderer in force, if any. A null renderer means that the GPU emulation draws
// on the processor. Game thread only; the pointer is plain (it changes only when the renderer
// starts or stops).
//
// The renderer keeps copies of game render targets and textures on the card, so game memory and
// those copies must agree whenever the processor touches memory: the emulation says so before it
// reads (readbackRange), before it overwrites (rangeOverwritten) and after it wrote (cpuWrote,
// cpuFilled), and offers every memory operation to the card first. A false result always means
// "not done; do it in game memory". All addresses are game addresses, all lengths bytes.
#include <string>
#include <vector>

#include "common.h"
#include "core/util/pool.h"

namespace pica {

struct DrawBatch;

class HwRenderer {
 public:
  virtual ~HwRenderer() = default;
  // Draws every batch in order into the card's copies of its targets. Keeps no pointer into
  // the batches after returning.
  virtual void drawBatches(DrawBatch* first, size_t count) = 0;
  // Game memory in the range gets the newest contents of card copies that are newer there.
  virtual void readbackRange(u32 address, u32 length) = 0;
  // The processor wrote the range.
  virtual void cpuWrote(u32 address, u32 length) = 0;
  // The processor is about to overwrite the range; readbackRange of it follows at once.
  virtual void rangeOverwritten(u32 address, u32 length) = 0;
  // The processor filled [start, end) (after invalidateRange). width: 0 16-bit, 1 24-bit,
  // 2 or 3 32-bit values.
  virtual void cpuFilled(u32 start, u32 end, u32 value, int width) = 0;
  // A display transfer (sizes: width low, height high 16 bits; flags: the GX command's word).
  virtual bool transferOnCard(u32 source, u32 destination, u32 inputSize, u32 outputSize,
                              u32 flags) = 0;
  // A texture copy (lines: width low, gap high 16 bits, in 16-byte units).
  virtual bool copyOnCard(u32 source, u32 destination, u32 size, u32 inputLine, u32 outputLine) = 0;
  virtual bool fillOnCard(u32 start, u32 end, u32 value, int width) = 0;
  // True when the card holds this texture's current contents and samples it itself.
  virtual bool textureSurface(u32 address, u32 width, u32 height) = 0;
  // True when this draw's vertex shader runs on the card.
  virtual bool prepareVertexShader(u64 programHash) = 0;
  // Appends a report of GPU work done on the processor (nothing calls it).
  virtual void cpuWorkReport(std::string& text) = 0;
  // True when the card already holds vertex data with this hash.
  virtual bool verticesOnCard(u64 vertexHash) = 0;
  // A screen's current picture (screen 0 top, 1 bottom; stride = bytes per framebuffer column;
  // format 0 to 4; lines = columns, 400 or 320). pixels arrive opaque black; width and height
  // may differ from the native size.
  virtual bool screenPicture(int screen, u32 address, u32 stride, u32 format, u32 lines,
                             std::vector<u32>& pixels, int& width, int& height) = 0;
};

extern HwRenderer* g_renderer;

inline HwRenderer* hwRenderer() { return g_renderer; }
inline void setHwRenderer(HwRenderer* renderer) {
  g_renderer = renderer;
  setPoolSizedByCores(renderer != nullptr);
}

}  // namespace pica
