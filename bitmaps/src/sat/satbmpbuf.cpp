// Summed-area-table buffers: filling, the table and the three lookups.
#include "kbitmaps/satbmpbuf.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

#include "../mipmap/fill.h"
#include "kbitmaps/bitmapfactory.h"
#include "kimage/imageload.h"

namespace KUtils {

namespace {

template <class T>
constexpr bool isSignedByteColor = std::is_same_v<T, RGB24BmpSigned> || std::is_same_v<T, RGB32BmpSigned>;

// The colour the table sums.
template <class T>
AColor tableColor(const T& t) {
  if constexpr (std::is_same_v<T, RGBE32Bmp<0>>) {
    // Each mantissa times 2^(e - 136), without the half-unit offset.
    if (t.rgbe[3] == 0) return AColor(0.0f, 0.0f, 0.0f, 1.0f);
    // The exponent byte is biased by 128 and the mantissa has 8 bits, together 136. A mantissa of
    // 128 with exponent 129 gives 128 * 2^-7 = 1.
    const float f = static_cast<float>(std::ldexp(1.0, static_cast<int>(t.rgbe[3]) - 136));
    return AColor(t.rgbe[0] * f, t.rgbe[1] * f, t.rgbe[2] * f, 1.0f);
  } else {
    return T::toColor(t);
  }
}

// The colour the point and bilinear lookups read: the signed 8-bit colour
// types read their colour channels once more divided by 255.
template <class T>
AColor lookupColor(const T& t) {
  AColor c = tableColor(t);
  if constexpr (isSignedByteColor<T>) {
    c.r *= PixelConst::k255, c.g *= PixelConst::k255, c.b *= PixelConst::k255;
  }
  return c;
}

int wrapIndex(long long i, int size) {
  // The remainder can be negative: for size 8, -1 becomes 7. The size must not be zero.
  long long m = i % size;
  if (m < 0) m += size;
  return static_cast<int>(m);
}

}  // namespace

template <class T>
void SATBmpFloatBuf<T>::freeData() {
  pixels.freePixels();
  table.freePixels();
  // The size is cleared too, or a later setSize with the same numbers would return early and leave
  // no pixels.
  width = height = 0;
}

template <class T>
void SATBmpFloatBuf<T>::setSize(int w, int h) {
  // The same size keeps pixels and table as they are. Another size drops the table as well, since
  // its sums belong to the old pixels.
  if (w == width && h == height) return;
  freeData();
  width = w;
  height = h;
  pixels.setSize(w, h);
  pixels.allocate();
  // The first four numbers place the full image and the last four the stored data within it; here
  // both are the same rectangle.
  windows = PlacementWindow{0, 0, w, h, 0, 0, w, h};
}

template <class T>
ErrorCode SATBmpFloatBuf<T>::load(const char* fileName, const char* layerSelector, const char* channelSelector,
                                  int useFileWindows) {
  IMGINFO info;
  ErrorCode result = KImage::LoadImageFile(fileName, layerSelector, channelSelector, pixels, &info);
  // Any failure leaves an empty buffer, for which the lookups return noImageColor.
  if (result.getCode() != 0) {
    freeData();
    return result;
  }
  width = pixels.getWidth();
  height = pixels.getHeight();
  // The pixels must have the size that the loader reported, or the windows would describe another
  // image.
  if (pixels.isEmpty() || width != info.width || height != info.height) {
    freeData();
    return makeImgError(IMGERR_INTERNAL);
  }
  valueScale = 1.0f;
  windows = PlacementWindow{0, 0, width, height, 0, 0, width, height};
  const std::int32_t* data = info.dataWindow;
  const std::int32_t* display = info.displayWindow;
  // The windows of the file count only when all four sizes are positive; otherwise the data fills
  // the whole image.
  if (useFileWindows && data[2] > 0 && data[3] > 0 && display[2] > 0 && display[3] > 0)
    windows = PlacementWindow{display[0], display[1], display[2], display[3], data[0], data[1], data[2], data[3]};
  return result;
}

// Copies pixels from memory. With sourceLayout 0 the source is a packed array of T, row by row;
// otherwise it is a ChannelPlanes record whose colour plane is required and whose alpha plane may
// be null.
template <class T>
ErrorCode SATBmpFloatBuf<T>::initFromPixels(const void* source, int w, int h) {
  using P = FillDetail::Planes<T>;
  using Component = typename P::Component;
  // Bad arguments are refused before anything is freed, so the present image survives them.
  if (!source || w <= 0 || h <= 0) return makeImgError(IMGERR_FORMAT);
  const ChannelPlanes* planes = sourceLayout != 0 ? static_cast<const ChannelPlanes*>(source) : nullptr;
  if (planes && !planes->colorPlane) return makeImgError(IMGERR_FORMAT);
  pixels.freePixels();
  pixels.setSize(w, h);
  if (!pixels.allocate()) {
    freeData();
    return makeImgError(IMGERR_MEMORY);
  }
  if (!planes) {
    const T* in = static_cast<const T*>(source);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x, ++in) {
        *pixels.texel(x, y) = *in;
        pixels.extendRange(lookupColor(*in));
      }
  } else {
    const Component* color = static_cast<const Component*>(planes->colorPlane);
    const Component* alpha = static_cast<const Component*>(planes->alphaPlane);
    // Layout 1 takes the first alpha value for the whole image and layout 2 one value per pixel.
    // Without an alpha plane the image is opaque.
    const float single = (sourceLayout == 1 && alpha) ? P::scaled(alpha[0]) : 1.0f;
    const bool perPixel = sourceLayout == 2 && alpha;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float a = perPixel ? P::scaled(*alpha++) : single;
        pixels.setTexel(x, y, FillDetail::elementColor<T>(color, a));
        // The colour pointer moves by the elements of one pixel, while the alpha pointer moves by
        // one and only when alpha is per pixel.
        color += P::kElements;
      }
  }
  width = w;
  height = h;
  valueScale = 1.0f;
  windows = PlacementWindow{0, 0, w, h, 0, 0, w, h};
  return ErrorCode();
}

