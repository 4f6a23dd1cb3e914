// kalo-test: threads
// Render threads enter the shader's look-ups all at once: each answers as
// it does alone, and none writes the shader's state.
#include <atomic>
#include <thread>
#include <vector>

#include "component.h"
#include "gtest/gtest.h"
#include "render/shader.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

// First records, on one thread, what the velocity, shading point and texture look-ups answer for
// 2000 points, then has eight threads ask for the same points at once and counts the answers that
// differ. All the shader's state is set before the threads start and is taken back only after they
// have joined, so the look-ups run against a fixed state. This evaluator mixes both points and the
// box into its colour, so a mix-up between threads would change it.
AColor boxCorner(const TextureLookupContext& x) { return AColor(x.p0.x + x.boxMax.x, x.p1.y, x.p0.z, 1.0f); }

TEST(ShaderLookupsOnRenderThreads, EveryThreadSeesTheSingleThreadedAnswers) {
  KaloVolumeGrid* g = new KaloVolumeGrid(true);
  RendComponentMax* c = g->component;
  RendComponentMax::Shader* s = c->shader.get();
  TorvinFrame::TorvinFrameData frame;
  frame.setResolution(16, 16, 16);
  std::vector<float> v(16 * 16 * 16);
  // The pattern repeats after 97 values, which does not line up with rows of 16, so neighbouring
  // cells differ and a wrong cell gives a wrong velocity.
  for (size_t i = 0; i < v.size(); i++) v[i] = float(i % 97) * 0.5f;
  for (int ch : {TorvinFrame::kVelocityX, TorvinFrame::kVelocityY, TorvinFrame::kVelocityZ})
    ASSERT_TRUE(frame.storeChannel(ch, v));
  c->frame = &frame;
  s->velocityFactor = 2.0f;
  s->surfaceOffset = 0.25f;
  s->textures[0] = reinterpret_cast<Texmap*>(0x80);
  setTextureEvaluator(&boxCorner);

  constexpr int kPoints = 2000;
  std::vector<Point3> points(kPoints);
  // The points stay inside the 16 cells: x reaches 14 + 0.74, y 14.5 and z 13.2. Many lie between
  // cells, so interpolation is exercised too.
  for (int i = 0; i < kPoints; i++)
    points[size_t(i)] = Point3(float(i % 15) + 0.37f * float(i % 3), float((i / 15) % 15) + 0.5f, float(i % 13) * 1.1f);
  std::vector<Point3> velocity(kPoints), shading(kPoints);
  std::vector<AColor> texture(kPoints);
  for (int i = 0; i < kPoints; i++) {
    velocity[size_t(i)] = s->lookupVelocity(points[size_t(i)]);
    shading[size_t(i)] = s->shadingPointInGrid(points[size_t(i)], Point3(0, 1, 0), 0.0f);
    texture[size_t(i)] = s->lookupTexture(0, points[size_t(i)], points[size_t(i)]);
  }

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; round++)
        for (int k = 0; k < kPoints; k++) {
          // Each thread starts 131 points after the one before it and wraps round, so the threads
          // ask for different points at the same moment.
          const size_t i = size_t((k + t * 131) % kPoints);
          const AColor a = s->lookupTexture(0, points[i], points[i]);
          // Compared exactly, with no tolerance: the same inputs through the same code must give
          // the same bits.
          if (!(s->lookupVelocity(points[i]) == velocity[i]) ||
              !(s->shadingPointInGrid(points[i], Point3(0, 1, 0), 0.0f) == shading[i]) || a.r != texture[i].r ||
              a.g != texture[i].g || a.b != texture[i].b || a.a != texture[i].a)
            mismatches++;
        }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  setTextureEvaluator(nullptr);
  s->textures[0] = nullptr;
  c->frame = nullptr;
  g->DeleteMe();
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
