// kalo-test: threads PrepassCallbacksThreads
// The prepass map's collector of irradiance samples: pointers into a list
// sized beforehand (never past it), or positions in 28-byte records with a
// zero tail, appended from many threads at once under the store's lock;
// every step answers 1. The object-based map's collector of geometry
// samples: the light at each sample moved out by the offset, a unit
// irradiance without lighting in positions-only mode.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "kalo/geometrysampler.h"
#include "materials_testing.h"
#include "prepasscallbacks.h"

namespace {

using namespace KaloFastSSS2;

KUtils::IrradianceMapSample at(float x) {
  KUtils::IrradianceMapSample s{};
  s.position[0] = x;
  s.position[1] = -x;
  s.position[2] = 2 * x;
  return s;
}

TEST(PrepassCallbacks, PointersStayInsideTheListAndEveryStepContinues) {
  std::vector<KUtils::IrradianceMapSample> samples;
  for (int i = 0; i < 5; i++) samples.push_back(at(float(i)));
  const KUtils::IrradianceMapSample* list[3] = {};
  IrradianceSamplesCallback cb(list, 3, 0, nullptr);
  for (const auto& s : samples) EXPECT_EQ(cb.sample(s), 1);
  EXPECT_EQ(cb.collected(), 3);
  EXPECT_EQ(cb.dropped(), 2) << "a map that grew since it was counted";
  for (int i = 0; i < 3; i++) EXPECT_EQ(list[i], &samples[std::size_t(i)]);
}

TEST(PrepassCallbacks, PositionsWithAZeroTail) {
  SSSPositionStore store;
  IrradianceSamplesCallback cb(nullptr, 0, 1, &store);
  KUtils::IrradianceMapSample s = at(1.5f);
  s.color[0] = 0xff;
  EXPECT_EQ(cb.sample(s), 1);
  ASSERT_EQ(store.records.getCount(), 1);
  const SSSPositionRecord* r = store.records.getFirstBlock()->elements;
  EXPECT_EQ(r->position[0], 1.5f);
  EXPECT_EQ(r->position[1], -1.5f);
  EXPECT_EQ(r->position[2], 3.0f);
  for (unsigned char b : r->spare) EXPECT_EQ(b, 0);
}

TEST(PrepassCallbacksThreads, ManyThreadsAppendEveryPositionOnce) {
  SSSPositionStore store;
  store.multithreaded = 1;
  ASSERT_TRUE(store.lock.init(8));
  constexpr int kThreads = 8, kEach = 3000;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; t++)
    workers.emplace_back([&store, t] {
      IrradianceSamplesCallback cb(nullptr, 0, 1, &store);
      for (int i = 0; i < kEach; i++) cb.sample(at(float(t * kEach + i)));
    });
  for (auto& w : workers) w.join();
  ASSERT_EQ(store.records.getCount(), kThreads * kEach);
  std::set<float> seen;
  for (auto* b = store.records.getFirstBlock(); b; b = b->next)
    for (int i = 0; i < b->used; i++) {
      EXPECT_EQ(b->elements[i].position[1], -b->elements[i].position[0]);
      seen.insert(b->elements[i].position[0]);
    }
  EXPECT_EQ(int(seen.size()), kThreads * kEach);
}

// A render point whose spawned contexts see a light that tells where they
// were set: the hit point as a colour, minus 1 in green (negative light a
// collector must not keep).
class PointLit : public KaloMaterialsTesting::TestContext {
 public:
  class Child : public KaloMaterialsTesting::TestContext {
   public:
    KUtils::Color evalLight(KUtils::BRDFSampler&) override {
      lit++;
      return KUtils::Color(float(hitPoint[0]), float(hitPoint[1]) - 1.0f, float(hitPoint[2]));
    }
    std::atomic<int> lit{0};
  };
  KUtils::KaloContext* newSpawnContext(int, const KUtils::Color&, std::uint32_t, const KUtils::Vector&) override {
    return &child;
  }
  Child child;
};

KUtils::GeometrySample geometryAt(float x, float y, float z, const KUtils::Vector& n, std::uint64_t id) {
  KUtils::GeometrySample g;
  g.position = KUtils::Vector(x, y, z);
  g.normal = g.shadingNormal = n;
  g.id = id;
  return g;
}

TEST(GeometrySamples, LightAtTheOffsetPointNeverNegativeAndEveryStepContinues) {
  struct Case {
    const char* what;
    KUtils::Vector normal;
    float offset;
    float want[3];  // the light's (x, y - 1, z) at the lit point, 0 below 0
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"no offset lights the sample where it is", {0, 0, 1}, 0.0f, {2, 0, 3}},
      {"the offset moves it along the normal", {0, 0, 1}, 0.5f, {2, 0, 3.5f}},
      {"a normal that is not unit is made so", {0, 0, 4}, 0.5f, {2, 0, 3.5f}},
      {"a zero normal gives no offset", {0, 0, 0}, 0.5f, {2, 0, 3}},
      {"a NaN normal gives no offset", {nan, 0, 0}, 0.5f, {2, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PointLit rc;
    std::vector<KUtils::SSSSample> out;
    GeometrySamplesCallback cb(rc, out);
    cb.offset = c.offset;
    EXPECT_EQ(cb.sample(geometryAt(2, 0.5f, 3, c.normal, 7)), 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].position[0], 2.0f) << "the stored point is the sample's own";
    EXPECT_EQ(out[0].position[2], 3.0f);
    for (int k = 0; k < 3; k++) {
      EXPECT_TRUE(std::isfinite(out[0].irradiance[k])) << k;
      EXPECT_NEAR(out[0].irradiance[k], c.want[k], 1e-6f) << k;
    }
    EXPECT_EQ(rc.child.lit.load(), 1);
  }
}

TEST(GeometrySamples, PositionsOnlyStoreAUnitIrradianceAndLightNothing) {
  PointLit rc;
  std::vector<KUtils::SSSSample> out;
  GeometrySamplesCallback cb(rc, out);
  cb.positionsOnly = 1;
  cb.offset = 1.0f;
  for (int i = 0; i < 4; i++) EXPECT_EQ(cb.sample(geometryAt(float(i), 0, 0, {0, 0, 1}, std::uint64_t(i))), 1);
  ASSERT_EQ(out.size(), 4u);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(out[std::size_t(i)].position[0], float(i));
    for (float e : out[std::size_t(i)].irradiance) EXPECT_EQ(e, 1.0f);
  }
  EXPECT_EQ(rc.child.lit.load(), 0);
}

}  // namespace
