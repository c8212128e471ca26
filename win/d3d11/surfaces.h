#pragma once
// The game's colour and depth buffers held on the card (Surfaces) and their coherence with game
// memory: for every byte, whether the card or game memory holds the newest picture. Readback and
// upload convert between the game's pixel formats and layouts and the card's 32-bit texels;
// transfers, copies and fills are done on the card when a Surface holds the source or target.
// Nothing here names Direct3D: the card is a SurfaceCard, so all of it runs (and is tested) on any
// system.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common.h"

namespace pica {

// Bytes per pixel of a colour (PICA colour-buffer numbering) or depth format.
u32 surfaceBytesPerPixel(u32 format, bool depth);
// Pixel layout code (0 RGBA8, 1 RGB8, 2 RGB565, 3 RGB5A1, 4 RGBA4) of a PICA colour format, and
// back.
u32 layoutCodeOf(u32 picaFormat);
u32 picaFormatOf(u32 layoutCode);
// Index of pixel (x, y) in a picture of 8 x 8 tiles that is width pixels wide.
u32 tiledPixelIndex(u32 x, u32 y, u32 width);
// Card texels are R8G8B8A8 (red in the low byte). Colour in game bytes and back; depth texels
// hold the depth in bits 0-23 and the stencil in 24-31.
void colourToGame(u32 layoutCode, u32 rgba, u8* out);
u32 colourFromGame(u32 layoutCode, const u8* in);
// The 16-bit formats' expansion, shared with fills.
u32 expand16(u32 layoutCode, u32 value);
void depthToGame(u32 bytesPerPixel, u32 texel, u8* out);
u32 depthFromGame(u32 bytesPerPixel, const u8* in);

struct ByteRange {
  u32 start;
  u32 end;
};

struct Surface {
  u32 address = 0;
  u32 width = 0, height = 0;
  u32 format = 0;
  u32 bytes = 0;
  u8 depth = 0;
  u8 linear = 0;
  u8 planesCurrent = 0;
  u8 packPending = 0;
  u8 cardNewer = 0;
  u8 stale = 1;
  // Half-open game ranges inside the Surface where the card's copy is outdated; sorted, apart.
  std::vector<ByteRange> validRanges;
  // Empty, or one per pixel: written on the card by a copy after the ranges were recorded.
  std::vector<u8> written;
  u8 partlyWritten = 0;
  // Set by an upload: the hash of the game's bytes then. The game may write a picture with the
  // processor and not say so (no cache flush), and a transfer from it must see the new bytes.
  u8 hashed = 0;
  u64 uploadedHash = 0;
  s32 scale = 1;
  u64 useStamp = 0;
  // Unique for the renderer's life: tells a Surface from a later one at the same place.
  u64 id = 0;
  // The card's objects, owned by the SurfaceCard.
  void* card = nullptr;

  u32 bytesPerPixel() const { return surfaceBytesPerPixel(format, depth != 0); }
  u64 end() const { return u64(address) + bytes; }
  bool overlaps(u64 start, u64 stop) const { return address < stop && start < end(); }
};

// One display-transfer pass: halve, flip (output height at the drawing scale, 0 none) and force
// alpha, into width x height output pixels at the 3DS resolution.
struct TransferPass {
  bool halveX = false, halveY = false, forceAlpha = false;
  u32 flipHeight = 0;
  u32 width = 0, height = 0;
};

// What the renderer needs of the card for Surfaces.
class SurfaceCard {
 public:
  virtual ~SurfaceCard() = default;
  // Makes the textures (width x scale by height x scale); false when the main one cannot be made.
  virtual bool makeTextures(Surface& s) = 0;
  virtual void releaseTextures(Surface& s) = 0;
  // Packs pending shadow planes into the texture.
  virtual void packPlanes(Surface& s) = 0;
  // Copies the picture to the staging texture and maps it: texels row by row, pitch in texels.
  // Null when the map fails.
  virtual const u32* mapPicture(Surface& s, u32& pitch) = 0;
  virtual void unmapPicture(Surface& s) = 0;
  // Replaces the whole picture with texels (width x scale by height x scale, row-major).
  virtual void writePicture(Surface& s, const u32* texels) = 0;
  virtual void clearColour(Surface& s, u32 rgba) = 0;
  virtual void clearDepth(Surface& s, double depth, u8 stencil) = 0;
  virtual void copyPicture(Surface& source, Surface& destination) = 0;
  // Copies a rectangle; coordinates and sizes already at the drawing scale.
  virtual void copyRegion(Surface& source, Surface& destination, u32 sx, u32 sy, u32 w, u32 h,
                          u32 dx, u32 dy) = 0;
  virtual void transfer(Surface& source, Surface& destination, const TransferPass& pass) = 0;
};

// A screen's picture on the card: the source drawn upright (or copied sideways) into one of two
// staging copies in turn, so that the copy read is the one made a call earlier and the card is
// never waited on.
class ScreenCard {
 public:
  virtual ~ScreenCard() = default;
  // Makes the upright program at the first call; false when it is missing.
  virtual bool uprightUsable() = 0;
  virtual void releaseScreen(int screen) = 0;
  // The screen's upright target (on that path) and two staging copies of stagingW x stagingH.
  virtual bool makeScreen(int screen, bool upright, u32 width, u32 height, u32 stagingW,
                          u32 stagingH) = 0;
  // Fills the staging copy slot from the source's lines (at the drawing scale).
  virtual void copyScreen(int screen, int slot, Surface& source, bool upright, u32 firstLine,
                          u32 lines) = 0;
  virtual const u32* mapScreen(int screen, int slot, u32& pitch) = 0;
  virtual void unmapScreen(int screen, int slot) = 0;
};

struct ScreenCopies {
  bool made = false;
  u32 width = 0, height = 0;
  u8 upright = 0;
  u8 next = 0;
  u8 hasPicture[2] = {0, 0};
  // What the copies were taken from; another source starts the two copies afresh.
  u64 sourceId = 0;
  u32 firstLine = 0;
  void forget() { next = 0, hasPicture[0] = hasPicture[1] = 0; }
};

class SurfaceSet {
 public:
  static constexpr size_t kMaxSurfaces = 40;

