#include "kutils/imagetorgb24.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "kutils/colcor.h"

namespace KUtils {

namespace {

// Truncation toward zero of a coordinate, kept inside the int range so that
// absurd geometry cannot make the conversion undefined.
inline int truncCoord(float v) {
  if (!(v > -2147483520.0f)) return v != v ? 0 : -2147483647;
  if (v > 2147483520.0f) return 2147483647;
  return int(v);
}

struct Geometry {
  float sx, sy;
  int dx0, dx1, dy0, dy1;
  int offX, offY;
  int S, SW, SH;  // row length and size of the source
  int srcX(int dx) const { return truncCoord(float(dx) * sx + float(offX)); }
  int srcY(int dy) const { return truncCoord(float(dy) * sy + float(offY)); }
  bool inside(int x, int y) const { return x >= 0 && x < SW && y >= 0 && y < SH; }
  bool empty() const { return dx0 > dx1 || dy0 > dy1; }
  // Scale exactly 1 with every column sum exact in single precision, so
  // that srcX(dx) is dx + offX.
  bool unitX() const {
    const int64_t lim = 1 << 24;
    return sx == 1.0f && int64_t(dx0) + offX > -lim && int64_t(dx1) + offX < lim && dx1 < lim && offX > -lim &&
           offX < lim;
  }
};

// Element reads bounded by what the buffer holds.
class Source {
 public:
  explicit Source(const ChunkedBuffer* b)
      : buf_(b), count_(b && b->getCount() < b->getCapacity() ? b->getCount() : (b ? b->getCapacity() : 0)),
        size_(b ? b->getElementSize() : 0) {}

  int64_t count() const { return count_; }
  int elementSize() const { return size_; }
  const unsigned char* at(int64_t i) const {
    if (i < 0 || i >= count_) return nullptr;
    // Neighbouring pixels mostly share a chunk: keep the last one to
    // spare the divisions of the chunk arithmetic.
    if (i < cacheFirst_ || i >= cacheEnd_) {
      int per = buf_->getPerChunk();
      cacheFirst_ = i - i % per;
      cacheEnd_ = cacheFirst_ + per;
      cacheChunk_ = buf_->chunk(int(i / per));
    }
    return cacheChunk_ + size_t(i - cacheFirst_) * size_t(size_);
  }
  // The elements from i on that lie in one chunk, at most n: their count
  // (0 when the buffer does not hold element i) and the first one in *p.
  int runAt(int64_t i, int n, const unsigned char** p) const {
    if (i < 0 || i >= count_) return 0;
    int run = buf_->runFrom(int(i));
    if (int64_t(run) > count_ - i) run = int(count_ - i);
    if (run > n) run = n;
    *p = buf_->element(int(i));
    return run;
  }
  // Copies the leading `comps` floats of elements first..first+n-1 to dst
  // (stride comps floats), chunk by chunk; elements the buffer does not
  // hold are zeroed.
  void copyRun(int64_t first, int n, int comps, float* dst) const {
    int k = 0;
    while (k < n) {
      int64_t i = first + k;
      if (i < 0 || i >= count_) {
        std::memset(dst + size_t(k) * comps, 0, sizeof(float) * size_t(comps));
        k++;
        continue;
      }
      int run = buf_->runFrom(int(i));
      if (int64_t(run) > count_ - i) run = int(count_ - i);
      if (run > n - k) run = n - k;
      const unsigned char* p = buf_->element(int(i));
      if (size_ == comps * int(sizeof(float))) {
        std::memcpy(dst + size_t(k) * comps, p, size_t(run) * size_);
      } else {
        for (int e = 0; e < run; e++)
          std::memcpy(dst + size_t(k + e) * comps, p + size_t(e) * size_, sizeof(float) * size_t(comps));
      }
      k += run;
    }
  }

