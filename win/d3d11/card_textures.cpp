/*
 * Keeps card textures keyed by decoded texture and uploads pixels when the serial number differs
 * from the stored one. textureFor remakes an entry whose size changed before it compares serials,
 * and remove gives a texture back early. total_ tracks the entries' mip chain bytes, so both
 * subtract an entry's bytes before dropping it.
 */
#include "win/d3d11/card_textures.h"

namespace pica {

TextureAddress textureAddressOf(u32 wrap) {
  static constexpr TextureAddress kModes[8] = {
      TextureAddress::Clamp, TextureAddress::Border, TextureAddress::Wrap, TextureAddress::Mirror,
      TextureAddress::Clamp, TextureAddress::Border, TextureAddress::Wrap, TextureAddress::Wrap};
  return kModes[wrap & 7];
}

u64 samplerKey(u32 wrapS, u32 wrapT, u32 borderColour, bool linearFilter) {
  // The filter takes bit 0 and wrapS the bits above it, so wrapS must stay below 8: wrapS 2,
  // linear, wrapT 3 give 5 | 0x30 = 0x35.
  return (u64(wrapS) * 2 + (linearFilter ? 1 : 0)) | u64(wrapT) << 4 | u64(borderColour) << 8;
}

u64 mipChainBytes(u32 width, u32 height) {
  u64 total = 0;
  u64 w = width ? width : 1, h = height ? height : 1;
  for (;;) {
    total += w * h * 4;
    if (w == 1 && h == 1) return total;
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
}

CardTextures::~CardTextures() {
  for (auto& [key, e] : map_)
    if (e.texture) card_.releaseTexture(e.texture);
}

void* CardTextures::textureFor(const void* key, u32 width, u32 height, u64 serial,
                               const u32* pixels) {
  Entry& e = map_[key];
  if (!e.texture || e.width != width || e.height != height) {
    total_ -= e.bytes;
    if (e.texture) card_.releaseTexture(e.texture);
    // The reset zeroes bytes as well, so a refused texture adds nothing to total_ and the next
    // call tries again.
    e = Entry{};
    e.texture = card_.makeTexture(width, height);
    if (!e.texture) return nullptr;
    e.width = width, e.height = height;
    e.bytes = mipChainBytes(width, height);
    total_ += e.bytes;
  }
  if (e.serial != serial) {
    card_.loadTexture(e.texture, pixels, width, height);
    e.serial = serial;
  }
  return e.texture;
}

void CardTextures::remove(const void* key) {
  auto it = map_.find(key);
  if (it == map_.end()) return;
  total_ -= it->second.bytes;
  if (it->second.texture) card_.releaseTexture(it->second.texture);
  map_.erase(it);
}

}  // namespace pica
