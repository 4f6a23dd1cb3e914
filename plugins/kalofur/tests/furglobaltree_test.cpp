// Fur in the scene's global hair tree: the image is that of the fur's own
// hair tree, pixel for pixel (strand, segment, parameter and distance), for
// static and motion-blurred fur, frame after frame.
#include <gtest/gtest.h>

#include <vector>

#include "furfixture.h"
#include "kalo/camera.h"
#include "kalo/geometryserver.h"
#include "kalo/interface.h"
#include "kalo/render.h"
#include "max/scene/control.h"
#include "scene_builder.h"

using namespace furtest;
using KUtils::Vector;

namespace {

// The hit as colour: the strand (its table index) and segment, the
// parameter along it, the distance.
struct HitColour : KUtils::Shadeable {
  KaloFurInstance** inst = nullptr;
  void shade(KUtils::KaloInterface& ctx) override {
    ctx.result.setOpaqueBlack();
    const FurHit h = (*inst)->hitOf(ctx);
    if (!h.valid) return;
    ctx.result.color = KUtils::Color(float(h.strand) + 1.0f, float(h.segment) + h.t, float(ctx.hitDist));
  }
};

// Fur on the plane, moving by (0.5, 0, 0.3) over the shutter when asked.
struct Fur : FurOnPlane {
  HitColour colour;
  Fur(bool moving, int globalSetting) : FurOnPlane(60.0f) {
    f.scene.geometryServer().setUseGlobalHairTree(globalSetting);
    if (moving) {
      AnimateOn();
      source->SetNodeTM(0, Matrix3(1));
      source->SetNodeTM(160, TransMatrix(Point3(0.5f, 0.0f, 0.3f)));
      AnimateOff();
      f.core.getSequenceData()->moblur.on = 1;
      f.core.getSequenceData()->moblur.geometrySamples = 1;
      f.core.getFrameData()->shutterOpen = 0;
      f.core.getFrameData()->shutterClose = 160;
    }
    colour.inst = &inst;
    start(&colour);
  }
  std::vector<float> image() {
    KUtils::KaloOrthoCamera cam;
    cam.setFrame(Vector(0.2f, -6, 0.6f), Vector(0, 1, 0.05f), Vector(0, 0, 1));
    cam.fieldWidth = 3.0f;
    f.core.getSequenceData()->camera = &cam;
    // Over the shutter the fur's instance was given (each pixel's ray at a
    // time of its own).
    EXPECT_EQ(f.session.begin(f.scene, 0), 1);
    KUtils::KaloFrameData data;
    data.shutterOpen = f.core.getFrameData()->shutterOpen;
    data.shutterClose = f.core.getFrameData()->shutterClose;
    data.width = data.height = 90;
    EXPECT_EQ(f.session.frame(f.scene, data), 1);
    f.session.end();
    f.core.getSequenceData()->camera = nullptr;
    return KUtils::testing::imageRGBA(f.core);
  }
};

int countDiffering(const std::vector<float>& a, const std::vector<float>& b) {
  int n = a.size() == b.size() ? 0 : 1 << 30;
  for (std::size_t i = 0; i < a.size() && i < b.size(); i++) n += a[i] != b[i] ? 1 : 0;
  return n;
}

int countLit(const std::vector<float>& a) {
  int n = 0;
  for (std::size_t i = 0; i + 3 < a.size(); i += 4) n += a[i] > 0.0f ? 1 : 0;
  return n;
}

}  // namespace

TEST(FurGlobalTree, TheImageOfTheFursOwnTree) {
  for (bool moving : {false, true}) {
    SCOPED_TRACE(moving);
    Fur own(moving, 0);
    ASSERT_EQ(own.inst->path, FurPath::HairTree);
    // Built by the core for the fur alone.
    if (moving)
      EXPECT_NE(own.inst->primitive->movingTreePrim()->tree, nullptr);
    else
      EXPECT_NE(own.inst->primitive->staticTreePrim()->tree, nullptr);
    EXPECT_EQ(own.inst->primitive->isMoving(), moving);
    const std::vector<float> want = own.image();
    ASSERT_GT(countLit(want), 400);

    Fur global(moving, 1);
    EXPECT_EQ(global.inst->primitive->isMoving(), moving);
    // Its tree primitive has no tree: the strands are traced in the
    // scene's global tree.
    if (moving) {
      ASSERT_NE(global.inst->primitive->movingTreePrim(), nullptr);
      EXPECT_EQ(global.inst->primitive->movingTreePrim()->tree, nullptr);
    } else {
      ASSERT_NE(global.inst->primitive->staticTreePrim(), nullptr);
      EXPECT_EQ(global.inst->primitive->staticTreePrim()->tree, nullptr);
    }
    EXPECT_EQ(global.inst->scenePrimitive->inner, global.f.scene.geometryServer().globalHairTree());
    EXPECT_EQ(countDiffering(global.image(), want), 0);
    // The next frame compiles the fur again: the same image.
    global.frame();
    EXPECT_EQ(countDiffering(global.image(), want), 0);
  }
}