 private:
  const ChunkedBuffer* buf_;
  int64_t count_;
  int size_;
  mutable int64_t cacheFirst_ = 0, cacheEnd_ = 0;
  mutable const unsigned char* cacheChunk_ = nullptr;
};

inline void readFloats(const unsigned char* p, float* v, int comps) { std::memcpy(v, p, sizeof(float) * comps); }

// ------------------------------------------------------------- conversions

enum Conversion { convPlain, convClamp, convClampView };

// The channel mask by value: a pointer could alias the destination bytes and
// force a reload per pixel.
struct Mask {
  unsigned char m[3];
  unsigned char operator[](int k) const { return m[k]; }
};

inline unsigned char plainByte(float v) {
  // Low eight bits of floor(v * 256), without saturation. Magnitudes of
  // 2^31 and more are multiples of 256, so their low bits are 0.
  float f = std::floor(v * 256.0f);
  if (!(f > -2147483648.0f && f < 2147483648.0f)) return 0;
  return (unsigned char)(int64_t(f) & 255);
}

// min(255, trunc(min(max(v, 0), 1) * 256)); NaN gives 0. Random pixel values
// make branches unpredictable, so the selections go to min/max instructions.
inline unsigned char clampByte(float v) {
#if defined(__SSE2__)
  // maxss returns its second operand when the first is NaN.
  __m128 c = _mm_max_ss(_mm_set_ss(v), _mm_setzero_ps());
  c = _mm_min_ss(c, _mm_set_ss(1.0f));
  int b = _mm_cvttss_si32(_mm_mul_ss(c, _mm_set_ss(256.0f)));
#else
  float c = v > 0.0f ? v : 0.0f;
  c = c < 1.0f ? c : 1.0f;
  int b = int(c * 256.0f);
#endif
  return (unsigned char)(b < 255 ? b : 255);
}

template <Conversion C>
inline void convertColor(const float* c, Mask mask, unsigned char* dst) {
  if (C == convClampView) {
    float lo = c[0], hi = c[0];
    for (int k = 1; k < 3; k++) {
      if (c[k] < lo) lo = c[k];
      if (c[k] > hi) hi = c[k];
    }
    unsigned char b = lo < 0.0f ? 0 : (hi >= 1.0f ? 255 : 127);
    dst[0] = b & mask[0];
    dst[1] = b & mask[1];
    dst[2] = b & mask[2];
  } else {
    unsigned char b0 = C == convClamp ? clampByte(c[0]) : plainByte(c[0]);
    unsigned char b1 = C == convClamp ? clampByte(c[1]) : plainByte(c[1]);
    unsigned char b2 = C == convClamp ? clampByte(c[2]) : plainByte(c[2]);
    dst[0] = b0 & mask[0];
    dst[1] = b1 & mask[1];
    dst[2] = b2 & mask[2];
  }
}

inline unsigned char* pixelAt(unsigned char* out, int outWidth, int x, int y) {
  return out + (size_t(y) * size_t(outWidth) + size_t(x)) * 3;
}

inline void writeBlack(unsigned char* dst) { dst[0] = dst[1] = dst[2] = 0; }

// -------------------------------------------------------------- sampling

// Samples `comps` floats at (x, y), the point being inside the source. With a
// box, the average over the bw x bh elements anchored there, limited to the
// source rectangle and the buffer so that no read passes a row's or the
// buffer's end (the average is then over the elements that exist).
struct Sampler {
  const Geometry& g;
  const Source& src;
  bool boxFlag;
  int bw, bh;

  Sampler(const Geometry& geo, const Source& s, int flags)
      : g(geo), src(s), boxFlag((flags & imageToRGB24Box) != 0 && (geo.sx > 1.0f || geo.sy > 1.0f)),
        bw(int(std::ceil(geo.sx))), bh(int(std::ceil(geo.sy))) {}

  bool useBox(int dx, int dy) const { return boxFlag && dx < g.dx1 - 1 && dy < g.dy1 - 1; }

