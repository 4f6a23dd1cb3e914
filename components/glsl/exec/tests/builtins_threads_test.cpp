// kalo-test: threads BuiltinThreads
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "boxscene.h"
#include "glsl_doubles.h"
#include "glslclosures/bsdflist.h"
#include "glslexec/hostcallbacks.h"
#include "glslexec/tracebuiltins.h"

using namespace GlslTesting;
using KaloMaterialsTesting::BoxSceneContext;
using KUtils::Vector;
using KColor = KUtils::Color;

namespace {

// A ground point whose children see a box overhead and trace to a colour.
class Child : public BoxSceneContext {
 public:
  // The traced colour is the index of the thread whose child was shaded, so a result taken from
  // another thread's child shows up as a wrong number.
  int traceAndShade() override {
    result.color = KColor(float(getThreadIndex()));
    return 1;
  }
};
class Point : public KaloMaterialsTesting::TestContext {
 public:
  explicit Point(int t) : TestContext(t), child() {
    child.thread.threadIndex = t;
    child.boxes.push_back({{-1, -1, 0.05}, {1, 1, 1}, 2});
    geomId = 1;
    primId = 4;
  }
  // Returns the point's own child on each call, so nothing is allocated and the pointer stays
  // valid as long as the point lives. The ray's flags, direction and origin are overwritten before
  // it is handed out.
  KUtils::KaloContext* newSpawnContext(int, const KColor&, std::uint32_t flags, const Vector& dir) override {
    child.rayFlags = flags;
    child.rayDir = dir;
    for (int i = 0; i < 3; ++i) child.rayOrigin[i] = hitPoint[i];
    return &child;
  }
  Child child;
};

}  // namespace

TEST(BuiltinThreads, SixteenThreadsRunEveryBuiltinFamilyOnTheirOwnRecords) {
  constexpr int kThreads = 16;
  RecordingMaterial m;
  m.setBackend(std::make_unique<RecordingBackend>(&m, nullptr));
  TestRenderer renderer(kThreads);
  m.maxRayDepth = 3;
  m.beginFrame(&renderer);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(identity, identity + 9, m.camToWorldNormalMatrix);
  // One counter per thread: a worker writes only its own element, so no lock is needed, and the
  // main thread reads them after the joins.
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is captured by value because the loop changes it while earlier threads are still
    // running.
    pool.emplace_back([&, t] {
      Point rc(t);
      for (int i = 0; i < 200; ++i) {
        KUtils::BSDFSampler* b = m.buildBSDFList(rc, 0);
        KUtils::ShaderCallRecord rec;
        rec.context = &rc;
        rec.material = &m;
        auto* list = static_cast<KUtils::GLSLBSDFList*>(b);
        rec.target = list;  // the list itself, as the material hands it
        float args[16] = {1, 1, 1, 0, 0, 0, 1, 0, 0.5f, 0, 0, 0, 0.2f, 0.2f, 0.2f, 0};
        max_callback_brdf_kl_diffuse(args, &rec);
        max_callback_brdf_kl_mirror(args, &rec);
        bad[t] += list->getClosureCount() != 2;
        const float n[3] = {0, 0, 1};
        const GlslNativeVec4 r = max_callback_kl_trace(KUtils::tracetype::Reflection, n, &rec);
        bad[t] += r.x != float(t);
        float occ[12] = {};
        occ[8] = 0.5f;  // radius
        int subdivs = 2;
        // The count travels as integer bits inside a float array. Assigning 2 to the element would
        // store the bits of 2.0f instead.
        std::memcpy(&occ[11], &subdivs, 4);
        const float o = reinterpret_cast<KUtils::OcclusionSlot>(
            KUtils::hostCallbacks().entries[KUtils::hostslot::Occlusion])(occ, &rec);
        // Written as a negated comparison so that a NaN also counts as a failure.
        bad[t] += !(o > 0.5f);
        const float c[4] = {float(t), 0, 0, 1};
        max_callback_write_FragColor(c, &rec);
        // Gives the pass's records back. Without it the in-use counts checked after the joins
        // would not return to zero.
        m.freeBSDF(rc, b);
      }
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(bad[t], 0) << "thread " << t;
    EXPECT_EQ(m.getPools().inUse(-1, t), 0);
    EXPECT_EQ(m.getPools().inUse(KUtils::closureDiffuse, t), 0);
  }
}