// Gives a fully opaque image an alpha made from its luminance. Call it before prepareMipMaps: the
// table copies alpha into its sums and is not rebuilt while it exists.
template <class T>
void SATBmpFloatBuf<T>::checkTransparency() {
  if (pixels.isEmpty()) return;
  if constexpr (!T::kStoredAlpha) {
    return;  // an image without alpha keeps its pixels
  } else {
    // The whole image is checked before anything is written, so a single pixel that is not opaque
    // leaves all pixels untouched.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (lookupColor(*pixels.texel(x, y)).a < 0.999999f) return;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        T* px = pixels.texel(x, y);
        const AColor c = lookupColor(*px);
        // The colour (1, 0.5, 0) gives 0.3 + 0.295 = 0.595.
        const float luminance = 0.3f * c.r + 0.59f * c.g + 0.11f * c.b;
        // The conversion goes to a copy and only its alpha is taken over, so the stored colour
        // channels are not rounded again.
        T converted = *px;
        T::fromColor(converted, AColor(c.r, c.g, c.b, luminance));
        px->a = converted.a;
      }
  }
}

// Builds the table that getIsotropicColor needs. It does nothing when a table is there already, so
// changed pixels do not reach an existing one.
template <class T>
void SATBmpFloatBuf<T>::prepareMipMaps(int enable) {
  if (pixels.isEmpty() || !enable || !table.isEmpty()) return;
  table.setSize(width, height);
  if (!table.allocate()) return;
  // Each entry is the sum of all texels up to and including its column and row: the running sum of
  // the row plus the entry above. Rows 1 2 and 3 4 give 1 3 and 4 10. Rows must go from top to
  // bottom, because each reads the one before.
  for (int k = 0; k < height; ++k) {
    double run[4] = {0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < width; ++j) {
      const AColor c = tableColor(*pixels.texel(j, k));
      const float p[4] = {c.r, c.g, c.b, c.a};
      SATSums& s = *table.texel(j, k);
      for (int ch = 0; ch < 4; ++ch) {
        run[ch] += static_cast<double>(p[ch]);
        s.c[ch] = run[ch] + (k > 0 ? table.texel(j, k - 1)->c[ch] : 0.0);
      }
    }
  }
}

