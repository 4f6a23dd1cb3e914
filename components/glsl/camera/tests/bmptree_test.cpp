// kalo-test: threads
// The two-level luminance table: the average it returns, where its samples
// land and what they weigh, the log of pixels that are no number, and the
// same table whatever number of threads builds it.
#include <cmath>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kalotest/chisquare.h"
#include "kutils/messagesink.h"
#include "kutils/threadmanager.h"
#include "physcamera/bmptree.h"

namespace KUtils {
namespace {

// An image given by a function of the grid cell it is sampled at.
class GridImage final : public BmpSampler {
 public:
  GridImage(int n, int m, std::function<AColor(int, int)> f, bool named = false)
      : n(n), m(m), f(std::move(f)), named(named) {}
  AColor sampleColor(float u, float v, float du, float dv, int) override {
    EXPECT_EQ(du, 0.0f);
    EXPECT_EQ(dv, 0.0f);
    const int j = int(std::floor(u * float(n))), i = int(std::floor(v * float(m)));
    // The table asks at cell centres only.
    EXPECT_EQ(u, (float(j) + 0.5f) / float(n));
    EXPECT_EQ(v, (float(i) + 0.5f) / float(m));
    return f(j, i);
  }
  bool names(const char*& own, const char*& source) override {
    own = "grid";
    source = "aperture.png";
    return named;
  }

 private:
  int n, m;
  std::function<AColor(int, int)> f;
  bool named;
};

class Log final : public MessageSink {
 public:
  std::vector<std::pair<int, std::string>> got;
  std::mutex lock;

