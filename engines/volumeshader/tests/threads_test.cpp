// kalo-test: threads
// Render threads marching one shader at once while they fill its light
// cache: the picture is the one a single thread makes.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "shaderfixture.h"

namespace {

using V = KUtils::Vector;

// Pixels per side of the square test image, which spans the grid's 16 units in x and y.
constexpr int kSide = 40;

struct Scene {
  ShaderTest::Grid g{16, 16, 16};
  VolumeShader s;
  Scene() {
    // Density falls linearly from the centre at 7.5 to zero at distance 8: voxel (7, 7, 7) lies
    // about 0.87 away and gets about 0.89, while the corners clamp to 0.
    g.fill(2, [](int x, int y, int z) {
      const float dx = float(x) - 7.5f, dy = float(y) - 7.5f, dz = float(z) - 7.5f;
      return std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy + dz * dz) / 8.0f);
    });
    ShaderTest::smokeShader(s, -0.4f);
    s.setMode(1, 2, true);  // light cache
    s.setMode(1, 3, true);  // jitter
    s.stopTransparency = 0.01f;
    g.attach(s);
  }
};

// The illuminator's id and seed come from the pixel index, never from the thread, so an exact
// comparison between thread counts is fair. The result packs green, blue and red opacity into r, g
// and b. If BuildSegments returns nonzero, the pixel stays black.
KUtils::Color pixel(VolumeShader& s, int i) {
  ShaderTest::Illuminator il(std::uint64_t(i) + 1);
  il.varies = true;
  il.sampleSeed = std::uint32_t(i) * 7919u;
  const float u = (float(i % kSide) + 0.5f) / kSide * 16.0f, v = (float(i / kSide) + 0.5f) / kSide * 16.0f;
  VolumeShader* list[1] = {&s};
  SegmentList segs(&il, true, false);
  KUtils::Color colour(0, 0, 0), opacity(0, 0, 0);
  if (BuildSegments(segs, list, 1, V(u, v, -3), V(u * 0.5f + 4, v, 20), 0) == 0) segs.Shade(colour, opacity, il, 0);
  return KUtils::Color(colour.g, colour.b, opacity.r);
}

std::vector<KUtils::Color> render(VolumeShader& s, int threads) {
  std::vector<KUtils::Color> image(kSide * kSide);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&, t] {
      // Threads take interleaved pixels, so neighbouring rays march at about the same time. Each
      // index belongs to one thread, so writes to the image need no lock.
      for (int i = t; i < kSide * kSide; i += threads) image[size_t(i)] = pixel(s, i);
    });
  for (auto& th : pool) th.join();
  return image;
}

TEST(LightCacheThreads, SixteenThreadsMakeTheImageOfOne) {
  // Two scenes, so the threaded render cannot reuse entries cached by the single-threaded one.
  Scene one, many;
  const std::vector<KUtils::Color> a = render(one.s, 1);
  const std::vector<KUtils::Color> b = render(many.s, 16);
  int lit = 0;
  for (size_t i = 0; i < a.size(); i++) {
    ASSERT_EQ(a[i].r, b[i].r) << "pixel " << i;
    ASSERT_EQ(a[i].g, b[i].g) << "pixel " << i;
    ASSERT_EQ(a[i].b, b[i].b) << "pixel " << i;
    lit += a[i].r > 0.0f;
  }
  EXPECT_GT(lit, 100);
  // The cache was filled, and every filled entry is the light of its
  // point with its point's seed.
  unsigned long long filled = 0;
  for (unsigned long long n = 0; n < many.s.lightCache.count; n++) {
    if (!many.s.lightCacheEntryReady((long long)n)) continue;
    filled++;
    ShaderTest::Illuminator il;
    il.varies = true;
    il.sampleSeed = VolumeShader::cornerSeed(n);
    // Undoes n = x + 16 * (y + 16 * z): n = 291 gives the point (3, 2, 1).
    const V p(float(n % 16), float((n / 16) % 16), float(n / 256));
    const KUtils::Color want = il.illuminate(p, KUtils::Color(1, 1, 1), nullptr);
    ASSERT_FLOAT_EQ(many.s.lightCache.data[n].g, want.g) << n;
    ASSERT_EQ(many.s.lightCache.data[n].g, one.s.lightCache.data[n].g) << n;
  }
  // Without this, a cache that stayed empty would pass the loop above.
  EXPECT_GT(filled, 100u);
}

TEST(LightCacheThreads, ThreadsRacingForTheSameEntriesAgree) {
  // Every thread asks for the same few points at once.
  Scene scene;
  std::vector<std::vector<KUtils::Color>> got(16);
  std::vector<std::thread> pool;
  for (int t = 0; t < 16; t++)
    pool.emplace_back([&, t] {
      ShaderTest::Illuminator il(std::uint64_t(t) + 100);
      il.varies = true;
      // Seeds differ per thread, so the results agree only if the cached light does not depend on
      // who asks first.
      il.sampleSeed = std::uint32_t(t);
      for (int k = 0; k < 200; k++)
        got[size_t(t)].push_back(scene.s.lightCacheLookup(V(3.25f + k % 5, 4.5f, 6.75f), il));
    });
  for (auto& th : pool) th.join();
  for (int t = 1; t < 16; t++)
    for (size_t k = 0; k < got[0].size(); k++) ASSERT_EQ(got[size_t(t)][k].b, got[0][k].b);
}

}  // namespace