  // false when the source pixel is outside (the buffer included).
  bool sample(const Source& from, int dx, int dy, int x, int y, int comps, float* v) const {
    int64_t base = int64_t(y) * g.S + x;
    const unsigned char* p = from.at(base);
    if (!p) return false;
    if (!useBox(dx, dy)) {
      readFloats(p, v, comps);
      return true;
    }
    float sum[4] = {0, 0, 0, 0};
    int n = 0;
    for (int r = 0; r < bh && y + r < g.SH; r++)
      for (int c = 0; c < bw && x + c < g.SW; c++) {
        const unsigned char* q = from.at(base + int64_t(r) * g.S + c);
        if (!q) continue;
        float e[4];
        readFloats(q, e, comps);
        for (int k = 0; k < comps; k++) sum[k] += e[k];
        n++;
      }
    float area = float(n);
    for (int k = 0; k < comps; k++) v[k] = sum[k] / area;
    return true;
  }
  bool sample(int dx, int dy, int x, int y, int comps, float* v) const { return sample(src, dx, dy, x, y, comps, v); }
};

// ----------------------------------------------------------- pixel paths

template <Conversion C>
void drawGreyChannel(const Geometry& g, const Sampler& s, unsigned char* out, int outW) {
  for (int dy = g.dy0; dy <= g.dy1; dy++) {
    int y = g.srcY(dy);
    for (int dx = g.dx0; dx <= g.dx1; dx++) {
      unsigned char* dst = pixelAt(out, outW, dx, dy);
      int x = g.srcX(dx);
      float v;
      if (!g.inside(x, y) || !s.sample(dx, dy, x, y, 1, &v)) {
        writeBlack(dst);
        continue;
      }
      unsigned char b = C == convClamp ? clampByte(v) : plainByte(v);
      dst[0] = dst[1] = dst[2] = b;
    }
  }
}

void drawIdentifiers(const Geometry& g, const Source& src, unsigned char* out, int outW) {
  for (int dy = g.dy0; dy <= g.dy1; dy++) {
    int y = g.srcY(dy);
    for (int dx = g.dx0; dx <= g.dx1; dx++) {
      unsigned char* dst = pixelAt(out, outW, dx, dy);
      int x = g.srcX(dx);
      const unsigned char* p = g.inside(x, y) ? src.at(int64_t(y) * g.S + x) : nullptr;
      if (!p) {
        writeBlack(dst);
        continue;
      }
      uint32_t w;
      std::memcpy(&w, p, sizeof w);
      // Bits 0, 3, 6, ... to red from its top bit down, 1, 4, 7, ... to
      // green, 2, 5, 8, ... to blue, so neighbouring identifiers get
      // far-apart colours.
      for (int ch = 0; ch < 3; ch++) {
        unsigned c = 0;
        for (int b = 0; b < 8; b++) c |= ((w >> (ch + 3 * b)) & 1u) << (7 - b);
        dst[ch] = (unsigned char)int(std::floor(float(c) * 0.00390625f * 255.0f));
      }
    }
  }
}

template <Conversion C>
void drawVectors(const Geometry& g, const Sampler& s, unsigned char* out, int outW, Mask mask) {
  for (int dy = g.dy0; dy <= g.dy1; dy++) {
    int y = g.srcY(dy);
    for (int dx = g.dx0; dx <= g.dx1; dx++) {
      unsigned char* dst = pixelAt(out, outW, dx, dy);
      int x = g.srcX(dx);
      float v[3];
      if (!g.inside(x, y) || !s.sample(dx, dy, x, y, 3, v)) {
        writeBlack(dst);
        continue;
      }
      for (float& c : v) c = c * 0.5f + 0.5f;
      convertColor<C>(v, mask, dst);
    }
  }
}

// Grey view of formats 2 and 6, corrections applied pixel by pixel.
template <Conversion C>
void drawGreyView(const Geometry& g, const Sampler& s, const Source* alpha, bool withAlphaComponent, unsigned char* out,
                  int outW, Mask mask, ColCor* const* cc, int ccCount, int passFlag) {
  int k = 0;
  for (int m = 0; m < 3; m++) k += mask[m] == 255;
  const bool all = k == 3;
  const float invK = k > 0 ? 1.0f / float(k) : 0.0f;
  for (int dy = g.dy0; dy <= g.dy1; dy++) {
    int y = g.srcY(dy);
    for (int dx = g.dx0; dx <= g.dx1; dx++) {
      unsigned char* dst = pixelAt(out, outW, dx, dy);
      int x = g.srcX(dx);
      float v[4];
      if (!g.inside(x, y) || !s.sample(dx, dy, x, y, withAlphaComponent ? 4 : 3, v)) {
        writeBlack(dst);
        continue;
      }
      float a[3] = {1.0f, 1.0f, 1.0f};
      if (withAlphaComponent) {
        a[0] = a[1] = a[2] = v[3];
      } else if (alpha && !s.sample(*alpha, dx, dy, x, y, 3, a)) {
        a[0] = a[1] = a[2] = 0.0f;  // the alpha image is shorter than the source
      }
      for (int i = 0; i < ccCount; i++)
        if (cc[i]) cc[i]->apply(v, a, 1, x, y, passFlag);
      float grey;
      if (all) {
        grey = (v[0] + v[1] + v[2]) * 0.33333334f;
      } else {
        float sum = 0.0f;
        for (int m = 0; m < 3; m++)
          if (mask[m] == 255) sum += v[m];
        grey = sum * invK;
      }
      unsigned char b = C == convClamp ? clampByte(grey) : plainByte(grey);
      dst[0] = dst[1] = dst[2] = b;
    }
  }
}

// Formats 2 and 6 without corrections: point samples, stereo views per pixel.
template <Conversion C>
void drawColorPixels(const Geometry& g, const Source& src, int stereo, unsigned char* out, int outW, Mask mask) {
  const int half = g.S / 2;
  if (stereo == 0 && g.unitX()) {
    // Scale 1 without views: walk each row chunk run by chunk run instead
    // of looking every pixel up; the same pixels come out black.
    const int size = src.elementSize();
    for (int dy = g.dy0; dy <= g.dy1; dy++) {
      const int y = g.srcY(dy);
      unsigned char* dst = pixelAt(out, outW, g.dx0, dy);
      int dx = g.dx0;
      const int64_t base = int64_t(y) * g.S;
      while (dx <= g.dx1) {
        const int x = dx + g.offX;
        const unsigned char* p = nullptr;
        int run = 0;
        if (y >= 0 && y < g.SH && x >= 0 && x < g.SW) {
          const int inRow = (g.SW - x) < (g.dx1 - dx + 1) ? g.SW - x : g.dx1 - dx + 1;
          run = src.runAt(base + x, inRow, &p);
        }
        if (run == 0) {
          writeBlack(dst);
          dst += 3;
          dx++;
          continue;
        }
        for (int k = 0; k < run; k++, p += size, dst += 3) {
          float c[3];
          readFloats(p, c, 3);
          convertColor<C>(c, mask, dst);
        }
        dx += run;
      }
    }
    return;
  }
  for (int dy = g.dy0; dy <= g.dy1; dy++) {
    int y = g.srcY(dy);
    for (int dx = g.dx0; dx <= g.dx1; dx++) {
      unsigned char* dst = pixelAt(out, outW, dx, dy);
      int x = g.srcX(dx);
      if (!g.inside(x, y)) {
        writeBlack(dst);
        continue;
      }
      int64_t base = int64_t(y) * g.S;
      float c[3] = {0.0f, 0.0f, 0.0f};
      if (stereo == 0) {
        const unsigned char* p = src.at(base + x);
        if (!p) {
          writeBlack(dst);
          continue;
        }
        readFloats(p, c, 3);
      } else if (x < half) {
        const unsigned char *lp = src.at(base + x), *rp = src.at(base + x + half);
        float L[3] = {0, 0, 0}, R[3] = {0, 0, 0};
        if (lp) readFloats(lp, L, 3);
        if (rp) readFloats(rp, R, 3);
        if (stereo == 1) {
          c[0] = L[0], c[1] = R[1], c[2] = R[2];
        } else if (stereo == 2) {
          c[0] = R[0], c[1] = L[1], c[2] = R[2];
        } else {
          const float* e = (x & 1) ? R : L;
          c[0] = e[0], c[1] = e[1], c[2] = e[2];
        }
      }
      convertColor<C>(c, mask, dst);
    }
  }
}

// Scratch rows of the row-based path, on the heap: a wide view would not fit
// a thread's stack.
struct RowScratch {
  std::unique_ptr<float[]> mem;
  float *color = nullptr, *right = nullptr, *stage = nullptr, *alphaL = nullptr, *alphaR = nullptr;

