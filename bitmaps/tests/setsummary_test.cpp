// kalo-test: threads SummarisedLookupsThreads
// The isotropic lookup of a set of one shape with the set's summary: the
// colours are those of the lookup without it, bit for bit, while buffers
// with nothing around a point are not read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bitmaptest.h"
#include "kbitmaps/mipmapsetsummary.h"

using namespace KUtils;
using namespace BitmapTest;

namespace {

constexpr int kB = MipMapSetSummary::kBlockSize;

template <class T>
using Set = std::vector<std::unique_ptr<MipMapBmpBuf<T>>>;

// Buffers that hold a colour in a texel with the given chance: most
// neighbourhoods of a buffer are empty, some hold one texel at an edge. The
// last buffer stays empty.
template <class T>
Set<T> sparseSet(int count, int w, int h, double chance, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Set<T> set;
  for (int i = 0; i < count; ++i) {
    const double p = i == count - 1 ? 0.0 : chance;
    set.push_back(makeImage<T>(w, h, [&](int, int) {
      if (unit(rng) >= p) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
      return AColor(unit(rng), unit(rng), unit(rng), unit(rng));
    }));
    set.back()->prepareMipMaps(1);
  }
  return set;
}

struct Probe {
  TexUV uv, duv;
};

// Points inside, on the edges and beyond the unit square; footprints zero,
// below a texel, straddling two levels, anisotropic and past the chain.
std::vector<Probe> probes(int w, int h) {
  std::vector<Probe> all;
  const float tu = 1.0f / float(w), tv = 1.0f / float(h);
  const float coordinates[] = {0.0f, 0.3f, 0.5f, 0.77f, 1.0f, -0.13f, 1.2f};
  const float nearEdge[] = {0.5f, 1.5f, 2.5f, 3.5f};
  std::vector<float> us(std::begin(coordinates), std::end(coordinates)), vs = us;
  for (float k : nearEdge) {
    us.push_back(k * tu), us.push_back(1.0f - k * tu);
    vs.push_back(k * tv), vs.push_back(1.0f - k * tv);
  }
  const TexUV footprints[] = {{0.0f, 0.0f},           {0.2f * tu, 0.2f * tv}, {1.7f * tu, 1.7f * tv},
                              {3.0f * tu, 3.0f * tv}, {9.0f * tu, 2.0f * tv}, {0.4f, 0.4f},
                              {100.0f, 100.0f}};
  for (float u : us)
    for (float v : vs)
      for (const TexUV& d : footprints) all.push_back({{u, v}, d});
  return all;
}

// The summarised and the plain lookup at every probe, in every
// interpolation and wrap mode; mismatches are counted and the first few
// reported.
template <class T>
int mismatches(std::vector<MipMapBmpBuf<T>*>& set, MipMapSetSummary& summary, const std::vector<Probe>& all) {
  int bad = 0;
  std::vector<AColor> got(set.size()), want(set.size());
  for (int interpolation : {0, 1, 2}) {
    for (auto* b : set) b->setInterpolationType(interpolation);
    for (int wrap = 0; wrap < 4; ++wrap)
      for (const Probe& p : all) {
        MipMapBmpBuf<T>::getIsotropicColorsOfOneShape(set.data(), int(set.size()), got.data(), p.uv, p.duv, wrap,
                                                      summary);
        MipMapBmpBuf<T>::getIsotropicColorsOfOneShape(set.data(), int(set.size()), want.data(), p.uv, p.duv, wrap);
        for (std::size_t i = 0; i < set.size(); ++i)
          if (!sameBits(got[i], want[i])) {
            if (bad < 5)
              ADD_FAILURE() << "buffer " << i << " filter " << interpolation << " wrap " << wrap << " at (" << p.uv.u
                            << ", " << p.uv.v << ") footprint (" << p.duv.u << ", " << p.duv.v << "): " << got[i].r
                            << " " << got[i].g << " " << got[i].b << " " << got[i].a << " for " << want[i].r << " "
                            << want[i].g << " " << want[i].b << " " << want[i].a;
            ++bad;
          }
      }
  }
  return bad;
}

}  // namespace

// The clamped 8-bit type of the flake masks and its signed twin, an
// unclamped float type (whose bicubic blend of zeros leaves -0, so its
// summary must not serve that filter) and a type that makes up its alpha (a
// zero texel reads alpha 1, so no summary serves it).
template <class T>
class SummarisedLookups : public ::testing::Test {};
using SummaryTypes = ::testing::Types<RGB32Bmp, RGB32BmpSigned, AColorBmp, RGB24Bmp>;
TYPED_TEST_SUITE(SummarisedLookups, SummaryTypes);

