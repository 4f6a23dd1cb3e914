// kalo-test: threads HairModGlobalTree
// Two hair objects in one scene, traced through each instance's own hair
// tree and through the scene's global hair tree: every pixel sees the same
// strand, segment, parameter and distance either way, static and moving; a
// frame compiled again renders the same image, and the global tree follows
// strands that moved between frames.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "hairmodinstance.h"
#include "host_doubles.h"
#include "kalo/camera.h"
#include "kalo/context.h"
#include "kalo/geometryserver.h"
#include "kalo/hairshadedata.h"
#include "kalo/interface.h"
#include "kalo/render.h"
#include "kalo/shadedata.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "ornatrix/fakehair.h"
#include "ornatrixmod.h"
#include "render_setup.h"
#include "scene_builder.h"

namespace {

using namespace KaloOrnatrix;
using KUtils::KaloInterface;
using KUtils::Vector;

class HairObject : public KUtils::testing::TestGeomObject {
 public:
  Class_ID ClassID() override { return kOrnatrixHairClassId; }
};

constexpr int kStrands = 8;
constexpr int kKnots = 6;
constexpr float kWidth = 0.14f;

// Strands leaning and waving in depth, so that the two objects hide one
// another in places and rays meet segments at every angle; they slide
// along x by `speed` a tick.
struct WavyAccess : KUtils::HairModAccess {
  INode* node = nullptr;
  float x0 = 0.0f, y0 = 0.0f, lean = 0.0f;
  double speed = 0.0;
  INode* getHairNode(KUtils::KaloCore*, KUtils::KRenderInstance*) override { return node; }
  void getHair(KUtils::KaloCore*, INode*, Object*, KUtils::HairModStrandData& d, TimeValue t, const Matrix3&) override {
    d.release();
    int* kc = d.sourceStrands.knotCounts.create(kStrands);
    Vector* p = d.strandSample.positions.create(kStrands * kKnots);
    float* w = d.sourceStrands.widths.create(kStrands * kKnots);
    for (int s = 0; s < kStrands; s++) {
      kc[s] = kKnots;
      for (int k = 0; k < kKnots; k++) {
        const float z = float(k) / float(kKnots - 1);
        const float x = x0 - 1.0f + 2.0f * (float(s) + 0.5f) / float(kStrands) + lean * z + float(speed * double(t));
        p[s * kKnots + k] = Vector(x, y0 + 0.2f * std::sin(3.0f * z + float(s)), z);
        w[s * kKnots + k] = kWidth * (1.0f - 0.5f * z);
      }
    }
    d.sourceStrands.computeOffsets();
  }
};

// Writes what the hit is into the pixel: the object's tag and the strand,
// the segment and its parameter, and the distance.
struct HitColour : KUtils::Shadeable {
  explicit HitColour(int t) : tag(t) {}
  int tag;
  std::mutex lock;
  int hits = 0, noHair = 0;
  void shade(KaloInterface& ctx) override {
    auto* hair = ctx.shadeData ? static_cast<KUtils::KaloHairCommonShadeData*>(
                                     ctx.shadeData->getInterface(KUtils::ids::kHairCommonShadeData))
                               : nullptr;
    {
      std::lock_guard<std::mutex> g(lock);
      hits++;
      if (!hair || hair->getStrandIndex(ctx) < 0) noHair++;
    }
    ctx.result.setOpaqueBlack();
    if (!hair) return;
    int knot = 0;
    float along = 0.0f;
    hair->getGlobalKnotPosition(ctx, knot, along);
    ctx.result.color = KUtils::Color(float(tag * 100 + hair->getStrandIndex(ctx)),
                                     float(hair->getSegmentIndex(ctx)) + along, float(ctx.hitDist));
  }
};

struct TwoHairs {
  KUtils::testing::RenderSetup f;
  HairObject* objects[2] = {new HairObject(), new HairObject()};
  INode* nodes[2];
  WavyAccess access[2];
  HitColour colours[2] = {HitColour(1), HitColour(2)};
  KaloOrnatrixGeom geom;
  std::unique_ptr<KUtils::KRenderInstance> inst[2];
  KUtils::KaloOrthoCamera cam;

