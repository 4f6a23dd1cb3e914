// kaloimages check IMAGE...
//
// The range of rendered pictures: each picture's colour minimum and
// maximum, and how many of its colour values are below 0 or no number (no
// light gives either). Exits with 1 when any picture holds such a value or
// cannot be read, so that the demo stops on a picture that is wrong.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "floatimage.h"
#include "kimage/imageload.h"

int checkCommand(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kaloimages check IMAGE...\n");
    return 2;
  }
  int rc = 0;
  for (int i = 2; i < argc; i++) {
    kaloimages::FloatImage picture(false);
    IMGINFO info;
    const KUtils::ErrorCode e = KImage::LoadImageFile(argv[i], picture, &info);
    if (e.getHead()) {
      const KUtils::CharString text = e.getErrorString();
      std::fprintf(stderr, "kaloimages check: %s: %s\n", argv[i], text.ptr() ? text.ptr() : "cannot be read");
      rc = 1;
      continue;
    }
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    long long negative = 0, nan = 0, over = 0, pixels = 0;
    for (std::size_t k = 0; k < picture.pixels.size(); k++) {
      if (k % 4 == 3) {
        // Pixels whose brightest component a display must bend to show.
        pixels++;
        over += picture.pixels[k - 1] > 1.0f || picture.pixels[k - 2] > 1.0f || picture.pixels[k - 3] > 1.0f;
        continue;
      }
      const float v = picture.pixels[k];
      if (std::isnan(v)) {
        nan++;
        continue;
      }
      if (v < 0.0f) negative++;
      lo = std::fmin(lo, v);
      hi = std::fmax(hi, v);
    }
    std::printf("%s: %d x %d, colour from %g to %g (%.2f%% of the pixels above 1), %lld below 0, %lld no number\n",
                argv[i], picture.width, picture.height, double(lo), double(hi),
                pixels ? 100.0 * double(over) / double(pixels) : 0.0, negative, nan);
    if (negative || nan) rc = 1;
  }
  return rc;
}
