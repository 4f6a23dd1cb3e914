// Importance sampling of an image's light: a two-level cumulative table over
// the luminance of the image sampled on an n x m grid (rows, then the pixels
// of the chosen row). Built at frame start with the rows spread over the
// render's worker pool; read by every render thread at once without locks.
#pragma once

#include <cstdint>
#include <vector>

#include "kutils/color.h"

namespace KUtils {

class ProgressCallback;
class ThreadManager;

// Where a table's pixels come from.
class BmpSampler {
 public:
  // The colour (red, green, blue, alpha) at texture position (u, v); the
  // filter widths and the thread index are the caller's to use or not.
  virtual AColor sampleColor(float u, float v, float du, float dv, int threadIndex) = 0;
  // The sampler's own name and the name of what it samples, for the log;
  // false: it has none.
  virtual bool names(const char*& samplerName, const char*& sourceName) {
    (void)samplerName;
    (void)sourceName;
    return false;
  }

 protected:
  ~BmpSampler() = default;
};

class BmpTree {
 public:
  // Entries of the coarse table that narrows each search.
  static constexpr int kCoarse = 16;

  // One pixel: the colour sampled and the normalised running sum before it.
  struct Pixel {
    float r, g, b, a;
    float cdf;
  };

  // Samples the image at the centres of the n x m grid and returns the
  // average luminance; e weighs the image against a uniform distribution
  // (1: the image alone). Rows are built on the pool's threads when one is
  // given (threadCount 0: every processor), else on the calling thread.
  // Pixels whose luminance is not finite are left out of the sums and, when
  // the sampler can name itself, reported to the log at level 19998.
  float build(BmpSampler& image, int n, int m, float e, ThreadManager* threads, int threadCount, ProgressCallback* log);
  // A point in [0, 1]² for two randoms, the reciprocal of its density over
  // the square (0 for a cell without light) and the colour of its pixel.
  void sample(float a, float b, float& x, float& y, float& reciprocalDensity, Color& colour) const;
  void clear();
  bool empty() const { return rows.empty(); }

  int columns() const { return n; }
  int rowCount() const { return m; }
  double totalSum() const { return total; }
  // Row i's luminance sum and its normalised running sums (n + 1 values).
  double rowSum(int i) const { return rows[std::size_t(i)].sum; }
  const Pixel& pixel(int i, int j) const { return rows[std::size_t(i)].pixels[std::size_t(j)]; }
  float rowStart(int i) const { return rowDistribution[std::size_t(kCoarse + i)]; }

  // The search of one level: index of the cell of cumulative values
  // c[0..L] holding rho, narrowed by the coarse table K; with its fraction
  // and width.
  static int search(const float* c, const float* K, int L, float rho, float& fraction, float& width);
  // Fills a coarse table for values c[0..L].
  static void coarse(const float* c, int L, float K[kCoarse]);

 private:
  friend struct BmpTreeRowLoop;
  struct Row {
    float coarse[kCoarse] = {};
    double sum = 0.0;
    std::vector<double> running;
    double start = 0.0;
    std::vector<Pixel> pixels;
    std::vector<float> cdf;  // the pixels' normalised running sums, for the search
    float normalisedStart = 0.0f;
  };
  void buildRow(int i, BmpSampler& image, int threadIndex, int& bad);

  double total = 0.0;
  std::vector<Row> rows;               // m + 1: the last is a sentinel
  std::vector<float> rowDistribution;  // 16 coarse entries, then m + 1 starts
  BmpSampler* sampler = nullptr;
  int n = 0, m = 0;
  float mix = 1.0f;
};

}  // namespace KUtils
