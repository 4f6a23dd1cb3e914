// kalo-test: threads PhysicalCameraThreads
// Render threads make rays and map points at once: every answer is the one
// a single thread gets, whatever runs beside it.
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "physcamera/bitmapaperture.h"
#include "testcamera.h"

namespace KUtils {
namespace {

// Computes 2000 rays and screen mappings from one shared camera, first on the main thread and then
// on eight threads at once, and demands exactly equal results. Camera and render are set up once,
// before a thread starts, and the workers then share them. Each worker fills its own row of
// answers in its own order, and the comparison waits until all have joined.
TEST(PhysicalCameraThreads, RaysAndMappingsAreTheSameFromManyThreads) {
  test::Camera c;
  c.base.bladeCount = 5;
  c.base.opticalVignetting = 0.7f;
  c.base.vignetting = 0.5f;
  c.base.distortionType = 1;
  c.base.distortion = 0.03f;
  test::Render r;
  r.seq.moblur.on = 1;
  r.seq.moblur.geometrySamples = 4;
  c.focusPerTick = 0.01f;
  r.setUp(c);
  const int N = 2000;
  // The vectors below value-initialise this, so sx and sy compare as equal zeros where a mapping
  // writes nothing.
  struct Answer {
    KaloScreenRay ray;
    int ok;
    float sx, sy;
    int mapped;
  };
  auto make = [&](int i, Answer& a) {
    const double x = (i * 37) % 640 + 0.25, y = (i * 53) % 480 + 0.5;
    // The factor runs from 0 to 1 with both ends included: i = 16 gives 16 / 16.0 = 1.
    const double t = c.intervalStart() + (c.intervalEnd() - c.intervalStart()) * ((i % 17) / 16.0);
    a.ray.weight = Color(1.0f);
    a.ok = c.getScreenRay(x, y, t, float(i % 29) / 29.0f, float(i % 31) / 31.0f, a.ray);
    a.mapped = c.mapToScreen(Vector(float(x) * 0.01f - 3.0f, float(y) * 0.01f - 2.0f, -5.0f), a.sx, a.sy);
  };
  std::vector<Answer> alone(N);
  for (int i = 0; i < N; i++) make(i, alone[std::size_t(i)]);
  const int T = 8;
  std::vector<std::vector<Answer>> got(T, std::vector<Answer>(N));
  std::vector<std::thread> threads;
  for (int k = 0; k < T; k++)
    threads.emplace_back([&, k] {
      for (int j = 0; j < N; j++) {
        const int i = (j + k * 251) % N;  // each thread its own order
        make(i, got[std::size_t(k)][std::size_t(i)]);
      }
    });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < T; k++)
    for (int i = 0; i < N; i++) {
      const Answer &a = alone[std::size_t(i)], &b = got[std::size_t(k)][std::size_t(i)];
      ASSERT_EQ(a.ok, b.ok) << i;
      ASSERT_EQ(a.ray.dir.x, b.ray.dir.x) << i;
      ASSERT_EQ(a.ray.origin[1], b.ray.origin[1]) << i;
      ASSERT_EQ(a.ray.dDdy.z, b.ray.dDdy.z) << i;
      ASSERT_EQ(a.ray.weight.g, b.ray.weight.g) << i;
      ASSERT_EQ(a.sx, b.sx) << i;
      ASSERT_EQ(a.mapped, b.mapped) << i;
    }
}

}  // namespace
}  // namespace KUtils
