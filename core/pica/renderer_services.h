#pragma once
// What the GPU emulation asks of the renderer beyond the HwRenderer operations: the texture
// budget and the per-frame and per-texture bookkeeping of the decoded-texture cache. Without a
// hardware renderer they do only their own part; a renderer adds its part through hooks.
#include "common.h"

namespace pica {
struct DecodedTexture;
}

// Bytes of decoded texture pixels the cache may keep when it trims: TQ_TEXTURE_BUDGET_MB (MiB)
// when set, else 256 MiB on machines with at most 4.5 GiB, else 1 GiB. Worked out once.
// A text that is not a whole number, or one too large for a byte count, is logged and ignored.
u64 textureBudget();
// The budget for a TQ_TEXTURE_BUDGET_MB text (null: unset) and the machine's physical memory
// (0: unknown). A text that is not a whole number is described in problem and ignored.
u64 textureBudgetFor(const char* text, u64 physicalMemory, std::string& problem);

// Forgets the card texture made from this decoded texture (nothing without a renderer).
void removeTexture(const pica::DecodedTexture* texture);

// Once per VBlank, from the texture cache's trim: the renderer's end of frame, and every 60
// seconds of host time a line about memory use.
void endFrame(u64 decodedBytes, u64 decodedTextures, u64 texturesDropped);

// What a hardware renderer adds to these services, installed by the renderer's module (the
// Direct3D 11 renderer) before its first frame; each entry may be null, and each answers for
// "no renderer" itself when none exists at the time of the call.
struct RendererHooks {
  void (*endFrame)();  // at the start of endFrame: waits for the card
  void (*removeTexture)(const pica::DecodedTexture* texture);
  u64 (*cardTextureBytes)();  // for the memory line
  u64 (*cardVertexBytes)();
};
// Null removes them. Game thread only.
void setRendererHooks(const RendererHooks* hooks);

// Tells the renderer that the processor wrote game memory in the range (nothing without one).
void rendererCpuWrote(u32 address, u32 length);
