// kalo-test: threads
// Sheets nested in sheets, rendered: each level's two faces both shade with
// the level below, so without sharing every call fanned out twice per
// level. With translucency 0.5 every depth is the same mixture of the
// leaf's two faces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kalo/channelsink.h"
#include "kalo/core.h"
#include "materials_testing.h"
#include "scene_builder.h"
#include "test_materials.h"
#include "twosidedmtl.h"

namespace {

using namespace KaloTwoSided;
using KaloMaterialsTesting::TestHostMtl;
using KaloMaterialsTesting::TestRender;
using KUtils::Color;
using KUtils::Vector;
namespace ch = KUtils::channel;

// A chain of `depth` sheets over one diffuse leaf, no back materials.
struct Chain {
  KUtils::testing::TestLambertMtl leafPart;
  TestHostMtl* leaf = new TestHostMtl();
  std::vector<Kalo2SidedMtl*> sheets;
  explicit Chain(int depth, float translucency = 0.5f) {
    leafPart.color = Color(0.7f, 0.5f, 0.3f);
    leaf->renderPart = &leafPart;
    Mtl* below = leaf;
    for (int k = 0; k < depth; k++) {
      auto* m = new Kalo2SidedMtl();
      m->SetSubMtl(0, below);
      m->GetParamBlock(0)->SetValue(kBackMtlOn, 0, FALSE);
      m->GetParamBlock(0)->SetValue(kTranslucency, 0, ::Color(translucency, translucency, translucency));
      sheets.push_back(m);
      below = m;
    }
  }
  // Deleting the top takes every level below with it.
  ~Chain() { sheets.back()->DeleteMe(); }
  Kalo2SidedMtl* top() const { return sheets.back(); }
  void addTo(TestRender& r) {
    r.add(leaf);
    for (Kalo2SidedMtl* m : sheets) r.add(m);
  }
};

struct Frame {
  std::vector<float> image, filter, gi, rawGI;
  KUtils::KaloRenderStats stats;
};

enum class Scene { kLitSphere, kGISphere, kFurnace };

// A 32 x 16 render of a unit sphere in the chain: lit by the point light
// alone, or with two bounces of GI (rays from inside the sphere meet it
// again); or a square sheet in a white furnace, one bounce, with its GI
// channels.
Frame render(int depth, Scene scene, float translucency = 0.5f) {
  Chain chain(depth, translucency);
  TestRender r;
  r.width = 32;
  r.height = 16;
  r.camera(Vector(0, -4, 0), Vector(0, 0, 0), 40.0f);
  KUtils::KaloRenderSettings& s = r.core.getSettings();
  s.giOn = scene != Scene::kLitSphere;
  s.giDepth = scene == Scene::kGISphere ? 2 : 1;
  s.giRays = 4;
  if (scene == Scene::kFurnace) {
    r.light.intensity = 0.0f;
    r.scene.setBackground(Color(1.0f));
    r.addChannel(ch::kDiffuseFilter);
    r.addChannel(ch::kGI);
    r.addChannel(ch::kRawGI);
  } else {
    r.scene.setBackground(Color(0.2f, 0.3f, 0.4f));
  }
  chain.addTo(r);
  if (scene == Scene::kFurnace) {
    KUtils::KaloMeshDesc quad = KUtils::testing::makeQuad(Vector(-1, 0, -1), Vector(2, 0, 0), Vector(0, 0, 2));
    quad.shadeable = r.shadeable(chain.top());
    EXPECT_GE(r.scene.addMesh(quad), 0);
  } else {
    EXPECT_GE(r.addSphere(0, 0, 0, 1.0, KUtils::getKRenderMtl(chain.top()), chain.top()), 0);
  }
  Frame f;
  f.image = r.render();
  f.stats = r.core.getStats();
  if (scene == Scene::kFurnace) {
    f.filter = r.channel(ch::kDiffuseFilter);
    f.gi = r.channel(ch::kGI);
    f.rawGI = r.channel(ch::kRawGI);
  }
  return f;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

double mean(const std::vector<float>& img) {
  double s = 0.0;
  for (float v : img) s += v;
  return img.empty() ? 0.0 : s / double(img.size());
}

}  // namespace

// Lit by a light alone, no sampling draws differ between calls: every depth
// renders the picture of depth 1 bit for bit, shared answers included. A
// face is traced with the weight of all its parents, so past depth 22,
// where one parent's share (2^-22) falls under the diffuse lobe's cut-off,
// the picture is still there.
TEST(TwoSidedChain, EveryDepthRendersTheSamePictureUnderALight) {
  const Frame one = render(1, Scene::kLitSphere);
  ASSERT_FALSE(one.image.empty());
  ASSERT_GT(mean(one.image), 0.01);
  for (int depth : {2, 3, 4, 6, 12, 25, 30}) {
    SCOPED_TRACE(depth);
    const Frame f = render(depth, Scene::kLitSphere);
    EXPECT_TRUE(sameBits(f.image, one.image));
    EXPECT_EQ(f.stats.shadowRays, one.stats.shadowRays);
  }
}

// With GI every face traces its own rays. A face reached by both faces of
// its parent traces once per shading point, so past depth 2 (the first
// depth with a shared face) the rays, and the picture, stay those of
// depth 2. Before, the rays grew fourfold per level.
TEST(TwoSidedChain, GIRaysStopGrowingWithTheDepth) {
  const Frame one = render(1, Scene::kGISphere), two = render(2, Scene::kGISphere);
  ASSERT_GT(one.stats.giRays, 0u);
  // The same mixture, other draws: the same picture within the noise.
  EXPECT_NEAR(mean(two.image), mean(one.image), 0.01);
  for (int depth : {3, 4, 6, 8}) {
    SCOPED_TRACE(depth);
    const Frame f = render(depth, Scene::kGISphere);
    // Stops at the first depth that fans out: the next would take ever longer.
    ASSERT_EQ(f.stats.giRays, two.stats.giRays);
    EXPECT_TRUE(sameBits(f.image, two.image));
  }
}

// Translucency other than 0.5 gives a face other shares from its two
// parents: it still traces once per shading point, with the weight of both,
// so the rays stay those of depth 2 (the picture is another mixture at
// every depth).
TEST(TwoSidedChain, GIRaysStopGrowingWithTheDepthForUnequalShares) {
  for (float t : {0.3f, 0.85f}) {
    SCOPED_TRACE(t);
    const Frame two = render(2, Scene::kGISphere, t);
    ASSERT_GT(two.stats.giRays, 0u);
    for (int depth : {3, 5}) {
      SCOPED_TRACE(depth);
      const Frame f = render(depth, Scene::kGISphere, t);
      ASSERT_EQ(f.stats.giRays, two.stats.giRays);
      ASSERT_EQ(f.stats.shadowRays, two.stats.shadowRays);
    }
  }
}

// The channels a shared face writes reach the pixel from every parent that
// asks for it: in a white furnace each face gathers 1, so at any depth and
// any translucency the picture and the GI are the leaf's colour, the filter
// too, and raw GI 1.
TEST(TwoSidedChain, SharedFacesWriteTheirChannelsForEveryParent) {
  const KUtils::Color c(0.7f, 0.5f, 0.3f);
  for (const auto& [depth, t] : {std::pair{1, 0.5f}, {3, 0.5f}, {5, 0.5f}, {4, 0.2f}, {6, 0.9f}}) {
    SCOPED_TRACE(std::to_string(depth) + " levels, translucency " + std::to_string(t));
    const Frame f = render(depth, Scene::kFurnace, t);
    ASSERT_FALSE(f.image.empty());
    ASSERT_EQ(f.filter.size(), f.image.size());
    ASSERT_EQ(f.gi.size(), f.image.size());
    ASSERT_EQ(f.rawGI.size(), f.image.size());
    int covered = 0;
    for (std::size_t i = 0; i + 3 < f.image.size(); i += 4) {
      if (f.image[i + 3] < 0.999f) continue;
      covered++;
      for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(f.image[i + k], c[k], 1e-5f);
        EXPECT_NEAR(f.filter[i + k], c[k], 1e-5f);
        EXPECT_NEAR(f.gi[i + k], c[k], 1e-5f);
        EXPECT_NEAR(f.rawGI[i + k], 1.0f, 1e-5f);
      }
    }
    EXPECT_GT(covered, 50);
  }
}
