// kalo-test: threads FogThreads
// Render threads shade the fog at once: its gizmo table, box tree, mesh
// tree, maps and light list are read by every thread, and the image does
// not depend on how many there are.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "environmentfog.h"
#include "kalo/lights.h"
#include "krender/hostatmosphere.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/shading/imtl.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace {

using namespace KaloFog;
using KUtils::testing::RenderSetup;

// A map of world height: denser towards the floor.
class HeightMap final : public Texmap {
 public:
  Class_ID ClassID() override { return Class_ID(0x7e570f0a, 1); }
  // Writes no member and reads just the shade context, so many threads can evaluate one instance
  // at once. The clamp keeps the value from going negative above z = 1: z = 0 gives 1, z = 0.25
  // gives 0.75, z = 2 gives 0.
  AColor EvalColor(ShadeContext& sc) override {
    const float v = std::max(0.0f, 1.0f - sc.P().z);
    return AColor(v, 0.5f * v, 0.25f, 1.0f);
  }
  void Update(TimeValue, Interval&) override {}
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  RefTargetHandle Clone(RemapDir&) override { return new HeightMap(); }
};

// Gives null when the box gizmo class is not registered, which render() passes on as an empty
// image. The node is put at z = -0.1 so that the gizmo's origin lies just under the floor at z =
// 0.
INode* boxGizmo(float x, float y, float size) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, kBoxGizmoClassId);
  if (!cd) return nullptr;
  auto* obj = static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE)));
  IParamBlock2* pb = obj->GetParamBlock(0);
  for (int i = 0; i < 3; i++) pb->SetValue(pb->GetDesc()->IndextoID(i), 0, size);
  INode* n = GetCOREInterface()->CreateObjectNode(obj);
  Matrix3 tm;
  tm.SetTrans(Point3(x, y, -0.1f));
  n->SetNodeTM(0, tm);
  return n;
}

// Builds the whole scene afresh on each call, so two calls with the same maps flag differ in the
// thread count alone. An empty vector means that the setup failed.
std::vector<float> render(int threads, bool maps) {
  RenderSetup f{2};
  f.core.setNumThreads(threads);
  KUtils::testing::TestLambertMtl floor;
  floor.color = KUtils::Color(0.5f);
  KUtils::KaloPointLight light;
  light.position = KUtils::Vector(0, 0, 4);
  light.intensity = 50.0f;
  f.addMesh(KUtils::testing::makeQuad(KUtils::Vector(-5, -5, 0), KUtils::Vector(10, 0, 0), KUtils::Vector(0, 10, 0)),
            &floor);
  f.scene.addLight(&light);
  f.core.getSettings().giOn = 0;
  f.scene.camera.setup(KUtils::Vector(0, -6, 3), KUtils::Vector(0, 6, -3), KUtils::Vector(0, 0, 1), 0.9f, 24, 24);
  KaloEnvironmentFog* fog = new KaloEnvironmentFog();
  KUtils::KaloHostAtmosphere atmosphere{fog};
  // Twelve box gizmos on a grid: a box tree over them; half fade in.
  for (int i = 0; i < 12; i++) {
    // Columns come from i % 4 and rows from i / 4, both 2 units apart: i = 0 stands at (-3, -2), i
    // = 5 at (-1, 0) and i = 11 at (3, 2).
    INode* n = boxGizmo(-3.0f + 2.0f * float(i % 4), -2.0f + 2.0f * float(i / 4), 1.6f);
    if (!n) return {};
    fog->AppendGizmo(n);
    // Set after AppendGizmo, so that entry i belongs to the gizmo just added.
    if (i % 2) fog->nodeBlock->SetValue(per_gizmo_fadeout, 0, 0.3f, i);
  }
  fog->mainBlock->SetValue(fog_distance, 0, 1.5f);
  fog->mainBlock->SetValue(step_size, 0, 0.2f);
  fog->mainBlock->SetValue(subdivs, 0, 3);
  fog->mainBlock->SetValue(fog_emission, 0, ::Color(0.1f, 0.05f, 0.0f));
  if (maps) {
    fog->mainBlock->SetValue(texmap_fog_density, 0, new HeightMap());
    fog->mainBlock->SetValue(texmap_fog_color, 0, new HeightMap());
  }
  // The check that follows empties this image if a gizmo is missing or the fog changes nothing.
  // Otherwise images without any effect of the fog would agree for every thread count and the test
  // would pass for nothing.
  std::vector<float> img = f.renderWithAtmosphere(*fog, &atmosphere, 24);
  // (Every gizmo bounds the fog, and the fog changes what the camera sees.)
  if (fog->frameGizmos().size() != 12 || img == f.renderWithAtmosphere(*fog, nullptr, 24)) img.clear();
  fog->DeleteMe();
  return img;
}

