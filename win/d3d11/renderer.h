#pragma once
// The Direct3D 11 renderer: the hardware renderer of the GPU emulation on its own device, made
// on the game thread when a game starts and deleted when it ends. Windows only.
#include <string_view>
#include <vector>

#include "common.h"
#include "core/render/renderer.h"
#include "win/d3d11/shader_cache.h"

struct ID3D11Device;
struct ID3D11ShaderResourceView;

// startRenderer and stopRenderer (core/render/renderer.h) are defined here for a program that
// links this library; core/render/software.cpp's software-only forms then stay out of it, as the
// linker takes an archive member only for a symbol still undefined. startRenderer: true when
// the renderer is made and published (also when it exists already); false: the GPU emulation
// draws in software. stopRenderer: clears the decoded-texture cache, then unpublishes and
// deletes the renderer, if any.

namespace pica {

// Compiles a fixed shader through the shader cache with the system's HLSL compiler.
std::vector<u8> compileShader(std::string_view text, const char* sourceName,
                              const ShaderMacro* macros, const char* entry, const char* target,
                              u32 flags, const ShaderCreate& create);

// The adapter's log line for a device ("gpu: Direct3D 11 renderer", "video", ...).
void logAdapter(const char* prefix, ID3D11Device* device);

// The PC's tier, with the renderer's device or null.
int pcTier(ID3D11Device* device);

// The renderer's device while one exists (tests).
ID3D11Device* rendererDevice();
class SurfaceSet;
struct Surface;
struct DecodedTexture;
// The renderer's Surfaces while one exists (tests).
SurfaceSet* rendererSurfaces();
// The view a texture unit samples: the blank texture when the unit is off, when no Surface holds
// a drawn picture there or it is the target being drawn into; else the Surface (brought up to
// date) or the decoded texture's copy on the card. Never null while a renderer exists.
ID3D11ShaderResourceView* rendererTextureView(bool enabled, const DecodedTexture* decoded,
                                              u32 address, u32 width, u32 height,
                                              const Surface* target);
// The ShadowMode chosen at start-up (shadow_config.h), 0 without a renderer (tests).
u32 rendererShadowMode();
// Makes the device refuse the shader of this entry after it compiled (tests); null: none.
void refuseShaderForTest(const char* entry);
// Makes the buffer of the processor's vertices fail to be made (tests).
void failProcessorBufferForTest(bool fail);
// Completed drawBatches calls of the renderer (tests); 0 without one.
u64 rendererFlushCount();

}  // namespace pica
