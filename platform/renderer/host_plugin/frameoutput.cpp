// The render's frame buffer (KFBCore) with its output file, and the images
// saved from it once a frame is whole.
#include "krender/frameoutput.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kalo/camera.h"
#include "kalo/colormapping.h"
#include "kalo/core.h"
#include "kimage/imagesavesettings.h"
#include "kimage/kfbcore.h"
#include "kimage/savedispatch.h"
#include "kimage/savethreads.h"
#include "kutils/chunkedbuffer.h"
#include "kutils/errorcode.h"
#include "kutils/klregiondata.h"
#include "kutils/multithreadedfor.h"
#include "kutils/pixelbuffer.h"
#include "kutils/table.h"
#include "kutils/threadmanager.h"

namespace KUtils {

// The core's channel list of the frame, which the frame buffer keeps a
// pointer to while the frame's files are open.
class FrameChannels {
 public:
  Table<RegionChannelCallback*> list;
};

namespace {

// What displayByte looks up. The byte written for a component is a
// non-decreasing step function of it (the test checks the steps to the
// float): thresholds[k] holds the bits of the least float whose byte is at
// least k, and a bucket per 2^15 floats below 1 the byte at its first
// float, from which a component steps up at most a threshold or two (a
// bucket spans 1/256 of its values, under a tenth of a byte's step).
struct DisplayBytes {
  static constexpr std::uint32_t kOne = 0x3f800000u, kShift = 15;
  std::uint32_t thresholds[257];
  unsigned char buckets[kOne >> kShift];
  unsigned char atOne;

  // The pixel writer's byte of the curve's value: the byte the table gives.
  static unsigned char written(float linear) {
    const float e = KaloFrameOutput::displayCurve(linear);
    const float c[4] = {e, e, e, 1.0f};
    unsigned char p[3];
    convertAColor(c, p, kPixelRGB8, 0, 0);
    return p[0];
  }
  static float fromBits(std::uint32_t u) {
    float v;
    std::memcpy(&v, &u, 4);
    return v;
  }
  DisplayBytes() {
    atOne = written(1.0f);
    thresholds[0] = 0;
    for (int k = 1; k <= 256; k++) {
      // The least bits below 1 whose byte reaches k (kOne: none).
      std::uint32_t lo = thresholds[k - 1], hi = kOne;
      while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (written(fromBits(mid)) >= k)
          hi = mid;
        else
          lo = mid + 1;
      }
      thresholds[k] = lo;
    }
    unsigned b = 0;
    for (std::uint32_t i = 0; i < (kOne >> kShift); i++) {
      while (b < 256 && thresholds[b + 1] <= i << kShift) b++;
      buckets[i] = static_cast<unsigned char>(b);
    }
  }
  unsigned char of(float v) const {
    if (!(v > 0.0f)) return 0;
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    if (u >= kOne) return atOne;
    unsigned b = buckets[u >> kShift];
    while (b < 255 && u >= thresholds[b + 1]) b++;
    return static_cast<unsigned char>(b);
  }
};

const DisplayBytes& displayBytes() {
  static const DisplayBytes table;
  return table;
}

bool hasExtension(const std::string& name, const char* ext) {
  const std::size_t n = std::strlen(ext);
  if (name.size() <= n) return false;
  for (std::size_t i = 0; i < n; i++) {
    char c = name[name.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != ext[i]) return false;
  }
  return true;
}

// Whether a file keeps the scene's values rather than what a display
// shows: EXR, Radiance, and a TIFF of 32-bit floats (which says in its
// profile that it holds linear values).
bool holdsFloats(const std::string& name) {
  return hasExtension(name, ".exr") || hasExtension(name, ".hdr") ||
         ((hasExtension(name, ".tif") || hasExtension(name, ".tiff")) &&
          KImage::imageSaveSettings().tiffBitsPerChannel == 32);
}

std::string errorText(const ErrorCode& e) {
  char text[1024];
  text[0] = 0;
  e.getErrorString(text, sizeof(text));
  return text;
}

// An image handed to a saver as it is, but for the one channel a subclass
// answers itself in getPixels2.
class ForwardedPixels : public PixelBufferInterface2 {
 public:
  explicit ForwardedPixels(KLRegionData& image) : image(image) {}
  PluginBase* getPlugin() override { return nullptr; }
  int getWidth() override { return image.getWidth(); }
  int getHeight() override { return image.getHeight(); }
  int getChannelCount() override { return image.getChannelCount(); }
  int getChannelInfo(int index, PixelChannelInfo* out) override { return image.getChannelInfo(index, out); }
  int findChannelByAlias(int alias) override { return image.findChannelByAlias(alias); }
  int getPixels(int channel, int alpha, const RegionRect* r, int format, int size, void* dst, int byteOrder,
                int mapperCount, PixelMapper** mappers) override {
    return getPixels2(channel, alpha, r, format, size, dst, byteOrder, mapperCount, mappers, 0);
  }

