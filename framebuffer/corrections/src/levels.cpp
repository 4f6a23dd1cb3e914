/*
 * Counts an RGB float image into three histograms, draws them as bars, and keeps the black and
 * white levels as a two-node list with a range and a view around it. A histogram's compute sets
 * the data range, the bins and the mean that paint later scales its bars by. The model widens its
 * range on demand and can return to the one it had before. Its extent covers both the image data
 * and the nodes.
 */
#include "kfbcorrections/levels.h"

#include <algorithm>
#include <cmath>

namespace KFBCorrections {

void Histogram::clear() {
  for (auto& c : count) c.clear();
  maxima[0] = maxima[1] = maxima[2] = 0;
  mean = 0;
  scale = 100;
  dragging = false;
  bins = 256;
}

// Two passes over the interleaved values: the first finds the range, the second fills the bins. A
// binsWanted below 1 keeps the earlier bin count. If no value is finite, lo stays above hi and no
// bin is filled.
int Histogram::compute(int width, int height, int binsWanted, const float* image) {
  for (auto& c : count) c.clear();
  maxima[0] = maxima[1] = maxima[2] = 0;
  mean = 0;
  if (binsWanted >= 1) bins = binsWanted;
  if (bins < 1) return -2;
  for (auto& c : count) c.assign(static_cast<size_t>(bins), 0u);
  const size_t pixels = image && width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
  if (!image) {
    dataMin = dataMax = 0.0f;
  } else {
    // Values that are no number or infinite would make no range and no bin:
    // they are left out of both passes.
    float lo = 1e18f, hi = -1e18f;
    for (size_t i = 0; i < pixels * 3; i++) {
      const float v = image[i];
      if (!std::isfinite(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    dataMin = lo;
    dataMax = hi;
    if (hi > lo) {
      const float s = float(bins) / (hi - lo);
      for (size_t i = 0; i < pixels * 3; i++) {
        const float v = image[i];
        if (!std::isfinite(v)) continue;
        const float x = (v - lo) * s;
        // The maximum lands exactly on bins, so it is put in the last bin. With 256 bins over 0 to
        // 1, 0.5 goes to bin 128 and 1.0 gives 256, which becomes 255.
        int bin = x > 0.0f ? (x < float(bins) ? int(x) : bins - 1) : 0;
        if (bin > bins - 1) bin = bins - 1;
        count[i % 3][static_cast<size_t>(bin)]++;
      }
    }
  }
  std::uint64_t sum = 0;
  for (int b = 0; b < bins; b++) {
    for (int c = 0; c < 3; c++) maxima[c] = std::max(maxima[c], count[c][size_t(b)]);
    sum += (std::uint64_t(count[0][size_t(b)]) + count[1][size_t(b)] + count[2][size_t(b)]) / 3;
  }
  // Integer division: a small image can give a mean of 0, and paint then draws no bars.
  mean = std::uint32_t(sum / std::uint64_t(bins));
  return -1;
}

// Moving up, to a smaller y, raises the scale by one percent per pixel. lastY follows, so each
// call adds only the newest step.
void Histogram::dragTo(int y) {
  if (!dragging) return;
  scale += lastY - y;
  lastY = y;
}

void Histogram::paint(int w, int h, std::vector<unsigned char>& rgb) const {
  rgb.assign(size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * 3, 0);
  if (w <= 0 || h <= 0) return;
  std::vector<int> heights(size_t(w) * 3, 0);
  if (!empty() && mean > 0 && dataMax > dataMin) {
    for (int i = 0; i < w; i++) {
      // Column to view value to bin position: with view and data both 0 to 1, 256 bins and w 512,
      // column 100 gives 50.
      const float x =
          ((float(i) / float(w)) * (viewMax - viewMin) + viewMin - dataMin) / (dataMax - dataMin) * float(bins);
      const float fb = std::floor(x);
      // Written as a negated test so that a NaN is skipped too. Columns outside the data keep
      // height 0.
      if (!(fb >= 0.0f && fb <= float(bins - 1))) continue;
      const size_t bin = size_t(fb);
      for (int c = 0; c < 3; c++) {
        // At scale 100 a bin holding the mean count reaches the top; half the mean with h 101
        // gives height 50.
        const float bar = float(count[c][bin]) / float(mean) * float(h - 1) * float(scale) / 100.0f;
        // Cut at the view's top before the conversion, so no bar overflows.
        heights[size_t(i) * 3 + size_t(c)] = bar >= float(h - 1) ? h - 1 : (bar > 0.0f ? int(bar) : 0);
      }
    }
  }
  for (int row = 0; row < h; row++) {
    // Rows run from the top, bars from the bottom, so u is the height above the last row.
    const int u = h - 1 - row;
    unsigned char* line = rgb.data() + size_t(row) * size_t(w) * 3;
    for (int i = 0; i < w; i++)
      for (int c = 0; c < 3; c++)
        line[size_t(i) * 3 + size_t(c)] = show[c] && u >= heights[size_t(i) * 3 + size_t(c)] ? 48 : 160;
  }
}

LevelsModel::LevelsModel(Nodes* list) : levels(list ? *list : own) { resetNodes(); }

void LevelsModel::resetNodes() {
  levels.reset();
  levels.setCapacity(2);
  const GColorNode black{0.0f, 0.0f, 0.0f, 0.0f, 1, 0, 5};
  const GColorNode white{1.0f, 1.0f, 1.0f, 1.0f, 1, 0, 5};
  levels.appendNode(&black);
  levels.appendNode(&white);
}

void LevelsModel::getLevels(float& black, float& white) {
  black = levels.nodeCount() > 0 ? levels.nodeValue(0) : 0.0f;
  white = levels.nodeCount() > 1 ? levels.nodeValue(1) : 1.0f;
}

void LevelsModel::setLevels(float black, float white) {
  const GColorNode b{black, 0.0f, 0.0f, 0.0f, 1, 0, 5};
  const GColorNode w{white, 1.0f, 1.0f, 1.0f, 1, 0, 5};
  levels.setNode(0, &b);
  levels.setNode(1, &w);
}

// The view is set along with the range, so an earlier view is lost.
void LevelsModel::setRange(float lo, float hi) {
  rangeMin = viewMin = lo;
  rangeMax = viewMax = hi;
}

bool LevelsModel::extendRange(float value) {
  // The first call after a reset saves the range, even if it widens nothing, for reset to restore.
  if (widenCount == 0) {
    defaultMin = rangeMin;
    defaultMax = rangeMax;
  }
  widenCount++;
  bool widened = false;
  float lo = rangeMin, hi = rangeMax;
  // A NaN fails both tests and widens nothing. With range 0 to 1, a value of 2.5 gives 0 to 2.5.
  if (value < lo) lo = value, widened = true;
  if (value > hi) hi = value, widened = true;
  if (widened) setRange(lo, hi);
  return widened;
}

void LevelsModel::reset() {
  setRange(defaultMin, defaultMax);
  widenCount = 0;
  resetNodes();
}

void LevelsModel::getExtent(const Histogram& histogram, float& lo, float& hi) {
  float dlo = 0.0f, dhi = 0.0f, nlo = 0.0f, nhi = 0.0f;
  histogram.getDataRange(dlo, dhi);
  levels.positionBounds(&nlo, &nhi);
  lo = std::min(dlo, nlo);
  hi = std::max(dhi, nhi);
}

int LevelsModel::load(PStream* stream) {
  const int version = levels.load(stream);
  float lo = 0.0f, hi = 0.0f;
  levels.positionBounds(&lo, &hi);
  // Starts from the defaults, not the current range, and widens them to take in the loaded nodes.
  setRange(std::min(defaultMin, lo), std::max(defaultMax, hi));
  return version;
}

}  // namespace KFBCorrections
