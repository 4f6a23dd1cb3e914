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
#include "kalo/surfaceproperties.h"
#include "materials_testing.h"
#include "prepasscallbacks.h"
#include "subsurface/roughdiffuse.h"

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
// collector must not keep), times the colour of the diffuse lobe lit. The
// child keeps what the callback set on it.
class PointLit : public KaloMaterialsTesting::TestContext {
 public:
  class Child : public KaloMaterialsTesting::TestContext {
   public:
    KUtils::Color evalLight(KUtils::BRDFSampler& b) override {
      lit++;
      auto* d = dynamic_cast<KUtils::DiffuseBRDF_roughness*>(&b);
      lobeColour = d ? d->color : KUtils::Color(-1.0f);
      seenOrigin[0] = rayOrigin[0];
      seenOrigin[1] = rayOrigin[1];
      seenOrigin[2] = rayOrigin[2];
      seenDir = rayDir;
      seenDist = hitDist;
      seenBack = backSide;
      seenDx = dPdx;
      seenDy = dPdy;
      seenNormal = origNormal;
      seenProperties = surfaceProperties;
      seenInstance = shadeInstance;
      seenSerial = pathSerial;
      return KUtils::Color(float(hitPoint[0]), float(hitPoint[1]) - 1.0f, float(hitPoint[2])) * lobeColour;
    }
    std::atomic<int> lit{0};
    KUtils::Color lobeColour{0.0f, 0.0f, 0.0f};
    double seenOrigin[3] = {};
    KUtils::Vector seenDir, seenDx, seenDy, seenNormal;
    double seenDist = -1.0;
    int seenBack = -1;
    const KUtils::KaloSurfaceProperties* seenProperties = nullptr;
    PluginBase* seenInstance = nullptr;
    std::uint64_t seenSerial = 0;
  };
  KUtils::KaloContext* newSpawnContext(int, const KUtils::Color&, std::uint32_t, const KUtils::Vector&) override {
    return &child;
  }
  Child child;
};

// A colour source of one colour.
class FixedColour : public SSSColourSource {
 public:
  explicit FixedColour(const KUtils::Color& c) : c(c) {}
  KUtils::Color colourAt(KUtils::KaloContext&) override { return c; }
  KUtils::Color c;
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
    float at[3];    // the point lit and stored
    float want[3];  // the light's (x, y - 1, z) there, 0 below 0
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"no offset lights the sample where it is", {0, 0, 1}, 0.0f, {2, 0.5f, 3}, {2, 0, 3}},
      {"the offset moves it along the normal", {0, 0, 1}, 0.5f, {2, 0.5f, 3.5f}, {2, 0, 3.5f}},
      {"a normal that is not unit is made so", {0, 0, 4}, 0.5f, {2, 0.5f, 3.5f}, {2, 0, 3.5f}},
      {"a zero normal gives no offset", {0, 0, 0}, 0.5f, {2, 0.5f, 3}, {2, 0, 3}},
      {"a NaN normal gives no offset", {nan, 0, 0}, 0.5f, {2, 0.5f, 3}, {2, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PointLit rc;
    SSSIrradianceList list;
    GeometrySamplesCallback cb(rc, list);
    cb.offset = c.offset;
    EXPECT_EQ(cb.sample(geometryAt(2, 0.5f, 3, c.normal, 7)), 1);
    EXPECT_EQ(cb.collected(), 1);
    const std::vector<KUtils::SSSSample> out = list.take();
    ASSERT_EQ(out.size(), 1u);
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(out[0].position[k], c.at[k]) << "the lit point is stored, " << k;
      EXPECT_TRUE(std::isfinite(out[0].irradiance[k])) << k;
      EXPECT_NEAR(out[0].irradiance[k], c.want[k], 1e-6f) << k;
    }
    EXPECT_EQ(rc.child.lit.load(), 1);
  }
}

TEST(GeometrySamples, PositionsOnlyStoreAUnitIrradianceAndLightNothing) {
  PointLit rc;
  SSSIrradianceList list;
  GeometrySamplesCallback cb(rc, list);
  cb.positionsOnly = 1;
  cb.offset = 1.0f;
  for (int i = 0; i < 4; i++) EXPECT_EQ(cb.sample(geometryAt(float(i), 0, 0, {0, 0, 1}, std::uint64_t(i))), 1);
  const std::vector<KUtils::SSSSample> out = list.take();
  ASSERT_EQ(out.size(), 4u);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(out[std::size_t(i)].position[0], float(i));
    EXPECT_EQ(out[std::size_t(i)].position[2], 1.0f) << "moved by the offset";
    for (float e : out[std::size_t(i)].irradiance) EXPECT_EQ(e, 1.0f);
  }
  EXPECT_EQ(rc.child.lit.load(), 0);
}

