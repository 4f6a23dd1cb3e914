/*
 * Composites a picture behind or over the rendered pixels, holding it as float colour in blocks of
 * memory. A pass takes a shared reference to the current picture, loads it from the stored path
 * when there is none, and samples it scaled to the size given to setImageSize. Dropping the
 * picture only clears the shared pointer: passes under way keep their reference, and the next
 * apply in mode 0 loads again.
 */
#include "kfbcorrections/background.h"

#include <cmath>
#include <new>

#include "kfbcorrections/streamio.h"
#include "kfbwidgets/listeners.h"
#include "kfbwidgets/presetstrings.h"
#include "kimage/imageload.h"

namespace KFBCorrections {

// Picture pixels per target pixel: a picture 1920 wide on a target 960 wide gives sx 2, so x 100
// reads column 200. A target size below 1 gives 1.
void ColorImgBuffer::rescale() {
  const int tw = targetW.load(std::memory_order_relaxed), th = targetH.load(std::memory_order_relaxed);
  sx.store(tw >= 1 ? float(w) / float(tw) : 1.0f, std::memory_order_relaxed);
  sy.store(th >= 1 ? float(h) / float(th) : 1.0f, std::memory_order_relaxed);
}

// Storage stays as it is; allocate must follow before pixels of the new size are written.
void ColorImgBuffer::setSize(int width, int height) {
  if (width == w && height == h) return;
  w = width;
  h = height;
  rescale();
}

void ColorImgBuffer::setTargetSize(int width, int height) {
  if (width == targetW.load(std::memory_order_relaxed) && height == targetH.load(std::memory_order_relaxed)) return;
  targetW.store(width, std::memory_order_relaxed);
  targetH.store(height, std::memory_order_relaxed);
  rescale();
}

int ColorImgBuffer::allocate() {
  freePixels();
  if (w <= 0 || h <= 0) return 1;
  // Rounds the block up to whole rows, so no row straddles two blocks: with a kBlockPixels of
  // 4096, a width of 1000 would give 5000.
  perBlock = std::uint32_t((std::uint64_t(kBlockPixels) + std::uint64_t(w) - 1) / std::uint64_t(w) * std::uint64_t(w));
  const std::uint64_t total = std::uint64_t(w) * std::uint64_t(h);
  const std::uint64_t count = total / perBlock + (total % perBlock ? 1 : 0);
  for (std::uint64_t b = 0; b < count; b++) {
    const std::uint64_t n = b + 1 < count || total % perBlock == 0 ? perBlock : total % perBlock;
    std::unique_ptr<ColorWrapper[]> block(new (std::nothrow) ColorWrapper[size_t(n)]);
    if (!block) {
      freePixels();
      return 0;
    }
    blocks.push_back(std::move(block));
  }
  blockCount = int(count);
  return 1;
}

ColorWrapper* ColorImgBuffer::at(int x, int y) {
  if (x < 0 || y < 0 || x >= w || y >= h || perBlock == 0) return nullptr;
  const std::uint64_t i = std::uint64_t(x) + std::uint64_t(y) * std::uint64_t(w);
  const std::uint64_t b = i / perBlock;
  if (b >= blocks.size()) return nullptr;
  return &blocks[size_t(b)][size_t(i % perBlock)];
}

const ColorWrapper* ColorImgBuffer::at(int x, int y) const { return const_cast<ColorImgBuffer*>(this)->at(x, y); }

namespace {

float decode(float v) { return v < 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

}  // namespace

// Colour is decoded from sRGB to linear, while alpha is only scaled by 1/255: byte 128 becomes
// about 0.216 as colour and 0.502 as alpha.
void ColorImgBuffer::setPixel8(int x, int y, std::uint32_t argb) {
  ColorWrapper* p = at(x, y);
  if (!p) return;
  p->r = decode(float((argb >> 16) & 0xff) * 0.003921569f);
  p->g = decode(float((argb >> 8) & 0xff) * 0.003921569f);
  p->b = decode(float(argb & 0xff) * 0.003921569f);
  p->a = float(argb >> 24) * 0.003921569f;
}

void ColorImgBuffer::setPixel(int x, int y, const float rgba[4]) {
  ColorWrapper* p = at(x, y);
  if (p) *p = ColorWrapper{rgba[0], rgba[1], rgba[2], rgba[3]};
}

bool ColorImgBuffer::sample(int x, int y, float rgba[4]) const {
  if (targetW.load(std::memory_order_relaxed) <= 0 || targetH.load(std::memory_order_relaxed) <= 0) return false;
  const ColorWrapper* p =
      at(int(float(x) * sx.load(std::memory_order_relaxed)), int(float(y) * sy.load(std::memory_order_relaxed)));
  if (!p) return false;
  rgba[0] = p->r, rgba[1] = p->g, rgba[2] = p->b, rgba[3] = p->a;
  return true;
}

bool ColorImgBuffer::sampleRGB(int x, int y, float rgb[3]) const {
  float rgba[4];
  if (!sample(x, y, rgba)) return false;
  rgb[0] = rgba[0], rgb[1] = rgba[1], rgb[2] = rgba[2];
  return true;
}

int BackgroundCorrection::setImageSize(int width, int height) {
  imageW.store(width);
  imageH.store(height);
  return 0;
}

int BackgroundCorrection::beginApply(int) {
  // A picture already loaded follows the current image size here; one loaded later gets it in
  // apply.
  if (std::shared_ptr<ColorImgBuffer> p = picture()) p->setTargetSize(imageW.load(), imageH.load());
  return 0;
}

int BackgroundCorrection::apply(float* rgb, const float* alpha, int count, int x, int y, int mode) {
  if (mode != 0) return -1;
  std::shared_ptr<ColorImgBuffer> p = picture();
  if (!p) {
    // The pass that finds no picture loads it; a file that does not load
    // leaves an empty one, tried again only after a drop.
    auto loaded = std::make_shared<ColorImgBuffer>();
    KImage::LoadImageFile(imagePath.c_str(), *loaded, nullptr);
    loaded->setTargetSize(imageW.load(), imageH.load());
    std::shared_ptr<ColorImgBuffer> expected;
    // Several passes may load at once; the first to store wins, and the others take its picture
    // from expected and let their own go.
    p = std::atomic_compare_exchange_strong(&current, &expected, loaded) ? loaded : expected;
  }
  if (!alpha || !rgb) return 0;
  const bool over = foreground.load();
  for (int i = 0; i < count; i++) {
    float* c = rgb + 3 * i;
    if (over) {
      float s[4];
      if (!p->sample(x + i, y, s)) continue;
      // The picture's colour counts as premultiplied: c 0.8 under s 0.1 with alpha 0.25 gives 0.6
      // + 0.1 = 0.7.
      for (int k = 0; k < 3; k++) c[k] = (1.0f - s[3]) * c[k] + s[k];
    } else {
      float s[3];
      if (!p->sampleRGB(x + i, y, s)) continue;
      for (int k = 0; k < 3; k++) {
        const float a = alpha[3 * i + k];
        // The picture fills the uncovered share of each channel: c 0.2, alpha 0.25 and s 0.4 give
        // 0.2 + 0.3 = 0.5. At alpha 0 it replaces c outright.
        c[k] = a != 0.0f ? c[k] + (1.0f - a) * s[k] : s[k];
      }
    }
  }
  return 0;
}

void BackgroundCorrection::dropPicture() {
  std::atomic_store(&current, std::shared_ptr<ColorImgBuffer>());
  if (listener) listener->changed();
}

void BackgroundCorrection::reset() {
  foreground.store(false);
  imagePath.clear();
  dropPicture();
}

void BackgroundCorrection::save(PStream* s) const {
  if (!s) return;
  writeWord(s, 1);
  // 511 characters and a terminator fill the 512-byte buffer in load.
  KFBWidgets::writePresetString(*s, imagePath.substr(0, 511).c_str());
  writeWord(s, foreground.load() ? 1u : 0u);
}

bool BackgroundCorrection::load(PStream* s, int version) {
  std::uint32_t stored = 0;
  if (!s || !readWord(s, stored) || stored == 0 || version <= 0) return false;
  char text[512] = {};
  if (!KFBWidgets::readPresetString(*s, sizeof text, text)) return false;
  std::uint32_t mode = 0;
  if (!readWord(s, mode)) return false;
  // Members change only once the whole record has been read, so one cut short leaves them as they
  // were.
  foreground.store(mode != 0);
  imagePath = text;
  return true;
}

}  // namespace KFBCorrections
