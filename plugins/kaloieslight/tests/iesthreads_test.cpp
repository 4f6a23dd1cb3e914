// kalo-test: threads IESSamplerPools
// The pooled samplers under the render's threads: every thread takes and
// gives back samplers of its own pool while the others do the same, and
// each one lights its point as a sampler built for that point alone does.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "ies_test_support.h"
#include "kalo/flags.h"
#include "lightbrdfs/lightbrdfs.h"
#include "render_setup.h"

namespace KaloIESLight {
namespace {

TEST(IESSamplerPools, EveryRenderThreadLightsThroughItsOwnPool) {
  testing::LightOnNode l;
  IESFiles::FileDesc s;
  s.header = {"IESNA:LM-63-2002"};
  s.width = s.length = -0.4f;
  l.useProfile(s);
  l.light->pblock->SetValue(kShadowBias, 0, 0.0f);
  l.light->pblock->SetValue(kShapeSubdivs, 0, 3);
  l.place(Point3(0, 0, 3));
  KaloIESObjLightDesc& d = l.update();

  const int W = 24;
  KUtils::testing::RenderSetup f{1};
  KUtils::testing::TestLambertMtl white;
  f.addFloorView(&white, W);
  std::vector<float> pooled(W * W, -1.0f), own(W * W, -1.0f);
  std::mutex lock;
  std::set<int> threads;
  std::atomic<int> nulls{0};
  white.onGetBSDF = [&](KUtils::KaloContext& ctx) {
    if (ctx.rayFlags != KUtils::rayflags::kCamera || ctx.cameraSample != 0) return;
    KUtils::LightSampler* p = d.newLightSampler(ctx);
    if (!p) {
      nulls++;
      return;
    }
    KUtils::WhiteBRDF b1, b2;
    const float a = p->eval(ctx, b1, 0).g;
    d.releaseLightSampler(ctx, p);
    IESSoftShadowSampler alone;
    alone.setup(ctx, &d, 1.0f, d.frameAt(0), false);
    const float b = alone.eval(ctx, b2, 0).g;
    std::lock_guard<std::mutex> hold(lock);
    pooled[size_t(ctx.pixelY * W + ctx.pixelX)] = a;
    own[size_t(ctx.pixelY * W + ctx.pixelX)] = b;
    threads.insert(ctx.getThreadIndex());
  };
  ASSERT_FALSE(f.render(W, W).empty());
  white.onGetBSDF = nullptr;
  EXPECT_EQ(nulls.load(), 0);
  for (int i = 0; i < W * W; i++) {
    ASSERT_GT(pooled[size_t(i)], 0.0f) << i;
    // (Their samples differ: each spawn draws its own numbers.)
    ASSERT_NEAR(pooled[size_t(i)], own[size_t(i)], own[size_t(i)] * 1e-3f) << i;
  }
  // One pool per render thread, each thread in its own.
  EXPECT_GE(d.samplerPools.getCount(), int(threads.size()));
  EXPECT_GT(*threads.rbegin() + 1, 0);
  EXPECT_LT(*threads.rbegin(), d.samplerPools.getCount());
}

}  // namespace
}  // namespace KaloIESLight