// The lobe lit has the material's colour and the light is divided by it
// again, channel by channel; a channel of at most 1e-6 stays undivided (so
// no channel blows up), and without a source the lobe is white.
TEST(GeometrySamples, LightIsDividedByTheMaterialsColourWhereItHasAny) {
  struct Case {
    const char* what;
    bool source;
    KUtils::Color colour;
    float want[3];
  } const cases[] = {
      {"no source: white", false, {0, 0, 0}, {2, 3, 4}},
      {"every channel divided back", true, {0.5f, 0.25f, 1.0f}, {2, 3, 4}},
      {"a channel of 1e-7 keeps its dimmed light", true, {0.5f, 1e-7f, 0.8f}, {2, 3e-7f, 4}},
      {"a black channel gives no light", true, {0.0f, 0.5f, 0.5f}, {0, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PointLit rc;
    FixedColour colour(c.colour);
    SSSIrradianceList list;
    GeometrySamplesCallback cb(rc, list);
    if (c.source) cb.colour = &colour;
    cb.sample(geometryAt(2, 4, 4, {0, 0, 1}, 1));
    const KUtils::Color lobe = c.source ? c.colour : KUtils::Color(1.0f);
    EXPECT_EQ(rc.child.lobeColour.r, lobe.r);
    EXPECT_EQ(rc.child.lobeColour.g, lobe.g);
    const std::vector<KUtils::SSSSample> out = list.take();
    ASSERT_EQ(out.size(), 1u);
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(out[0].irradiance[k], c.want[k], 1e-6f * std::fabs(c.want[k]) + 1e-12f) << k;
  }
}

// The sample is shaded as the camera's ray would hit it: from the view's
// origin, the distance along the ray, a pixel's footprint at that distance
// (t x pixel factor / pixel count) across the surface, the front side, a
// fresh odd path serial, and the object's own surface record and owners.
TEST(GeometrySamples, ShadedAsTheViewsRayWouldHitIt) {
  PointLit rc;
  rc.thread.nextPathSerial();
  const KUtils::KaloSurfaceProperties props{};
  rc.surfaceProperties = &props;
  KaloMaterialsTesting::TestContext owner;
  rc.shadeInstance = reinterpret_cast<PluginBase*>(&owner);
  rc.child.threadData = &rc.child.thread;
  SSSIrradianceList list;
  GeometrySamplesCallback cb(rc, list);
  cb.offset = 0.5f;
  cb.view.valid = 1;
  cb.view.origin[0] = 0.0;
  cb.view.origin[1] = -9.5;
  cb.view.origin[2] = 0.0;
  cb.view.pixelFactor = 2.0f;
  cb.view.pixelCount = 100;
  // A face looking at the camera, tilted 45 degrees in its shading normal.
  KUtils::GeometrySample g = geometryAt(0, 0, 0, {0, -1, 0}, 3);
  g.shadingNormal = KUtils::Vector(0.0f, -0.70710678f, 0.70710678f);
  cb.sample(g);
  const auto& ch = rc.child;
  EXPECT_EQ(ch.seenOrigin[1], -9.5);
  EXPECT_NEAR(ch.seenDir.y, 1.0f, 1e-7f);
  EXPECT_NEAR(ch.seenDist, 9.0, 1e-9) << "from the view to the moved point";
  EXPECT_EQ(ch.seenBack, 0);
  EXPECT_NEAR(ch.seenNormal.z, 0.70710678f, 1e-7f) << "the sample's shading normal";
  const float r = 9.0f * 2.0f / 100.0f;
  EXPECT_NEAR(ch.seenDx.length(), r, 1e-6f);
  EXPECT_NEAR(ch.seenDy.length(), r, 1e-6f);
  EXPECT_NEAR(KUtils::dot(ch.seenDx, ch.seenNormal), 0.0f, 1e-6f) << "in the surface's plane";
  EXPECT_NEAR(KUtils::dot(ch.seenDy, ch.seenNormal), 0.0f, 1e-6f);
  EXPECT_NEAR(KUtils::dot(ch.seenDx, ch.seenDy), 0.0f, 1e-6f);
  EXPECT_EQ(ch.seenProperties, &props);
  EXPECT_EQ(ch.seenInstance, rc.shadeInstance);
  EXPECT_EQ(ch.seenSerial % 2, 1u);
  // Without a view: straight down the normal, no footprint.
  PointLit plain;
  SSSIrradianceList other;
  GeometrySamplesCallback down(plain, other);
  down.sample(geometryAt(0, 0, 0, {0, -1, 0}, 3));
  EXPECT_NEAR(plain.child.seenDir.y, 1.0f, 1e-7f);
  EXPECT_NEAR(plain.child.seenDist, 1.0, 1e-9);
  EXPECT_EQ(plain.child.seenDx.length(), 0.0f);
}

// One list for every thread of an enumeration: all samples arrive once,
// handed over in the order of their ids whatever thread placed them; the
// list is empty after, and its nodes serve the next enumeration.
TEST(PrepassCallbacksThreads, OneSharedListTakesEverySampleOnceInIdOrder) {
  static constexpr int kThreads = 8, kEach = 2000;
  SSSIrradianceList list;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; t++)
      workers.emplace_back([&list, t] {
        PointLit rc;
        GeometrySamplesCallback cb(rc, list);
        cb.positionsOnly = 1;
        // Interleaved ids: thread t places t, t + 8, t + 16, ...
        for (int i = 0; i < kEach; i++) {
          const int id = i * kThreads + t;
          cb.sample(geometryAt(float(id), 0, 0, {0, 0, 1}, std::uint64_t(id)));
        }
        EXPECT_EQ(cb.collected(), kEach);
      });
    for (auto& w : workers) w.join();
    EXPECT_EQ(list.count(), kThreads * kEach);
    const std::vector<KUtils::SSSSample> out = list.take();
    ASSERT_EQ(int(out.size()), kThreads * kEach);
    for (int i = 0; i < kThreads * kEach; i++) ASSERT_EQ(out[std::size_t(i)].position[0], float(i)) << i;
    EXPECT_EQ(list.count(), 0);
    EXPECT_TRUE(list.take().empty());
  }
}

}  // namespace