  // The render's setting and the instances' own hair-tree flag.
  TwoHairs(bool moving, int globalSetting, int instanceFlag = 1) {
    KUtils::KaloSequenceData* seq = f.core.getSequenceData();
    if (moving) {
      seq->moblur.on = 1;
      f.core.getFrameData()->shutterOpen = 0.0;
      f.core.getFrameData()->shutterClose = 160.0;
    }
    f.scene.geometryServer().setUseGlobalHairTree(globalSetting);
    access[0].lean = 0.3f;
    access[1].x0 = 0.11f;
    access[1].y0 = 0.15f;
    access[1].lean = -0.25f;
    for (int i = 0; i < 2; i++) {
      nodes[i] = GetCOREInterface()->CreateObjectNode(objects[i]);
      access[i].node = nodes[i];
      access[i].speed = moving ? (i ? 0.3 : -0.2) / 160.0 : 0.0;
      inst[i].reset(KUtils::newHairModInstance(&geom, nodes[i], &f.core, i, &access[i], instanceFlag));
      inst[i]->shadeable = &colours[i];
    }
    cam.setFrame(Vector(0, -6, 0.5f), Vector(0, 1, 0), Vector(0, 0, 1));
    cam.fieldWidth = 2.6f;
    seq->camera = &cam;
  }
  ~TwoHairs() {
    f.core.getSequenceData()->camera = nullptr;
    for (int i = 0; i < 2; i++) {
      inst[i]->renderEnd(&f.core);
      inst[i].reset();
      nodes[i]->Delete(0, 0);
    }
  }
  void frame(TimeValue t) {
    for (auto& i : inst) {
      i->frameBegin(t, &f.core);
      i->compileGeometry(&f.core, f.scene);
    }
  }
  // A frame over the instances' shutter (each pixel's ray at a time of its
  // own when it opens).
  std::vector<float> render(int size) {
    if (f.session.begin(f.scene, 0) != 1) return {};
    KUtils::KaloFrameData data;
    data.shutterOpen = f.core.getFrameData()->shutterOpen;
    data.shutterClose = f.core.getFrameData()->shutterClose;
    data.width = data.height = size;
    const int ok = f.session.frame(f.scene, data);
    f.session.end();
    return ok == 1 ? KUtils::testing::imageRGBA(f.core) : std::vector<float>();
  }
  KUtils::KaloHairModInstanceBase& hair(int i) {
    return *dynamic_cast<KUtils::KaloHairModInstanceBase*>(inst[i].get());
  }
  // Whether every primitive of the instances is in the global tree (its
  // tree primitive without a tree of its own) or none is.
  int inGlobalTree() {
    int global = 0, own = 0;
    for (int i = 0; i < 2; i++)
      for (const auto& p : hair(i).scenePrimitives) {
        const bool noTree = p->end ? static_cast<KUtils::MovingHairTreePrimitive*>(p->tree)->tree == nullptr
                                   : static_cast<KUtils::StaticHairTreePrimitive*>(p->tree)->tree == nullptr;
        (p->through && noTree ? global : own)++;
      }
    return own == 0 && global > 0 ? 1 : (global == 0 && own > 0 ? 0 : -1);
  }
};

int countDiffering(const std::vector<float>& a, const std::vector<float>& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); i++) n += a[i] != b[i] ? 1 : 0;
  return n;
}

}  // namespace

TEST(HairModGlobalTree, SameHitsAsEachInstancesOwnTree) {
  struct Case {
    bool moving;
    int setting, flag;
    int global;  // what the instances are expected to use
  } const cases[] = {{false, 1, 1, 1},
                     {true, 1, 1, 1},
                     // Either flag off: each instance's own tree.
                     {false, 0, 1, 0},
                     {false, 1, 0, 0},
                     {true, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "moving " << c.moving << " setting " << c.setting << " flag " << c.flag);
    TwoHairs own(c.moving, 0);
    own.frame(0);
    ASSERT_EQ(own.inGlobalTree(), 0);
    const std::vector<float> want = own.render(96);
    ASSERT_FALSE(want.empty());
    TwoHairs s(c.moving, c.setting, c.flag);
    s.frame(0);
    EXPECT_EQ(s.inGlobalTree(), c.global);
    const std::vector<float> got = s.render(96);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(countDiffering(got, want), 0);
    for (int i = 0; i < 2; i++) {
      // Both objects are seen, and every hit is a strand of its own.
      EXPECT_GT(s.colours[i].hits, 300) << i;
      EXPECT_EQ(s.colours[i].noHair, 0) << i;
      EXPECT_EQ(s.colours[i].hits, own.colours[i].hits) << i;
    }
  }
}

TEST(HairModGlobalTree, AFrameCompiledAgainRendersTheSameImage) {
  for (bool moving : {false, true}) {
    SCOPED_TRACE(moving);
    TwoHairs s(moving, 1);
    s.frame(0);
    const std::vector<float> first = s.render(80);
    ASSERT_FALSE(first.empty());
    s.frame(0);
    ASSERT_EQ(s.inGlobalTree(), 1);
    const std::vector<float> second = s.render(80);
    EXPECT_EQ(countDiffering(first, second), 0);
  }
}

TEST(HairModGlobalTree, IsBuiltAgainForEachFrame) {
  // The strands slide along x between frames; each frame's image is that
  // of the strands where the frame has them.
  TwoHairs s(false, 1);
  TwoHairs own(false, 0);
  for (int i = 0; i < 2; i++) s.access[i].speed = own.access[i].speed = (i ? 0.002 : -0.001);
  s.frame(0);
  const std::vector<float> at0 = s.render(80);
  s.frame(40);
  const std::vector<float> at40 = s.render(80);
  own.frame(40);
  const std::vector<float> want = own.render(80);
  ASSERT_FALSE(at40.empty());
  EXPECT_GT(countDiffering(at0, at40), 100) << "the strands moved";
  EXPECT_EQ(countDiffering(at40, want), 0);
  // An instance without strands leaves the tree: the other alone is seen.
  s.access[1].node = nullptr;
  s.frame(40);
  EXPECT_TRUE(s.hair(1).scenePrimitives.empty());
  s.colours[1].hits = 0;
  ASSERT_FALSE(s.render(80).empty());
  EXPECT_EQ(s.colours[1].hits, 0);
  EXPECT_GT(s.colours[0].hits, 300);
}
