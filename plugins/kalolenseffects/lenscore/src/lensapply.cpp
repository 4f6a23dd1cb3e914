/*
 * Spreads the light of an image as bloom and glare by convolving it with a kernel through forward
 * and inverse transforms. applyLensEffects decides what runs, and applyByMode picks whether an
 * effect writes to the image, to its element or to both. applyBloom and applyGlare then check the
 * sizes and turn a failed allocation into a refusal text around bloomInto and glareInto, which do
 * the work. Bloom runs before glare, so glare sees the bloomed image when bloom wrote into it.
 * Progress and refusal pointers may be null throughout.
 */
#include "lenscore/lensapply.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

#include "kutils/progress.h"
#include "kutils/threadmanager.h"
#include "lenscore/resample.h"

namespace KaloLens {

void MemoryBitmapData::getPixel(int x, int y, float out[3]) {
  const float* p = at(x, y);
  out[0] = p[0];
  out[1] = p[1];
  out[2] = p[2];
}

// Blends instead of overwriting: weight 1 replaces the stored value and weight 0 keeps it. With
// 0.2 stored, a value of 1.0 at weight 0.25 gives 0.25 + 0.15 = 0.4. The weight is not clamped
// here.
void MemoryBitmapData::setPixel(int x, int y, float r, float g, float b, float weight) {
  float* p = at(x, y);
  const float v[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) p[c] = v[c] * weight + (1.0f - weight) * p[c];
}

// The same blend for one channel, with channel numbers outside 0 to 2 ignored. Bloom needs it
// because its blue result is ready before red and green.
void MemoryBitmapData::setChannel(int x, int y, int channel, float value, float weight) {
  if (channel < 0 || channel > 2) return;
  float* p = at(x, y) + channel;
  *p = value * weight + (1.0f - weight) * *p;
}

namespace {

// Both factors are widened before the product, so a large image does not overflow an int.
inline std::size_t at(int x, int y, int width) { return std::size_t(y) * std::size_t(width) + std::size_t(x); }

void advance(KUtils::ProgressCallback* p) {
  if (p) p->setProgress(p->getProgress() + 10);
}

bool aborted(KUtils::ProgressCallback* p) { return p && p->queryAbort() != 0; }

// The worker pool of one application.
struct Pool {
  // Tied to the scope, so the threads are given back on a normal return and also when an exception
  // leaves the effect.
  KUtils::ThreadManager* threads = KUtils::newThreadManager();
  ~Pool() { KUtils::deleteThreadManager(threads); }
};

// The length of a rules the loop; b must have at least as many elements.
void multiplyInto(std::vector<Complex>& a, const std::vector<Complex>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = a[i] * b[i];
}

}  // namespace

namespace {

// trunc(v) held below the transform bound, so that a size no transform
// could take is refused by transformSize instead of overflowing an int.
int boundedSize(float v) {
  // Written as a negated test so that NaN, for which every comparison is false, gives 0 along with
  // zero and negative sizes.
  if (!(v > 0.0f)) return 0;
  // The bound is tested before the conversion, because converting a float that does not fit an int
  // is undefined.
  return v >= float(kMaxTransformElements) ? int(kMaxTransformElements) : int(v);
}

// The first letter of the effect name picks the extra advice about the glare image, so the names
// passed in matter. snprintf cuts a text that would not fit the buffer.
std::string sizeRefusal(const char* effect, int w, int h, int kw, int kh) {
  char text[320];
  std::snprintf(text, sizeof text,
                "Kalo Lens Effects: the %s of a %d x %d image with a %d x %d kernel needs a transform of more than "
                "%lld elements; %s is not applied (lower the %s size%s)",
                effect, w, h, kw, kh, static_cast<long long>(kMaxTransformElements), effect, effect,
                effect[0] == 'g' ? " or use a glare image closer to square" : "");
  return text;
}

std::string memoryRefusal(const char* effect, int tw, int th) {
  char text[200];
  std::snprintf(text, sizeof text,
                "Kalo Lens Effects: not enough memory for the %s's %d x %d transform; %s is not applied", effect, tw,
                th, effect);
  return text;
}

}  // namespace

// The size is a percentage of the image width, truncated: a width of 650 at size 5 gives 32.5, so
// 32. The result is at least 1, and applyBloom treats 1 as no effect.
int bloomKernelSize(int w, float bloomSize) {
  const int k = boundedSize(float(w) * bloomSize * 0.01f);
  return k < 1 ? 1 : k;
}

// The width follows the image as for bloom, and the height keeps the proportions of the kw x kh
// source. For an image 650 wide at size 10, f is 65; a 200 x 100 source then gives 100 * 0.325 =
// 32.5, so g is 32. A source without width gives height 0 instead of a division by zero.
void glareKernelSize(int w, float glareSize, int kw, int kh, int& f, int& g) {
  f = boundedSize(float(w) * glareSize * 0.01f);
  g = kw > 0 ? boundedSize(float(kh) * (float(f) / float(kw))) : 0;
}

// The transform must hold the image plus the kernel on each axis, because the convolution is
// circular and light would otherwise wrap round into the opposite side. A 640 x 480 image with a
// 32 x 32 kernel needs 672 x 512, which is rounded up to 1024 x 512. On refusal tw and th stay 0.
bool transformSize(int w, int h, int kw, int kh, int& tw, int& th) {
  tw = th = 0;
  const std::int64_t sw = std::int64_t(w) + kw, sh = std::int64_t(h) + kh;
  // The sums are made in 64 bits and tested before they are narrowed to int for nextFFTSize.
  if (w < 0 || h < 0 || kw < 0 || kh < 0 || sw > kMaxTransformElements || sh > kMaxTransformElements) return false;
  const int pw = nextFFTSize(int(sw)), ph = nextFFTSize(int(sh));
  if (std::int64_t(pw) * std::int64_t(ph) > kMaxTransformElements) return false;
  tw = pw;
  th = ph;
  return true;
}

// Stops at the first pixel whose channel sum reaches 1e-6, so only a dark image is read to the
// end. A black image has nothing to spread, and the caller leaves it alone.
bool hasLight(BitmapData& image) {
  const int w = image.getWidth(), h = image.getHeight();
  float p[3];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      image.getPixel(x, y, p);
      if (p[0] + p[1] + p[2] >= 1e-6f) return true;
    }
  return false;
}