 protected:
  // The pixels of rectangle r (its size checked by the caller) in the
  // caller's format, each through shown(rgba in, rgba out).
  template <class Shown>
  int shownPixels(int channel, int alpha, const RegionRect* r, int format, int size, void* dst, int byteOrder,
                  int mapperCount, PixelMapper** mappers, int mode, Shown shown) {
    const std::size_t n = std::size_t(r->x1 - r->x0) * std::size_t(r->y1 - r->y0);
    std::vector<float> rgba(n * 4);
    if (!image.getPixels2(channel, alpha, r, kPixelRGBAFloat, int(rgba.size() * sizeof(float)), rgba.data(), 0,
                          mapperCount, mappers, mode))
      return 0;
    // The caller's buffer must take the pixels in its format: the image
    // answers the same question for it.
    if (!image.getPixels2(channel, alpha, r, format, size, dst, byteOrder, 0, nullptr, mode)) return 0;
    for (std::size_t i = 0; i < n; i++) {
      float c[4];
      shown(&rgba[i * 4], c);
      convertAColor(c, dst, format, std::int64_t(i), byteOrder);
    }
    return 1;
  }

  KLRegionData& image;
};

// Row y of the image's channel in RGBA floats into a loop share's row,
// which is made at its first read; false when it cannot be had or read.
bool readRowRGBA(KLRegionData& image, int channel, int alpha, int mode, int y, std::vector<float>& row) {
  const int w = image.getWidth();
  if (row.empty()) {
    try {
      row.resize(std::size_t(w) * 4);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  const RegionRect r{0, y, w, y + 1, 0, 0};
  return image.getPixels2(channel, alpha, &r, kPixelRGBAFloat, int(row.size() * sizeof(float)), row.data(), 0, 0,
                          nullptr, mode) != 0;
}

// The colour channel through the display transform; every other channel
// as the image holds it. What the savers of 8-bit files read. A saver
// reads every row in one pixel format: the first read of the colour
// without mappers turns the whole image at once on the pool's threads
// straight into that format, and every later read of the same format,
// alpha and mode copies its rows from there.
class DisplayPixels : public ForwardedPixels {
 public:
  DisplayPixels(KLRegionData& image, int color, ThreadManager* pool, int threads)
      : ForwardedPixels(image), color(color), pool(pool), threads(threads) {}
  int getPixels2(int channel, int alpha, const RegionRect* r, int format, int size, void* dst, int byteOrder,
                 int mapperCount, PixelMapper** mappers, int mode) override {
    if (channel != color || !r)
      return image.getPixels2(channel, alpha, r, format, size, dst, byteOrder, mapperCount, mappers, mode);
    const long long w = (long long)r->x1 - r->x0, h = (long long)r->y1 - r->y0;
    if (w <= 0 || h <= 0 || w * h > (1LL << 28)) return 0;
    if (mapperCount == 0)
      if (const Turned* t = turned(alpha, mode, format, byteOrder)) {
        // The image's own checks of the rectangle and the caller's buffer
        // (its channel's on an empty rectangle at the same corner, which
        // converts nothing).
        const long long W = image.getWidth(), H = image.getHeight();
        if (!dst || r->x0 < 0 || r->y0 < 0 || r->x1 > W || r->y1 > H) return 0;
        const std::size_t px = std::size_t(pixelFormatSize(format));
        if ((long long)size < (long long)px * w * h) return 0;
        const RegionRect corner{r->x0, r->y0, r->x0, r->y0, 0, 0};
        if (!image.getPixels2(channel, alpha, &corner, format, size, dst, byteOrder, 0, nullptr, mode)) return 0;
        unsigned char* out = static_cast<unsigned char*>(dst);
        const std::size_t rowBytes = std::size_t(w) * px;
        for (int y = r->y0; y < r->y1; y++, out += rowBytes)
          std::memcpy(out, &t->bytes[(std::size_t(y) * std::size_t(W) + std::size_t(r->x0)) * px], rowBytes);
        return 1;
      }
    return shownPixels(channel, alpha, r, format, size, dst, byteOrder, mapperCount, mappers, mode, show);
  }

 private:
  // The whole image after the transform in one pixel format, for one alpha
  // and mode, rows top first.
  struct Turned {
    int alpha, mode, format, byteOrder;
    std::unique_ptr<unsigned char[]> bytes;
    bool ok;
  };

  static void show(const float rgba[4], float c[4]) {
    KaloFrameOutput::displayColor(rgba, c);
    c[3] = rgba[3];
  }

  // The image turned for this alpha, mode, format and byte order (made at
  // the first read that asks for them); null when it cannot be (then each
  // read turns its own).
  const Turned* turned(int alpha, int mode, int format, int byteOrder) {
    for (const Turned& t : done)
      if (t.alpha == alpha && t.mode == mode && t.format == format && t.byteOrder == byteOrder)
        return t.ok ? &t : nullptr;
    Turned t{alpha, mode, format, byteOrder, nullptr, false};
    const int W = image.getWidth(), H = image.getHeight();
    const std::size_t px = std::size_t(pixelFormatSize(format));
    if (W > 0 && H > 0 && (long long)W * H <= (1LL << 28) && px > 0) {
      // (Every byte is written below: no clearing first.)
      t.bytes.reset(new (std::nothrow) unsigned char[std::size_t(W) * std::size_t(H) * px]);
      if (t.bytes) t.ok = turnRows(t, W, H, px);
      if (!t.ok) t.bytes.reset();
    }
    done.push_back(std::move(t));
    return done.back().ok ? &done.back() : nullptr;
  }

  bool turnRows(Turned& t, int W, int H, std::size_t px) {
    // Each share reads its rows into a row of its own.
    struct Rows : MultiThreadedForWithState<Rows, std::vector<float>> {
      DisplayPixels* self;
      Turned* t;
      int W;
      std::size_t px;
      std::atomic<int> failed{0};
      void processIndex(int y, std::vector<float>& row) {
        if (!readRowRGBA(self->image, self->color, t->alpha, t->mode, y, row)) {
          failed.store(1);
          return;
        }
        unsigned char* out = &t->bytes[std::size_t(y) * std::size_t(W) * px];
        if (t->format == kPixelRGB8 || t->format == kPixelRGBA8) {
          // The bytes by table (red and blue exchanged for a byte order),
          // the alpha as the writer writes it.
          const DisplayBytes& table = displayBytes();
          const int first = t->byteOrder != 0 ? 2 : 0;
          // Neighbours mostly share their alpha (a row may be opaque
          // throughout): the writer's byte of the last alpha is kept while
          // the alpha equals it (equal values are one byte, both zeros
          // too; a not-a-number equals nothing and is written anew).
          float lastAlpha = 0.0f;
          unsigned char lastByte[4];
          const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
          convertAColor(zero, lastByte, kPixelRGBA8, 0, t->byteOrder);
          // (Black shows as zeros.)
          float lastColor[3] = {0.0f, 0.0f, 0.0f};
          unsigned char shown[3] = {0, 0, 0};
          for (int x = 0; x < W; x++) {
            const float* in = &row[std::size_t(x) * 4];
            unsigned char* p = out + std::size_t(x) * px;
            if (px == 4) {
              if (!(in[3] == lastAlpha)) {
                const float a[4] = {0.0f, 0.0f, 0.0f, in[3]};
                convertAColor(a, lastByte, kPixelRGBA8, 0, t->byteOrder);
                lastAlpha = in[3];
              }
              p[3] = lastByte[3];
            }
            // So do colours (a background): equal components are equal
            // bytes, both zeros too.
            if (!(in[0] == lastColor[0] && in[1] == lastColor[1] && in[2] == lastColor[2])) {
              float c[3];
              KaloFrameOutput::displayLinear(in, c);
              lastColor[0] = in[0], lastColor[1] = in[1], lastColor[2] = in[2];
              shown[0] = table.of(c[0]);
              shown[1] = table.of(c[1]);
              shown[2] = table.of(c[2]);
            }
            p[first] = shown[0];
            p[1] = shown[1];
            p[2 - first] = shown[2];
          }
          return;
        }
        for (int x = 0; x < W; x++) {
          float c[4];
          show(&row[std::size_t(x) * 4], c);
          convertAColor(c, out, t->format, x, t->byteOrder);
        }
      }
    } job;
    job.self = this;
    job.t = &t;
    job.W = W, job.px = px;
    runMultiThreadedFor(&job, threads > 1 ? pool : nullptr, H, threads, nullptr, 0);
    return job.failed.load() == 0;
  }

  int color;
  ThreadManager* pool;
  int threads;
  std::vector<Turned> done;
};

// The depth channel as an 8-bit file shows it: distances scaled between
// the frame's nearest depth (white) and its farthest (black), as production
// renderers write their depth pass; pixels nothing was hit in (the empty
// value -1e18) and values no distance has are black. Raw distances of a
// metre and more would all be 255. Float files keep the distances.
class ShownDepth : public ForwardedPixels {
 public:
  ShownDepth(KLRegionData& image, int depth) : ForwardedPixels(image), depth(depth) {
    const int w = image.getWidth(), h = image.getHeight();
    if (w <= 0 || h <= 0 || (long long)w * h > (1LL << 28)) return;
    std::vector<float> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; y++) {
      const RegionRect r{0, y, w, y + 1, 0, 0};
      if (!image.getPixels2(depth, -1, &r, kPixelGrayFloat, int(row.size() * sizeof(float)), row.data(), 0, 0, nullptr,
                            0))
        return;
      for (float d : row)
        if (isDistance(d)) nearest = std::fmin(nearest, d), farthest = std::fmax(farthest, d);
    }
  }
  int getPixels2(int channel, int alpha, const RegionRect* r, int format, int size, void* dst, int byteOrder,
                 int mapperCount, PixelMapper** mappers, int mode) override {
    if (channel != depth || !r)
      return image.getPixels2(channel, alpha, r, format, size, dst, byteOrder, mapperCount, mappers, mode);
    const long long w = (long long)r->x1 - r->x0, h = (long long)r->y1 - r->y0;
    if (w <= 0 || h <= 0 || w * h > (1LL << 28)) return 0;
    return shownPixels(channel, alpha, r, format, size, dst, byteOrder, mapperCount, mappers, mode,
                       [this](const float rgba[4], float c[4]) {
                         c[0] = c[1] = c[2] = shown(rgba[0]);
                         c[3] = rgba[3];
                       });
  }

 private:
  static bool isDistance(float d) { return d >= 0.0f && d < 3.0e38f; }
  float shown(float d) const {
    if (!isDistance(d)) return 0.0f;
    if (!(farthest > nearest)) return 1.0f;
    return std::fmin(1.0f, std::fmax(0.0f, (farthest - d) / (farthest - nearest)));
  }

  int depth;
  float nearest = 3.0e38f, farthest = 0.0f;
};

// The frame's camera as the frame buffer records it with its files.
void describeCamera(KaloCamera3* camera, RawCameraInfo& info) {
  if (!camera) return;
  // Camera to world, rows: right, up, backwards, position.
  const Vector rows[4] = {camera->right, camera->up, -camera->forward, camera->position};
  for (int r = 0; r < 4; r++) {
    info.matrix[r * 4 + 0] = rows[r].x;
    info.matrix[r * 4 + 1] = rows[r].y;
    info.matrix[r * 4 + 2] = rows[r].z;
    info.matrix[r * 4 + 3] = r == 3 ? 1.0f : 0.0f;
  }
  info.fieldOfView = camera->fov * 57.2957795f;
  info.nearClip = float(camera->clipNear);
  info.farClip = float(std::fmin(camera->clipFar, 1e30));
  if (auto* ortho = dynamic_cast<KaloOrthoCamera*>(camera)) {
    info.projection = 1;
    info.aperture = ortho->fieldWidth;
  } else if (auto* lens = dynamic_cast<KaloThinLensCamera*>(camera)) {
    info.targetDistance = lens->focusDistance;
  }
}

}  // namespace

int KaloFrameOutput::exrOptionsWord(int compressionCode, unsigned outputFlags) {
  int word = 0;
  if (compressionCode >= 1 && compressionCode <= 10) word |= (compressionCode & 7) | ((compressionCode & 8) << 2);
  if (outputFlags & kOutputExrAutoDataWindow) word |= 0x8;
  if (outputFlags & kOutputExrMultipart) word |= 0x10;
  return word;
}

KaloFrameOutput::KaloFrameOutput(KaloCore& core)
    : core(core), fb(std::make_unique<KFBCore>()), channels(std::make_unique<FrameChannels>()) {}

KaloFrameOutput::~KaloFrameOutput() {
  if (opened) fb->resetOutput();
}

void KaloFrameOutput::setFiles(const std::vector<std::string>& names, bool withElements) {
  files = names;
  elements = withElements;
  frameFile = -1;
  for (std::size_t i = 0; i < files.size() && frameFile < 0; i++)
    if (hasExtension(files[i], ".exr") || hasExtension(files[i], ".klimg")) frameFile = int(i);
}

KLRegionData* KaloFrameOutput::image() {
  KLRegionData* img = fb->acquireImage();
  fb->releaseImage();
  return img;
}

void KaloFrameOutput::beginFrame(KaloFrameData& frame) {
  if (beforeImageChange) beforeImageChange();
  done.clear();
  failures.clear();
  bad = 0;
  channels->list = Table<RegionChannelCallback*>();
  for (int i = 0; i < core.getRenderChannelCount(); i++) channels->list.append(core.getRenderChannel(i));
  KFBSettings s;
  s.width = s.fileWidth = frame.width;
  s.height = s.fileHeight = frame.height;
  s.pixelAspect = frame.pixelAspect > 0.0f ? frame.pixelAspect : 1.0f;
  // 2: the frame buffer keeps the image and writes no file of its own.
  s.outputKind = frameFile < 0 ? 2 : hasExtension(files[std::size_t(frameFile)], ".exr") ? 1 : 0;
  // The EXR options the render elements handed the renderer: compression
  // (OpenEXR's code + 1; 0 keeps the default), the data window cut to what
  // was rendered, one part per channel group.
  const KaloSequenceData& seq = *core.getSequenceData();
  s.exrOptions = exrOptionsWord(seq.exrCompression, seq.outputFlags);
  fb->resetOutput();
  if (fb->setupImage(kfbKeepImage | kfbWriteFiles, &s, &channels->list) != 0) {
    failures.push_back("the frame buffer could not be set up");
    return;
  }
  fb->resetCameraInfo();
  describeCamera(frame.camera, fb->getCameraInfo());
  InfoMap& info = fb->getInfoMap();
  info.clear();
  info.insert("renderer", "Kalo");
  info.insert("frame", std::to_string(long(std::floor(frame.time + 0.5))).c_str());
  info.insert("size", (std::to_string(frame.width) + " x " + std::to_string(frame.height)).c_str());
  const int region[5] = {0, 0, 0, frame.width, frame.height};
  // The options text (the DWA level, the user's header attributes) goes
  // into the file's header; a copy, since the parse writes into it.
  std::string extra = seq.exrOptionsText ? seq.exrOptionsText : "";
  ErrorCode e = fb->openOutput(frameFile < 0 ? nullptr : files[std::size_t(frameFile)].c_str(), false,
                               frame.frameNumber, &fb->getCameraInfo(), region, core.getProgressCallback(),
                               extra.empty() ? nullptr : extra.c_str(), 4, bool(imageEffects), false);
  opened = true;
  if (e.getHead()) failures.push_back(errorText(e));
}

void KaloFrameOutput::mapColors(KLRegionData& region, ColorMapper& mapper) {
  const int index = region.findChannelByAlias(kAliasImageColor);
  const KLRegionChannel* channel = region.getChannel(index);
  ChunkedBuffer* pixels = region.getChannelBuffer(index);
  if (!channel || !pixels) return;
  if (channel->type != kChannelTypeColor && channel->type != kChannelTypeAColor) return;
  const int stride = channel->type == kChannelTypeColor ? 3 : 4;
  if (pixels->getElementSize() < int(stride * sizeof(float))) return;
  for (int i = 0; i < pixels->getCount(); i++) {
    float* c = reinterpret_cast<float*>(pixels->element(i));
    float out[3];
    mapper.map(out, c, 0.0, nullptr, 0);
    std::memcpy(c, out, sizeof out);
  }
}

void KaloFrameOutput::regionDone(KLRegionData& region, int) {
  if (ColorMapper* mapper = core.getSequenceData()->colorMapper) mapColors(region, *mapper);
  ErrorCode e = fb->SetRegion(&region, 0, 0);
  // Regions come from the render threads one at a time.
  if (e.getHead() && failures.empty()) failures.push_back(errorText(e));
}

bool KaloFrameOutput::finishFrame(bool rendered) {
  if (!opened) return failures.empty();
  opened = false;
  if (!rendered || !failures.empty()) {
    // What the frame began is abandoned: the previous files stay.
    fb->resetOutput();
    return rendered && failures.empty();
  }
  if (imageEffects) {
    if (KLRegionData* img = fb->acquireImage()) imageEffects(*img);
    fb->releaseImage();
  }
  ErrorCode e = fb->closeOutput();
  if (e.getHead())
    failures.push_back(errorText(e));
  else if (frameFile >= 0)
    done.push_back(files[std::size_t(frameFile)]);
  if (KLRegionData* img = fb->acquireImage()) {
    saveImages(*img);
    bad = countBadValues(*img);
  }
  fb->releaseImage();
  return failures.empty();
}

long long KaloFrameOutput::countBadValues(KLRegionData& img) {
  // The colour's range: what no light can give (negative or not a number),
  // counted by rows on the render's threads, which are free again.
  const int color = img.findChannelByAlias(kAliasImageColor);
  const int w = img.getWidth(), h = img.getHeight();
  if (color < 0 || w <= 0 || h <= 0) return 0;
  // A share's row and its count so far; rows that cannot be read (nor a
  // row had to read them into) go uncounted.
  struct Share {
    std::vector<float> row;
    long long bad = 0;
  };
  struct Rows : MultiThreadedForWithState<Rows, Share> {
    KLRegionData* img;
    int color;
    std::atomic<long long> bad{0};
    void processIndex(int y, Share& s) {
      // Three floats a pixel: a colour channel's own layout, copied as it
      // is held.
      const int w = img->getWidth();
      if (s.row.empty()) {
        try {
          s.row.resize(std::size_t(w) * 3);
        } catch (const std::bad_alloc&) {
          return;
        }
      }
      const RegionRect r{0, y, w, y + 1, 0, 0};
      if (!img->getPixels2(color, -1, &r, kPixelRGBFloat, int(s.row.size() * sizeof(float)), s.row.data(), 0, 0,
                           nullptr, 0))
        return;
      long long n = 0;
      for (float v : s.row) n += !(v >= 0.0f);
      s.bad += n;
    }
    void endShare(Share& s) { bad.fetch_add(s.bad); }
  } job;
  job.img = &img;
  job.color = color;
  ThreadManager* pool = core.getThreadManager();
  const int threads = core.getNumThreads();
  runMultiThreadedFor(&job, threads > 1 ? pool : nullptr, h, threads, nullptr, 0);
  return job.bad.load();
}

void KaloFrameOutput::saveImages(KLRegionData& img) {
  const int color = img.findChannelByAlias(kAliasImageColor);
  const int alpha = img.findChannelByAlias(kAliasImageAlpha);
  // The render's threads are free again: the display transform and the
  // savers' encoding run on them.
  DisplayPixels display(img, color, core.getThreadManager(), core.getNumThreads());
  const int depth = img.findChannelByAlias(kAliasDepth);
  std::unique_ptr<ShownDepth> shownDepth;
  if (elements && depth >= 0) shownDepth = std::make_unique<ShownDepth>(img, depth);
  KImage::SaveThreadsScope threads(core.getThreadManager(), core.getNumThreads());
  for (std::size_t f = 0; f < files.size(); f++) {
    const std::string& name = files[f];
    if (int(f) != frameFile) {
      // Float formats keep the values; the others show them.
      const bool keeps = holdsFloats(name);
      PixelBufferInterface* source = keeps ? static_cast<PixelBufferInterface*>(&img) : &display;
      ErrorCode e = KImage::saveChannelByFormat(name.c_str(), source, color, alpha, -1, 0, 1.0f);
      if (e.getHead()) {
        failures.push_back("cannot write " + name + ": " + errorText(e));
        continue;
      }
      done.push_back(name);
    }
    if (!elements) continue;
    for (int c = 0; c < img.getChannelCount(); c++) {
      PixelChannelInfo ci{};
      if (c == color || c == alpha || !img.getChannelInfo(c, &ci)) continue;
      char path[512];
      KImage::makeChannelFileName(name.c_str(), ci, '.', 0, 0, 0, path, sizeof(path), 0, 0);
      const bool keeps = holdsFloats(name);
      PixelBufferInterface* source = c == depth && !keeps ? static_cast<PixelBufferInterface*>(shownDepth.get()) : &img;
      ErrorCode e = KImage::saveChannelByFormat(path, source, c, -1, -1, 0, 1.0f);
      if (e.getHead())
        failures.push_back(std::string("cannot write ") + path + ": " + errorText(e));
      else
        done.push_back(path);
    }
  }
}

void KaloFrameOutput::displayLinear(const float in[3], float c[3]) {
  constexpr float knee = 0.8f;
  float top = 0.0f;
  for (int k = 0; k < 3; k++) {
    c[k] = in[k] > 0.0f && in[k] < 3.0e38f ? in[k] : (in[k] >= 3.0e38f ? 3.0e38f : 0.0f);
    top = std::fmax(top, c[k]);
  }
  if (top > knee) {
    // Above the knee the largest component rolls off towards 1 (its slope
    // 1 at the knee), the others keep their ratio to it.
    const float t = (top - knee) / (1.0f - knee);
    // (t overflows for the largest finite values: they are white.)
    const float rolled = t < 1e30f ? knee + (1.0f - knee) * t / (1.0f + t) : 1.0f;
    for (int k = 0; k < 3; k++) c[k] *= rolled / top;
    // Two stops past white the hue gives way: the others rise towards the
    // largest, as film burns out, so that a light's core is white rather
    // than its most saturated ring (which a kept hue shows darker than the
    // glow around it).
    constexpr float white = 4.0f, spread = 2.0f;
    if (top > white) {
      const float s = (top - white) / (top - white + spread);
      for (int k = 0; k < 3; k++) c[k] += s * (rolled - c[k]);
    }
  }
}

float KaloFrameOutput::displayCurve(float v) {
  return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

void KaloFrameOutput::displayColor(const float in[3], float out[3]) {
  float c[3];
  displayLinear(in, c);
  for (int k = 0; k < 3; k++) out[k] = displayCurve(c[k]);
}

unsigned char KaloFrameOutput::displayByte(float v) { return displayBytes().of(v); }

}  // namespace KUtils
