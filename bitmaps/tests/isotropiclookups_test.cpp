// kalo-test: threads IsotropicLookupsThreads
// Several buffers looked up at one point at once: every colour is the one
// the buffer's own isotropic lookup answers, bit for bit, whether the
// buffers share their set-up or are looked up one by one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bitmaptest.h"

using namespace KUtils;
using namespace BitmapTest;

namespace {

// Mostly empty maps, as the flake masks are: a texel holds a colour with
// the given chance, else nothing, so that most neighbourhoods of a map are
// empty and some hold one texel at an edge.
template <class T>
std::vector<std::unique_ptr<MipMapBmpBuf<T>>> sparseSet(int count, int w, int h, double chance, unsigned seed,
                                                        bool chain = true) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<std::unique_ptr<MipMapBmpBuf<T>>> set;
  for (int i = 0; i < count; ++i) {
    // The last map stays empty throughout.
    const double p = i == count - 1 ? 0.0 : chance;
    set.push_back(makeImage<T>(w, h, [&](int, int) {
      if (unit(rng) >= p) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
      return AColor(unit(rng), unit(rng), unit(rng), unit(rng));
    }));
    if (chain) set.back()->prepareMipMaps(1);
  }
  return set;
}

// Points inside, on the edges and outside of the unit square, and
// footprints below level 0, between levels, anisotropic, zero and past the
// last level.
struct Probe {
  TexUV uv, duv;
};

std::vector<Probe> probes(int size) {
  std::vector<Probe> all;
  const float t = 1.0f / float(size);
  const float coordinates[] = {0.0f, 0.5f * t, 0.31f, 0.5f, 0.77f, 1.0f - 0.5f * t, 1.0f, -0.13f, 1.2f};
  const TexUV footprints[] = {{0.0f, 0.0f},         {0.2f * t, 0.2f * t}, {1.5f * t, 1.5f * t}, {3.0f * t, 3.0f * t},
                              {6.0f * t, 2.0f * t}, {0.0f, 0.4f},         {0.3f, 0.3f},         {100.0f, 100.0f}};
  for (float u : coordinates)
    for (float v : coordinates)
      for (const TexUV& d : footprints) all.push_back({{u, v}, d});
  return all;
}

// Asks the shared lookup and each buffer's own lookup at every probe, for
// every interpolation and wrap mode, and counts the colours that differ.
template <class T>
int mismatches(std::vector<std::unique_ptr<MipMapBmpBuf<T>>>& shared,
               std::vector<std::unique_ptr<MipMapBmpBuf<T>>>& alone, int size) {
  int bad = 0;
  std::vector<MipMapBmpBuf<T>*> set = pointers(shared);
  std::vector<AColor> got(set.size());
  for (int interpolation : {0, 1, 2}) {
    for (auto& b : shared) b->setInterpolationType(interpolation);
    for (auto& b : alone) b->setInterpolationType(interpolation);
    for (int wrap = 0; wrap < 4; ++wrap)
      for (const Probe& p : probes(size)) {
        MipMapBmpBuf<T>::getIsotropicColors(set.data(), int(set.size()), got.data(), p.uv, p.duv, wrap);
        std::vector<AColor> again(set.size());
        EXPECT_TRUE(MipMapBmpBuf<T>::sameLookupShapes(set.data(), int(set.size())));
        MipMapBmpBuf<T>::getIsotropicColorsOfOneShape(set.data(), int(set.size()), again.data(), p.uv, p.duv, wrap);
        for (std::size_t i = 0; i < set.size(); ++i) {
          AColor want;
          alone[i]->getIsotropicColor(want, p.uv, p.duv, wrap);
          if (!sameBits(again[i], want)) ++bad;
          if (!sameBits(got[i], want)) {
            if (bad < 5)
              ADD_FAILURE() << "map " << i << " filter " << interpolation << " wrap " << wrap << " at (" << p.uv.u
                            << ", " << p.uv.v << ") footprint (" << p.duv.u << ", " << p.duv.v << "): " << got[i].r
                            << " " << got[i].g << " " << got[i].b << " " << got[i].a << " for " << want.r << " "
                            << want.g << " " << want.b << " " << want.a;
            ++bad;
          }
        }
      }
  }
  return bad;
}

}  // namespace