// Turns a texture coordinate into a fraction of the data window. False means that the point lies
// outside the data, and the callers then return transparent black.
template <class T>
bool SATBmpFloatBuf<T>::mapToData(const TexUV& uv, int wrapMode, bool closedRange, double& xOut, double& yOut) const {
  const PlacementWindow& w = windows;
  // The position is rounded to float before the work goes on in double. getNearestColor uses the
  // same expression, so the lookups start from the same point.
  double x = static_cast<double>(static_cast<float>(w.offsetX + w.fullWidth * uv.u));
  double y = static_cast<double>(static_cast<float>(w.offsetY + w.fullHeight * (1.0f - uv.v)));
  // Any mode but 0 repeats both axes here; the modes for a single axis differ only in how the
  // callers treat neighbours. fmod keeps the sign, so -25 in a width of 100 becomes 75.
  if (wrapMode != 0) {
    if (w.fullWidth > 0) {
      x = std::fmod(x, static_cast<double>(w.fullWidth));
      if (x < 0) x += w.fullWidth;
    }
    if (w.fullHeight > 0) {
      y = std::fmod(y, static_cast<double>(w.fullHeight));
      if (y < 0) y += w.fullHeight;
    }
  }
  if (w.dataWidth <= 0 || w.dataHeight <= 0) return false;
  // With data starting at 20 and 50 wide, a position of 45 gives 0.5.
  xOut = (x - w.dataX) / w.dataWidth;
  yOut = (y - w.dataY) / w.dataHeight;
  if (!(xOut >= 0.0 && yOut >= 0.0)) return false;  // also refuses NaN
  // The callers ask for the closed range in mode 0, where a coordinate of exactly 1 is not folded
  // back to 0 and must still find the last texel.
  return closedRange ? xOut <= 1.0 && yOut <= 1.0 : xOut < 1.0 && yOut < 1.0;
}

template <class T>
AColor& SATBmpFloatBuf<T>::getNearestColor(AColor& out, const TexUV& uv, int wrapMode) {
  if (pixels.isEmpty()) return out = noImageColor();
  const PlacementWindow& w = windows;
  double x = static_cast<double>(static_cast<float>(w.offsetX + w.fullWidth * uv.u));
  double y = static_cast<double>(static_cast<float>(w.offsetY + w.fullHeight * (1.0f - uv.v)));
  if (wrapMode != 0) {
    x = std::fmod(x, static_cast<double>(w.fullWidth));
    if (x < 0) x += w.fullWidth;
    y = std::fmod(y, static_cast<double>(w.fullHeight));
    if (y < 0) y += w.fullHeight;
  }
  x -= w.dataX;
  y -= w.dataY;
  // Written as negated tests so that NaN ends here too, before the casts to integer.
  if (!(x >= 0.0 && x < w.dataWidth) || !(y >= 0.0 && y < w.dataHeight)) return out = AColor(0, 0, 0, 0);
  long long c = static_cast<long long>(std::floor(x)), r = static_cast<long long>(std::floor(y));
  const bool wrapX = wrapMode == 1 || wrapMode == 2, wrapY = wrapMode == 1 || wrapMode == 3;
  auto axis = [](long long& i, int size, bool wrap) {
    if (wrap) {
      i = wrapIndex(i, size);
      return true;
    }
    if (i == -1) i = 0;
    if (i == size) i = size - 1;
    return i >= 0 && i < size;
  };
  // The data window can come from the file and is not compared with the pixel size, so the index
  // is checked once more against the real width and height.
  if (!axis(c, width, wrapX) || !axis(r, height, wrapY)) return out = AColor(0, 0, 0, 0);
  const AColor p = lookupColor(*pixels.texel(static_cast<int>(c), static_cast<int>(r)));
  out = AColor(p.r / valueScale, p.g / valueScale, p.b / valueScale, p.a / valueScale);
  return out;
}