namespace {

// Packs two real planes into each complex array to save transforms: a holds red and green, b holds
// blue and the kernel. Blue is finished and written first, which frees b for separating red from
// green. The kernel spectrum in c serves all three colours and the mask.
int bloomInto(BitmapData& image, const LensSettings& s, KUtils::ProgressCallback* progress, int w, int h, int k, int tw,
              int th) {
  const float weight = s.bloomWeight * 0.01f;
  const int n = tw * th;
  std::vector<float> kernel(std::size_t(k) * std::size_t(k));
  makeBloomKernel(kernel.data(), k, s.bloomShape);
  advance(progress);
  const float* mask = s.bloomMaskOn ? s.bloomMask : nullptr;
  std::vector<Complex> a, b, c, m;
  a.resize(std::size_t(n));
  b.resize(std::size_t(n));
  c.resize(std::size_t(n));
  if (mask) m.resize(std::size_t(n));
  placeKernel(kernel.data(), k, b.data(), tw, th);
  // Assigning an empty vector releases the storage, which clear() would not be sure to do.
  kernel = std::vector<float>();
  advance(progress);
  // The image sits half a kernel in from the corner, leaving room for a border on all sides.
  // Reading the result back must use the same offset.
  const int half = k / 2;
  float px[3];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      image.getPixel(x, y, px);
      const std::size_t e = at(x + half, y + half, tw);
      const float mv = mask ? mask[at(x, y, w)] : 1.0f;
      a[e] = Complex(px[0] * mv, px[1] * mv);
      // Only the real part is set, because the imaginary part already holds the placed kernel.
      b[e].re = px[2] * mv;
      // The mask is convolved like a colour, which later tells how much of the masked light
      // reaches each pixel.
      if (mask) m[e] = Complex(mv, 0.0f);
    }
  advance(progress);
  if (s.bloomFillEdges) fillEdges(a.data(), b.data(), w, h, k, k, tw, s.exposure);
  advance(progress);
  // Brings the kernel sum to n where the sum is large enough to divide by. The forward transform
  // divides by n and the inverse does not, so a product of two spectra comes back as the
  // convolution over n; a kernel summing to n cancels that and keeps the brightness.
  normalizeKernel(b.data(), n);
  advance(progress);
  Pool pool;
  fft2D(a.data(), tw, th, 1, pool.threads);
  advance(progress);
  fft2D(b.data(), tw, th, 1, pool.threads);
  advance(progress);
  // Afterwards b is the spectrum of blue alone and c that of the kernel.
  separatePacked(b.data(), c.data(), n, tw, th, pool.threads);
  advance(progress);
  multiplyInto(b, c);
  advance(progress);
  fft2D(b.data(), tw, th, -1, pool.threads);
  advance(progress);
  if (mask) {
    fft2D(m.data(), tw, th, 1, pool.threads);
    advance(progress);
    multiplyInto(m, c);
    fft2D(m.data(), tw, th, -1, pool.threads);
    advance(progress);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t e = at(x + half, y + half, tw);
      float v = b[e].re;
      if (mask) {
        image.getPixel(x, y, px);
        // Fills up with original light where the blurred mask is low. With m at 0.25, a blue of
        // 0.8 and a convolved value of 0.3, the result is 0.75 * 0.8 + 0.3 = 0.9.
        v = (1.0f - m[e].re) * px[2] + v;
      }
      image.setChannel(x, y, 2, v, weight);
    }
  advance(progress);
  // Overwrites b with the spectrum of green, which is possible only because blue has already gone
  // into the image.
  separatePacked(a.data(), b.data(), n, tw, th, pool.threads);
  advance(progress);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Complex red = a[i] * c[i], green = b[i] * c[i];
    // red + i green: both spectra are of real planes, so the inverse puts
    // red in the real parts and green in the imaginary ones.
    a[i] = Complex(red.re - green.im, red.im + green.re);
  }
  b = std::vector<Complex>();
  c = std::vector<Complex>();
  fft2D(a.data(), tw, th, -1, pool.threads);
  advance(progress);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t e = at(x + half, y + half, tw);
      float vr = a[e].re, vg = a[e].im;
      if (mask) {
        // Red and green are still the original values here, since the earlier loop wrote only
        // channel 2.
        image.getPixel(x, y, px);
        vr = (1.0f - m[e].re) * px[0] + vr;
        vg = (1.0f - m[e].re) * px[1] + vg;
      }
      image.setChannel(x, y, 0, vr, weight);
      image.setChannel(x, y, 1, vg, weight);
    }
  advance(progress);
  return 1;
}

}  // namespace

