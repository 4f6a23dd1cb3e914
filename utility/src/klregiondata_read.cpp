// Region data as a pixel buffer: channel descriptions and pixel reads.
#include <algorithm>
#include <cstring>

#include "kalo/pixelmapper.h"
#include "kutils/klregiondata.h"
#include "pixelwriter.h"

namespace KUtils {

int KLRegionData::getChannelInfo(int index, PixelChannelInfo* out) {
  const KLRegionChannel* c = getChannel(index);
  if (!c || !out) return 0;
  out->type = c->type;
  out->name = c->name;
  out->alias = c->alias;
  return 1;
}

int KLRegionData::findChannelByAlias(int alias) {
  for (int i = channels.count() - 1; i >= 0; i--)
    if (channels[i].alias == alias) return i;
  return -1;
}

int KLRegionData::getPixels(int channel, int alphaChannel, const RegionRect* r, int format, int size, void* dst,
                            int byteOrder, int mapperCount, PixelMapper** mappers) {
  return getPixels2(channel, alphaChannel, r, format, size, dst, byteOrder, mapperCount, mappers, 1);
}

namespace {

// Calls fn(value, alpha, x, y, destination index) for every pixel of the
// rectangle, walking each row in runs that stay inside one chunk of both
// buffers. alpha is null without an alpha buffer.
template <class Fn>
void forEachPixel(const ChunkedBuffer& src, const ChunkedBuffer* alpha, const RegionRect& r, int width, Fn fn) {
  const std::int64_t rw = r.x1 - r.x0;
  const int size = src.getElementSize();
  const int alphaSize = alpha ? alpha->getElementSize() : 0;
  for (int y = r.y0; y < r.y1; y++) {
    std::int64_t di = (y - r.y0) * rw;
    int si = r.x0 + y * width;
    int x = r.x0;
    while (x < r.x1) {
      int run = std::min(r.x1 - x, src.runFrom(si));
      if (alpha) run = std::min(run, alpha->runFrom(si));
      const unsigned char* p = src.element(si);
      const unsigned char* ap = alpha ? alpha->element(si) : nullptr;
      for (int k = 0; k < run; k++, x++, si++, di++, p += size) {
        fn(p, ap, x, y, di);
        if (ap) ap += alphaSize;
      }
    }
  }
}

// The three alpha floats of a pixel: a colour's first three floats, a single
// float three times, (1, 1, 1) without alpha.
inline void readAlpha(const unsigned char* ap, bool single, float t[3]) {
  if (!ap) {
    t[0] = t[1] = t[2] = 1.0f;
  } else if (single) {
    std::memcpy(t, ap, 4);
    t[1] = t[2] = t[0];
  } else {
    std::memcpy(t, ap, 12);
  }
}

inline float mean3(const float t[3]) { return (t[0] + t[1] + t[2]) * 0.33333334f; }

// Where the alpha of a colour read as RGBA floats comes from.
enum class AlphaFrom { kNone, kOwn, kSingle, kTriple };

// A colour channel (three floats, or four with its own alpha) as RGBA
// floats, the values the generic writer gives (the alpha the mean of its
// three copies), in runs that stay inside one chunk of both buffers: the
// whole-image reads after a render (display, frame buffer copy, range
// check) take this way.
template <AlphaFrom from>
void colorAsRGBAFloat(const ChunkedBuffer& src, const ChunkedBuffer* alpha, const RegionRect& r, int width,
                      unsigned char* out) {
  const int size = src.getElementSize();
  const int alphaSize = alpha ? alpha->getElementSize() : 0;
  const float unit[3] = {1.0f, 1.0f, 1.0f};
  const float opaque = mean3(unit);
  for (int y = r.y0; y < r.y1; y++) {
    int si = r.x0 + y * width, n = r.x1 - r.x0;
    while (n > 0) {
      int run = std::min(n, src.runFrom(si));
      if (from == AlphaFrom::kSingle || from == AlphaFrom::kTriple) run = std::min(run, alpha->runFrom(si));
      const unsigned char* p = src.element(si);
      const unsigned char* ap = from == AlphaFrom::kSingle || from == AlphaFrom::kTriple ? alpha->element(si) : nullptr;
      for (int k = 0; k < run; k++, p += size, out += 16) {
        float v[4];
        std::memcpy(v, p, 12);
        if (from == AlphaFrom::kNone) {
          v[3] = opaque;
        } else if (from == AlphaFrom::kOwn) {
          std::memcpy(&v[3], p + 12, 4);
          const float t[3] = {v[3], v[3], v[3]};
          v[3] = mean3(t);
        } else {
          float t[3];
          readAlpha(ap, from == AlphaFrom::kSingle, t);
          v[3] = mean3(t);
          ap += alphaSize;
        }
        std::memcpy(out, v, 16);
      }
      si += run;
      n -= run;
    }
  }
}

}  // namespace

int KLRegionData::getPixels2(int channel, int alphaChannel, const RegionRect* r, int format, int size, void* dst,
                             int byteOrder, int mapperCount, PixelMapper** mappers, int mode) {
  if (!r || !dst) return 0;
  if (r->x0 < 0 || r->y0 < 0 || r->x1 > width || r->y1 > height) return 0;
  const std::int64_t rw = r->x1 > r->x0 ? r->x1 - r->x0 : 0;
  const std::int64_t rh = r->y1 > r->y0 ? r->y1 - r->y0 : 0;
  if (static_cast<std::int64_t>(size) < pixelFormatSize(format) * rw * rh) return 0;
  ChunkedBuffer* src = pixelBuffer(channel);
  if (!src) return 0;
  const KLRegionChannel& c = channels[channel];
  const int type = c.type;
  if (type < kChannelTypeFloat || type > kChannelTypeAColor) return 0;
  if (rw == 0 || rh == 0) return 1;
  const RegionRect rect{r->x0, r->y0, r->x1, r->y1, 0, 0};

  // The alpha of a pixel is read as three floats; a one-float channel gives
  // all three, and kinds without a colour are not an alpha.
  ChunkedBuffer* alpha = pixelBuffer(alphaChannel);
  const bool singleAlpha = alpha && channels[alphaChannel].type == kChannelTypeFloat;
  if (alpha && !singleAlpha && alpha->getElementSize() < 12) alpha = nullptr;

  const pixelwriter::Layout out(format, byteOrder == 1 ? 1 : 0);
  const bool mapped = (type == kChannelTypeColor || type == kChannelTypeAColor) &&
                      !(c.flags & kChannelNoColorMapping) && c.alias != kAliasImageAlpha && mappers;
  const int flag = mode != 0 ? 1 : 0;
  auto mapAll = [&](float col[3], float t[3], int x, int y) {
    for (int m = 0; m < mapperCount; m++)
      if (mappers[m]) mappers[m]->mapPixel(col, t, 1, x, y, flag);
  };
  // Float formats of the channel's own layout are plain copies. A colour
  // with alpha is not: its alpha goes out as the mean of three copies of
  // itself, which is not always the stored value to the last bit.
  const bool raw = !mapped && ((type == kChannelTypeColor && format == kPixelRGBFloat) ||
                               (type == kChannelTypeFloat && format == kPixelGrayFloat));
  if (raw) {
    const int bytes = src->getElementSize();
    unsigned char* out8 = static_cast<unsigned char*>(dst);
    for (int y = rect.y0; y < rect.y1; y++) {
      int si = rect.x0 + y * width, n = rect.x1 - rect.x0;
      unsigned char* o = out8 + (y - rect.y0) * rw * bytes;
      while (n > 0) {
        const int run = std::min(n, src->runFrom(si));
        std::memcpy(o, src->element(si), static_cast<size_t>(run) * bytes);
        o += static_cast<std::int64_t>(run) * bytes;
        si += run;
        n -= run;
      }
    }
    return 1;
  }

  if (!mapped && format == kPixelRGBAFloat && (type == kChannelTypeColor || type == kChannelTypeAColor)) {
    unsigned char* out8 = static_cast<unsigned char*>(dst);
    if (type == kChannelTypeAColor)
      colorAsRGBAFloat<AlphaFrom::kOwn>(*src, nullptr, rect, width, out8);
    else if (!alpha)
      colorAsRGBAFloat<AlphaFrom::kNone>(*src, nullptr, rect, width, out8);
    else if (singleAlpha)
      colorAsRGBAFloat<AlphaFrom::kSingle>(*src, alpha, rect, width, out8);
    else
      colorAsRGBAFloat<AlphaFrom::kTriple>(*src, alpha, rect, width, out8);
    return 1;
  }

  if (mapped)
    for (int m = 0; m < mapperCount; m++)
      if (mappers[m]) mappers[m]->beginMapping(1);

  switch (type) {
    case kChannelTypeFloat:
      forEachPixel(*src, alpha, rect, width,
                   [&](const unsigned char* p, const unsigned char* ap, int, int, std::int64_t di) {
                     float v, t[3];
                     std::memcpy(&v, p, 4);
                     readAlpha(ap, singleAlpha, t);
                     pixelwriter::scalar(out, v, mean3(t), dst, di);
                   });
      break;
    case kChannelTypeColor:
      forEachPixel(*src, alpha, rect, width,
                   [&](const unsigned char* p, const unsigned char* ap, int x, int y, std::int64_t di) {
                     float col[3], t[3];
                     std::memcpy(col, p, 12);
                     readAlpha(ap, singleAlpha, t);
                     if (mapped) mapAll(col, t, x, y);
                     pixelwriter::color(out, col, mean3(t), dst, di);
                   });
      break;
    case kChannelTypeFloat2:
      forEachPixel(*src, alpha, rect, width,
                   [&](const unsigned char* p, const unsigned char* ap, int, int, std::int64_t di) {
                     float u[2], t[3];
                     std::memcpy(u, p, 8);
                     readAlpha(ap, singleAlpha, t);
                     pixelwriter::float2(out, format, u, mean3(t), dst, di, mode);
                   });
      break;
    case kChannelTypeInt:
      forEachPixel(*src, alpha, rect, width,
                   [&](const unsigned char* p, const unsigned char* ap, int, int, std::int64_t di) {
                     std::int32_t n;
                     float t[3];
                     std::memcpy(&n, p, 4);
                     readAlpha(ap, singleAlpha, t);
                     pixelwriter::integer(out, format, n, mean3(t), dst, di);
                   });
      break;
    case kChannelTypeVector:
      forEachPixel(*src, alpha, rect, width,
                   [&](const unsigned char* p, const unsigned char* ap, int, int, std::int64_t di) {
                     float v[3], t[3];
                     std::memcpy(v, p, 12);
                     readAlpha(ap, singleAlpha, t);
                     pixelwriter::vector(out, v, mean3(t), dst, di, mode);
                   });
      break;
    case kChannelTypeAColor:
      // The channel carries its own alpha; the alpha channel is not read.
      forEachPixel(*src, nullptr, rect, width,
                   [&](const unsigned char* p, const unsigned char*, int x, int y, std::int64_t di) {
                     float v[4];
                     std::memcpy(v, p, 16);
                     float t[3] = {v[3], v[3], v[3]};
                     if (mapped) mapAll(v, t, x, y);
                     pixelwriter::color(out, v, mean3(t), dst, di);
                   });
      break;
  }

  if (mapped)
    for (int m = 0; m < mapperCount; m++)
      if (mappers[m]) mappers[m]->endMapping(1);
  return 1;
}

}  // namespace KUtils