 protected:
  void received(int level, const std::string& text) override {
    std::lock_guard<std::mutex> g(lock);
    got.emplace_back(level, text);
  }
};

AColor grey(float v) { return AColor(v, v, v, 1.0f); }

TEST(BmpTree, ConstantImagesSampleUniformlyWithTheirColour) {
  struct Case {
    float value;
    float average;
  } const cases[] = {{1.0f, 1.0f}, {0.5f, 0.5f}, {4.0f, 4.0f}};
  for (const Case& c : cases) {
    GridImage img(8, 8, [&](int, int) { return grey(c.value); });
    BmpTree t;
    EXPECT_FLOAT_EQ(t.build(img, 8, 8, 1.0f, nullptr, 0, nullptr), c.average);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    for (int k = 0; k < 2000; k++) {
      const float a = uni(rng), b = uni(rng);
      float x, y, s;
      Color col;
      t.sample(a, b, x, y, s, col);
      // Uniform: the point is the randoms, the density 1.
      ASSERT_NEAR(x, a, 1e-5f);
      ASSERT_NEAR(y, b, 1e-5f);
      ASSERT_NEAR(s, 1.0f, 1e-4f);
      ASSERT_EQ(col.r, c.value);
    }
  }
}

TEST(BmpTree, OneLitPixelTakesEverySample) {
  const int n = 16, m = 8;
  GridImage img(n, m, [](int j, int i) { return j == 11 && i == 3 ? AColor(2.0f, 1.0f, 0.0f, 1.0f) : grey(0.0f); });
  BmpTree t;
  EXPECT_FLOAT_EQ(t.build(img, n, m, 1.0f, nullptr, 0, nullptr), 1.0f / float(n * m));
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  for (int k = 0; k < 5000; k++) {
    float x, y, s;
    Color col;
    t.sample(uni(rng), uni(rng), x, y, s, col);
    ASSERT_GE(x, 11.0f / n);
    ASSERT_LE(x, 12.0f / n);
    ASSERT_GE(y, 3.0f / m);
    ASSERT_LE(y, 4.0f / m);
    ASSERT_EQ(col.r, 2.0f);
    ASSERT_EQ(col.g, 1.0f);
    // The whole square's probability in one cell: density n·m.
    ASSERT_NEAR(s, 1.0f / float(n * m), 1e-6f);
  }
}

TEST(BmpTree, ResolutionOneIsUniformOverTheSquare) {
  int calls = 0;
  GridImage img(1, 1, [&](int, int) {
    calls++;
    return AColor(0.3f, 0.6f, 0.9f, 1.0f);
  });
  BmpTree t;
  EXPECT_FLOAT_EQ(t.build(img, 1, 1, 1.0f, nullptr, 0, nullptr), 0.6f);
  EXPECT_EQ(calls, 1);
  for (float a : {0.0f, 0.25f, 0.999f})
    for (float b : {0.0f, 0.5f, 0.999f}) {
      float x, y, s;
      Color col;
      t.sample(a, b, x, y, s, col);
      EXPECT_FLOAT_EQ(x, a);
      EXPECT_FLOAT_EQ(y, b);
      EXPECT_FLOAT_EQ(s, 1.0f);
      EXPECT_EQ(col.b, 0.9f);
    }
}

TEST(BmpTree, RandomsAtTheEndsPickTheFirstAndLastCells) {
  const int n = 5;
  GridImage img(n, n, [](int j, int i) { return grey(1.0f + float(i + j)); });
  BmpTree t;
  t.build(img, n, n, 1.0f, nullptr, 0, nullptr);
  float x, y, s;
  Color col;
  t.sample(0.0f, 0.0f, x, y, s, col);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
  EXPECT_EQ(col.r, 1.0f);
  // Above the last row's start and the last pixel's running sum.
  t.sample(0.99999f, 0.99999f, x, y, s, col);
  EXPECT_GT(x, 4.0f / n);
  EXPECT_GT(y, 4.0f / n);
  EXPECT_EQ(col.r, 9.0f);
  // A negative random counts as 0.
  t.sample(-3.0f, -1.0f, x, y, s, col);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
}

TEST(BmpTree, SamplesFollowTheLuminanceByChiSquare) {
  // Rows of no light, negative and non-finite pixels among a tinted ramp;
  // a grid that is not square, and odd sizes that do not split into 16.
  const int n = 37, m = 21;
  auto f = [](int j, int i) {
    if (i == 4) return grey(0.0f);
    if (j == 5 && i == 7) return AColor(INFINITY, 1.0f, 1.0f, 1.0f);
    if (j == 9 && i == 2) return AColor(NAN, 1.0f, 1.0f, 1.0f);
    if (j == 30) return grey(-2.0f);
    return AColor(0.1f + 0.05f * float(j), 0.5f, 0.02f * float(i + 1), 1.0f);
  };
  for (float e : {1.0f, 0.5f, 0.0f}) {
    GridImage img(n, m, f);
    BmpTree t;
    t.build(img, n, m, e, nullptr, 0, nullptr);
    // The expected probability of a cell: the image's share blended with a
    // uniform share per level, as the table mixes them.
    std::vector<double> lum(std::size_t(n * m), 0.0), rowSum(std::size_t(m), 0.0);
    double total = 0.0;
    for (int i = 0; i < m; i++)
      for (int j = 0; j < n; j++) {
        const AColor c = f(j, i);
        // (fmax would turn a NaN into 0: such a pixel is left out.)
        const double l = (std::fmax(0.0, c.r) + std::fmax(0.0, c.g) + std::fmax(0.0, c.b)) / 3.0;
        if (!std::isfinite(l) || std::isnan(c.r)) continue;
        lum[std::size_t(i * n + j)] = l;
        rowSum[std::size_t(i)] += l;
        total += l;
      }
    const int N = 300000;
    std::vector<double> counts(std::size_t(n * m), 0.0), expected(std::size_t(n * m), 0.0);
    for (int i = 0; i < m; i++)
      for (int j = 0; j < n; j++) {
        const double pr = (1.0 - e) / m + e * rowSum[std::size_t(i)] / total;
        const double pc = rowSum[std::size_t(i)] > 0.0
                              ? (1.0 - e) / n + e * lum[std::size_t(i * n + j)] / rowSum[std::size_t(i)]
                              : 0.0;
        expected[std::size_t(i * n + j)] = N * pr * pc;
      }
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    double lost = 0.0;
    for (int k = 0; k < N; k++) {
      float x, y, s;
      Color col;
      t.sample(uni(rng), uni(rng), x, y, s, col);
      const int j = std::min(n - 1, int(x * n)), i = std::min(m - 1, int(y * m));
      if (s == 0.0f) {
        lost++;
        continue;
      }
      counts[std::size_t(i * n + j)]++;
      // The weight is the reciprocal density of the cell drawn (a point on
      // a cell's edge may have come from either side).
      const auto onEdge = [](float v, int k) { return std::fabs(v * float(k) - std::round(v * float(k))) < 1e-3f; };
      if (onEdge(x, n) || onEdge(y, m)) continue;
      const double p = expected[std::size_t(i * n + j)] / N * n * m;
      ASSERT_NEAR(s, 1.0 / p, 2e-3 / p) << "e " << e << " cell " << j << "," << i;
    }
    // A row without light keeps its uniform share of the rows when the
    // image is mixed, and its samples weigh 0.
    const double lostExpected = N * (1.0 - e) / m;
    EXPECT_NEAR(lost, lostExpected, 5.0 * std::sqrt(lostExpected) + 1e-9) << "e " << e;
    const auto r = kalotest::pooledChiSquare(counts, expected);
    EXPECT_GT(r.pValue, kalotest::kPValueBeyondThreeAndAHalfSigma) << "e " << e << " " << r.detail;
  }
}

TEST(BmpTree, ImagesWithoutLightAverageZero) {
  struct Case {
    const char* what;
    AColor c;
  } const cases[] = {{"black", grey(0.0f)},
                     {"negative", grey(-1.0f)},
                     {"NaN", AColor(NAN, NAN, NAN, 1.0f)},
                     {"infinite", AColor(INFINITY, 0.0f, 0.0f, 1.0f)}};
  for (const Case& c : cases) {
    GridImage img(4, 4, [&](int, int) { return c.c; });
    BmpTree t;
    EXPECT_EQ(t.build(img, 4, 4, 1.0f, nullptr, 0, nullptr), 0.0f) << c.what;
    float x, y, s;
    Color col;
    t.sample(0.3f, 0.6f, x, y, s, col);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y)) << c.what;
  }
}