template <class T>
AColor& SATBmpFloatBuf<T>::getColor(AColor& out, const TexUV& uv, int wrapMode) {
  if (pixels.isEmpty()) return out = noImageColor();
  double xr, yr;
  if (!mapToData(uv, wrapMode, wrapMode == 0, xr, yr)) return out = AColor(0, 0, 0, 0);
  const bool wrapX = wrapMode == 1 || wrapMode == 2, wrapY = wrapMode == 1 || wrapMode == 3;
  const double fx = width * xr - 0.5, fy = height * yr - 0.5;
  long long ix = static_cast<long long>(std::floor(fx)), iy = static_cast<long long>(std::floor(fy));
  double tx = fx - ix, ty = fy - iy;
  // Finds the two neighbours on an axis. With size 4 and position -0.3, i is -1 and t is 0.7:
  // without wrapping the edge texel 0 is taken alone, with wrapping texels 3 and 0 are mixed with
  // weights 0.3 and 0.7.
  auto axis = [](long long& i, double& t, int size, bool wrap, int& i0, int& i1) {
    if (!wrap) {
      if (i == -1) i = 0, t = 0.0;
      if (i == size) i = size - 1, t = 0.0;
      if (i < 0 || i >= size) return false;
      i0 = static_cast<int>(i);
      i1 = i + 1 < size ? static_cast<int>(i + 1) : size - 1;
    } else {
      i0 = wrapIndex(i, size);
      i1 = wrapIndex(i + 1, size);
    }
    return true;
  };
  int c0, c1, r0, r1;
  if (!axis(ix, tx, width, wrapX, c0, c1) || !axis(iy, ty, height, wrapY, r0, r1)) return out = AColor(0, 0, 0, 0);
  const AColor p00 = lookupColor(*pixels.texel(c0, r0)), p10 = lookupColor(*pixels.texel(c1, r0));
  const AColor p01 = lookupColor(*pixels.texel(c0, r1)), p11 = lookupColor(*pixels.texel(c1, r1));
  // The four weights add up to 1, so an area of one colour keeps that colour.
  const double w00 = (1 - tx) * (1 - ty), w10 = tx * (1 - ty), w01 = (1 - tx) * ty, w11 = tx * ty;
  const float* a = &p00.r;
  const float* b = &p10.r;
  const float* c = &p01.r;
  const float* d = &p11.r;
  float* o = &out.r;
  for (int i = 0; i < 4; ++i) o[i] = static_cast<float>(w00 * a[i] + w10 * b[i] + w01 * c[i] + w11 * d[i]);
  return out;
}

// Gives the sum of all texels up to column i and row j, also for positions outside the image. On
// an axis without wrapping, nothing lies before the image, and past its end the sum stays the
// same.
template <class T>
void SATBmpFloatBuf<T>::prefixSum(long long i, long long j, bool wrapX, bool wrapY, double out[4]) const {
  if (!wrapX) {
    if (i < 0) {
      out[0] = out[1] = out[2] = out[3] = 0.0;
      return;
    }
    if (i > width - 1) i = width - 1;
  }
  if (!wrapY) {
    if (j < 0) {
      out[0] = out[1] = out[2] = out[3] = 0.0;
      return;
    }
    if (j > height - 1) j = height - 1;
  }
  const int ir = wrapX ? wrapIndex(i, width) : static_cast<int>(i);
  const int jr = wrapY ? wrapIndex(j, height) : static_cast<int>(j);
  // An axis without wrapping is inside by now, so only a wrapping axis can give -1 or 1.
  const int cx = i < 0 ? -1 : i >= width ? 1 : 0;   // left, inside, right
  const int cy = j < 0 ? -1 : j >= height ? 1 : 0;  // above, inside, below
  for (int ch = 0; ch < 4; ++ch) {
    const double A = tableSum(ir, jr, ch);
    if (cx == 0 && cy == 0) {
      out[ch] = A;
      continue;
    }
    // The sums continue periodically one image beyond each wrapping edge.
    const double C = tableSum(ir, height - 1, ch), R = tableSum(width - 1, jr, ch);
    const double Tt = tableSum(width - 1, height - 1, ch);
    // For a single row 1 2 3 4 and i = 5, the entry at column 1 is 3 and the row total 10, which
    // makes 13 = 10 + 1 + 2. For i = -1 it is 10 - 10 = 0.
    out[ch] = A + cy * C + cx * R + cx * cy * Tt;
  }
}

