// Region data: storing fragment lists, comparing pixels, copying regions and
// drawing into the colour channels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kalo/copymask.h"
#include "kutils/klregiondata.h"

namespace KUtils {

namespace {

// Starting value for the search in storeFragments. A fragment must exceed it to become the front
// one, so a NaN from 0 / 0 is not chosen.
constexpr float kNoFront = -1e28f;

// The element is raw bytes, so the floats are copied in with memcpy. The element must have room
// for three floats.
void writeColor(unsigned char* p, const float color[3]) { std::memcpy(p, color, 3 * sizeof(float)); }

}  // namespace

// Picks two fragments from the list, the sum and the front one, and passes them to storeFragment.
// If several carry the sum ID the last one is used; if none does, the first in the list stands in.
void KLRegionData::storeFragments(int x, int y, FragmentList* list) {
  if (!list || !list->first) return;
  KLFragment* sum = nullptr;
  for (Fragment* f = list->first; f; f = f->next)
    if (f->getID() == kFragmentIDSum) sum = static_cast<KLFragment*>(f);
  if (!sum) sum = static_cast<KLFragment*>(list->first);

  KLFragment* front = nullptr;
  float best = kNoFront;
  for (Fragment* f = list->first; f; f = f->next) {
    auto* k = static_cast<KLFragment*>(f);
    const int fid = k->getID();
    float value;
    if (frontByDepth) {
      if (fid < -1) continue;
      // Depth is divided by weight before comparing, and the largest quotient wins. Depth 6 at
      // weight 0.5 gives 12 and beats depth 10 at weight 1.
      value = k->depth / k->weight;
    } else {
      // Without this test the sum itself could be picked as the front fragment by its weight.
      if (fid == kFragmentIDSum || fid == kFragmentIDIgnore) continue;
      value = k->weight;
    }
    // The strict comparison keeps the earlier fragment on a tie. If no fragment qualifies, front
    // stays null and is passed on as such.
    if (value > best) {
      best = value;
      front = k;
    }
  }
  storeFragment(x, y, front, sum);
}

void KLRegionData::storeFragment(int x, int y, KLFragment* front, KLFragment* sum) {
  if (!sum) return;
  // Pixels outside the rectangle have no element in the buffers.
  if (x < x0 || x >= x1 || y < y0 || y >= y1) return;
  // Turns image coordinates into an element index. With x0 = 100, y0 = 50 and width 64, pixel
  // (103, 52) becomes 3 + 2 * 64 = 131.
  const std::int64_t i = static_cast<std::int64_t>(x - x0) + static_cast<std::int64_t>(y - y0) * width;
  const float frontWeight = front ? front->weight : 0.0f;
  for (int c = channels.count() - 1; c >= 0; c--) {
    KLRegionChannel& ch = channels[c];
    if (!ch.callback) continue;
    if (ch.buffer) {
      // The buffer may be older than the current rectangle and hold fewer pixels, so the index is
      // checked for each channel.
      if (i >= ch.buffer->getCount()) continue;
      ch.callback->storePixel(x, y, ch.buffer->element(static_cast<int>(i)), front, sum, frontWeight, c);
    } else if (ch.flags & kChannelNoBuffer) {
      // Channels flagged as having no buffer still get the call, with a null pixel pointer. A
      // channel that merely has no buffer yet is skipped.
      ch.callback->storePixel(x, y, nullptr, front, sum, frontWeight, c);
    }
  }
}

// Returns 1 when an enabled test finds a difference and 0 otherwise. A missing list or sum
// fragment counts as no difference.
int KLRegionData::compareFragments(FragmentList* a, void*, FragmentList* b, void*, float s) {
  if (!a || !b) return 0;
  auto* fa = static_cast<KLFragment*>(a->getFragment(kFragmentIDSum));
  auto* fb = static_cast<KLFragment*>(b->getFragment(kFragmentIDSum));
  if (!fa || !fb) return 0;
  if (compareRenderID && fa->renderID != fb->renderID) return 1;
  if (compareNormals) {
    const float *na = fa->normal, *nb = fb->normal;
    const float la = na[0] * na[0] + na[1] * na[1] + na[2] * na[2];
    const float lb = nb[0] * nb[0] + nb[1] * nb[1] + nb[2] * nb[2];
    // A zero normal has no direction, so the normal test is left out for such a pair.
    if (la > 0.0f && lb > 0.0f) {
      double d =
          static_cast<double>(na[0]) * nb[0] + static_cast<double>(na[1]) * nb[1] + static_cast<double>(na[2]) * nb[2];
      // Normals that point away from each other are treated like perpendicular ones, with d = 0.
      d = std::clamp(d, 0.0, 1.0);
      const double t = normalThreshold;
      // Both sides are squares, which saves a root. With threshold 0.1 and s = 1 the limit is
      // 0.01: d = 0.85 gives 0.0225 and differs, d = 0.95 gives 0.0025 and does not. A larger s
      // makes the test stricter.
      if (s * (1.0 - d) * (1.0 - d) > t * t) return 1;
    }
  }
  if (compareDepth && std::fabs(fb->depth - fa->depth) > depthThreshold) return 1;
  return 0;
}

// Works on the overlap of the two rectangles and pairs channels by index, not by name. Pairs
// without full buffers or with different element sizes are passed over.
void KLRegionData::copyFrom(const KLRegionData& src) {
  const int ix0 = std::max(x0, src.x0), ix1 = std::min(x1, src.x1);
  const int iy0 = std::max(y0, src.y0), iy1 = std::min(y1, src.y1);
  if (ix0 >= ix1 || iy0 >= iy1) return;

  // The source alpha is read as three floats per pixel.
  const int alphaIndex = const_cast<KLRegionData&>(src).findChannelByAlias(kAliasImageAlpha);
  ChunkedBuffer* alpha = src.pixelBuffer(alphaIndex);
  if (alpha && alpha->getElementSize() < 12) alpha = nullptr;
  const int mode = copyMask ? copyMask->getMode() : 0;

  for (int c = std::min(channels.count(), src.channels.count()) - 1; c >= 0; c--) {
    ChunkedBuffer* d = pixelBuffer(c);
    ChunkedBuffer* s = src.pixelBuffer(c);
    if (!d || !s || d->getElementSize() != s->getElementSize()) continue;
    const int size = d->getElementSize();
    const int alias = channels[c].alias;
    // Each region counts from its own corner and uses its own width, so the same image pixel
    // usually has a different index in each.
    auto srcIndex = [&](int x, int y) { return (x - src.x0) + (y - src.y0) * src.width; };
    auto dstIndex = [&](int x, int y) { return (x - x0) + (y - y0) * width; };

    if (!copyMask) {
      for (int y = iy0; y < iy1; y++) {
        int si = srcIndex(ix0, y), di = dstIndex(ix0, y), n = ix1 - ix0;
        while (n > 0) {
          // A run may not cross a chunk border in either buffer, so the shorter of the two limits
          // it.
          const int run = std::min({n, s->runFrom(si), d->runFrom(di)});
          std::memmove(d->element(di), s->element(si), static_cast<size_t>(run) * size);
          si += run;
          di += run;
          n -= run;
        }
      }
    } else if (mode == kCopyMaskWeights) {
      for (int y = iy0; y < iy1; y++)
        for (int x = ix0; x < ix1; x++)
          if (copyMask->getWeight(x, y) > 1e-6f)
            std::memcpy(d->element(dstIndex(x, y)), s->element(srcIndex(x, y)), static_cast<size_t>(size));
    } else if (mode == kCopyMaskAlpha) {
      // Without a usable source alpha channel, this mode copies nothing.
      if (!alpha) continue;
      // Blending needs three floats per element; other channels are copied.
      const bool blendColor = alias == kAliasImageColor && size >= 12;
      const bool blendAlpha = alias == kAliasImageAlpha && size >= 12;
      for (int y = iy0; y < iy1; y++) {
        for (int x = ix0; x < ix1; x++) {
          const int si = srcIndex(x, y);
          float a[3];
          std::memcpy(a, alpha->element(si), sizeof(a));
          // Where the mean alpha is practically zero, the destination pixel stays as it is.
          if ((a[0] + a[1] + a[2]) * 0.33333334f <= 1e-6f) continue;
          unsigned char* dp = d->element(dstIndex(x, y));
          const unsigned char* sp = s->element(si);
          if (blendColor || blendAlpha) {
            float dv[3], sv[3];
            std::memcpy(dv, dp, sizeof(dv));
            std::memcpy(sv, sp, sizeof(sv));
            // The source colour is added without multiplying it by alpha. With alpha 0.25,
            // destination 0.8 and source 0.3 the result is 0.75 * 0.8 + 0.3 = 0.9. The lower limit
            // of 0 keeps an alpha above 1 from subtracting the destination.
            for (int k = 0; k < 3; k++) dv[k] = std::max(0.0f, 1.0f - a[k]) * dv[k] + (blendColor ? sv[k] : a[k]);
            std::memcpy(dp, dv, sizeof(dv));
          } else {
            std::memcpy(dp, sp, static_cast<size_t>(size));
          }
        }
      }
    }
  }
}

bool KLRegionData::drawableChannel(int index) const {
  const KLRegionChannel* c = getChannel(index);
  return c && (c->type == kChannelTypeColor || c->type == kChannelTypeVector) && pixelBuffer(index);
}

// Does no checks of its own: callers first test drawableChannel and keep px and py inside the
// rectangle, counted from its corner.
void KLRegionData::setPixelColor(int index, int px, int py, const float color[3]) {
  writeColor(channels[index].buffer->element(px + py * width), color);
}

void KLRegionData::drawHLine(int ax, int y, int bx, const float color[3], int index) {
  // The size test must precede the clamps, whose upper bound would be -1 for an empty rectangle.
  if (!drawableChannel(index) || width <= 0 || height <= 0) return;
  // Both ends are inclusive and are moved to the edge, not cut off. With width 100, a line from -5
  // to 150 covers 0 to 99, and a row of -3 is drawn on row 0.
  ax = std::clamp(ax, 0, width - 1);
  bx = std::clamp(bx, 0, width - 1);
  y = std::clamp(y, 0, height - 1);
  for (int x = ax; x <= bx; x++) setPixelColor(index, x, y, color);
}

void KLRegionData::drawVLine(int x, int ay, int by, const float color[3], int index) {
  if (!drawableChannel(index) || width <= 0 || height <= 0) return;
  x = std::clamp(x, 0, width - 1);
  ay = std::clamp(ay, 0, height - 1);
  by = std::clamp(by, 0, height - 1);
  for (int y = ay; y <= by; y++) setPixelColor(index, x, y, color);
}

void KLRegionData::fillRect(int ax, int ay, int bx, int by, const float c1[3], const float c2[3], int index1,
                            int index2) {
  // The far edges are exclusive here, unlike in the line methods, and a rectangle wholly outside
  // draws nothing.
  ax = std::max(ax, 0);
  ay = std::max(ay, 0);
  bx = std::min(bx, width);
  by = std::min(by, height);
  if (!drawableChannel(index1)) return;
  for (int y = ay; y < by; y++)
    for (int x = ax; x < bx; x++) setPixelColor(index1, x, y, c1);
  // The second channel is reached only if the first one could be drawn into.
  if (!drawableChannel(index2)) return;
  for (int y = ay; y < by; y++)
    for (int x = ax; x < bx; x++) setPixelColor(index2, x, y, c2);
}

void KLRegionData::markRect(int ax, int ay, int bx, int by, int mode) {
  ax = std::max(ax, 0);
  ay = std::max(ay, 0);
  bx = std::min(bx, width);
  by = std::min(by, height);
  if (ax >= bx || ay >= by || mode == 0) return;
  const int colorIndex = findChannelByAlias(kAliasImageColor);
  ChunkedBuffer* color = pixelBuffer(colorIndex);
  if (!color || color->getElementSize() < 12) return;

  // This mode resets the pixels in each channel with a full buffer, not just in the colour
  // channel. The colour channel must still exist, because the check above comes first.
  if (mode == 5) {
    for (int c = 0; c < channels.count(); c++) {
      if (!pixelBuffer(c)) continue;
      for (int y = ay; y < by; y++)
        for (int x = ax; x < bx; x++) clearChannelRange(channels[c], x + y * width, 1);
    }
    return;
  }
  for (int y = ay; y < by; y++) {
    for (int x = ax; x < bx; x++) {
      unsigned char* p = color->element(x + y * width);
      float v[3];
      std::memcpy(v, p, sizeof(v));
      switch (mode) {
        case 1:
          // Blackens every second pixel as a checkerboard; the next mode blackens every second
          // row.
          if ((x + y) % 2 == 0) v[0] = v[1] = v[2] = 0.0f;
          break;
        case 2:
          if (y % 2 == 0) v[0] = v[1] = v[2] = 0.0f;
          break;
        case 3:
          for (float& k : v) k *= 0.5f;
          break;
        case 4:
          v[0] *= 0.5f;
          v[1] *= 0.5f;
          // Moves blue halfway towards 1 while red and green are halved, which gives a blue tint:
          // 0.2 becomes 1 - 0.8 * 0.5 = 0.6.
          v[2] = 1.0f - (1.0f - v[2]) * 0.5f;
          break;
        default: return;
      }
      std::memcpy(p, v, sizeof(v));
    }
  }
}

void KLRegionData::copyRectIntoChannel(const ChunkedBuffer& src, int index, int x, int y, int w, int h) {
  if (!getChannel(index)) return;
  // Makes the buffer if there is none or it is too small; one that is large enough keeps the
  // pixels outside the copied rectangle.
  allocateChannelBuffer(index);
  ChunkedBuffer* d = pixelBuffer(index);
  if (!d || w <= 0 || h <= 0) return;
  if (d->getElementSize() != src.getElementSize()) return;
  if (static_cast<std::int64_t>(w) * h > src.getCount()) return;  // src does not hold the rectangle
  const int size = d->getElementSize();
  // Image coordinates of the overlap, wide: the source rectangle may lie
  // anywhere in the int range.
  const std::int64_t px0 = std::max<std::int64_t>(x, x0);
  const std::int64_t px1 = std::min<std::int64_t>(static_cast<std::int64_t>(x) + w, x1);
  const std::int64_t py0 = std::max<std::int64_t>(y, y0);
  const std::int64_t py1 = std::min<std::int64_t>(static_cast<std::int64_t>(y) + h, y1);
  if (px0 >= px1 || py0 >= py1) return;
  for (std::int64_t py = py0; py < py1; py++) {
    // Both indexes lie inside their buffers: the overlap is inside [x, x + w)
    // x [y, y + h), whose w * h elements src holds, and inside the region,
    // whose pixels d holds.
    int si = static_cast<int>((px0 - x) + (py - y) * w);
    // With x0 = 10 and a source rectangle at x = 4 of width 20, the overlap starts at 10: column 6
    // in the source and column 0 in the region.
    int di = static_cast<int>((px0 - x0) + (py - y0) * width);
    int n = static_cast<int>(px1 - px0);
    while (n > 0) {
      const int run = std::min({n, src.runFrom(si), d->runFrom(di)});
      std::memcpy(d->element(di), src.element(si), static_cast<size_t>(run) * size);
      si += run;
      di += run;
      n -= run;
    }
  }
}

}  // namespace KUtils
