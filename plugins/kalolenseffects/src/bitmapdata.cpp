/*
 * Gives the lens core one pixel interface over two kinds of storage: a host bitmap, reached
 * through its linear-pixel calls, and a colour channel of an image region, edited in place in its
 * buffer. Both blend a write as value * weight + old * (1 - weight), and both take their size
 * once, in the constructor, keeping 0 by 0 for an unusable source. Two free functions copy whole
 * images out, one into a kernel image and one into a float vector.
 */
#include "bitmapdata.h"

#include "kutils/chunkedbuffer.h"
#include "kutils/klregiondata.h"
#include "max/render/bitmapmanager.h"

namespace KaloLensEffects {

// The cast gives null for a null bitmap and for one that is not a ManagedBitmap; the pixel methods
// therefore test bm first.
BitmapDataMAX::BitmapDataMAX(Bitmap* bitmap) : bm(dynamic_cast<ManagedBitmap*>(bitmap)) {
  if (bm) {
    width = bm->PixelWidth();
    height = bm->PixelHeight();
  }
}

void BitmapDataMAX::getPixel(int x, int y, float rgb[3]) {
  BMM_Color_fl c;
  if (!bm || !bm->GetLinearPixels(x, y, 1, &c)) c = BMM_Color_fl();
  rgb[0] = c.r;
  rgb[1] = c.g;
  rgb[2] = c.b;
}

// Reads, blends and writes back one pixel, so the alpha that was read returns unchanged. With
// weight 0.25, a red of 2 over 1 gives 0.5 + 0.75 = 1.25.
void BitmapDataMAX::setPixel(int x, int y, float r, float g, float b, float weight) {
  BMM_Color_fl c;
  if (!bm || !bm->GetLinearPixels(x, y, 1, &c)) return;
  c.r = r * weight + (1.0f - weight) * c.r;
  c.g = g * weight + (1.0f - weight) * c.g;
  c.b = b * weight + (1.0f - weight) * c.b;
  bm->PutPixels(x, y, 1, &c);
}

void BitmapDataMAX::setChannel(int x, int y, int channel, float value, float weight) {
  BMM_Color_fl c;
  if (!bm || channel < 0 || channel > 2 || !bm->GetLinearPixels(x, y, 1, &c)) return;
  float* p = channel == 0 ? &c.r : channel == 1 ? &c.g : &c.b;
  *p = value * weight + (1.0f - weight) * *p;
  bm->PutPixels(x, y, 1, &c);
}

::PluginInterface* BitmapDataMAX::getInterface(InterfaceID id) {
  if (id == BitmapInterface::kInterfaceID) return static_cast<BitmapInterface*>(this);
  return ::PluginBase::getInterface(id);
}

void BitmapDataMAX::getColor(float u, float v, float rgba[4]) {
  float rgb[3] = {0, 0, 0};
  // Truncation picks the pixel: width 100 and u 0.5 give 50, while u 1.0 gives 100, which is
  // outside and yields black.
  const int x = int(float(width) * u), y = int(float(height) * v);
  if (x >= 0 && x < width && y >= 0 && y < height) getPixel(x, y, rgb);
  rgba[0] = rgb[0];
  rgba[1] = rgb[1];
  rgba[2] = rgb[2];
  rgba[3] = 0.0f;
}

KaloLens::KernelImage kernelImageOf(Bitmap* bitmap) {
  BitmapDataMAX data(bitmap);
  const int w = data.getWidth(), h = data.getHeight();
  if (w <= 0 || h <= 0) return KaloLens::KernelImage();
  KaloLens::KernelImage k(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float c[4];
      // Sampling at pixel centres makes the truncation in getColor land on x again: w 4 and x 3
      // give 0.875 * 4 = 3.5, so 3. Without the half, rounding could fall to the pixel before.
      data.getColor((float(x) + 0.5f) / float(w), (float(y) + 0.5f) / float(h), c);
      float* p = k.pixel(x, y);
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 0.0f;
    }
  return k;
}

RegionChannelData::RegionChannelData(KUtils::KLRegionData& img, int channel) : image(img), index(channel) {
  const KUtils::KLRegionChannel* c = image.getChannel(channel);
  ok = c && c->buffer && (c->type == KUtils::kChannelTypeColor || c->type == KUtils::kChannelTypeAColor);
  if (ok) {
    width = image.getWidth();
    height = image.getHeight();
  }
}

float* RegionChannelData::at(int x, int y) {
  if (!ok || x < 0 || y < 0 || x >= width || y >= height) return nullptr;
  // Elements are numbered row by row, so in a region 100 wide pixel (3, 2) is element 203. The
  // result points into the region's own buffer, which is why the setters need no write-back.
  return reinterpret_cast<float*>(image.getChannel(index)->buffer->element(y * width + x));
}

void RegionChannelData::getPixel(int x, int y, float rgb[3]) {
  const float* p = at(x, y);
  for (int c = 0; c < 3; ++c) rgb[c] = p ? p[c] : 0.0f;
}

void RegionChannelData::setPixel(int x, int y, float r, float g, float b, float weight) {
  float* p = at(x, y);
  if (!p) return;
  const float v[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) p[c] = v[c] * weight + (1.0f - weight) * p[c];
}

void RegionChannelData::setChannel(int x, int y, int channel, float value, float weight) {
  float* p = at(x, y);
  if (!p || channel < 0 || channel > 2) return;
  p[channel] = value * weight + (1.0f - weight) * p[channel];
}

std::vector<float> readFloatChannel(KUtils::KLRegionData& image, int channel) {
  const KUtils::KLRegionChannel* c = image.getChannel(channel);
  const int w = image.getWidth(), h = image.getHeight();
  // A successful read has at least one entry, so an empty vector can only mean an unusable
  // channel.
  if (!c || !c->buffer || w <= 0 || h <= 0 || c->type != KUtils::kChannelTypeFloat) return {};
  std::vector<float> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int i = 0; i < w * h; ++i)
    out[static_cast<std::size_t>(i)] = *reinterpret_cast<const float*>(c->buffer->element(i));
  return out;
}

}  // namespace KaloLensEffects