// Sizes that are and are not whole blocks (odd levels down the chain), sparse
// and dense sets.
TYPED_TEST(SummarisedLookups, ColoursAreThoseOfThePlainLookup) {
  struct Case {
    int w, h;
    double chance;
  } cases[] = {{32, 32, 0.02}, {37, 21, 0.05}, {16, 16, 0.4}, {5, 3, 0.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " chance " << c.chance);
    Set<TypeParam> set = sparseSet<TypeParam>(6, c.w, c.h, c.chance, 17u + unsigned(c.w));
    std::vector<MipMapBmpBuf<TypeParam>*> p = pointers(set);
    MipMapSetSummary summary;
    summary.reset(p[0]->getLevelCount());
    EXPECT_EQ(mismatches(p, summary, probes(c.w, c.h)), 0);
    // The first and last levels have been read: they are summarised, but for
    // the type whose zero texels read as something, and the unclamped type
    // when every lookup is forced to the bicubic filter.
    const TextureFilteringOverride& forced = textureFilteringOverride();
    const bool served =
        !std::is_same_v<TypeParam, RGB24Bmp> && !(forced.present && forced.mode == 1 && !TypeParam::kClamp);
    const int last = p[0]->getLevelCount() - 1;
    EXPECT_EQ(summary.levelMasks(0) != nullptr, served);
    EXPECT_EQ(summary.levelMasks(last) != nullptr, served);
    for (int L = 1; L < last && !served; ++L) EXPECT_EQ(summary.levelMasks(L), nullptr) << L;
    EXPECT_EQ(summary.memory() > 0, served);
  }
}

// One texel per buffer, each at a block's last column or row, first column
// or row, or a corner of the map, where a summary whose blocks or halo are
// off by one texel, or that forgets the wrap, drops a texel a neighbourhood
// reads. Every point of the map is looked up at level 0 and between levels 0
// and 1.
TEST(SummarisedLookups, TexelsAtBlockEdgesAndCornersAreRead) {
  const int W = 6 * kB, H = 5 * kB;
  struct Spot {
    int x, y;
  } spots[] = {{kB - 1, 2 * kB + 1}, {2 * kB + 1, kB - 1}, {kB - 1, kB - 1}, {2 * kB, 3 * kB}, {W - 1, H - 1}, {0, 0},
               {W - 1, kB},          {3 * kB, H - 1}};
  Set<RGB32Bmp> set;
  for (const Spot& s : spots) {
    set.push_back(makeImage<RGB32Bmp>(W, H, [&](int x, int y) {
      return x == s.x && y == s.y ? AColor(1.0f, 0.6f, 0.2f, 1.0f) : AColor(0.0f, 0.0f, 0.0f, 0.0f);
    }));
    set.back()->prepareMipMaps(1);
  }
  std::vector<MipMapBmpBuf<RGB32Bmp>*> p = pointers(set);
  std::vector<Probe> all;
  for (int j = -2; j < 3 * H + 2; ++j)
    for (int i = -2; i < 3 * W + 2; ++i) {
      const TexUV uv{(float(i) + 0.37f) / float(3 * W), 1.0f - (float(j) + 0.61f) / float(3 * H)};
      all.push_back({uv, {0.0f, 0.0f}});
      all.push_back({uv, {1.6f / float(W), 1.6f / float(H)}});
    }
  MipMapSetSummary summary;
  summary.reset(p[0]->getLevelCount());
  EXPECT_EQ(mismatches(p, summary, all), 0);
}

// The masks of one level against their definition: buffer i's bit is set in
// block (bx, by) exactly when its one texel lies in the block's columns and
// rows or within the halo after them, modulo the level's size.
TEST(SummarisedLookups, MasksHoldWhatEachBlockAndItsHaloHold) {
  const int W = 5 * kB + 1, H = 4 * kB - 1;
  struct Spot {
    int x, y;
  } spots[] = {{kB - 1, kB - 1}, {kB, 0}, {W - 1, H - 1}, {2 * kB + 2, 3 * kB - 1}, {0, H - 1}};
  Set<RGB32Bmp> set;
  for (const Spot& s : spots) {
    set.push_back(makeImage<RGB32Bmp>(W, H, [&](int x, int y) {
      return x == s.x && y == s.y ? AColor(0.0f, 0.0f, 0.0f, 0.01f) : AColor(0.0f, 0.0f, 0.0f, 0.0f);
    }));
    set.back()->prepareMipMaps(1);
  }
  std::vector<MipMapBmpBuf<RGB32Bmp>*> p = pointers(set);
  MipMapSetSummary summary;
  summary.reset(p[0]->getLevelCount());
  const MipMapSetSummary::Mask* masks = MipMapBmpBuf<RGB32Bmp>::summariseLevel(p.data(), int(p.size()), 0, summary);
  ASSERT_NE(masks, nullptr);
  EXPECT_EQ(summary.levelMasks(0), masks);
  const int across = (W + kB - 1) / kB, down = (H + kB - 1) / kB;
  EXPECT_EQ(summary.blocksAcross(0), across);
  EXPECT_EQ(summary.memory(), std::int64_t(across) * down * 2);
  auto covers = [](int start, int n, int k) {
    for (int d = 0; d < kB + MipMapSetSummary::kHalo; ++d)
      if ((start + d) % n == k) return true;
    return false;
  };
  for (int by = 0; by < down; ++by)
    for (int bx = 0; bx < across; ++bx)
      for (std::size_t i = 0; i < p.size(); ++i) {
        const bool want = covers(bx * kB, W, spots[i].x) && covers(by * kB, H, spots[i].y);
        EXPECT_EQ(((masks[by * across + bx] >> i) & 1u) != 0, want) << "block " << bx << ", " << by << " buffer " << i;
      }
  // Asked again, the level keeps its masks.
  EXPECT_EQ(MipMapBmpBuf<RGB32Bmp>::summariseLevel(p.data(), int(p.size()), 0, summary), masks);
}