TEST(BmpTree, PixelsThatAreNoNumberAreReportedWhenTheSamplerHasNames) {
  for (bool named : {true, false}) {
    GridImage img(
        4, 4, [](int j, int i) { return j == 1 && i == 2 ? AColor(NAN, 0, 0, 1) : grey(1.0f); }, named);
    Log log;
    BmpTree t;
    t.build(img, 4, 4, 1.0f, nullptr, 0, &log);
    if (named) {
      ASSERT_EQ(log.got.size(), 1u);
      EXPECT_EQ(log.got[0].first, 19998);
      EXPECT_EQ(log.got[0].second,
                "Bitmap sampler \"grid\" found INF and/or NaN pixels while sampling \"aperture.png\"");
    } else {
      EXPECT_TRUE(log.got.empty());
    }
  }
  // Finite pixels say nothing.
  GridImage fine(
      4, 4, [](int, int) { return grey(1.0f); }, true);
  Log log;
  BmpTree t;
  t.build(fine, 4, 4, 1.0f, nullptr, 0, &log);
  EXPECT_TRUE(log.got.empty());
}

TEST(BmpTree, TheSameTableOnOneAndSixteenThreads) {
  const int n = 67, m = 129;
  auto f = [](int j, int i) {
    const float v = std::sin(0.37f * float(j)) * std::cos(0.21f * float(i));
    return AColor(v, v * v, 0.5f + 0.5f * v, 1.0f);
  };
  GridImage serialImage(n, m, f);
  BmpTree serial;
  const float a1 = serial.build(serialImage, n, m, 0.75f, nullptr, 0, nullptr);
  ThreadManager* pool = newThreadManager();
  ASSERT_NE(pool, nullptr);
  for (int threads : {1, 16}) {
    GridImage img(n, m, f);
    BmpTree t;
    EXPECT_EQ(t.build(img, n, m, 0.75f, pool, threads, nullptr), a1) << threads;
    EXPECT_EQ(t.totalSum(), serial.totalSum());
    for (int i = 0; i < m; i++) {
      ASSERT_EQ(t.rowStart(i), serial.rowStart(i)) << i;
      ASSERT_EQ(t.rowSum(i), serial.rowSum(i)) << i;
      for (int j = 0; j <= n; j++) ASSERT_EQ(t.pixel(i, j).cdf, serial.pixel(i, j).cdf) << i << "," << j;
    }
  }
  deleteThreadManager(pool);
}

TEST(BmpTree, RebuildingFreesTheOldTableAndClearIsSafeTwice) {
  GridImage a(8, 8, [](int, int) { return grey(1.0f); });
  GridImage b(2, 3, [](int j, int) { return grey(float(j)); });
  BmpTree t;
  t.clear();
  EXPECT_TRUE(t.empty());
  t.build(a, 8, 8, 1.0f, nullptr, 0, nullptr);
  EXPECT_FLOAT_EQ(t.build(b, 2, 3, 1.0f, nullptr, 0, nullptr), 0.5f);
  EXPECT_EQ(t.columns(), 2);
  EXPECT_EQ(t.rowCount(), 3);
  t.clear();
  t.clear();
  EXPECT_TRUE(t.empty());
}

TEST(BmpTree, SearchNarrowedByTheCoarseTableFindsTheCellOfEveryValue) {
  // Cumulative values with repeated (zero-width) cells; every rho must land
  // in a cell whose ends hold it, whatever the length.
  for (int L : {1, 2, 15, 16, 17, 100, 1000}) {
    std::vector<float> c(std::size_t(L) + 1);
    for (int i = 0; i <= L; i++) c[std::size_t(i)] = float(i / 3 * 3) / float(L);
    c[std::size_t(L)] = 1.0f;
    float K[BmpTree::kCoarse];
    BmpTree::coarse(c.data(), L, K);
    for (int k = 1; k < BmpTree::kCoarse; k++) EXPECT_LE(K[k], K[k - 1]);
    for (int s = 0; s <= 997; s++) {
      const float rho = float(s) / 997.0f;
      float fr, w;
      const int i = BmpTree::search(c.data(), K, L, rho, fr, w);
      ASSERT_GE(i, 0);
      ASSERT_LT(i, L);
      ASSERT_LE(c[std::size_t(i)], rho) << L << " " << rho;
      ASSERT_GE(c[std::size_t(i) + 1], rho) << L << " " << rho;
      ASSERT_EQ(w, c[std::size_t(i) + 1] - c[std::size_t(i)]);
    }
  }
}

}  // namespace
}  // namespace KUtils
