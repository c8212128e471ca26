// Throughput of our SHA-256 and deflate beside sha256sum and zlib level 6 on the same data.
// Usage: util_bench [megabytes]   (default 64)

#include "core/util/deflate.h"
#include "core/util/png.h"
#include "core/util/sha256.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Steady clock, so a change of the system time cannot skew a measurement; only the difference of
// two calls means anything.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Kinds of data: noise, text-like words, and a rendered-looking picture (gradients and flats).
std::vector<u8> makeData(const char* kind, size_t n) {
  // The fixed seed gives the same bytes on each run, so results can be compared.
  std::mt19937 rng(1234);
  std::vector<u8> v;
  // The loops below append whole items of at most 8 bytes while the size is under n, so they end
  // at n + 7 at most and the vector never reallocates.
  v.reserve(n + 16);
  if (!strcmp(kind, "random")) {
    while (v.size() < n) v.push_back(u8(rng()));
  } else if (!strcmp(kind, "text")) {
    static const char* words[] = {"the ",    "frame ", "buffer ", "shader ", "tile ",
                                  "vertex ", "\n",     "0x1F ",   "texture "};
    while (v.size() < n) {
      const char* w = words[rng() % 9];
      v.insert(v.end(), w, w + strlen(w));
    }
  } else {
    for (size_t i = 0; v.size() < n; i++) {
      u32 x = u32(i % 1600), y = u32(i / 1600);
      // Rows are 1600 pixels wide. Red climbs to 1599 / 7 = 228, green wraps through the u8 cast
      // every 768 rows, and blue is a checkerboard of 40-pixel squares.
      u8 px[4] = {u8(x / 7), u8(y / 3), u8(((x / 40 + y / 40) & 1) ? 200 : 40), 255};
      v.insert(v.end(), px, px + 4);
    }
  }
  // Cuts off the part of the last word or pixel that ran past n.
  v.resize(n);
  return v;
}

// Counts a megabyte as 1,000,000 bytes, while main sizes the data in units of 1 << 20.
double mbps(size_t bytes, double seconds) { return double(bytes) / 1e6 / seconds; }

void benchSha(const std::vector<u8>& data) {
  u8 out[32];
  double t = now();
  sha256(out, data.data(), data.size());
  double ours = now() - t;
  std::printf("  SHA-256 (ours)     %8.1f MB/s\n", mbps(data.size(), ours));
#ifndef _WIN32
  // sha256sum reads a file, so the data is written out first; if the file cannot be opened, this
  // result is left out.
  const char* path = "/tmp/corvala_util_bench.bin";
  if (FILE* f = std::fopen(path, "wb")) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    std::string cmd = std::string("sha256sum ") + path + " >/dev/null";
    if (std::system(cmd.c_str()) == 0) {  // warm the page cache
      t = now();
      if (std::system(cmd.c_str()) == 0)
        std::printf("  sha256sum          %8.1f MB/s (including process start)\n",
                    mbps(data.size(), now() - t));
    }
    std::remove(path);
  }
#else
  std::printf("  sha256sum          (not run on Windows)\n");
#endif
}

void benchDeflate(const std::vector<u8>& data) {
  std::vector<u8> ours;
  // Room for an eighth more than the input, so that growing the vector stays out of the timing.
  ours.reserve(data.size() + data.size() / 8 + 64);
  double t = now();
  deflateCompress(ours, data.data(), data.size());
  double oursTime = now() - t;

  z_stream z{};
  // Window bits of -15 mean raw deflate with a 32 KB window: no zlib header and no Adler-32 to
  // compute.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the settings made by deflateInit2, so it comes after it; a buffer of this
  // size lets one Z_FINISH call complete the stream.
  std::vector<u8> theirs(deflateBound(&z, uLong(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = theirs.data();
  z.avail_out = uInt(theirs.size());
  t = now();
  deflate(&z, Z_FINISH);
  double zlibTime = now() - t;
  size_t zlibSize = z.total_out;
  deflateEnd(&z);

  std::printf("  deflate (ours)     %8.1f MB/s, %5.1f%% of the input\n",
              mbps(data.size(), oursTime), 100.0 * double(ours.size()) / double(data.size()));
  std::printf("  zlib level 6       %8.1f MB/s, %5.1f%% of the input\n",
              mbps(data.size(), zlibTime), 100.0 * double(zlibSize) / double(data.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and the next line turns that into the default.
  size_t mb = argc > 1 ? size_t(std::atoi(argv[1])) : 64;
  if (mb == 0) mb = 64;
  for (const char* kind : {"random", "text", "picture"}) {
    auto data = makeData(kind, mb << 20);
    std::printf("%s, %zu MB:\n", kind, mb);
    benchSha(data);
    benchDeflate(data);
  }
  // A whole screenshot-sized PNG.
  std::vector<u32> px(2048 * 2048);
  // 2048 / 8 = 256, so red rises from 0 to 255 across the picture and green does so down it, in
  // steps of 8 pixels.
  for (size_t i = 0; i < px.size(); i++)
    px[i] = 0xFF000000u | u32(i % 2048 / 8) | u32(i / 2048 / 8) << 8;
  double t = now();
  bool ok = writePng("util_bench.png", px.data(), 2048, 2048);
  std::printf("writePng 2048x2048: %s in %.3f s\n", ok ? "written" : "FAILED", now() - t);
  std::remove("util_bench.png");
  return ok ? 0 : 1;
}