// Averages the box of size duv around the point with four corner sums, so the cost does not depend
// on the box size. Without a table from prepareMipMaps it returns noImageColor.
template <class T>
AColor& SATBmpFloatBuf<T>::getIsotropicColor(AColor& out, const TexUV& uv, const TexUV& duv, int wrapMode) {
  if (pixels.isEmpty() || table.isEmpty()) return out = noImageColor();
  double xr, yr;
  if (!mapToData(uv, wrapMode, wrapMode == 0, xr, yr)) return out = AColor(0, 0, 0, 0);
  const bool wrapX = wrapMode == 1 || wrapMode == 2, wrapY = wrapMode == 1 || wrapMode == 3;
  // The box is at least one texel and at most the whole image, so the area below cannot become
  // zero.
  const double bw = duv.u > 1.0f ? 1.0 : std::max(static_cast<double>(duv.u), 1.0 / width);
  const double bh = duv.v > 1.0f ? 1.0 : std::max(static_cast<double>(duv.v), 1.0 / height);
  // An entry includes its own texel, so the sum up to an edge is found one entry earlier, hence
  // the -1. With width 4, xr = 0.5 and bw = 0.5, xa is 0 and xb is 2, and their difference covers
  // texels 1 and 2.
  const double xa = width * (xr - bw / 2) - 1, xb = width * (xr + bw / 2) - 1;
  const double ya = height * (yr - bh / 2) - 1, yb = height * (yr + bh / 2) - 1;
  // Mixes the four table entries around a corner, so a box edge that cuts through a texel counts
  // just that part of it.
  auto corner = [&](double x, double y, double s[4]) {
    const double fi = std::floor(x), fj = std::floor(y);
    const long long i = static_cast<long long>(fi), j = static_cast<long long>(fj);
    const double fx = std::clamp(x - fi, 0.0, 1.0), fy = std::clamp(y - fj, 0.0, 1.0);
    double s00[4], s10[4], s01[4], s11[4];
    prefixSum(i, j, wrapX, wrapY, s00);
    prefixSum(i + 1, j, wrapX, wrapY, s10);
    prefixSum(i, j + 1, wrapX, wrapY, s01);
    prefixSum(i + 1, j + 1, wrapX, wrapY, s11);
    for (int ch = 0; ch < 4; ++ch)
      s[ch] = s00[ch] + (s10[ch] - s00[ch]) * fx + (s01[ch] - s00[ch]) * fy +
              (s00[ch] + s11[ch] - s10[ch] - s01[ch]) * fx * fy;
  };
  double bb[4], aa[4], ba[4], ab[4];
  corner(xb, yb, bb);
  corner(xa, ya, aa);
  corner(xb, ya, ba);
  corner(xa, yb, ab);
  // The area is that of the full box, in texels. On an axis without wrapping, the part outside the
  // image adds nothing to the sum, so colour and alpha fade towards zero at the border.
  const double area = bw * bh * width * height * valueScale;
  float* o = &out.r;
  // The left and upper strips are subtracted and their common corner, taken off twice, is added
  // back. For the row 1 2 3 4 above this is (6 - 1) / 2 = 2.5.
  for (int ch = 0; ch < 4; ++ch) o[ch] = static_cast<float>((bb[ch] + aa[ch] - ba[ch] - ab[ch]) / area);
  return out;
}