  bool allocate(int n, bool stereo, bool fourComponents, bool withAlpha) {
    size_t row = size_t(n) * 3;
    size_t total =
        row * (stereo ? 2 : 1) + (fourComponents ? size_t(n) * 4 : 0) + (withAlpha ? row * (stereo ? 2 : 1) : 0);
    mem.reset(new (std::nothrow) float[total]());
    if (!mem) return false;
    float* p = mem.get();
    color = p, p += row;
    if (stereo) right = p, p += row;
    if (fourComponents) stage = p, p += size_t(n) * 4;
    if (withAlpha) {
      alphaL = p, p += row;
      if (stereo) alphaR = p, p += row;
    }
    return true;
  }
};

struct RowPass {
  const Geometry& g;
  const Source& src;
  const Source* alpha;
  bool fourComponents;
  int stereo;
  ColCor* const* cc;
  int ccCount;
  int passFlag;
  int spanStart, n;
  RowScratch rows;

  // Loads the source columns first..last (already limited to the source)
  // of row r into dst at their span positions; the rest of [0, n) is zero.
  void loadColors(int64_t rowBase, int first, int last, float* dst) {
    int cnt = last - first + 1;
    if (cnt <= 0) {
      std::memset(dst, 0, sizeof(float) * 3 * size_t(n));
      return;
    }
    int off = first - spanStart;
    std::memset(dst, 0, sizeof(float) * 3 * size_t(off));
    std::memset(dst + size_t(off + cnt) * 3, 0, sizeof(float) * 3 * size_t(n - off - cnt));
    if (fourComponents) {
      src.copyRun(rowBase + first, cnt, 4, rows.stage);
      for (int j = 0; j < cnt; j++)
        for (int k = 0; k < 3; k++) dst[size_t(off + j) * 3 + k] = rows.stage[size_t(j) * 4 + k];
    } else {
      src.copyRun(rowBase + first, cnt, 3, dst + size_t(off) * 3);
    }
  }
  void loadAlpha(int64_t rowBase, int first, int last, float* dst) {
    int cnt = last - first + 1;
    if (cnt <= 0) return;
    alpha->copyRun(rowBase + first, cnt, 3, dst + size_t(first - spanStart) * 3);
  }
  void correct(float* colors, float* alphas, int first, int last, int r) {
    int cnt = last - first + 1;
    if (cnt <= 0) return;  // nothing of the source on this span
    int off = first - spanStart;
    for (int i = 0; i < ccCount; i++)
      if (cc[i])
        cc[i]->apply(colors + size_t(off) * 3, alphas ? alphas + size_t(off) * 3 : nullptr, cnt, first, r, passFlag);
  }