// Returns 1 when the image was changed and 0 otherwise. A refusal text is set for a transform that
// is too large or for lack of memory, but not for an empty image or a tiny kernel.
int applyBloom(BitmapData& image, const LensSettings& s, KUtils::ProgressCallback* progress, std::string* refusal) {
  const int w = image.getWidth(), h = image.getHeight();
  if (w <= 0 || h <= 0) return 0;
  const int k = bloomKernelSize(w, s.bloomSize);
  // A kernel of one pixel places nothing (it has no half-width): its
  // convolution would be black and darken the image by the weight, where a
  // kernel that small spreads no light at all.
  if (k < 2) return 0;
  int tw, th;
  if (!transformSize(w, h, k, k, tw, th)) {
    if (refusal) *refusal = sizeRefusal("bloom", w, h, k, k);
    return 0;
  }
  // The transform arrays are all had before the image is first written, so
  // a failure to get them leaves it as it was.
  try {
    return bloomInto(image, s, progress, w, h, k, tw, th);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if (refusal) *refusal = memoryRefusal("bloom", tw, th);
  return 0;
}

namespace {

// Gives each channel its own array, with the colour in the real part and that channel's kernel in
// the imaginary part, since a glare kernel may differ by colour. tw and th are references so that
// the caller can still name the size after an exception.
int glareInto(BitmapData& image, const LensSettings& s, KUtils::ProgressCallback* progress, int w, int h,
              std::string* refusal, int& tw, int& th) {
  const float weight = s.glareWeight * 0.01f;
  KernelImage source;
  if (s.glareType == 0) {
    if (!s.glareImage || s.glareImage->empty()) return 0;
    source = *s.glareImage;
  } else {
    // Gives the call an argument when there is no obstacle, so a null obstacleImage is not
    // dereferenced.
    static const KernelImage none;
    const bool obstacle = s.useObstacle && s.obstacleImage && !s.obstacleImage->empty();
    source = makeDiffractionKernel(s.aperture, s.diffraction != 0, obstacle, obstacle ? *s.obstacleImage : none);
  }
  advance(progress);
  int fw, fh;
  glareKernelSize(w, s.glareSize, source.width, source.height, fw, fh);
  // A kernel resized to nothing spreads no light: the image stays as it is
  // rather than darkened by the weight.
  if (fw < 2 || fh < 2) return 0;
  // Bounded before the resampled kernel is made: the kernel is smaller than
  // the transform that holds it.
  if (!transformSize(w, h, fw, fh, tw, th)) {
    if (refusal) *refusal = sizeRefusal("glare", w, h, fw, fh);
    return 0;
  }
  KernelImage kernel(fw, fh);
  resampleRGBA(source.pixels.data(), source.width, source.height, kernel.pixels.data(), kernel.width, kernel.height);
  source = KernelImage();
  advance(progress);
  balanceKernelChannels(kernel);
  advance(progress);
  // Kept apart because kernel is emptied below, while the offsets and the border fill still need
  // its size.
  const int kw = kernel.width, kh = kernel.height;
  const int n = tw * th;
  const float* mask = s.glareMaskOn ? s.glareMask : nullptr;
  std::vector<Complex> planes[3], masks[3];
  for (auto& p : planes) p.resize(std::size_t(n));
  if (mask)
    for (auto& p : masks) p.resize(std::size_t(n));
  advance(progress);
  placeKernelRGB(kernel, planes[0].data(), planes[1].data(), planes[2].data(), tw, th);
  kernel = KernelImage();
  advance(progress);
  const int hw = kw / 2, hh = kh / 2;
  float px[3];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      image.getPixel(x, y, px);
      const std::size_t e = at(x + hw, y + hh, tw);
      const float mv = mask ? mask[at(x, y, w)] : 1.0f;
      for (int c = 0; c < 3; ++c) {
        planes[c][e].re = px[c] * mv;
        if (mask) masks[c][e] = Complex(mv, 0.0f);
      }
    }
  advance(progress);
  if (s.glareFillEdges)
    fillEdgesRGB(planes[0].data(), planes[1].data(), planes[2].data(), w, h, kw, kh, tw, s.exposure);
  advance(progress);
  normalizeKernelRGB(planes[0].data(), planes[1].data(), planes[2].data(), n);
  Pool pool;
  if (mask) {
    for (int c = 0; c < 3; ++c) {
      // Each mask is blurred by the kernel of its own channel. The copy has to come after the
      // normalisation, to get the same scale, and before the loop below, which transforms the
      // planes in place and so destroys the kernels in them.
      for (std::size_t i = 0; i < std::size_t(n); ++i) masks[c][i].im = planes[c][i].im;
      fft2D(masks[c].data(), tw, th, 1, pool.threads);
      advance(progress);
      convolvePacked(masks[c].data(), n, tw, th, pool.threads);
      advance(progress);
      fft2D(masks[c].data(), tw, th, -1, pool.threads);
      advance(progress);
    }
  }
  advance(progress);
  for (auto& p : planes) {
    fft2D(p.data(), tw, th, 1, pool.threads);
    advance(progress);
    convolvePacked(p.data(), n, tw, th, pool.threads);
    advance(progress);
    fft2D(p.data(), tw, th, -1, pool.threads);
    advance(progress);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t e = at(x + hw, y + hh, tw);
      float v[3] = {planes[0][e].re, planes[1][e].re, planes[2][e].re};
      if (mask) {
        image.getPixel(x, y, px);
        for (int c = 0; c < 3; ++c) v[c] = (1.0f - masks[c][e].re) * px[c] + v[c];
      }
      // By now all three channels are complete, and the original pixel has been read for the mask,
      // so writing in place is harmless to later pixels.
      image.setPixel(x, y, v[0], v[1], v[2], weight);
    }
  advance(progress);
  return 1;
}

}  // namespace