// The member templates are defined in this source file, so each pixel type used elsewhere must be
// instantiated here. A new type needs a line here and a case in createSATBuffer.
template class SATBmpFloatBuf<RGB32Bmp>;
template class SATBmpFloatBuf<RGBE32Bmp<0>>;
template class SATBmpFloatBuf<AColorBmp>;
template class SATBmpFloatBuf<RGB64Bmp>;
template class SATBmpFloatBuf<RGB24Bmp>;
template class SATBmpFloatBuf<HalfBmp>;
template class SATBmpFloatBuf<MonoFPBmp>;
template class SATBmpFloatBuf<MonoU8Bmp>;
template class SATBmpFloatBuf<MonoHalfBmp>;
template class SATBmpFloatBuf<MonoS8Bmp>;
template class SATBmpFloatBuf<RGB24BmpSigned>;
template class SATBmpFloatBuf<RGB32BmpSigned>;
template class SATBmpFloatBuf<RGB64BmpSigned>;

// Makes an empty buffer for a pixel format and a source layout. The result is null for a value out
// of range or when memory runs out, and otherwise belongs to the caller.
BmpFloatBuf* createSATBuffer(int code, int layout) {
  // As unsigned, a negative value becomes a very large one, so one comparison refuses both ends. A
  // code above 12 needs this limit raised.
  if (static_cast<unsigned>(code) > 12u || static_cast<unsigned>(layout) > 2u) return nullptr;
  const unsigned l = static_cast<unsigned>(layout);
  switch (code) {
    case kTexRGB32: return new (std::nothrow) SATBmpFloatBuf<RGB32Bmp>(l);
    case kTexAColor: return new (std::nothrow) SATBmpFloatBuf<AColorBmp>(l);
    case kTexRGBE32: return new (std::nothrow) SATBmpFloatBuf<RGBE32Bmp<0>>(l);
    case kTexRGB64: return new (std::nothrow) SATBmpFloatBuf<RGB64Bmp>(l);
    case kTexRGB24: return new (std::nothrow) SATBmpFloatBuf<RGB24Bmp>(l);
    case kTexHalf: return new (std::nothrow) SATBmpFloatBuf<HalfBmp>(l);
    case kTexMonoFP: return new (std::nothrow) SATBmpFloatBuf<MonoFPBmp>(l);
    case kTexMonoU8: return new (std::nothrow) SATBmpFloatBuf<MonoU8Bmp>(l);
    case kTexMonoHalf: return new (std::nothrow) SATBmpFloatBuf<MonoHalfBmp>(l);
    case kTexMonoS8: return new (std::nothrow) SATBmpFloatBuf<MonoS8Bmp>(l);
    case kTexRGB24Signed: return new (std::nothrow) SATBmpFloatBuf<RGB24BmpSigned>(l);
    case kTexRGB32Signed: return new (std::nothrow) SATBmpFloatBuf<RGB32BmpSigned>(l);
    // After the range check only a code from 0 to 12 that no case names can get here.
    default: return new (std::nothrow) SATBmpFloatBuf<RGB64BmpSigned>(l);
  }
}

// Two formats keep their own pixel type; all others are held as AColorBmp. Layout 0 means packed
// source pixels.
BmpFloatBuf* createSATBufferForKind(int code) {
  return createSATBuffer(code == kTexRGB32 || code == kTexRGBE32 ? code : kTexAColor, 0);
}

BmpFloatBuf* createSATBufferForFile(const char* fileName) {
  // The tiled flag is filled in by the format detection but plays no part in the choice.
  int tiled = 0;
  return createSATBufferForKind(detectTextureFormat(fileName, &tiled));
}

}  // namespace KUtils