// A summary made for another chain, or a set larger than a mask holds, is
// not used: the lookups answer the same and fill no masks. reset() forgets
// the levels.
TEST(SummarisedLookups, ASummaryThatDoesNotFitTheSetIsLeftAlone) {
  for (const int count : {3, MipMapSetSummary::kMaxBuffers + 1}) {
    SCOPED_TRACE(count);
    Set<RGB32Bmp> set = sparseSet<RGB32Bmp>(count, 16, 16, 0.05, 5);
    std::vector<MipMapBmpBuf<RGB32Bmp>*> p = pointers(set);
    MipMapSetSummary summary;
    const int levels = count == 3 ? p[0]->getLevelCount() + 1 : p[0]->getLevelCount();
    summary.reset(levels);
    EXPECT_EQ(mismatches(p, summary, probes(16, 16)), 0);
    for (int L = 0; L < levels; ++L) EXPECT_EQ(summary.levelMasks(L), nullptr);
    EXPECT_EQ(summary.memory(), 0);
    EXPECT_EQ(MipMapBmpBuf<RGB32Bmp>::summariseLevel(p.data(), int(p.size()), 0, summary), nullptr);
  }
  Set<RGB32Bmp> set = sparseSet<RGB32Bmp>(3, 16, 16, 0.05, 5);
  std::vector<MipMapBmpBuf<RGB32Bmp>*> p = pointers(set);
  MipMapSetSummary summary;
  summary.reset(p[0]->getLevelCount());
  ASSERT_NE(MipMapBmpBuf<RGB32Bmp>::summariseLevel(p.data(), 3, 2, summary), nullptr);
  EXPECT_TRUE(p[1]->isLevelBuilt(2)) << "summarising a level builds it";
  summary.reset(p[0]->getLevelCount());
  EXPECT_EQ(summary.levelMasks(2), nullptr);
  EXPECT_EQ(summary.memory(), 0);
}

// Render threads look a fresh set up at once with one fresh summary: its
// levels and the buffers' levels are made while others read, and every
// thread gets what the plain lookup of a twin set answers.
TEST(SummarisedLookupsThreads, ConcurrentFirstLookupsAgree) {
  Set<RGB32Bmp> shared = sparseSet<RGB32Bmp>(10, 256, 256, 0.01, 3);
  Set<RGB32Bmp> twin = sparseSet<RGB32Bmp>(10, 256, 256, 0.01, 3);
  for (auto& b : shared) b->setInterpolationType(1);
  for (auto& b : twin) b->setInterpolationType(1);
  std::vector<MipMapBmpBuf<RGB32Bmp>*> set = pointers(shared), alone = pointers(twin);
  const std::vector<Probe> all = probes(256, 256);
  std::vector<AColor> want(all.size() * set.size());
  for (std::size_t k = 0; k < all.size(); ++k)
    MipMapBmpBuf<RGB32Bmp>::getIsotropicColorsOfOneShape(alone.data(), int(alone.size()), &want[k * set.size()],
                                                         all[k].uv, all[k].duv, 1);
  MipMapSetSummary summary;
  summary.reset(set[0]->getLevelCount());
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::vector<AColor> got(set.size());
      for (std::size_t n = 0; n < all.size(); ++n) {
        const std::size_t k = (n + std::size_t(t) * 53) % all.size();
        MipMapBmpBuf<RGB32Bmp>::getIsotropicColorsOfOneShape(set.data(), int(set.size()), got.data(), all[k].uv,
                                                             all[k].duv, 1, summary);
        for (std::size_t i = 0; i < set.size(); ++i)
          if (!sameBits(got[i], want[k * set.size() + i])) ++bad;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_NE(summary.levelMasks(0), nullptr);
  EXPECT_NE(summary.levelMasks(set[0]->getLevelCount() - 1), nullptr);
}

// The environment's filtering override changes the interpolation at lookup
// time, for the summary too: the suite above runs again in a child process
// with each forced filter, and must pass there.
TEST(SummarisedLookupsOverride, HoldsUnderEveryForcedFilter) {
  if (std::getenv("KALO_TEX_FILTERING")) GTEST_SKIP() << "the variable is set for the whole run";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  for (const char* forced : {"1", "2", "0"}) {
    const std::string cmd = std::string("env KALO_TEX_FILTERING=") + forced + " '" + self +
                            "' --gtest_filter='SummarisedLookups/*:SummarisedLookups.*' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, p)) output += line;
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << "KALO_TEX_FILTERING=" << forced << "\n" << output;
    EXPECT_NE(output.find("[  PASSED  ]"), std::string::npos) << output;
  }
}