int applyGlare(BitmapData& image, const LensSettings& s, KUtils::ProgressCallback* progress, std::string* refusal) {
  const int w = image.getWidth(), h = image.getHeight();
  if (w <= 0 || h <= 0) return 0;
  int tw = 0, th = 0;
  // The image is written only after the last array is had: a failure
  // leaves it as it was.
  try {
    return glareInto(image, s, progress, w, h, refusal, tw, th);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if (refusal) *refusal = memoryRefusal("glare", tw, th);
  return 0;
}

// Covers only the top left area common to both images; pixels of a larger target beyond it stay as
// they were.
void copyImage(BitmapData& from, BitmapData& to) {
  const int w = std::min(from.getWidth(), to.getWidth()), h = std::min(from.getHeight(), to.getHeight());
  float p[3];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      from.getPixel(x, y, p);
      to.setPixel(x, y, p[0], p[1], p[2], 1.0f);
    }
}

namespace {

// One effect by its buffer mode: into the image, the image and its element,
// or the element alone (worked on a copy of the image).
template <class Apply>
int applyByMode(BitmapData& image, int mode, BitmapData* element, Apply apply) {
  // The effect works on the copy in the element, so the image itself is not written. Without an
  // element there is nowhere to put the result and nothing is done.
  if (mode == kElementOnly) {
    if (!element) return 0;
    copyImage(image, *element);
    return apply(*element);
  }
  const int done = apply(image);
  // The element receives the whole processed image, not just the added light, and only after the
  // effect succeeded.
  if (done && mode == kImageAndElement && element) copyImage(image, *element);
  return done;
}

}  // namespace