// The clamped 8-bit maps of the flakes, an unclamped float type, a type
// that makes up its alpha (a zero texel reads alpha 1) and one whose alpha
// is the mean of its colour.
template <class T>
class IsotropicLookups : public ::testing::Test {};
using LookupTypes = ::testing::Types<RGB32Bmp, AColorBmp, RGB24Bmp, RGB24BmpMaya, RGB32BmpSigned>;
TYPED_TEST_SUITE(IsotropicLookups, LookupTypes);

// Twin sets with the same texels: one looked up together, the other one map
// at a time. The shared set's levels are first built by the shared lookup.
TYPED_TEST(IsotropicLookups, EveryColourIsTheBuffersOwn) {
  for (const double chance : {0.02, 0.3}) {
    SCOPED_TRACE(chance);
    auto shared = sparseSet<TypeParam>(5, 32, 32, chance, 7);
    auto alone = sparseSet<TypeParam>(5, 32, 32, chance, 7);
    EXPECT_EQ(mismatches(shared, alone, 32), 0);
  }
}

// Buffers whose size, mip chain or filter differ from the first are looked
// up one by one, with the same answers; so are buffers without levels.
TYPED_TEST(IsotropicLookups, BuffersOfAnotherShapeAreLookedUpAlone) {
  enum Odd { size, filter, noLevels };
  for (const Odd odd : {size, filter, noLevels}) {
    SCOPED_TRACE(odd);
    auto set = sparseSet<TypeParam>(3, 16, 16, 0.3, 11);
    auto other = sparseSet<TypeParam>(1, odd == size ? 32 : 16, 16, 0.3, 12, odd != noLevels);
    set.push_back(std::move(other[0]));
    for (auto& b : set) b->setInterpolationType(1);
    if (odd == filter) set[3]->setInterpolationType(2);
    std::vector<MipMapBmpBuf<TypeParam>*> p = pointers(set);
    EXPECT_FALSE(MipMapBmpBuf<TypeParam>::sameLookupShapes(p.data(), int(p.size())));
    EXPECT_TRUE(MipMapBmpBuf<TypeParam>::sameLookupShapes(p.data(), 3));
    for (int wrap = 0; wrap < 4; ++wrap)
      for (const Probe& probe : probes(16)) {
        std::vector<AColor> got(p.size());
        MipMapBmpBuf<TypeParam>::getIsotropicColors(p.data(), int(p.size()), got.data(), probe.uv, probe.duv, wrap);
        for (std::size_t i = 0; i < p.size(); ++i) {
          AColor want;
          p[i]->getIsotropicColor(want, probe.uv, probe.duv, wrap);
          ASSERT_TRUE(sameBits(got[i], want)) << i << " wrap " << wrap;
        }
      }
  }
}

// Render threads look the same fresh set up at once: levels are built under
// the buffers' own locks, and every thread reads what a lone lookup of a
// twin buffer reads.
TEST(IsotropicLookupsThreads, ConcurrentLookupsOfAFreshSet) {
  auto shared = sparseSet<RGB32Bmp>(10, 128, 128, 0.05, 3);
  auto alone = sparseSet<RGB32Bmp>(10, 128, 128, 0.05, 3);
  for (auto& b : shared) b->setInterpolationType(1);
  for (auto& b : alone) b->setInterpolationType(1);
  const std::vector<Probe> all = probes(128);
  std::vector<AColor> want(all.size() * alone.size());
  for (std::size_t k = 0; k < all.size(); ++k)
    for (std::size_t i = 0; i < alone.size(); ++i)
      alone[i]->getIsotropicColor(want[k * alone.size() + i], all[k].uv, all[k].duv, 1);
  std::vector<MipMapBmpBuf<RGB32Bmp>*> set = pointers(shared);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::vector<AColor> got(set.size());
      for (std::size_t n = 0; n < all.size(); ++n) {
        // Each thread starts elsewhere, so that the levels are first asked
        // for by different threads.
        const std::size_t k = (n + std::size_t(t) * 37) % all.size();
        MipMapBmpBuf<RGB32Bmp>::getIsotropicColors(set.data(), int(set.size()), got.data(), all[k].uv, all[k].duv, 1);
        for (std::size_t i = 0; i < set.size(); ++i)
          if (!sameBits(got[i], want[k * set.size() + i])) ++bad;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}
