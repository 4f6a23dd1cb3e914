// Region data as a pixel buffer: channel descriptions and pixel reads.
#include <cstring>

#include "kalo/pixelmapper.h"
#include "kutils/klregiondata.h"

namespace KUtils {

int KLRegionData::getChannelInfo(int index, PixelChannelInfo *out) {
  const KLRegionChannel *c = getChannel(index);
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

int KLRegionData::getPixels(int channel, int alphaChannel, const RegionRect *r, int format,
                            int size, void *dst, int byteOrder, int mapperCount,
                            PixelMapper **mappers) {
  return getPixels2(channel, alphaChannel, r, format, size, dst, byteOrder, mapperCount, mappers, 1);
}

int KLRegionData::getPixels2(int channel, int alphaChannel, const RegionRect *r, int format,
                             int size, void *dst, int byteOrder, int mapperCount,
                             PixelMapper **mappers, int mode) {
  if (!r || !dst) return 0;
  const int order = byteOrder == 1 ? 1 : 0;
  if (r->x0 < 0 || r->y0 < 0 || r->x1 > width || r->y1 > height) return 0;
  const std::int64_t rw = r->x1 > r->x0 ? r->x1 - r->x0 : 0;
  const std::int64_t rh = r->y1 > r->y0 ? r->y1 - r->y0 : 0;
  if (static_cast<std::int64_t>(size) < pixelFormatSize(format) * rw * rh) return 0;
  ChunkedBuffer *src = pixelBuffer(channel);
  if (!src) return 0;
  const KLRegionChannel &c = channels[channel];
  const int type = c.type;
  if (type < kChannelTypeFloat || type > kChannelTypeAColor) return 0;

  // The alpha of a pixel is read as three floats; a one-float channel gives
  // all three, and kinds without a colour are not an alpha.
  ChunkedBuffer *alpha = pixelBuffer(alphaChannel);
  const int alphaType = alpha ? channels[alphaChannel].type : 0;
  if (alpha && alphaType != kChannelTypeFloat && alpha->getElementSize() < 12) alpha = nullptr;

  const bool mapped = (type == kChannelTypeColor || type == kChannelTypeAColor) &&
                      !(c.flags & kChannelNoColorMapping) && c.alias != kAliasImageAlpha && mappers;
  const int flag = mode != 0 ? 1 : 0;
  if (mapped)
    for (int m = 0; m < mapperCount; m++)
      if (mappers[m]) mappers[m]->beginMapping(1);

  for (int y = r->y0; y < r->y1; y++) {
    std::int64_t di = (y - r->y0) * rw;
    int si = r->x0 + y * width;
    for (int x = r->x0; x < r->x1; x++, si++, di++) {
      float t[3] = {1.0f, 1.0f, 1.0f};
      if (alpha) {
        const unsigned char *ap = alpha->element(si);
        if (alphaType == kChannelTypeFloat) {
          std::memcpy(t, ap, 4);
          t[1] = t[2] = t[0];
        } else {
          std::memcpy(t, ap, sizeof(t));
        }
      }
      const float a = (t[0] + t[1] + t[2]) * 0.33333334f;
      const unsigned char *p = src->element(si);
      switch (type) {
        case kChannelTypeFloat: {
          float v;
          std::memcpy(&v, p, 4);
          convertFloat(v, a, dst, format, di, order);
          break;
        }
        case kChannelTypeColor: {
          float col[3];
          std::memcpy(col, p, sizeof(col));
          if (mapped)
            for (int m = 0; m < mapperCount; m++)
              if (mappers[m]) mappers[m]->mapPixel(col, t, 1, x, y, flag);
          convertColor(col, (t[0] + t[1] + t[2]) * 0.33333334f, dst, format, di, order);
          break;
        }
        case kChannelTypeFloat2: {
          float u[2];
          std::memcpy(u, p, sizeof(u));
          convertFloat2(u, a, dst, format, di, order, mode);
          break;
        }
        case kChannelTypeInt: {
          std::int32_t n;
          std::memcpy(&n, p, 4);
          convertInteger(n, a, dst, format, di, order);
          break;
        }
        case kChannelTypeVector: {
          float v[3];
          std::memcpy(v, p, sizeof(v));
          convertVector(v, a, dst, format, di, order, mode);
          break;
        }
        case kChannelTypeAColor: {
          float v[4];
          std::memcpy(v, p, sizeof(v));
          float ta[3] = {v[3], v[3], v[3]};
          if (mapped)
            for (int m = 0; m < mapperCount; m++)
              if (mappers[m]) mappers[m]->mapPixel(v, ta, 1, x, y, flag);
          v[3] = (ta[0] + ta[1] + ta[2]) * 0.33333334f;
          convertAColor(v, dst, format, di, order);
          break;
        }
      }
    }
  }

  if (mapped)
    for (int m = 0; m < mapperCount; m++)
      if (mappers[m]) mappers[m]->endMapping(1);
  return 1;
}

}  // namespace KUtils
