// Decodes a screenshot of the Linux program with libpng and checks that it shows the sample
// game (tests/sample_shot.h). Usage: screenshot_check FILE.png; exit 0 when it does.
#include <png.h>

#include <cstdio>
#include <vector>

#include "tests/sample_shot.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: screenshot_check FILE.png\n");
    return 2;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    std::fprintf(stderr, "screenshot_check: %s\n", image.message);
    return 1;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<u32> pixels(size_t(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "screenshot_check: %s\n", image.message);
    return 1;
  }
  const std::string problem = sampleshot::check(pixels, int(image.width), int(image.height));
  if (!problem.empty()) {
    std::fprintf(stderr, "screenshot_check: %s\n", problem.c_str());
    return 1;
  }
  return 0;
}