  explicit SurfaceSet(SurfaceCard& card) : card_(card) {}
  ~SurfaceSet();
  SurfaceSet(const SurfaceSet&) = delete;
  SurfaceSet& operator=(const SurfaceSet&) = delete;

  // Found by its exact description, or made (evicting the least recently used beyond 40). Null
  // when the card cannot hold it, or when it could not be converted safely: ranges past 2^32,
  // empty sizes, tiled sizes that are not whole tiles.
  Surface* findSurface(u32 address, u32 width, u32 height, u32 format, bool depth, bool linear);
  void addValidRange(Surface& s, u32 start, u32 end);
  void claimRange(const std::vector<Surface*>& list, u32 start, u32 end);
  void flushPlanes(Surface& s);

  void readback(Surface& s);
  void upload(Surface& s);
  // The card's picture as it stands (width x scale by height x scale texels, top row first);
  // false when it cannot be mapped.
  bool readPicture(Surface& s, std::vector<u32>& texels, u32& width, u32& height);

  // The coherence operations the GPU emulation calls.
  void readbackRange(u32 address, u32 length);
  void cpuWrote(u32 address, u32 length);
  void rangeOverwritten(u32 address, u32 length);
  void cpuFilled(u32 start, u32 end, u32 value, int width);
  bool textureSurface(u32 address, u32 width, u32 height);

  bool transferOnCard(u32 source, u32 destination, u32 inputSize, u32 outputSize, u32 flags);
  bool copyOnCard(u32 source, u32 destination, u32 size, u32 inputLine, u32 outputLine);
  bool fillOnCard(u32 start, u32 end, u32 value, int width);
  bool fillSurface(Surface& s, u32 value, int width);

  // The Surface that holds a screen's framebuffer, or null (then memory is converted).
  Surface* screenSource(u32 address, u32 stride, u32 format, u32 lines);
  // A screen's picture upright as 32-bit pixels (red in the low byte), or false when memory
  // must be converted instead.
  bool screenPicture(ScreenCard& screens, int screen, u32 address, u32 stride, u32 format,
                     u32 lines, std::vector<u32>& pixels, int& width, int& height);
  void releaseScreens(ScreenCard& screens);

  // The first colour tiled Surface drawn at this texture's place, or null.
  Surface* textureSource(u32 address, u32 width, u32 height);
  // The Surface a texture unit samples, brought up to date; null (the blank texture) when there
  // is none or it is the target being drawn into.
  Surface* sampledSurface(u32 address, u32 width, u32 height, const Surface* target);

  void noteCpuWork(const char* kind, u32 a, u32 b, u32 c);
  void cpuWorkReport(std::string& text) const;

  // Reads every Surface back and destroys it (scale change, end of the renderer).
  void clear();
  // A new drawing scale: every Surface is read back and dropped first. False when unchanged.
  bool changeScale(s32 newScale);

  const std::vector<std::unique_ptr<Surface>>& surfaces() const { return list_; }
  s32 scale = 1;
  // False at feature level 10_0: depth buffers are not read back and load only when uniform.
  bool depthReadback = true;
  const char* readbackKind = "readback";
  double readbackSeconds = 0;
  double uploadSeconds = 0;
  std::map<std::string, u64> cpuWork;

 private:
  void stamp(Surface& s) { s.useStamp = ++useCounter_; }
  void destroy(Surface* s);
  bool coveredByOwnRange(const Surface& s, u64 start, u64 end) const;
  void readbackOthers(const Surface& s, u64 start, u64 end);

  SurfaceCard& card_;
  std::vector<std::unique_ptr<Surface>> list_;
  u64 useCounter_ = 0;
  u64 idCounter_ = 0;
  ScreenCopies screens_[2];
  bool uprightTried_ = false;
  bool upright_ = false;
};

}  // namespace pica
