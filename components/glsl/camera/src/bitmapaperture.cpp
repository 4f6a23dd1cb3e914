// The bitmap aperture's table and its sampling.
#include "physcamera/bitmapaperture.h"

#include <algorithm>
#include <memory>

#include "kbitmaps/bitmapfactory.h"

namespace KUtils {

namespace {

// The image through the bitmap library at a grid point.
class ImageSampler final : public BmpSampler {
 public:
  explicit ImageSampler(BmpFloatBuf& b) : image(b) {}
  AColor sampleColor(float u, float v, float, float, int) override {
    AColor c;
    image.getColor(c, TexUV{u, v}, 1);
    return c;
  }

 private:
  BmpFloatBuf& image;
};

}  // namespace

float BitmapAperture::build(BmpFloatBuf& image, int resolution, ThreadManager* threads, int threadCount) {
  // An out-of-range resolution is clamped here, so 0 builds a 1 by 1 table, whereas load() refuses
  // it before reading the image.
  n = resolution < 1 ? 1 : (resolution > kMaxResolution ? kMaxResolution : resolution);
  ImageSampler source(image);
  average = tree.build(source, n, n, 1.0f, threads, threadCount, nullptr);
  return average;
}

ErrorCode BitmapAperture::load(const char* path, int res) {
  if (res < 1 || res > kMaxResolution)
    return ErrorCode("KUtils::BitmapAperture::load", 1, "Aperture resolution %d is outside 1 to %d", res,
                     kMaxResolution);
  std::unique_ptr<MipMapBmpFloatBuf> image(createBitmapBuffer(nullptr, nullptr, path));
  if (!image) return ErrorCode("KUtils::BitmapAperture::load", 2, "Cannot read aperture image `%s'", path ? path : "");
  ErrorCode e = image->load(path, nullptr, nullptr, 0);
  // Leaving before build() keeps the table of an earlier load when the image cannot be read.
  if (e.getHead()) return e;
  build(*image, res);
  return ErrorCode();
}

void BitmapAperture::sampleSquare(float a, float b, float& x, float& y, float& reciprocal, Color& colour) const {
  tree.sample(a, b, x, y, reciprocal, colour);
}

void BitmapAperture::sample(float, float, float u, float v, float& lensX, float& lensY, float& intensity,
                            Color& colour) {
  // Without a table to sample, the ray goes through the lens centre with its weight unchanged, as
  // in a pinhole camera.
  if (!usable() || n == 0) {
    lensX = lensY = 0.0f;
    intensity = 1.0f;
    colour = Color(1.0f);
    return;
  }
  float x, y, s;
  sampleSquare(u, v, x, y, s, colour);
  lensX = std::min(1.0f, std::max(-1.0f, 2.0f * x - 1.0f));
  lensY = std::min(1.0f, std::max(-1.0f, 2.0f * y - 1.0f));
  // s is the reciprocal density of the pick. Dividing by the table's average takes the image's
  // mean brightness out of the exposure. Otherwise 1.2732395 (4/π, the square's area over its
  // inscribed disc's) makes up for the corners: a white disc on black averages about π/4, so the
  // product comes near 1.
  intensity = affectsExposure ? s * 1.2732395f : s / average;
}

}  // namespace KUtils