void applyLensEffects(BitmapData& image, const LensSettings& s, bool active, int sourceChannel, int& imageModified,
                      KUtils::ProgressCallback* progress, void* hostCallback, BitmapData* bloomElement,
                      BitmapData* glareElement, std::string* refusals) {
  std::string refusal;
  // Clearing the text after each effect keeps a bloom refusal from being reported again after
  // glare.
  const auto noteRefusal = [&] {
    if (refusals && !refusal.empty()) *refusals += refusal + "\n";
    refusal.clear();
  };
  const bool bloomOn = active && s.bloomOn, glareOn = active && s.glareOn;
  const bool bloomToImage = bloomOn && s.bloomBuffer != kElementOnly;
  const bool glareToImage = glareOn && s.glareBuffer != kElementOnly;
  // Nothing will write to the image this time, so an earlier change is undone. The order of the
  // tests matters: the source is restored only if the image had been modified, and the host is
  // told only if the restoring worked.
  if (imageModified && !bloomToImage && !glareToImage && image.restoreSource() && hostCallback)
    image.sendToHost(hostCallback, 1);
  if (!(bloomOn || glareOn) || aborted(progress) || sourceChannel == -1) return;
  if (!hasLight(image)) return;
  // A masked effect goes by its mask buffer; without one it has nothing to
  // go by.
  if ((s.bloomMaskOn && bloomOn && !s.bloomMask) || (s.glareMaskOn && glareOn && !s.glareMask)) return;
  int bloomDone = 0, glareDone = 0, bloomImage = 0, glareImage = 0;
  if (bloomOn) {
    if (aborted(progress)) return;
    if (progress) progress->setText("Applying bloom...");
    bloomDone = applyByMode(image, s.bloomBuffer, bloomElement,
                            [&](BitmapData& target) { return applyBloom(target, s, progress, &refusal); });
    noteRefusal();
    // An effect that went only to its element counts as done, but not as a change of the image.
    bloomImage = bloomDone && bloomToImage;
  }
  if (glareOn) {
    if (aborted(progress)) return;
    if (progress) progress->setText("Applying glare...");
    glareDone = applyByMode(image, s.glareBuffer, glareElement,
                            [&](BitmapData& target) { return applyGlare(target, s, progress, &refusal); });
    noteRefusal();
    glareImage = glareDone && glareToImage;
  }
  // Effects were switched on but none was carried out, for example because the transforms were
  // refused, so an earlier result must not stay in the image.
  if (imageModified && !bloomDone && !glareDone && image.restoreSource() && hostCallback)
    image.sendToHost(hostCallback, 1);
  imageModified = bloomImage || glareImage;
  if (hostCallback) {
    // 2 and 3 are sent whenever bloom or glare was on, even if it was refused; 1 is sent only when
    // the image was changed.
    if (bloomOn) image.sendToHost(hostCallback, 2);
    if (glareOn) image.sendToHost(hostCallback, 3);
    if (imageModified) image.sendToHost(hostCallback, 1);
    advance(progress);
  }
}

}  // namespace KaloLens
