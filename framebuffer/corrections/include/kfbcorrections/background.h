#pragma once
// The background stage of the correction chain: a picture from an image
// file composited under the render (the render's alpha lets it through) or,
// "As Foreground", over it (the picture's alpha decides), scaled to the
// frame buffer's image by nearest-neighbour sampling. The first image pass
// loads the picture; the GUI thread drops it by publishing none, and a pass
// keeps the picture it took until it ends.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kimage/imgbuffer.h"
#include "kutils/colcor.h"

class PStream;
class CCBkgNotify;

namespace KFBCorrections {

struct ColorWrapper {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

// A picture of RGBA floats in blocks of whole rows (about 2 MiB each).
class ColorImgBuffer : public ImgBuffer {
 public:
  static constexpr std::uint32_t kBlockPixels = 2097152 / sizeof(ColorWrapper);

  void setSize(int width, int height) override;
  int allocate() override;
  void freePixels() override { blocks.clear(), blockCount = 0, perBlock = 0; }
  // 0xAARRGGBB: colour decoded from sRGB, alpha as it is.
  void setPixel8(int x, int y, std::uint32_t argb) override;
  void setPixel(int x, int y, const float rgba[4]) override;

  void setTargetSize(int width, int height);
  // The picture pixel under target pixel (x, y); false outside it.
  bool sample(int x, int y, float rgba[4]) const;
  bool sampleRGB(int x, int y, float rgb[3]) const;

  int width() const { return w; }
  int height() const { return h; }
  std::uint32_t pixelsPerBlock() const { return perBlock; }
  int blocksUsed() const { return blockCount; }
  float scaleX() const { return sx.load(std::memory_order_relaxed); }
  float scaleY() const { return sy.load(std::memory_order_relaxed); }

 private:
  ColorWrapper* at(int x, int y);
  const ColorWrapper* at(int x, int y) const;
  void rescale();

  int w = 0, h = 0;
  // Passes running at once all set the frame's size on the picture they
  // share while others sample it: the size and its scales are atomics, and
  // a sample bounds-checks whatever pair it reads.
  std::atomic<int> targetW{0}, targetH{0};
  int blockCount = 0;
  std::uint32_t perBlock = 0;
  std::vector<std::unique_ptr<ColorWrapper[]>> blocks;
  std::atomic<float> sx{1.0f}, sy{1.0f};
};

class BackgroundCorrection : public ColCor {
 public:
  void setListener(CCBkgNotify* l) { listener = l; }
  CCBkgNotify* bkgNotify() const { return listener; }
  int apply(float* rgb, const float* alpha, int count, int x, int y, int mode) override;
  int beginApply(int mode) override;
  int setImageSize(int width, int height) override;

  void setImagePath(const char* path) { imagePath = path ? path : ""; }
  const std::string& getImagePath() const { return imagePath; }
  void setAsForeground(bool on) { foreground.store(on); }
  bool getAsForeground() const { return foreground.load(); }
  // The path field's change: the picture goes, the next pass loads anew.
  void dropPicture();
  void reset();
  std::shared_ptr<ColorImgBuffer> picture() const { return std::atomic_load(&current); }
  // A picture loaded elsewhere takes the place of the stage's own.
  void setPicture(std::shared_ptr<ColorImgBuffer> p) { std::atomic_store(&current, std::move(p)); }

  void save(PStream* stream) const;
  bool load(PStream* stream, int version);

 private:
  CCBkgNotify* listener = nullptr;
  std::string imagePath;
  std::atomic<bool> foreground{false};
  std::shared_ptr<ColorImgBuffer> current;
  std::atomic<int> imageW{0}, imageH{0};
};

}  // namespace KFBCorrections
