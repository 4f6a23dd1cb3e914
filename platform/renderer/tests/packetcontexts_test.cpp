// kalo-test: threads
// The packet-context provider: the core hands every render thread 64 lane
// contexts of the frame being rendered, which trace and spawn like the
// thread's own and never count among the contexts in use.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/packetcontexts.h"
#include "render_setup.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

TEST(PacketContexts, EveryRenderThreadGetsSixtyFourLaneContextsOfTheFrame) {
  RenderSetup f(2);
  const int threads = 4;
  f.core.setNumThreads(threads);
  f.core.bucketSize = 4;
  TestLambertMtl ball;
  f.addSphere(0, 0, 0, 1.0, &ball);
  f.scene.camera.setup(Vector(0, -5, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.5f, 16, 16);

  auto* provider = dynamic_cast<KaloPacketContextProvider*>(f.core.getInterface(0x77FC9231u));
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->getInterfaceID(), 2013041201u);
  EXPECT_EQ(provider->getPlugin(), &f.core);
  KaloContext* lanes[64] = {};
  EXPECT_EQ(provider->getPacketContexts(0, lanes), 0) << "outside a frame";
  EXPECT_EQ(lanes[0], nullptr);

  std::mutex lock;
  std::set<int> checked;
  ball.onGetBSDF = [&](KaloContext& ctx) {
    if (ctx.rayFlags != rayflags::kCamera) return;
    const int t = ctx.threadData->getThreadIndex();
    {
      std::lock_guard<std::mutex> g(lock);
      if (!checked.insert(t).second) return;
    }
    KaloContext* l[64] = {};
    ASSERT_EQ(provider->getPacketContexts(t, l), 64);
    std::set<KaloContext*> distinct(l, l + 64);
    EXPECT_EQ(distinct.size(), 64u);
    EXPECT_EQ(distinct.count(&ctx), 0u);
    for (KaloContext* c : l) {
      EXPECT_EQ(c->threadData, ctx.threadData);
      EXPECT_EQ(c->core, ctx.core);
      EXPECT_EQ(c->settings, ctx.settings);
      EXPECT_EQ(c->hitState, 0);
    }
    // A lane traces its own ray through the frame's scene.
    KaloContext& lane = *l[5];
    lane.rayOrigin[0] = 0.0;
    lane.rayOrigin[1] = -5.0;
    lane.rayOrigin[2] = 0.0;
    lane.rayDir = Vector(0, 1, 0);
    lane.tmin = 0.0;
    lane.tmax = 1e18;
    KaloHitRecord hit;
    ASSERT_EQ(lane.getInterface().findNearest(-1, &hit), 1);
    EXPECT_NEAR(hit.dist, 4.0, 1e-5);
    EXPECT_EQ(hit.shadeable, ctx.getInterface().shadeable);
    // Spawning from it takes from the thread's stack and gives back;
    // releasing the lane itself does nothing.
    KaloContext* spawned = lane.newSpawnContext(raykind::kSpawned, Color(1.0f), rayflags::kGI, Vector(0, 0, 1));
    ASSERT_NE(spawned, nullptr);
    spawned->releaseContext();
    lane.releaseContext();
    // The next request: the same lanes, blank again.
    KaloContext* again[64] = {};
    ASSERT_EQ(provider->getPacketContexts(t, again), 64);
    EXPECT_EQ(again[5], &lane);
    EXPECT_EQ(lane.rayOrigin[1], 0.0);
    // No lanes for a thread the render does not have, nor without an array.
    EXPECT_EQ(provider->getPacketContexts(threads, again), 0);
    EXPECT_EQ(provider->getPacketContexts(-1, again), 0);
    EXPECT_EQ(provider->getPacketContexts(t, nullptr), 0);
  };
  ASSERT_FALSE(f.render(16, 16).empty());
  EXPECT_GE(checked.size(), 1u);
  EXPECT_EQ(f.core.contextsInUse(), 0);
  EXPECT_EQ(provider->getPacketContexts(0, lanes), 0) << "after the frame";
}

}  // namespace KUtils