  void loadRow(int r) {
    int64_t rowBase = int64_t(r) * g.S;
    int spanEnd = spanStart + n - 1;
    // Only columns of the source are read: a view reaching past the
    // image would otherwise read into the neighbouring rows or past the
    // end of the buffer.
    int first = spanStart > 0 ? spanStart : 0;
    if (stereo == 0) {
      int last = spanEnd < g.SW - 1 ? spanEnd : g.SW - 1;
      loadColors(rowBase, first, last, rows.color);
      if (alpha) loadAlpha(rowBase, first, last, rows.alphaL);
      correct(rows.color, rows.alphaL, first, last, r);
      return;
    }
    const int half = g.S / 2;
    int last = spanEnd < half - 1 ? spanEnd : half - 1;
    loadColors(rowBase, first, last, rows.color);
    if (alpha) loadAlpha(rowBase, first, last, rows.alphaL);
    correct(rows.color, rows.alphaL, first, last, r);
    loadColors(rowBase + half, first, last, rows.right);
    if (alpha) loadAlpha(rowBase + half, first, last, rows.alphaR);
    correct(rows.right, rows.alphaR, first, last, r);
    float* L = rows.color;
    const float* R = rows.right;
    for (int j = 0; j < n; j++, L += 3, R += 3) {
      if (stereo == 1) {
        L[0] = 0.5f * L[0] + 0.25f * (L[1] + L[2]);
        L[1] = 0.3f * R[0] + 0.7f * R[1];
        L[2] = 0.3f * R[0] + 0.7f * R[2];
      } else if (stereo == 2) {
        float red = 0.7f * R[0] + 0.3f * R[1];
        L[1] = 0.5f * L[1] + 0.25f * (L[0] + L[2]);
        L[0] = red;
        L[2] = 0.3f * R[1] + 0.7f * R[2];
      } else if ((g.dx0 + j) & 1) {
        L[0] = R[0], L[1] = R[1], L[2] = R[2];
      }
    }
  }

