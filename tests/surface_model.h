/*
 * Runs seeded random steps against a SurfaceSet and keeps in newest_ the value each byte of the
 * region ought to end up with. Game memory and newest_ start with the same random bytes, and fifty
 * shapes packed into a small region give the steps overlapping pictures to work on. Pixels the
 * card makes by a draw or a transfer are read into newest_ from the card; writes, fills and copies
 * are worked out there byte by byte. After the last step one readback must bring game memory level
 * with newest_, and the first difference is reported with the log of steps.
 */
#pragma once
// A model of which copy of every byte is newest, run against the Surfaces on any card: random
// sequences of draws, processor writes, overwrites, fills, transfers, copies and scale changes;
// then a readback of the whole space must leave game memory equal to the model. The caller
// maps kRegion bytes of game memory at base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "win/d3d11/surfaces.h"

namespace pica {

// Random sequences of everything that moves pixels; the model keeps, for every byte, the value
// of its newest copy (a draw's pixels, a processor write, a fill, a copied byte). A readback of
// the whole space must then leave game memory equal to it.
class CoherenceModel {
 public:
  static constexpr u32 kRegion = 0x2000;

  // depth: depth buffers too (their texel layout on the card must be the documented one).
  CoherenceModel(SurfaceCard& card, u32 base, u32 seed, bool depth = true)
      : rng_(seed), card_(card), set_(card), base_(base), depth_(depth) {
    for (int i = 0; i < 50; ++i) shapes_.push_back(randomShape());
    newest_.resize(kRegion);
    for (u8& b : newest_) b = u8(rng_());
    std::memcpy(memory::ptr(base_), newest_.data(), kRegion);
    set_.scale = s32(pick(1, 3));
  }

  // Runs the steps; false with a description at the first byte that differs.
  bool run(int steps, std::string& problem) {
    for (int i = 0; i < steps; ++i) {
      // Draws and copies own two numbers in ten each. The last number is mostly a readback of a
      // random range and, one time in ten, a clear, so about one step in a hundred.
      switch (pick(0, 9)) {
        case 0:
        case 1:
          drawStep();
          break;
        case 2:
          cpuWriteStep();
          break;
        case 3:
          overwriteStep();
          break;
        case 4:
          fillStep();
          break;
        case 5:
          transferStep();
          break;
        case 6:
        case 7:
          copyStep();
          break;
        case 8:
          sampleStep();
          break;
        default:
          if (pick(0, 9) == 0) {
            // newest_ stays as it is, so pixels that exist only on the card have to reach game
            // memory before they are dropped.
            set_.clear();
            set_.scale = s32(pick(1, 3));
          } else {
            const u32 a = base_ + pick(0, kRegion - 1);
            set_.readbackRange(a, pick(1, 512));
          }
      }
      log_ += ";";
    }
    set_.readbackRange(base_, kRegion);
    for (u32 i = 0; i < kRegion; ++i) {
      if (memory::ptr(base_)[i] != newest_[i]) {
        problem = "byte " + std::to_string(i) + " is " + std::to_string(memory::ptr(base_)[i]) +
                  ", the newest copy " + std::to_string(newest_[i]) + " after " + log_;
        return false;
      }
    }
    set_.clear();
    return true;
  }

 private:
  struct Shape {
    u32 address, width, height, format;
    bool depth, linear;
  };

  u32 pick(u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng_); }

  Shape randomShape() {
    Shape s{};
    s.depth = depth_ && pick(0, 4) == 0;
    s.format = s.depth ? (const u32[]){0, 1, 3}[pick(0, 2)] : pick(0, 4);
    s.linear = !s.depth && pick(0, 1);
    if (s.linear) {
      s.width = (const u32[]){4, 8, 16, 24}[pick(0, 3)];
      s.height = pick(1, 12);
    } else {
      s.width = 8 * pick(1, 3);
      s.height = 8 * pick(1, 2);
    }
    // The largest shape, 24 by 16 pixels at 4 bytes, takes 1536 of the 8192 bytes. That leaves
    // 6656, so room cannot wrap below zero and the highest 64-byte step is 104.
    const u32 bytes = s.width * s.height * surfaceBytesPerPixel(s.format, s.depth);
    // Mostly on 64-byte steps so that Surfaces share ranges, sometimes anywhere.
    const u32 room = kRegion - bytes;
    s.address = base_ + (pick(0, 3) ? pick(0, room / 64) * 64 : pick(0, room));
    return s;
  }

  Surface* find(const Shape& s) {
    return set_.findSurface(s.address, s.width, s.height, s.format, s.depth, s.linear);
  }