// The image from one thread is the reference, and the vectors are compared without a tolerance.
// Sampling or summing that depended on which thread took a pixel would show up even in the last
// bit.
TEST(FogThreads, ImagesDoNotDependOnTheThreadCount) {
  for (bool maps : {false, true}) {
    const std::vector<float> one = render(1, maps);
    ASSERT_FALSE(one.empty());
    double sum = 0;
    for (float v : one) {
      EXPECT_GE(v, 0.0f);
      sum += v;
    }
    EXPECT_GT(sum, 0.0);
    for (int threads : {4, 8}) EXPECT_EQ(render(threads, maps), one) << threads << " threads, maps " << maps;
  }
}

}  // namespace

namespace {

TEST(FogThreads, PoolsServeEveryThreadAtOnce) {
  // Eight threads make the pools together (one set comes of it) and shade
  // the same rays through their own pools: every result is the one a
  // single thread gets without pools.
  KaloFog::FogFrameSettings s;
  s.extinction = 0.25f;
  s.cutoffThreshold = 0.0f;
  std::vector<std::unique_ptr<KaloFog::KEFGizmoInfoBase>> g;
  for (int i = 0; i < 10; i++) {
    auto b = std::make_unique<KaloFog::KEFGizmoBox>();
    b->width = b->length = b->height = 3;
    // The matrix leads from world to gizmo, so it holds the negated position: box i has its origin
    // at x = 1.5 i - 7, from -7 to 6.5. Boxes 3 wide at a spacing of 1.5 overlap, so a ray has
    // many nested crossings to sort out.
    b->worldToGizmo.SetTrans(Point3(-(float(i) * 1.5f - 7.0f), 0.0f, -1.0f));
    g.push_back(std::move(b));
  }
  constexpr int kRays = 300, kThreads = 8;
  std::vector<float> want(kRays);
  // Depends on k alone, so each thread can rebuild the same ray without sharing any state. The
  // rays run from x = -12 to 12, past the whole row of boxes.
  const auto rayOf = [](int k, KaloFog::WorldPoint& a, KaloFog::WorldPoint& b) {
    a = {-12, std::sin(k * 0.7) * 1.4, 1 + std::cos(k * 0.3)};
    b = {12, std::cos(k * 1.1) * 1.4, 1 - std::sin(k * 0.5)};
  };
  // Filled before any thread starts and only read afterwards, so it needs no lock.
  for (int k = 0; k < kRays; k++) {
    KaloFog::WorldPoint a, b;
    rayOf(k, a, b);
    want[size_t(k)] = KaloFog::shadeSegment(s, g, a, b, false).transmittance.r;
  }
  KaloFog::FogThreadPools pools;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Sized up front, with one slot for each thread: no slot is written by two threads and the
  // vector never reallocates under them.
  std::vector<KaloFog::FogSegmentPool*> seen(kThreads);
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      // Every thread asks for the full set before taking its own pool, so none relies on another
      // thread having come first.
      pools.ensure(kThreads);
      KaloFog::FogSegmentPool* mine = pools.forThread(t);
      seen[size_t(t)] = mine;
      // The second and third pass meet a pool that has already been used, so anything left over
      // from earlier segments would change a result.
      for (int pass = 0; pass < 3; pass++)
        for (int k = 0; k < kRays; k++) {
          KaloFog::WorldPoint a, b;
          rayOf(k, a, b);
          const float r =
              KaloFog::shadeSegment(s, g, a, b, false, nullptr, nullptr, nullptr, nullptr, nullptr, 0.0, nullptr, mine)
                  .transmittance.r;
          if (r != want[size_t(k)]) wrong++;
        }
    });
  // The joins must come before the checks: they make the threads' writes to seen visible here.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(pools.count(), kThreads);
  for (int t = 0; t < kThreads; t++) {
    EXPECT_NE(seen[size_t(t)], nullptr);
    EXPECT_EQ(seen[size_t(t)], pools.forThread(t)) << "made once";
  }
}

}  // namespace