  template <Conversion C>
  void writeRow(int dy, unsigned char* out, int outW, Mask mask) {
    unsigned char* dst = pixelAt(out, outW, g.dx0, dy);
    if (g.unitX()) {
      // Scale 1: the span is the row itself, element for pixel.
      const float* c = rows.color + size_t(g.dx0 + g.offX - spanStart) * 3;
      for (int dx = g.dx0; dx <= g.dx1; dx++, dst += 3, c += 3) convertColor<C>(c, mask, dst);
      return;
    }
    for (int dx = g.dx0; dx <= g.dx1; dx++, dst += 3) {
      int j = g.srcX(dx) - spanStart;
      if (j < 0) j = 0;
      if (j >= n) j = n - 1;
      convertColor<C>(rows.color + size_t(j) * 3, mask, dst);
    }
  }

  template <Conversion C>
  void draw(unsigned char* out, int outW, Mask mask) {
    int last = -1;
    for (int dy = g.dy0; dy <= g.dy1; dy++) {
      int r = g.srcY(dy);
      if (r != last && r >= 0 && r < g.SH) loadRow(r);
      last = r;
      if (r < g.SH) writeRow<C>(dy, out, outW, mask);
    }
  }
};

template <class Fn>
int withConversion(int flags, Fn&& fn) {
  if (flags & imageToRGB24Clamp) return fn.template operator()<convClamp>();
  if (flags & imageToRGB24ClampView) return fn.template operator()<convClampView>();
  return fn.template operator()<convPlain>();
}

}  // namespace

int imageToRGB24(int regionMode, int format, int channelAlias, const ChunkedBuffer* source,
                 const ChunkedBuffer* alphaSource, int fullWidth, int fullHeight, int x0, int y0, int width, int height,
                 unsigned char* out, int outWidth, int outHeight, const unsigned char* channelMask, int flags,
                 ColCor* const* corrections, int correctionCount, int passFlag) {
  if (!source || format >= 7) return -1;

  Geometry g;
  if (regionMode == 0) {
    g.sx = float(width) / float(outWidth);
    g.sy = float(height) / float(outHeight);
    g.dx0 = 0, g.dx1 = outWidth - 1, g.dy0 = 0, g.dy1 = outHeight - 1;
    g.offX = x0, g.offY = y0;
    g.S = fullWidth, g.SW = fullWidth, g.SH = fullHeight;
  } else {
    if (fullWidth <= 0 || fullHeight <= 0) return -1;  // the image size divides
    g.sx = float(fullWidth) / float(outWidth);
    g.sy = float(fullHeight) / float(outHeight);
    g.dx0 = int(int64_t(x0) * outWidth / fullWidth);
    g.dx1 = int((int64_t(x0) + width) * outWidth / fullWidth - 1);
    g.dy0 = int(int64_t(y0) * outHeight / fullHeight);
    g.dy1 = int((int64_t(y0) + height) * outHeight / fullHeight - 1);
    g.offX = -x0, g.offY = -y0;
    g.S = g.SW = width, g.SH = height;
  }
  if (g.dx0 < 0) g.dx0 = 0;
  if (g.dy0 < 0) g.dy0 = 0;
  if (g.dx1 > outWidth - 1) g.dx1 = outWidth - 1;
  if (g.dy1 > outHeight - 1) g.dy1 = outHeight - 1;

  if (channelAlias == 2 || channelAlias == 125) {
    // Alpha channels are shown as they are: clamped, uncorrected.
    flags = imageToRGB24Clamp;
    correctionCount = 0;
  }
  if (format <= 0) return 0;
  if (format == 3) return -1;
  if (!channelMask || (!out && !g.empty())) return -1;
  if (!corrections || correctionCount < 0) correctionCount = 0;

  static const int needed[7] = {0, 4, 12, 0, 4, 12, 16};
  Source src(source);
  if (src.elementSize() < needed[format]) return -1;
  Source alphaSrc(alphaSource);
  const Source* alpha = alphaSource && alphaSrc.elementSize() >= 12 ? &alphaSrc : nullptr;

  const Mask mask{{channelMask[0], channelMask[1], channelMask[2]}};
  Sampler sampler(g, src, flags);
  const int stereo = int((unsigned(flags) >> 4) & 3u);

  switch (format) {
    case 1:
      if (g.empty()) return 0;
      if (flags & imageToRGB24Clamp)
        drawGreyChannel<convClamp>(g, sampler, out, outWidth);
      else
        drawGreyChannel<convPlain>(g, sampler, out, outWidth);
      return 0;
    case 4:
      if (!g.empty()) drawIdentifiers(g, src, out, outWidth);
      return 0;
    case 5:
      if (g.empty()) return 0;
      return withConversion(flags, [&]<Conversion C>() {
        drawVectors<C>(g, sampler, out, outWidth, mask);
        return 0;
      });
    default: break;
  }

  // Colour formats 2 and 6.
  const bool four = format == 6;
  if (flags & imageToRGB24Grey) {
    if (g.empty()) return 0;
    const Source* a = four ? nullptr : alpha;
    if (flags & imageToRGB24Clamp)
      drawGreyView<convClamp>(g, sampler, a, four, out, outWidth, mask, corrections, correctionCount, passFlag);
    else
      drawGreyView<convPlain>(g, sampler, a, four, out, outWidth, mask, corrections, correctionCount, passFlag);
    return 0;
  }
  if (correctionCount == 0) {
    if (g.empty()) return 0;
    return withConversion(flags, [&]<Conversion C>() {
      drawColorPixels<C>(g, src, stereo, out, outWidth, mask);
      return 0;
    });
  }

  RowPass pass{g, src, alpha, four, stereo, corrections, correctionCount, passFlag, 0, 0, {}};
  int result = 0;
  if (!g.empty()) {
    pass.spanStart = g.srcX(g.dx0);
    int spanEnd = g.srcX(g.dx1);
    pass.n = spanEnd - pass.spanStart + 1;
    if (pass.n <= 0 || !pass.rows.allocate(pass.n, stereo != 0, four, alpha != nullptr)) return -1;
  }
  for (int i = 0; i < correctionCount; i++)
    if (corrections[i]) corrections[i]->beginApply(passFlag);
  if (!g.empty()) {
    result = withConversion(flags, [&]<Conversion C>() {
      pass.draw<C>(out, outWidth, mask);
      return 0;
    });
  }
  for (int i = 0; i < correctionCount; i++)
    if (corrections[i]) corrections[i]->endApply(passFlag);
  return result;
}

}  // namespace KUtils