  // The model takes the card's pixels of a Surface, in the game's format.
  void takePixels(Surface& s, u32 x0, u32 y0, u32 w, u32 h) {
    // A game pixel covers n by n texels and the top left one stands for it. At scale 2 with a
    // pitch of 16 texels, pixel (3, 1) is read at 1 x 2 x 16 + 3 x 2 = 38.
    const u32 bpp = s.bytesPerPixel(), n = u32(s.scale);
    u32 pitch = 0;
    const u32* texels = card_.mapPicture(s, pitch);
    ASSERT_NE(texels, nullptr);
    for (u32 y = y0; y < y0 + h; ++y)
      for (u32 x = x0; x < x0 + w; ++x) {
        const u32 index = s.linear ? y * s.width + x : tiledPixelIndex(x, y, s.width);
        u8* out = &newest_[s.address - base_ + index * bpp];
        const u32 t = texels[size_t(y) * n * pitch + x * n];
        if (s.depth) depthToGame(bpp, t, out);
        else colourToGame(layoutCodeOf(s.format), t, out);
      }
    card_.unmapPicture(s);
  }

  void drawStep() {
    Surface* s = find(shapes_[pick(0, u32(shapes_.size()) - 1)]);
    if (!s) return;
    const u32 x = pick(0, s->width - 1), y = pick(0, s->height - 1);
    const u32 w = pick(1, s->width - x), h = pick(1, s->height - y);
    // The card's picture has to be current first: it is written back whole below, and the pixels
    // outside the rectangle return just as they were read.
    set_.upload(*s);
    // A draw: the picture with one rectangle of one colour.
    const u32 texel = rng_(), n = u32(s->scale), across = s->width * n;
    std::vector<u32> picture(size_t(across) * s->height * n);
    u32 pitch = 0;
    const u32* now = card_.mapPicture(*s, pitch);
    ASSERT_NE(now, nullptr);
    for (u32 ty = 0; ty < s->height * n; ++ty)
      std::memcpy(&picture[size_t(ty) * across], now + size_t(ty) * pitch, across * 4);
    card_.unmapPicture(*s);
    // Whole n by n blocks get the colour, so the single texel takePixels reads for a pixel speaks
    // for its block.
    for (u32 ty = y * n; ty < (y + h) * n; ++ty)
      for (u32 tx = x * n; tx < (x + w) * n; ++tx) picture[size_t(ty) * across + tx] = texel;
    card_.writePicture(*s, picture.data());
    // The claim covers the whole Surface though newest_ changes only inside the rectangle, so the
    // other pixels must come back from the card as the bytes they were uploaded from.
    set_.claimRange({s}, s->address, u32(s->end()));
    takePixels(*s, x, y, w, h);
    log_ += "draw " + std::to_string(s->address - base_);
  }

  void write(u32 a, u32 n) {
    for (u32 i = 0; i < n; ++i) newest_[a - base_ + i] = memory::ptr(a)[i] = u8(rng_());
  }

  void cpuWriteStep() {
    const u32 a = base_ + pick(0, kRegion - 1), n = pick(1, std::min(300u, base_ + kRegion - a));
    write(a, n);
    // Nothing is read back first, so the card may still hold newer pixels right beside the written
    // bytes, and those must survive.
    set_.cpuWrote(a, n);
    log_ += "write " + std::to_string(a - base_) + "+" + std::to_string(n);
  }

  void overwriteStep() {
    u32 a, n;
    if (pick(0, 1)) {
      const Shape& s = shapes_[pick(0, u32(shapes_.size()) - 1)];
      a = s.address, n = s.width * s.height * surfaceBytesPerPixel(s.format, s.depth);
    } else {
      a = base_ + pick(0, kRegion - 1), n = pick(1, std::min(600u, base_ + kRegion - a));
    }
    // The notice comes before the bytes change, and the write comes last because a readback after
    // it could put older pixels over the new bytes.
    set_.rangeOverwritten(a, n);
    set_.readbackRange(a, n);
    write(a, n);
    log_ += "overwrite " + std::to_string(a - base_) + "+" + std::to_string(n);
  }

  void fillStep() {
    const int width = int(pick(0, 2));
    const u32 unit = width == 0 ? 2 : width == 1 ? 3 : 4;
    u32 a, n;
    if (pick(0, 2)) {
      const Shape& s = shapes_[pick(0, u32(shapes_.size()) - 1)];
      a = s.address, n = s.width * s.height * surfaceBytesPerPixel(s.format, s.depth);
    } else {
      a = base_ + pick(0, kRegion - 1), n = pick(1, std::min(600u, base_ + kRegion - a));
    }
    // Only whole units are filled: 10 bytes in 3-byte units become 9, and 2 bytes in 4-byte units
    // become none.
    n -= n % unit;
    if (n == 0) return;
    const u32 value = rng_();
    // The value repeats lowest byte first: 0x11223344 in 3-byte units gives 44 33 22 44 33 22.
    for (u32 i = 0; i < n; ++i) newest_[a - base_ + i] = u8(value >> (8 * (i % unit)));
    log_ +=
        "fill " + std::to_string(a - base_) + "+" + std::to_string(n) + "/" + std::to_string(width);
    if (set_.fillOnCard(a, a + n, value, width)) return;
    // The card did not take the fill, so it is done in memory. The readback goes before the
    // memcpy, which would otherwise be overwritten by older pixels.
    set_.rangeOverwritten(a, n);
    set_.readbackRange(a, n);
    std::memcpy(memory::ptr(a), &newest_[a - base_], n);
    set_.cpuWrote(a, n);
    set_.cpuFilled(a, a + n, value, width);
  }

