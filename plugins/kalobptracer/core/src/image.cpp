/*
 * Accumulates eye and light samples per pixel in separate sums, one plane per distinct channel id,
 * and combines them on reading.
 */
#include "bptcore/image.h"

namespace bpt {

BPTImage::BPTImage(int x0, int y0, int width, int height) : ox(x0), oy(y0), w(width), h(height) {}

void BPTImage::addChannel(int id) {
  if (findPlane(id) >= 0) return;
  ids.push_back(id);
  planes.emplace_back(new BPTPixel[std::size_t(w) * std::size_t(h)]());
}

int BPTImage::findPlane(int id) const {
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == id) return int(i);
  return -1;
}

void BPTImage::addLightSample(int plane, int x, int y, const float c[3]) {
  BPTPixel& p = at(plane, x, y);
  for (int k = 0; k < 3; ++k) p.lightSum[k] += c[k];
}

void BPTImage::addEyeSample(int plane, int x, int y, const float c[3]) {
  BPTPixel& p = at(plane, x, y);
  for (int k = 0; k < 3; ++k) p.eyeSum[k] += c[k];
  p.eyeCount += 1;
}

void BPTImage::read(int plane, int x, int y, float out[3]) const {
  const BPTPixel& p = at(plane, x, y);
  // Eye sums are averaged over the pixel's own samples, light sums over the light paths of the
  // whole image: 6 over 3 samples plus 10 over 5 paths reads 4. No samples gives 0.
  const double n = p.eyeCount > 0 ? double(p.eyeCount) : 1.0;
  const std::int64_t lp = lightPaths.load();
  for (int k = 0; k < 3; ++k) {
    double v = p.eyeSum[k] / n;
    if (lp > 0) v += p.lightSum[k] / double(lp);
    out[k] = float(v);
  }
}

}  // namespace bpt
