#pragma once
// Fragment lighting on the card: the lighting fields of constant buffer Draw, the 24 lighting
// tables as the texture luts holds them (row t = table t, (value, delta) per entry), and the
// upload only when a batch brings another table block. Nothing here names Direct3D.
#include <memory>

#include "common.h"

namespace pica {

struct DrawBatch;
struct LightLuts;

// Constant buffer Draw: 1216 bytes; the fields written here, by byte offset.
constexpr u32 kDrawImageBytes = 1216;
constexpr u32 kDrawMiscOffset = 208;
constexpr u32 kLightMiscOffset = 240;
constexpr u32 kLutSelOffset = 256;
constexpr u32 kAmbientOffset = 272;
constexpr u32 kLightsOffset = 288;
constexpr u32 kLightParamsOffset = 1056;
constexpr u32 kShadowCfgOffset = 1184;
constexpr u32 kShadowAttOffset = 1200;

// The luts texture: 256 x 24 texels of two floats.
constexpr u32 kLutTexels = 24 * 256;
constexpr u32 kLutRowPitch = 256 * 2 * sizeof(f32);

// Writes lightMisc, lutSel, ambient, lights[48] and lightParams[8] of a Draw image from the
// batch: zero when its lighting is off, else the first min(count, 8) lights.
void fillLightingFields(const DrawBatch& batch, u8* image);

// All 6144 entries as (value, delta): value = bits 0-11 / 4095, delta = bits 12-22 / 2047,
// negative with bit 23 (so 0x800FFF gives 1 and -0).
void lightTableTexels(const LightLuts& luts, f32* out);

// The table block uploaded last, held by shared ownership so that its identity can be compared:
// a block never changes while anybody holds it.
class LightTableUpload {
 public:
  // For a batch with lighting on whose block is not the one uploaded last: takes the block and
  // fills texels (kLutTexels pairs), then runs the TQ_LUT_DUMP hook; true when the texture must
  // be rewritten with them. False (texels untouched) for every other batch.
  bool prepare(const DrawBatch& batch, f32* texels);
  const LightLuts* current() const { return last_.get(); }

 private:
  std::shared_ptr<const LightLuts> last_;
};

// TQ_LUT_DUMP hooks, run at an upload of the lighting or the fog table: the first three
// lighting uploads of batches without fog write "<prefix>.<n>.txt", the first three fog uploads
// "<prefix>.fog<n>.txt".
void dumpLightTablesHook(const DrawBatch& batch);
void dumpFogTableHook(const u32 table[128]);

}  // namespace pica
