#pragma once
// Bloom and glare on a finished image: the image is convolved with the
// bloom kernel (one kernel for the three channels, two complex arrays) or
// with the glare kernel image (one kernel per channel, three arrays) and
// blended back with the effect's weight, (1 - w) I + w (I * k). Pixels are
// read and written on the calling thread; the transforms run on a worker
// pool made and deleted inside each application.
#include <cstdint>
#include <string>

#include "lenscore/kernels.h"

namespace KUtils {
class ProgressCallback;
}

namespace KaloLens {

// The image the effects read and write.
class BitmapData {
 public:
  virtual ~BitmapData() = default;
  virtual int getWidth() = 0;
  virtual int getHeight() = 0;
  virtual void getPixel(int x, int y, float rgb[3]) = 0;
  // Each component := value * weight + (1 - weight) * old.
  virtual void setPixel(int x, int y, float r, float g, float b, float weight) = 0;
  virtual void setChannel(int x, int y, int channel, float value, float weight) = 0;
  // Hands result `which` (1 image, 2 bloom, 3 glare) to a host image
  // callback.
  virtual void sendToHost(void* callback, int which) {
    (void)callback;
    (void)which;
  }
  // Puts the unprocessed image back; whether it did.
  virtual int restoreSource() { return 0; }
};

// A float RGB image in memory (tests, the demo, the benchmark).
class MemoryBitmapData : public BitmapData {
 public:
  MemoryBitmapData(int w, int h) : width(w), height(h), rgb(std::size_t(w) * std::size_t(h) * 3u, 0.0f) {}
  int getWidth() override { return width; }
  int getHeight() override { return height; }
  void getPixel(int x, int y, float out[3]) override;
  void setPixel(int x, int y, float r, float g, float b, float weight) override;
  void setChannel(int x, int y, int channel, float value, float weight) override;
  float* at(int x, int y) { return &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3u]; }
  int width, height;
  std::vector<float> rgb;
};

// The buffer modes: where a result goes.
enum BufferMode : int { kImageOnly = 0, kImageAndElement = 1, kElementOnly = 2 };

// What the application reads of the effect's settings for one render.
struct LensSettings {
  int glareType = 1;  // 0 image, 1 render camera, 2 own camera parameters
  int bloomOn = 0, glareOn = 0;
  int bloomFillEdges = 1, glareFillEdges = 1;
  int diffraction = 1;
  int useObstacle = 0;
  ApertureDesc aperture;
  int bloomBuffer = 0, glareBuffer = 0;
  float bloomWeight = 20.0f, bloomSize = 20.0f, bloomShape = 4.0f;
  float glareWeight = 50.0f, glareSize = 20.0f;
  float exposure[3] = {1.0f, 1.0f, 1.0f};
  int bloomMaskOn = 0, glareMaskOn = 0;
  // Per pixel (y * width + x), when a mask is on; null: none.
  const float* bloomMask = nullptr;
  const float* glareMask = nullptr;
  // Kernel images of the user's glare image and obstacle image (empty:
  // none).
  const KernelImage* glareImage = nullptr;
  const KernelImage* obstacleImage = nullptr;
};

// The most elements one transform array may have (2 GiB of complex
// floats): the transforms index with int, and an image with a kernel
// larger than this is refused before anything is allocated.
constexpr std::int64_t kMaxTransformElements = std::int64_t(1) << 28;

// The bloom kernel's size k for an image w pixels wide, at least 1 (and at
// most kMaxTransformElements: a size past any transform is refused later).
int bloomKernelSize(int w, float bloomSize);
// The glare kernel's size f x g for an image w pixels wide and a kernel
// image kw x kh (its aspect kept), each at most kMaxTransformElements.
void glareKernelSize(int w, float glareSize, int kw, int kh, int& f, int& g);

// The transform array tw x th for a w x h image and a kw x kh kernel,
// counted in 64 bits; false when it would have more than
// kMaxTransformElements elements.
bool transformSize(int w, int h, int kw, int kh, int& tw, int& th);

// 1 when bloom was applied. Every step advances the progress by 10. An
// image whose transform would be too large, or whose arrays cannot be had,
// is left as it was and the reason is written to `refusal` (when given).
int applyBloom(BitmapData& image, const LensSettings& s, KUtils::ProgressCallback* progress,
               std::string* refusal = nullptr);
// 1 when glare was applied; 0 (image unchanged) when there is no kernel,
// the transform would be too large or the arrays cannot be had (the last
// two with the reason in `refusal`).
int applyGlare(BitmapData& image, const LensSettings& s, KUtils::ProgressCallback* progress,
               std::string* refusal = nullptr);

// The whole application. `active`: the effect is active; sourceChannel: the
// index of the render's source channel (-1: the effect's channels were not
// registered, nothing is done). imageModified carries the flag from one
// application to the next. A result whose buffer mode is 1 is also copied
// into its element (when given); mode 2 goes into the element alone and
// leaves the image as it is (without an element it goes nowhere). Each
// effect refused gets one line in `refusals` (when given).
void applyLensEffects(BitmapData& image, const LensSettings& s, bool active, int sourceChannel, int& imageModified,
                      KUtils::ProgressCallback* progress, void* hostCallback, BitmapData* bloomElement = nullptr,
                      BitmapData* glareElement = nullptr, std::string* refusals = nullptr);

// Copies red, green and blue of every pixel the two share.
void copyImage(BitmapData& from, BitmapData& to);

// Whether any pixel has r + g + b of at least 1e-6.
bool hasLight(BitmapData& image);

}  // namespace KaloLens