  void transferStep() {
    const Shape& s = shapes_[pick(0, u32(shapes_.size()) - 1)];
    if (s.depth) return;
    const u32 outFormat = pick(0, 4), scaling = pick(0, 2);
    const u32 flags = pick(0, 1) | u32(s.linear) << 1 | pick(0, 1) << 5 |
                      layoutCodeOf(s.format) << 8 | outFormat << 12 | scaling << 24;
    const u32 size = s.height << 16 | s.width;
    // Scaling 1 halves the width and 2 halves both sides: 24 by 16 becomes 12 by 16 or 12 by 8. A
    // height of 1 halves to 0 and is turned away below.
    const u32 outW = s.width >> (scaling != 0), outH = s.height >> (scaling == 2);
    const u64 outBytes = u64(outW) * outH * surfaceBytesPerPixel(picaFormatOf(outFormat), false);
    if (outBytes == 0 || outBytes > kRegion) return;
    const u32 dst = base_ + pick(0, u32(kRegion - outBytes) / 16) * 16;
    log_ += "transfer " + std::to_string(s.address - base_) + "->" + std::to_string(dst - base_);
    // A refused transfer leaves the model alone. An accepted one has its pixels taken from the
    // card, so the conversion itself is not judged, only that its result counts as the newest
    // copy.
    if (!set_.transferOnCard(s.address, dst, size, size, flags)) return;
    const bool outLinear = (flags & 0x20) ? s.linear : !s.linear;
    Surface* d = set_.findSurface(dst, outW, outH, picaFormatOf(outFormat), false, outLinear);
    ASSERT_NE(d, nullptr);
    takePixels(*d, 0, 0, outW, outH);
  }

  void copyStep() {
    const Shape& s = shapes_[pick(0, u32(shapes_.size()) - 1)];
    if (s.depth) return;
    const u32 bpp = surfaceBytesPerPixel(s.format, false);
    const u32 bytes = s.width * s.height * bpp;
    u32 src, size, inLine, outLine;
    if (!s.linear) {
      // The whole picture, no gaps.
      src = s.address, size = bytes, inLine = outLine = 1 + pick(0, 3);
      if (size % (inLine * 16)) return;
    } else {
      const u32 pitch = s.width * bpp;
      if (pitch % 16) return;
      const u32 units = pick(1, pitch / 16), col = pick(0, pitch / 16 - units) * 16;
      const u32 row = pick(0, s.height - 1), lines = pick(1, s.height - row);
      src = s.address + row * pitch + col;
      size = units * 16 * lines;
      // The low half is the line length and the high half the gap after it, in 16-byte units.
      // Copying 4 units of a 96-byte row gives a gap of 2: lines of 64 bytes, 96 apart.
      inLine = units | (pitch / 16 - units) << 16;
      outLine = units | pick(0, 2) << 16;
    }
    const u32 lineBytes = (inLine & 0xFFFF) * 16, lines = size / lineBytes;
    const u32 inPitch = lineBytes + (inLine >> 16) * 16,
              outPitch = lineBytes + (outLine >> 16) * 16;
    const u32 span = outPitch * lines;
    if (span > kRegion) return;
    const u32 dst = base_ + pick(0, (kRegion - span) / 16) * 16;
    log_ += "copy " + std::to_string(src - base_) + "->" + std::to_string(dst - base_) + "+" +
            std::to_string(size);
    // Source and destination can overlap, so bytes come from a snapshot; reading newest_ itself
    // could pick up bytes this same copy has just placed.
    std::vector<u8> before = newest_;
    for (u32 i = 0; i < lines; ++i)
      for (u32 j = 0; j < lineBytes; ++j)
        newest_[dst - base_ + i * outPitch + j] = before[src - base_ + i * inPitch + j];
    if (set_.copyOnCard(src, dst, size, inLine, outLine)) return;
    // The processor's copy.
    set_.readbackRange(src, inPitch * lines);
    // cpuWrote below reports the whole span, gaps between lines included, but only the lines are
    // written. The gaps must therefore hold their newest bytes in memory beforehand.
    set_.readbackRange(dst, span);
    for (u32 i = 0; i < lines; ++i)
      std::memcpy(memory::ptr(dst + i * outPitch), &newest_[dst - base_ + i * outPitch], lineBytes);
    set_.cpuWrote(dst, span);
  }

  void sampleStep() {
    const Shape& s = shapes_[pick(0, u32(shapes_.size()) - 1)];
    // Sampling makes no new bytes, so newest_ is untouched; whatever the upload moves must not
    // change the final result.
    if (Surface* t = set_.textureSource(s.address, s.width, s.height)) set_.upload(*t);
  }

  std::mt19937 rng_;
  SurfaceCard& card_;
  SurfaceSet set_;
  const u32 base_;
  const bool depth_;
  std::vector<Shape> shapes_;
  std::vector<u8> newest_;
  std::string log_;
};

}  // namespace pica
