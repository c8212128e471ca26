/*
 * Keeps a list of pictures that exist both as bytes in emulated memory and as textures on the
 * card, and moves pixels between the two when one side needs what the other has newer. The flag
 * cardNewer says the card is ahead, stale says memory is ahead, validRanges list bytes where
 * memory is ahead of an otherwise current texture, and written marks pixels the card has overtaken
 * again inside those ranges. Work on the card brings its source up to date with upload, packs
 * pending planes, runs the card operation, then calls claimRange and markTexturesDirty. Processor
 * reads need readbackRange beforehand, and processor writes are announced through cpuWrote or
 * rangeOverwritten.
 */
#include "win/d3d11/surfaces.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/memory.h"
#include "core/pica/texture.h"
#include "core/util/pool.h"

namespace pica {

namespace {

// One past the last 32-bit address, held in 64 bits so that sums of address and size can be
// compared with it without wrapping.
constexpr u64 kSpace = u64(1) << 32;
// The bits of x go to the even positions and those of y to the odd ones, which gives the pixel
// order inside an 8x8 tile: x = 3, y = 3 is 5 + 10 = 15.
constexpr u8 kTileX[8] = {0, 1, 4, 5, 16, 17, 20, 21};
constexpr u8 kTileY[8] = {0, 2, 8, 10, 32, 34, 40, 42};
// Two whole rows of tiles, so the tasks of a tiled picture work on separate stretches of its
// bytes.
constexpr u32 kRowsPerTask = 16;

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

u32 pixelIndex(const Surface& s, u32 x, u32 y) {
  return s.linear ? y * s.width + x : tiledPixelIndex(x, y, s.width);
}

// Offset of a pixel's bytes, or false when they would leave the Surface's bytes (a tiled picture
// that is not whole tiles; such Surfaces are refused, this keeps the bound anyway).
bool pixelOffset(const Surface& s, u32 x, u32 y, u32 bpp, u32& offset) {
  // The product is formed in 64 bits, so the bound is tested before anything is cut to 32; past
  // the test the value fits because s.bytes does.
  const u64 at = u64(pixelIndex(s, x, y)) * bpp;
  if (at + bpp > s.bytes) return false;
  offset = u32(at);
  return true;
}

// Tells whether the whole Surface lies in the range, not whether the range lies in the Surface.
bool rangeInside(const Surface& s, u64 start, u64 end) {
  return start <= s.address && s.end() <= end;
}

}  // namespace

// Depth formats other than 0 and 3 count as three bytes, and colour formats from 2 up as two.
u32 surfaceBytesPerPixel(u32 format, bool depth) {
  if (depth) return format == 0 ? 2 : format == 3 ? 4 : 3;
  return format == 0 ? 4 : format == 1 ? 3 : 2;
}

// Formats 2 and 3 trade places and unknown values become 0, so for 0 to 4 this and picaFormatOf
// undo each other.
u32 layoutCodeOf(u32 picaFormat) {
  switch (picaFormat) {
    case 1:
      return 1;
    case 2:
      return 3;
    case 3:
      return 2;
    case 4:
      return 4;
    default:
      return 0;
  }
}

u32 picaFormatOf(u32 layoutCode) {
  switch (layoutCode) {
    case 1:
      return 1;
    case 2:
      return 3;
    case 3:
      return 2;
    case 4:
      return 4;
    default:
      return 0;
  }
}

// The tile's start plus the place inside the tile. With width 16, pixel (10, 9) is 64 for the tile
// column, 128 for the tile row, then 4 + 2, so 198. The width must be a multiple of 8.
u32 tiledPixelIndex(u32 x, u32 y, u32 width) {
  return (x & ~7u) * 8 + width * (y & ~7u) + kTileX[x & 7] + kTileY[y & 7];
}

// Widens each channel by repeating its upper bits below, so zero stays 0 and the largest value
// becomes 255: five bits 16 give 128 | 4 = 132, and four bits 8 give 8 * 17 = 136. Red ends in the
// lowest byte. Codes other than 2 and 3 are split into four bits a channel.
u32 expand16(u32 code, u32 v) {
  auto five = [](u32 x) { return x << 3 | x >> 2; };
  u32 r, g, b, a;
  if (code == 2) {
    const u32 g6 = (v >> 5) & 63;
    r = five((v >> 11) & 31), g = g6 << 2 | g6 >> 4, b = five(v & 31), a = 255;
  } else if (code == 3) {
    r = five((v >> 11) & 31), g = five((v >> 6) & 31), b = five((v >> 1) & 31);
    a = (v & 1) ? 255 : 0;
  } else {
    r = ((v >> 12) & 15) * 17, g = ((v >> 8) & 15) * 17, b = ((v >> 4) & 15) * 17;
    a = (v & 15) * 17;
  }
  return r | g << 8 | b << 16 | a << 24;
}

// Narrows by keeping the top bits of each channel, which returns exactly the value that expand16
// widened, so an untouched pixel survives a trip to the card and back. Pure opaque red in code 2
// is 0xF800, stored as 00 F8.
void colourToGame(u32 code, u32 rgba, u8* out) {
  const u32 r = rgba & 255, g = (rgba >> 8) & 255, b = (rgba >> 16) & 255, a = rgba >> 24;
  u32 v;
  switch (code) {
    case 0:
      out[0] = u8(a), out[1] = u8(b), out[2] = u8(g), out[3] = u8(r);
      return;
    case 1:
      out[0] = u8(b), out[1] = u8(g), out[2] = u8(r);
      return;
    case 2:
      v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
      break;
    case 3:
      v = (r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | a >> 7;
      break;
    default:
      v = (r >> 4) << 12 | (g >> 4) << 8 | (b >> 4) << 4 | a >> 4;
      break;
  }
  out[0] = u8(v), out[1] = u8(v >> 8);
}

// The reverse of colourToGame; a layout without alpha bits comes out opaque.
u32 colourFromGame(u32 code, const u8* in) {
  switch (code) {
    case 0:
      return u32(in[3]) | u32(in[2]) << 8 | u32(in[1]) << 16 | u32(in[0]) << 24;
    case 1:
      return u32(in[2]) | u32(in[1]) << 8 | u32(in[0]) << 16 | 0xFF000000u;
    default:
      return expand16(code, u32(in[0]) | u32(in[1]) << 8);
  }
}

// A texel holds depth in its low 24 bits and another byte above them. Two-byte depth keeps the
// upper 16 of the 24 bits and drops the lowest 8; three bytes leave out the top byte.
void depthToGame(u32 bpp, u32 texel, u8* out) {
  if (bpp == 2) {
    out[0] = u8(texel >> 8), out[1] = u8(texel >> 16);
    return;
  }
  for (u32 i = 0; i < bpp; ++i) out[i] = u8(texel >> (8 * i));
}

// Two-byte depth goes back to bits 8 to 23, where depthToGame takes it from: 0xABCD becomes
// 0xABCD00 and returns as 0xABCD.
u32 depthFromGame(u32 bpp, const u8* in) {
  if (bpp == 2) return (u32(in[0]) | u32(in[1]) << 8) << 8;
  u32 v = 0;
  for (u32 i = 0; i < bpp; ++i) v |= u32(in[i]) << (8 * i);
  return v;
}

// Releases textures without writing pictures back; clear does that, and must run first if memory
// is still to receive them. The card must outlive this object.
SurfaceSet::~SurfaceSet() {
  for (auto& s : list_) card_.releaseTextures(*s);
}

void SurfaceSet::destroy(Surface* s) { card_.releaseTextures(*s); }

// All pictures go to memory before the first texture is released. One that readback declines is
// released all the same.
void SurfaceSet::clear() {
  for (auto& s : list_) readback(*s);
  for (auto& s : list_) destroy(s.get());
  list_.clear();
}

// A Surface takes its scale when it is made, so a new scale empties the list; the pictures pass
// through memory at their own size. Surface pointers held by a caller are dead when this returns
// true.
bool SurfaceSet::changeScale(s32 newScale) {
  if (newScale == scale) return false;
  clear();
  scale = newScale;
  return true;
}

// Returns the Surface matching in all six properties, or makes one. A later call may evict it, so
// the pointer is good only while it stays in the list. Null means an impossible shape or textures
// the card would not make.
Surface* SurfaceSet::findSurface(u32 address, u32 width, u32 height, u32 format, bool depth,
                                 bool linear) {
  const u32 bpp = surfaceBytesPerPixel(format, depth);
  for (auto& s : list_) {
    if (s->address == address && s->width == width && s->height == height && s->format == format &&
        s->depth == u8(depth) && s->linear == u8(linear)) {
      stamp(*s);
      return s.get();
    }
  }
  // Only pictures whose every pixel lies inside their bytes, ending below 2^32 (ends are kept in
  // 32 bits).
  const u64 bytes = u64(width) * height * bpp;
  if (width == 0 || height == 0 || bytes >= kSpace - address) return nullptr;
  // tiledPixelIndex stays inside the bytes only for whole tiles: a 4x8 picture has 32 pixels, yet
  // pixel (3, 7) would land at 5 + 42 = 47.
  if (!linear && (width % 8 != 0 || height % 8 != 0)) return nullptr;
  // A full list gives up the Surface with the smallest use stamp, after trying to save its picture
  // to memory.
  while (list_.size() >= kMaxSurfaces) {
    auto oldest = list_.begin();
    for (auto it = list_.begin(); it != list_.end(); ++it)
      if ((*it)->useStamp < (*oldest)->useStamp) oldest = it;
    readback(**oldest);
    destroy(oldest->get());
    list_.erase(oldest);
  }
  auto s = std::make_unique<Surface>();
  s->address = address, s->width = width, s->height = height, s->format = format;
  s->bytes = u32(bytes), s->depth = u8(depth), s->linear = u8(linear);
  s->scale = scale;
  // A fresh number lets screenPicture tell a Surface made again at the same address from the one
  // before it.
  s->id = ++idCounter_;
  stamp(*s);
  // Creation may have stopped halfway, so whatever was made is released before the Surface is
  // dropped.
  if (!card_.makeTextures(*s)) {
    card_.releaseTextures(*s);
    return nullptr;
  }
  list_.push_back(std::move(s));
  return list_.back().get();
}

// Records that memory is ahead of the card in [start, end). The list stays sorted with gaps
// between its ranges, because overlapping and touching ranges are joined: [0, 16) and [16, 32)
// become [0, 32). The gap walk in readback and the single-range test in coveredByOwnRange depend
// on this.
void SurfaceSet::addValidRange(Surface& s, u32 start, u32 end) {
  // A first range starts a new record. Callers that set partlyWritten therefore do so after this
  // call.
  if (s.validRanges.empty()) s.partlyWritten = 0;
  if (start < end) {
    ByteRange merged{start, end};
    std::vector<ByteRange> kept;
    for (const ByteRange& r : s.validRanges) {
      if (r.end < start || r.start > end) {
        kept.push_back(r);
      } else {
        merged.start = std::min(merged.start, r.start);
        merged.end = std::max(merged.end, r.end);
      }
    }
    kept.push_back(merged);
    std::sort(kept.begin(), kept.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    s.validRanges = std::move(kept);
  }
  // Memory has overtaken these pixels again, so they lose their marks. Rounding goes outwards:
  // with 4-byte pixels, offsets 6 to 9 touch pixels 1 and 2.
  if (!s.written.empty() && start < end) {
    const u32 bpp = s.bytesPerPixel();
    const u64 first = (u64(std::max(start, s.address)) - s.address) / bpp;
    const u64 last = (std::min<u64>(end, s.end()) - s.address + bpp - 1) / bpp;
    for (u64 i = first; i < last && i < s.written.size(); ++i) s.written[i] = 0;
  }
}

// True when memory already has the newest bytes of the span, so a readback for it can be skipped.
// An empty span counts as covered.
bool SurfaceSet::coveredByOwnRange(const Surface& s, u64 start, u64 end) const {
  if (start >= end) return true;
  bool covered = false;
  for (const ByteRange& r : s.validRanges)
    if (r.start <= start && end <= r.end) covered = true;
  if (!covered || s.written.empty()) return covered;
  // Pixels copied onto the card after the ranges were recorded are newer than memory.
  const u32 bpp = s.bytesPerPixel();
  const u64 first = (std::max<u64>(start, s.address) - s.address) / bpp;
  const u64 last = (std::min(end, s.end()) - s.address + bpp - 1) / bpp;
  for (u64 i = first; i < last && i < s.written.size(); ++i)
    if (s.written[i]) return false;
  return true;
}

// Called once the card has written [start, end) into the claimed Surfaces. Other Surfaces there
// are now out of date in the shared part, which is noted as a valid range so that their later
// readback leaves those bytes alone and their next upload reloads them.
void SurfaceSet::claimRange(const std::vector<Surface*>& claimed, u32 start, u32 end) {
  for (auto& s : list_) {
    if (std::find(claimed.begin(), claimed.end(), s.get()) != claimed.end()) continue;
    if (!s->overlaps(start, end)) continue;
    const u32 a = std::max(start, s->address);
    const u32 b = u32(std::min<u64>(end, s->end()));
    addValidRange(*s, a, b);
    // Covered from end to end, this Surface has nothing left that memory should receive.
    if (coveredByOwnRange(*s, s->address, s->end())) s->cardNewer = 0;
  }
  for (Surface* s : claimed) {
    s->cardNewer = 1;
    stamp(*s);
  }
}

// Brings the picture up to date with its separately kept shadow planes. The methods here run it
// before they map, copy or sample a picture.
void SurfaceSet::flushPlanes(Surface& s) {
  if (!s.packPending) return;
  card_.packPlanes(s);
  s.packPending = 0;
}

// Copies the texture at its full scaled size. The pitch counts texels, not bytes, and may exceed
// the width, hence the copy row by row. Pending planes are not packed here and no flag changes.
bool SurfaceSet::readPicture(Surface& s, std::vector<u32>& texels, u32& width, u32& height) {
  width = s.width * u32(s.scale), height = s.height * u32(s.scale);
  u32 pitch = 0;
  const u32* rows = card_.mapPicture(s, pitch);
  if (!rows) return false;
  texels.resize(size_t(width) * height);
  for (u32 y = 0; y < height; ++y)
    std::memcpy(texels.data() + size_t(y) * width, rows + size_t(y) * pitch, size_t(width) * 4);
  card_.unmapPicture(s);
  return true;
}

// Writes a newer card picture to memory in the game's layout, sparing the bytes where memory is
// ahead. Each early return leaves cardNewer set, so a later call tries again.
void SurfaceSet::readback(Surface& s) {
  if (!s.cardNewer) return;
  // The card keeps its newer picture until it has really reached memory.
  if (!memory::isRangeMapped(s.address, s.bytes)) return;
  if (s.depth && !depthReadback) {
    static bool said = false;
    if (!said) {
      said = true;
      logf("gpu: depth buffers are not read back at feature level 10_0");
    }
    return;
  }
  flushPlanes(s);
  noteCpuWork(readbackKind, s.address, s.width << 16 | s.height, u32(s.depth) << 8 | s.linear);
  const auto began = std::chrono::steady_clock::now();
  u32 pitch = 0;
  const u32* texels = card_.mapPicture(s, pitch);
  if (!texels) {
    readbackSeconds += secondsSince(began);
    return;
  }
  s.cardNewer = 0;
  // With valid ranges the picture is first built in a buffer of its own, since writing straight to
  // memory would overwrite the newer bytes there.
  const bool merge = !s.validRanges.empty();
  std::vector<u8> temporary;
  if (merge) temporary.assign(s.bytes, 0);
  u8* out = merge ? temporary.data() : memory::ptr(s.address);
  const u32 bpp = s.bytesPerPixel();
  const u32 code = layoutCodeOf(s.format);
  const u32 step = u32(s.scale);
  const int tasks = int((s.height + kRowsPerTask - 1) / kRowsPerTask);
  parallelFor(tasks, [&](int k) {
    const u32 y0 = u32(k) * kRowsPerTask, y1 = std::min(s.height, y0 + kRowsPerTask);
    for (u32 y = y0; y < y1; ++y) {
      // Only the first texel of each scaled block is taken: at scale 3, pixel (2, 1) comes from
      // texel (6, 3).
      const u32* row = texels + size_t(y) * step * pitch;
      for (u32 x = 0; x < s.width; ++x) {
        u32 offset;
        if (!pixelOffset(s, x, y, bpp, offset)) continue;
        const u32 t = row[size_t(x) * step];
        if (s.depth) depthToGame(bpp, t, out + offset);
        else colourToGame(code, t, out + offset);
      }
    }
  });
  card_.unmapPicture(s);
  if (merge) {
    // Copies just the gaps between the ranges. A Surface at 0x1000 of 0x100 bytes with the range
    // [0x1040, 0x1080) writes 0x1000 to 0x103F and 0x1080 to 0x10FF.
    u64 at = s.address;
    for (const ByteRange& r : s.validRanges) {
      if (r.start > at) std::memcpy(memory::ptr(u32(at)), out + (at - s.address), r.start - at);
      at = std::max<u64>(at, r.end);
    }
    if (at < s.end()) std::memcpy(memory::ptr(u32(at)), out + (at - s.address), s.end() - at);
    // Inside the ranges, marked pixels were put on the card after the range was recorded, so they
    // go to memory one by one.
    if (!s.written.empty()) {
      for (const ByteRange& r : s.validRanges) {
        const u64 first = (u64(std::max(r.start, s.address)) - s.address) / bpp;
        const u64 last = (std::min<u64>(r.end, s.end()) - s.address + bpp - 1) / bpp;
        for (u64 i = first; i < last && i < s.written.size(); ++i) {
          if (!s.written[i] || (i + 1) * bpp > s.bytes) continue;
          std::memcpy(memory::ptr(u32(s.address + i * bpp)), out + i * bpp, bpp);
        }
      }
    }
  } else {
    // Memory now holds this picture, and the stored hash describes older bytes. In the merge case
    // the ranges stay, because the texture is still out of date there and upload must see that.
    s.stale = 0, s.hashed = 0;
  }
  markTexturesDirty(s.address, s.bytes);
  readbackSeconds += secondsSince(began);
}

// Brings to memory what other Surfaces hold newer in the span, passing over those whose share
// memory already has. A Surface is written back whole, even for a small overlap.
void SurfaceSet::readbackOthers(const Surface& s, u64 start, u64 end) {
  for (auto& other : list_) {
    if (other.get() == &s || !other->cardNewer || !other->overlaps(start, end)) continue;
    const u64 a = std::max<u64>(start, other->address), b = std::min(end, other->end());
    if (!coveredByOwnRange(*other, a, b)) readback(*other);
  }
}

// Makes the texture current, and does nothing beyond the stamp when it already is. The stamp also
// makes a source the most recently used Surface, so that finding a target next does not pick it
// for eviction.
void SurfaceSet::upload(Surface& s) {
  stamp(s);
  if (!s.validRanges.empty()) {
    readbackKind = "readback of what is over a stale picture";
    // The order matters: first the other Surfaces' newer pixels inside the ranges reach memory,
    // then this one's own pixels outside them. Only when memory is complete are the ranges dropped
    // and the whole picture marked for reloading; dropped earlier, they would no longer shield
    // newer bytes from readback.
    const std::vector<ByteRange> ranges = s.validRanges;
    for (const ByteRange& r : ranges) readbackOthers(s, r.start, r.end);
    readbackKind = "readback of a stale picture's rest";
    readback(s);
    readbackKind = "readback";
    s.validRanges.clear();
    s.written.clear();
    s.partlyWritten = 0;
    s.cardNewer = 0;
    s.stale = 1;
  } else if (!s.stale) {
    return;
  }
  readbackKind = "readback before an upload";
  readbackOthers(s, s.address, s.end());
  readbackKind = "readback";
  if (!s.stale) return;
  // Cleared before the mapping test, so an unmapped Surface keeps its texture as it is until
  // something marks it stale again.
  s.stale = 0;
  if (!memory::isRangeMapped(s.address, s.bytes)) return;
  noteCpuWork("upload", s.address, s.width << 16 | s.height, u32(s.depth) << 8 | s.linear);
  const auto began = std::chrono::steady_clock::now();
  const u32 bpp = s.bytesPerPixel();
  const u32 code = layoutCodeOf(s.format);
  const u8* in = memory::ptr(s.address);
  // Taken over the raw bytes, so that transferOnCard can notice writes nobody announced.
  s.uploadedHash = textureContentHash(in, s.bytes);
  s.hashed = 1;
  std::vector<u32> pixels(size_t(s.width) * s.height, 0);
  const int tasks = int((s.height + kRowsPerTask - 1) / kRowsPerTask);
  parallelFor(tasks, [&](int k) {
    const u32 y0 = u32(k) * kRowsPerTask, y1 = std::min(s.height, y0 + kRowsPerTask);
    for (u32 y = y0; y < y1; ++y) {
      for (u32 x = 0; x < s.width; ++x) {
        u32 offset;
        if (!pixelOffset(s, x, y, bpp, offset)) continue;
        pixels[size_t(y) * s.width + x] =
            s.depth ? depthFromGame(bpp, in + offset) : colourFromGame(code, in + offset);
      }
    }
  });
  const u32 n = u32(s.scale);
  // Each pixel is repeated n times both ways: at n = 2, texels 0 and 1 of a row both show pixel 0.
  // Readback takes the first of them and gets the same value.
  if (n > 1) {
    std::vector<u32> big(size_t(s.width) * n * s.height * n);
    for (u32 y = 0; y < s.height * n; ++y)
      for (u32 x = 0; x < s.width * n; ++x)
        big[size_t(y) * s.width * n + x] = pixels[size_t(y / n) * s.width + x / n];
    pixels = std::move(big);
  }
  if (!s.depth) {
    s.planesCurrent = 0;
    s.packPending = 0;
    card_.writePicture(s, pixels.data());
  } else if (depthReadback) {
    card_.writePicture(s, pixels.data());
  } else if (std::all_of(pixels.begin(), pixels.end(), [&](u32 p) { return p == pixels[0]; })) {
    // A uniform picture needs no texture write, since a clear gives the same result: the low 24
    // bits become a fraction, 0xFFFFFF being 1.0, and the top byte goes along as the second value.
    card_.clearDepth(s, double(pixels[0] & 0xFFFFFF) / 16777215.0, u8(pixels[0] >> 24));
  } else {
    static bool said = false;
    if (!said) {
      said = true;
      logf(
          "gpu: a depth buffer from memory is not loaded at feature level 10_0 (only uniform "
          "ones are)");
    }
  }
  uploadSeconds += secondsSince(began);
}

// Must run before the processor reads the range. The end is kept in 64 bits, so a range reaching
// the top of the address space does not wrap to zero.
void SurfaceSet::readbackRange(u32 address, u32 length) {
  const u64 end = u64(address) + length;
  readbackKind = "readback for the CPU";
  for (auto& s : list_) {
    if (!s->cardNewer || !s->overlaps(address, end)) continue;
    const u64 a = std::max<u64>(address, s->address), b = std::min(end, s->end());
    if (!coveredByOwnRange(*s, a, b)) readback(*s);
  }
  readbackKind = "readback";
}

// While the card is ahead, only the written bytes are recorded, which keeps a later readback from
// undoing the write. Otherwise memory holds the whole picture and the Surface is simply reloaded
// at its next upload.
void SurfaceSet::cpuWrote(u32 address, u32 length) {
  const u64 end = u64(address) + length;
  for (auto& s : list_) {
    if (!s->overlaps(address, end)) continue;
    if (s->cardNewer) {
      addValidRange(*s, std::max(address, s->address), u32(std::min(end, s->end())));
      s->partlyWritten = 1;
    } else {
      s->stale = 1;
    }
  }
}

// Differs from cpuWrote for Surfaces lying wholly in the range: none of their old pixels remain,
// so the card's picture is dropped without a readback.
void SurfaceSet::rangeOverwritten(u32 address, u32 length) {
  const u64 end = u64(address) + length;
  for (auto& s : list_) {
    if (rangeInside(*s, address, end)) {
      s->cardNewer = 0;
      s->stale = 1;
      s->validRanges.clear();
      s->written.clear();
    } else if (s->overlaps(address, end)) {
      if (s->cardNewer) {
        addValidRange(*s, std::max(address, s->address), u32(std::min(end, s->end())));
        s->partlyWritten = 1;
      } else {
        s->stale = 1;
      }
    }
  }
}

// Repeats on the card a fill already made in memory, which saves an upload. It acts only on
// Surfaces that are stale, so the range has to be announced as written first.
void SurfaceSet::cpuFilled(u32 start, u32 end, u32 value, int width) {
  const u32 unit = width == 0 ? 2 : width == 1 ? 3 : 4;
  for (auto& s : list_) {
    if (!rangeInside(*s, start, end) || !s->stale || s->cardNewer) continue;
    // The pattern must start anew at the Surface's first byte: with 3-byte units from 0x1000, a
    // Surface at 0x1004 would begin one byte into a unit.
    if ((s->address - start) % unit != 0) continue;
    if (fillSurface(*s, value, width)) {
      s->stale = 0, s->hashed = 0;
      s->validRanges.clear();
      s->written.clear();
    }
  }
}

// The format is not compared: the first tiled colour Surface of this place and size is the answer.
Surface* SurfaceSet::textureSource(u32 address, u32 width, u32 height) {
  for (auto& s : list_)
    if (!s->depth && !s->linear && s->address == address && s->width == width &&
        s->height == height)
      return s.get();
  return nullptr;
}

// Direct3D 11 cannot sample a texture while drawing into it, so the current target is refused.
// Another match is brought up to date and has its planes packed before it is returned.
Surface* SurfaceSet::sampledSurface(u32 address, u32 width, u32 height, const Surface* target) {
  Surface* s = textureSource(address, width, height);
  if (!s || s == target) return nullptr;
  upload(*s);
  flushPlanes(*s);
  return s;
}

// Only asks, changing nothing: true when the texture can be used without loading it from memory
// first.
bool SurfaceSet::textureSurface(u32 address, u32 width, u32 height) {
  const Surface* s = textureSource(address, width, height);
  return s && (s->cardNewer || !s->stale);
}

// Works only when the fill unit is as wide as a pixel, since otherwise neighbouring pixels would
// differ. Changing the Surface's memory flags is left to the caller, and false means nothing was
// drawn.
bool SurfaceSet::fillSurface(Surface& s, u32 v, int w) {
  if (s.depth) {
    const u32 bpp = s.bytesPerPixel();
    if (bpp == 2 && w == 0) {
      card_.clearDepth(s, double(v & 0xFFFF) / 65535.0, 0);
      return true;
    }
    if ((bpp == 3 && w == 1) || (bpp == 4 && w == 2)) {
      card_.clearDepth(s, double(v & 0xFFFFFF) / 16777215.0, u8(v >> 24));
      return true;
    }
    return false;
  }
  const u32 code = s.format > 4 ? 0 : layoutCodeOf(s.format);
  const u32 bpp = s.bytesPerPixel();
  u32 rgba;
  if (bpp == 4 && w == 2) {
    // The fill value has red at the top while the card's value has it at the bottom: 0x11223344
    // becomes 0x44332211.
    rgba = (v >> 24) | ((v >> 16) & 255) << 8 | ((v >> 8) & 255) << 16 | (v & 255) << 24;
  } else if (code == 1 && w == 1) {
    rgba = ((v >> 16) & 255) | ((v >> 8) & 255) << 8 | (v & 255) << 16 | 0xFF000000u;
  } else if (bpp == 2 && w == 0) {
    rgba = expand16(code, v & 0xFFFF);
  } else {
    return false;
  }
  card_.clearColour(s, rgba);
  // A shadow map cleared on the card: its planes hold the picture before the clear, and packing
  // them later would bring it back.
  s.planesCurrent = 0;
  s.packPending = 0;
  return true;
}

// Needs a tiled Surface that spans exactly [start, end); of several, the last used is cleared, and
// claimRange marks the others as out of date. False means the range was not filled.
bool SurfaceSet::fillOnCard(u32 start, u32 end, u32 value, int width) {
  Surface* target = nullptr;
  for (auto& s : list_)
    if (!s->linear && s->address == start && s->end() == end &&
        (!target || s->useStamp > target->useStamp))
      target = s.get();
  if (target && fillSurface(*target, value, width)) {
    target->validRanges.clear();
    target->written.clear();
    target->stale = 0, target->hashed = 0;
    claimRange({target}, start, end);
    markTexturesDirty(start, end - start);
    return true;
  }
  // Only for the report: the key describes a Surface starting at this address, or stays all ones
  // when there is none.
  u32 code = ~0u;
  for (auto& s : list_)
    if (s->address == start)
      code = s->bytesPerPixel() << 24 ^ u32(s->linear) << 31 ^ u32(s->depth) << 30 ^ s->bytes;
  noteCpuWork("fill", start, end, code);
  return false;
}

// Copies a whole colour picture between Surfaces, changing format, layout or size on the way.
// Sizes are packed with the width in the low half and the height in the high half. False means no
// copy took place, though Surfaces may have been made or loaded.
bool SurfaceSet::transferOnCard(u32 src, u32 dst, u32 in, u32 out, u32 flags) {
  const u32 inFormat = (flags >> 8) & 7, outFormat = (flags >> 12) & 7;
  if (inFormat > 4 || outFormat > 4 || (flags & 8)) return false;
  const bool inLinear = flags & 2;
  const u32 inW = in & 0xFFFF, inH = in >> 16;
  Surface* source = nullptr;
  for (auto& s : list_)
    if (!s->depth && s->address == src && s->width == inW && s->height == inH &&
        s->linear == u8(inLinear) && layoutCodeOf(s->format) == inFormat)
      source = s.get();
  if (!source) {
    // A source is created only over mapped memory, where there are bytes to load into it.
    const u64 bytes = u64(inW) * inH * surfaceBytesPerPixel(picaFormatOf(inFormat), false);
    if (memory::isRangeMapped(src, bytes))
      source = findSurface(src, inW, inH, picaFormatOf(inFormat), false, inLinear);
    if (!source) {
      for (auto& s : list_)
        if (s->address == src)
          noteCpuWork("transfer: surface at source differs", src, s->width << 16 | s->height,
                      u32(s->linear) << 8 | s->format << 4 | u32(s->cardNewer || !s->stale));
      noteCpuWork("transfer: no source surface", src, in, flags);
      return false;
    }
  }
  // Bytes the processor wrote since the upload, unannounced, are taken up again.
  if (source->hashed && !source->stale && !source->cardNewer && source->validRanges.empty() &&
      memory::isRangeMapped(source->address, source->bytes) &&
      textureContentHash(memory::ptr(source->address), source->bytes) != source->uploadedHash)
    source->stale = 1;
  upload(*source);
  const u32 scaling = (flags >> 24) & 3;
  // Any scaling halves the width, and mode 2 halves the height too: 0x01E00190 is 400x480 and
  // becomes 200x240 in mode 2.
  const u32 outW = (out & 0xFFFF) >> (scaling != 0 ? 1 : 0);
  const u32 outH = (out >> 16) >> (scaling == 2 ? 1 : 0);
  // Without bit 5 the copy switches between tiled and linear; with it the layout stays.
  const bool outLinear = (flags & 0x20) ? inLinear : !inLinear;
  // The target is not uploaded, because the pass replaces all of it.
  Surface* target = findSurface(dst, outW, outH, picaFormatOf(outFormat), false, outLinear);
  if (!target || target == source || target->scale != source->scale) return false;
  flushPlanes(*source);
  target->planesCurrent = 0;
  target->packPending = 0;
  TransferPass pass;
  pass.halveX = scaling != 0;
  pass.halveY = scaling == 2;
  // Counted in card texels, so it includes the scale; 0 stands for no flip.
  pass.flipHeight = (flags & 1) ? outH * u32(target->scale) : 0;
  // These two layouts store no alpha, and loading them from memory gives 255 as well.
  pass.forceAlpha = outFormat == 1 || outFormat == 2;
  pass.width = outW, pass.height = outH;
  card_.transfer(*source, *target, pass);
  target->stale = 0, target->hashed = 0;
  target->validRanges.clear();
  target->written.clear();
  claimRange({target}, target->address, u32(target->end()));
  markTexturesDirty(target->address, target->bytes);
  return true;
}

// Tries a whole tiled picture first, then a rectangle between linear Surfaces. The low half of
// each line word is the line's length and the high half the gap after it, both in 16-byte units:
// 0x00100030 is 768 bytes and a gap of 256, a pitch of 1024.
bool SurfaceSet::copyOnCard(u32 src, u32 dst, u32 size, u32 inLine, u32 outLine) {
  const u32 lineBytes = (inLine & 0xFFFF) * 16;
  if (lineBytes == 0 || lineBytes != (outLine & 0xFFFF) * 16 || size == 0 || size % lineBytes != 0)
    return false;
  // Ranges that would pass 2^32 are left to the processor, which checks every page.
  if (u64(src) + size > kSpace || u64(dst) + size > kSpace) return false;
  const u32 lines = size / lineBytes;
  const bool overlapping = u64(src) < u64(dst) + size && u64(dst) < u64(src) + size;
  // Without gaps the bytes run on unbroken, so a tiled picture of exactly this size can be copied
  // as a whole.
  if (inLine < 0x10000 && outLine < 0x10000 && !overlapping) {
    Surface* source = nullptr;
    for (auto& s : list_)
      if (!s->depth && !s->linear && s->address == src && s->bytes == size &&
          (s->cardNewer || !s->stale) && (!source || s->useStamp > source->useStamp))
        source = s.get();
    if (source) {
      upload(*source);
      Surface* target =
          findSurface(dst, source->width, source->height, source->format, false, false);
      if (target && target != source && target->scale == source->scale) {
        flushPlanes(*source);
        card_.copyPicture(*source, *target);
        target->planesCurrent = 0, target->packPending = 0;
        target->stale = 0, target->partlyWritten = 0, target->hashed = 0;
        target->validRanges.clear();
        target->written.clear();
        claimRange({target}, dst, dst + size);
        markTexturesDirty(dst, size);
        return true;
      }
    }
  }
  // The source's row must be as long as the pitch, or byte offsets would not turn into columns and
  // lines.
  const u64 inPitch = lineBytes + u64(inLine >> 16) * 16;
  Surface* source = nullptr;
  for (auto& s : list_)
    if (!s->depth && s->linear && s->address <= src && src < s->end() &&
        u64(s->width) * s->bytesPerPixel() == inPitch)
      source = s.get();
  if (!source) {
    noteCpuWork("copy: no source surface", src, inLine, size);
    return false;
  }
  upload(*source);
  const u32 b = source->bytesPerPixel();
  const u64 outPitch = lineBytes + u64(outLine >> 16) * 16;
  const u64 srcOffset = src - source->address;
  if (lineBytes % b || (srcOffset % inPitch) % b || outPitch % b) return false;
  const u64 sx = (srcOffset % inPitch) / b, sy = srcOffset / inPitch, w = lineBytes / b;
  if (sx + w > source->width || sy + lines > source->height) return false;
  Surface* target = nullptr;
  for (auto& s : list_)
    if (!s->depth && s->linear && s->address <= dst && dst < s->end() &&
        u64(s->width) * s->bytesPerPixel() == outPitch && s->format == source->format)
      target = s.get();
  if (!target) {
    if (outPitch / b > 0xFFFFFFFFu) return false;
    target = findSurface(dst, u32(outPitch / b), lines, source->format, false, true);
    if (!target) return false;
    // The copy fills only part of each line, so the upload below must fetch the gaps from memory.
    target->stale = 1;
  }
  if (target == source) return false;
  const u64 dstOffset = dst - target->address;
  if ((dstOffset % outPitch) % b) return false;
  const u64 dx = (dstOffset % outPitch) / b, dy = dstOffset / outPitch;
  if (dx + w > target->width || dy + lines > target->height || target->scale != source->scale)
    return false;
  // A target with ranges but not stale is not reloaded: the copy goes over it, and the copied
  // pixels are marked as newer than memory.
  const bool keep = !target->validRanges.empty() && !target->stale;
  if (keep) {
    // The claim below also covers the gaps between lines; where the destination is outdated
    // there, the newest bytes go to memory first so the claim cannot hide them.
    readbackKind = "readback of what is over a stale picture";
    const std::vector<ByteRange> ranges = target->validRanges;
    for (const ByteRange& r : ranges) readbackOthers(*target, r.start, r.end);
    readbackKind = "readback";
    if (target->written.empty()) target->written.assign(size_t(target->width) * target->height, 0);
    stamp(*target);
  } else {
    upload(*target);
  }
  // The target's planes are packed too, because the copy replaces only part of its picture.
  // Afterwards they lack the copied part and no longer count as current.
  flushPlanes(*source);
  flushPlanes(*target);
  target->planesCurrent = 0;
  const u32 n = u32(source->scale);
  card_.copyRegion(*source, *target, u32(sx) * n, u32(sy) * n, u32(w) * n, lines * n, u32(dx) * n,
                   u32(dy) * n);
  if (keep) {
    for (u64 y = dy; y < dy + lines; ++y)
      for (u64 x = dx; x < dx + w; ++x) target->written[y * target->width + x] = 1;
    // Once the card has overtaken every pixel of the ranges, memory is ahead nowhere and the
    // record can go. Partly covered pixels count as well, as the end is rounded up.
    bool all = true;
    for (const ByteRange& r : target->validRanges) {
      const u64 first = (u64(r.start) - target->address) / b;
      const u64 last = (u64(r.end) - target->address + b - 1) / b;
      for (u64 i = first; i < last && all; ++i)
        all = i < target->written.size() && target->written[i];
    }
    if (all) {
      target->validRanges.clear();
      target->written.clear();
    }
  }
  // Only what lies inside the destination: bytes past it were not written here.
  const u32 claimEnd = u32(std::min<u64>(dst + outPitch * lines, target->end()));
  claimRange({target}, dst, claimEnd);
  markTexturesDirty(dst, claimEnd - dst);
  return true;
}

// Finds a linear Surface whose rows match the stride and which holds all the shown lines, starting
// on a row boundary. It refuses one that is stale or has newer bytes in memory within those lines,
// since the texture would show an old picture.
Surface* SurfaceSet::screenSource(u32 address, u32 stride, u32 format, u32 lines) {
  const u64 end = u64(address) + u64(stride) * lines;
  Surface* found = nullptr;
  for (auto& s : list_)
    if (!s->depth && s->linear && u64(s->width) * s->bytesPerPixel() == stride &&
        layoutCodeOf(s->format) == format && s->address <= address && end <= s->end() &&
        s->width >= 240 && stride != 0 && (address - s->address) % stride == 0)
      found = s.get();
  if (!found || found->stale) return nullptr;
  for (const ByteRange& r : found->validRanges)
    if (r.start < end && address < r.end) return nullptr;
  return found;
}

// Returns the picture of a screen with framebuffer lines turned into columns. Two copies
// alternate: one is filled now while the other, filled at the previous call, is read, so the card
// has had time to finish it and the result is normally one call behind.
bool SurfaceSet::screenPicture(ScreenCard& screens, int screen, u32 address, u32 stride, u32 format,
                               u32 lines, std::vector<u32>& pixels, int& width, int& height) {
  if (screen < 0 || screen > 1) return false;
  ScreenCopies& copies = screens_[screen];
  // Every refusal forgets the copies: the next picture shown must be one taken from then on.
  Surface* source = screenSource(address, stride, format, lines);
  if (!source) {
    copies.forget();
    return false;
  }
  const u32 n = u32(source->scale);
  const u32 firstLine = (address - source->address) / stride;
  // 400 lines at scale 2 give a picture 800 wide and 480 high.
  const u32 outW = lines * n, outH = 240 * n;
  if (!uprightTried_) {
    uprightTried_ = true;
    upright_ = screens.uprightUsable();
  }
  // Copies of another size or orientation cannot be reused, so they are released and made anew.
  if (!copies.made || copies.width != outW || copies.height != outH ||
      copies.upright != u8(upright_)) {
    if (copies.made) screens.releaseScreen(screen);
    copies = ScreenCopies{};
    if (!screens.makeScreen(screen, upright_, outW, outH, upright_ ? outW : 240 * n,
                            upright_ ? outH : lines * n)) {
      screens.releaseScreen(screen);
      return false;
    }
    copies.made = true, copies.width = outW, copies.height = outH, copies.upright = upright_;
  }
  // Another Surface or first line means the older copy shows something else and must not be read.
  if (copies.sourceId != source->id || copies.firstLine != firstLine) copies.forget();
  copies.sourceId = source->id;
  copies.firstLine = firstLine;
  flushPlanes(*source);
  const int slot = copies.next;
  screens.copyScreen(screen, slot, *source, upright_, firstLine * n, lines * n);
  copies.hasPicture[slot] = 1;
  copies.next ^= 1;
  // Right after a start or a forget the other slot is empty, so the copy just made is read
  // instead.
  const int read = copies.hasPicture[slot ^ 1] ? slot ^ 1 : slot;
  u32 pitch = 0;
  const u32* rows = screens.mapScreen(screen, read, pitch);
  if (!rows) {
    copies.forget();
    return false;
  }
  width = int(outW), height = int(outH);
  pixels.resize(size_t(outW) * outH);
  if (upright_) {
    parallelFor(int((outH + 63) / 64), [&](int k) {
      for (u32 y = u32(k) * 64; y < std::min(outH, u32(k) * 64 + 64); ++y)
        std::memcpy(&pixels[size_t(y) * outW], rows + size_t(y) * pitch, outW * 4);
    });
  } else {
    // Staging row i is framebuffer line i: it becomes column i, its first pixel at the bottom.
    parallelFor(int((outW + 63) / 64), [&](int k) {
      // Each task fills its own columns, so no two tasks write the same pixel.
      for (u32 i = u32(k) * 64; i < std::min(outW, u32(k) * 64 + 64); ++i)
        for (u32 j = 0; j < outH; ++j)
          pixels[size_t(outH - 1 - j) * outW + i] = rows[size_t(i) * pitch + j] | 0xFF000000u;
    });
  }
  screens.unmapScreen(screen, read);
  return true;
}

// Resetting the records makes the next screenPicture create its copies again.
void SurfaceSet::releaseScreens(ScreenCard& screens) {
  for (int i = 0; i < 2; ++i) {
    if (screens_[i].made) screens.releaseScreen(i);
    screens_[i] = ScreenCopies{};
  }
}

// Counts a kind of work with its three numbers as one key. With 4096 keys held, known ones go on
// counting and new ones are ignored.
void SurfaceSet::noteCpuWork(const char* kind, u32 a, u32 b, u32 c) {
  char text[160];
  std::snprintf(text, sizeof text, "%s %08X %08X %08X", kind, a, b, c);
  // Keys carry addresses: a game working at ever new places must not grow the map for ever.
  auto known = cpuWork.find(text);
  if (known != cpuWork.end()) ++known->second;
  else if (cpuWork.size() < 4096) cpuWork.emplace(text, 1);
}

void SurfaceSet::cpuWorkReport(std::string& text) const {
  char head[96];
  std::snprintf(head, sizeof head, "GPU work done on the CPU (readbacks %.1f s, uploads %.1f s):\n",
                readbackSeconds, uploadSeconds);
  text += head;
  std::vector<std::pair<u64, std::string>> rows;
  for (auto& [what, count] : cpuWork) rows.emplace_back(count, what);
  // Largest counts first, with equal counts in descending order of their text; the first 20 rows
  // are appended.
  std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a > b; });
  for (size_t i = 0; i < rows.size() && i < 20; ++i)
    text += "  " + std::to_string(rows[i].first) + "x " + rows[i].second + "\n";
}

}  // namespace pica
