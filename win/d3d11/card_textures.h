#pragma once
// Decoded textures kept on the card (one mipmapped copy per decoded texture, uploaded again only
// when its serial number changes) and the sampler states' keys. The card side is an interface so
// that the bookkeeping is tested without a card.
#include <unordered_map>

#include "common.h"

namespace pica {

enum class TextureAddress : u8 { Clamp, Border, Wrap, Mirror };

// The card's addressing for a PICA wrap mode (low 3 bits).
TextureAddress textureAddressOf(u32 wrap);
// One sampler state per distinct key.
u64 samplerKey(u32 wrapS, u32 wrapT, u32 borderColour, bool linearFilter);
// Bytes of a full RGBA8 mip chain down to 1 x 1.
u64 mipChainBytes(u32 width, u32 height);

class TextureCard {
 public:
  virtual ~TextureCard() = default;
  // A mipmapped texture with its view; null when the card refuses it.
  virtual void* makeTexture(u32 width, u32 height) = 0;
  // Loads mip 0 (row-major RGBA8, red in the low byte) and makes the other levels.
  virtual void loadTexture(void* texture, const u32* pixels, u32 width, u32 height) = 0;
  virtual void releaseTexture(void* texture) = 0;
};

class CardTextures {
 public:
  explicit CardTextures(TextureCard& card) : card_(card) { map_.max_load_factor(1.0f); }
  ~CardTextures();
  CardTextures(const CardTextures&) = delete;
  CardTextures& operator=(const CardTextures&) = delete;

  // The card's copy of a decoded texture (keyed by its identity), loaded when its serial number
  // changed; null when it cannot be made (the caller uses the blank texture).
  void* textureFor(const void* key, u32 width, u32 height, u64 serial, const u32* pixels);
  // The decoded texture is gone; nothing happens for one that never reached the card.
  void remove(const void* key);
  u64 totalBytes() const { return total_; }
  size_t count() const { return map_.size(); }

 private:
  struct Entry {
    u64 serial = 0;
    u32 width = 0, height = 0;
    u64 bytes = 0;
    void* texture = nullptr;
  };
  TextureCard& card_;
  std::unordered_map<const void*, Entry> map_;
  u64 total_ = 0;
};

}  // namespace pica
