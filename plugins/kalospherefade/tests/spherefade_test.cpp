// The fade weight of the gizmo shapes, and the fade rendered through the
// renderer stand-in.
// kalo-test: threads
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "kalo/lights.h"
#include "krender/hostatmosphere.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/atmosgizmos.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "spherefade.h"
#include "test_materials.h"

namespace {

using namespace KaloSphereFadeFx;

FadeGizmoRecord sphere(float r, int type) {
  FadeGizmoRecord g;
  g.kind = 1;
  g.a = r;
  g.scale = gizmoScale(g, type);
  return g;
}

// The fade's intersection shader in the core's sequence for one render, as
// the host renderer installs it (the render's end takes it out again).
struct Installed {
  KUtils::KaloSequenceData& seq;
  Installed(KUtils::testing::RenderSetup& f, SkeletonAtmospheric& fade, bool on) : seq(*f.core.getSequenceData()) {
    if (on) fade.settingsObject().setupSequence(seq);
  }
  ~Installed() {
    seq.intersectionShaders = {};
    seq.intersectionShader = nullptr;
  }
};

// A grey Lambert floor in the floor view (8 pixels), lit from 10 units above.
struct LitFloor {
  KUtils::testing::RenderSetup f{1};
  KUtils::testing::TestLambertMtl floor;
  KUtils::KaloPointLight light;
  LitFloor() {
    floor.color = KUtils::Color(0.8f);
    f.addFloorView(&floor, 8);
    light.position = KUtils::Vector(0, 0, 10);
    light.intensity = 300.0f;
    f.scene.addLight(&light);
  }
};

TEST(FadeWeight, ShapesAndBands) {
  FadeGizmoRecord box;
  box.kind = 2;
  box.a = 4;  // length (y)
  box.b = 2;  // width (x)
  box.c = 6;  // height (z from 0)
  FadeGizmoRecord cyl;
  cyl.kind = 4;
  cyl.a = 2;  // radius
  cyl.b = 4;  // height
  struct Case {
    const char* what;
    FadeGizmoRecord g;
    float band;
    Point3 p;
    float w;
  } cases[] = {
      {"5 inside a radius-100 sphere, absolute band 10", sphere(100, kAbsolute), 10, Point3(95.0f, 0.0f, 0.0f), 0.5f},
      {"deep inside a sphere", sphere(100, kAbsolute), 10, Point3(0.0f, 30.0f, 0.0f), 1.0f},
      {"outside a sphere", sphere(100, kAbsolute), 10, Point3(0.0f, 0.0f, 101.0f), 0.0f},
      {"relative band of the radius", sphere(10, kMinDimension), 0.2f, Point3(9.0f, 0.0f, 0.0f), 0.5f},
      {"hard border", sphere(10, kAbsolute), 0.0f, Point3(9.99f, 0.0f, 0.0f), 1.0f},
      {"box, nearest wall x", box, 1.0f, Point3(0.5f, 0.0f, 3.0f), 0.5f},
      {"box, above its top", box, 1.0f, Point3(0.0f, 0.0f, 6.5f), 0.0f},
      {"box, below its base", box, 1.0f, Point3(0.0f, 0.0f, -0.1f), 0.0f},
      {"cylinder, near its side", cyl, 1.0f, Point3(1.75f, 0.0f, 2.0f), 0.25f},
      {"cylinder, near its cap", cyl, 1.0f, Point3(0.0f, 0.0f, 3.9f), 0.1f},
      {"cylinder, outside", cyl, 1.0f, Point3(2.1f, 0.0f, 2.0f), 0.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(fadeWeight({c.g}, c.band, c.p), c.w, 1e-5f) << c.what;
  // Two overlapping gizmos add up, clamped to 1.
  EXPECT_FLOAT_EQ(fadeWeight({sphere(100, kAbsolute), sphere(100, kAbsolute)}, 10, Point3(95.0f, 0.0f, 0.0f)), 1.0f);
  // The measures of the relative bands.
  EXPECT_FLOAT_EQ(gizmoScale(box, kMinDimension), 1.0f);
  EXPECT_FLOAT_EQ(gizmoScale(box, kMaxDimension), std::sqrt((4.0f + 16.0f + 36.0f) / 4.0f));
  EXPECT_FLOAT_EQ(gizmoScale(cyl, kMinDimension), 2.0f);
  EXPECT_FLOAT_EQ(gizmoScale(cyl, kMaxDimension), std::sqrt(4.0f + 4.0f));
}

// A floor seen from above: without a gizmo every camera hit lies outside
// and shows the empty colour.
TEST(FadeRender, CameraHitsOutsideEveryGizmoShowTheEmptyColour) {
  LitFloor lit;
  KUtils::testing::RenderSetup& f = lit.f;
  auto* fade = new SkeletonAtmospheric();
  fade->pblock->SetValue(color, 0, ::Color(0.0f, 1.0f, 0.0f));
  KUtils::KaloHostAtmosphere atmosphere{fade};
  const auto render = [&](bool withFade) {
    fade->RenderBegin(0, 0);
    const Installed hooks(f, *fade, withFade);
    std::vector<float> img = f.renderWithAtmosphere(*fade, withFade ? &atmosphere : nullptr, 8);
    fade->RenderEnd(0);
    EXPECT_FALSE(img.empty()) << "the frame failed";
    return img;
  };
  const std::vector<float> plain = render(false);
  // No gizmo: every camera hit is outside, the empty colour.
  const std::vector<float> faded = render(true);
  ASSERT_EQ(faded.size(), plain.size());
  for (size_t i = 0; i < faded.size(); i += 4) {
    EXPECT_FLOAT_EQ(faded[i], 0.0f);
    EXPECT_FLOAT_EQ(faded[i + 1], 1.0f);
  }
  fade->DeleteMe();
}

}  // namespace

namespace {

// A mirror floor inside a large sphere gizmo: the camera's hits are deep
// inside and keep their colour; the mirror's reflections leave the scene,
// and secondary rays never fade, so the picture is the plain one.
TEST(FadeRender, InsideAGizmoNothingFadesNotEvenReflectionsOfTheSky) {
  KUtils::testing::RenderSetup f{1};
  KUtils::testing::TestSpecularMtl mirror;
  f.addFloorView(&mirror, 8);
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, SPHEREGIZMO_CLASSID);
  ASSERT_NE(cd, nullptr);
  auto* gizmo = static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE)));
  INode* node = GetCOREInterface()->CreateObjectNode(gizmo);
  IParamBlock2* gp = gizmo->GetParamBlock(0);
  gp->SetValue(gp->GetDesc()->IndextoID(0), 0, 100.0f);
  auto* fade = new SkeletonAtmospheric();
  fade->pblock->SetValue(color, 0, ::Color(0.0f, 1.0f, 0.0f));
  fade->AppendGizmo(node);
  ASSERT_EQ(fade->NumGizmos(), 1);
  KUtils::KaloHostAtmosphere atmosphere{fade};
  const auto render = [&](bool withFade) {
    fade->RenderBegin(0, 0);
    const Installed hooks(f, *fade, withFade);
    std::vector<float> img = f.renderWithAtmosphere(*fade, withFade ? &atmosphere : nullptr, 8);
    fade->RenderEnd(0);
    EXPECT_FALSE(img.empty()) << "the frame failed";
    return img;
  };
  const std::vector<float> plain = render(false);
  ASSERT_EQ(fade->frameGizmos().size(), 1u);
  EXPECT_EQ(render(true), plain);
  // Moved away, the gizmo no longer holds the floor: the camera's hits fade.
  fade->DeleteGizmo(0);
  const std::vector<float> outside = render(true);
  ASSERT_FALSE(outside.empty());
  EXPECT_FLOAT_EQ(outside[1], 1.0f);
  fade->DeleteMe();
}

}  // namespace

namespace {

class ExposedCamera final : public KUtils::KaloPinholeCamera {
 public:
  KUtils::Color exposure{1.0f};
  KUtils::Color getExposure() override { return exposure; }
};

// The floor's centre, which every pixel of the floor view sees, 5 units
// inside a sphere gizmo of radius 100 with an absolute band of 10: w = 0.5.
TEST(FadeRender, TheBandBlendsByTheWeightWithAlphaAndExposure) {
  struct Case {
    const char* what;
    BOOL affectAlpha;
    KUtils::Color exposure;
    bool gizmo;
  } cases[] = {
      {"in the band", FALSE, KUtils::Color(1.0f), true},
      {"in the band, alpha faded", TRUE, KUtils::Color(1.0f), true},
      {"in the band under an exposure", FALSE, KUtils::Color(0.5f, 2.0f, 0.0f), true},
      {"outside, alpha faded", TRUE, KUtils::Color(1.0f), false},
      {"outside under an exposure", FALSE, KUtils::Color(0.5f, 2.0f, 0.0f), false},
  };
  const ::Color empty(0.2f, 0.4f, 0.6f);
  for (const Case& c : cases) {
    LitFloor lit;
    KUtils::testing::RenderSetup& f = lit.f;
    ExposedCamera camera;
    camera.setup(KUtils::Vector(0, -1, 1), KUtils::Vector(0, 1, -1), KUtils::Vector(0, 0, 1),
                 0.2f * 3.14159265f / 180.0f, 8, 8);
    camera.exposure = c.exposure;
    auto* fade = new SkeletonAtmospheric();
    fade->pblock->SetValue(color, 0, empty);
    fade->pblock->SetValue(falloff_type, 0, int(kAbsolute));
    fade->pblock->SetValue(falloff_absolute, 0, 10.0f);
    fade->pblock->SetValue(affect_alpha, 0, c.affectAlpha);
    if (c.gizmo) {
      ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, SPHEREGIZMO_CLASSID);
      ASSERT_NE(cd, nullptr);
      auto* gizmo = static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE)));
      IParamBlock2* gp = gizmo->GetParamBlock(0);
      gp->SetValue(gp->GetDesc()->IndextoID(0), 0, 100.0f);
      INode* node = GetCOREInterface()->CreateObjectNode(gizmo);
      Matrix3 tm;
      tm.SetTrans(Point3(95.0f, 0.0f, 0.0f));
      node->SetNodeTM(0, tm);
      fade->AppendGizmo(node);
    }
    KUtils::KaloHostAtmosphere atmosphere{fade};
    const auto render = [&](bool withFade) {
      std::vector<float> img;
      fade->RenderBegin(0, 0);
      const Installed hooks(f, *fade, withFade);
      if (f.session.begin(f.scene, 0) == 1) {
        KUtils::KaloFrameData data;
        data.width = data.height = 8;
        data.camera = &camera;
        Interval valid = FOREVER;
        fade->Update(0, valid);
        if (withFade) data.atmospheres.push_back(&atmosphere);
        if (f.session.frame(f.scene, data) == 1) img = KUtils::testing::imageRGBA(f.core);
        f.session.end();
      }
      fade->RenderEnd(0);
      return img;
    };
    const std::vector<float> plain = render(false), faded = render(true);
    ASSERT_FALSE(plain.empty()) << c.what;
    ASSERT_EQ(faded.size(), plain.size()) << c.what;
    const float w = c.gizmo ? 0.5f : 0.0f;
    const float m[3] = {c.exposure.r, c.exposure.g, c.exposure.b};
    for (size_t i = 0; i < faded.size(); i += 4) {
      for (int k = 0; k < 3; k++) {
        // The core multiplies the image by the exposure, which the fade
        // divided out: the empty colour is seen as given (a multiplier of
        // 0 divides nothing and leaves black).
        const float e = m[k] != 0.0f ? empty[k] : 0.0f;
        // (Each pixel sees its own point of the floor, a little nearer or
        // further in the band than the centre.)
        EXPECT_NEAR(faded[i + k], plain[i + k] * w + e * (1.0f - w), 5e-4) << c.what << " channel " << k;
      }
      EXPECT_NEAR(faded[i + 3], c.affectAlpha ? w * plain[i + 3] : plain[i + 3], 5e-4) << c.what;
    }
    fade->DeleteMe();
  }
}

}  // namespace

namespace {

// A floor seen from above at an angle, a sphere gizmo of radius 2 on it at
// the origin: part of the camera's hits inside, part outside.
struct CountedFloor {
  KUtils::testing::RenderSetup f{4};
  KUtils::testing::TestLambertMtl floor;
  KUtils::KaloPointLight light;
  std::atomic<int> shadedInside{0}, shadedOutside{0}, shadowPassesOutside{0};
  SkeletonAtmospheric* fade = new SkeletonAtmospheric();
  KUtils::KaloHostAtmosphere atmosphere{fade};

  CountedFloor() {
    floor.color = KUtils::Color(0.8f);
    // Counted where the camera's rays meet the floor: shaded normally, or
    // the shadow-mode pass of a point outside every gizmo.
    floor.onGetBSDF = [this](KUtils::KaloContext& rc) {
      if (rc.rayDepth > 0) return;
      const double r = std::sqrt(rc.hitPoint[0] * rc.hitPoint[0] + rc.hitPoint[1] * rc.hitPoint[1]);
      const bool shadowPass = rc.getInterface().mode == SCMODE_SHADOW || (rc.rayFlags & 0x8u);
      if (shadowPass)
        shadowPassesOutside += r > 2.0 ? 1 : 0;
      else
        (r > 2.0 ? shadedOutside : shadedInside)++;
    };
    f.addMesh(KUtils::testing::makeQuad(KUtils::Vector(-5, -5, 0), KUtils::Vector(10, 0, 0), KUtils::Vector(0, 10, 0)),
              &floor);
    light.position = KUtils::Vector(0, 0, 6);
    light.intensity = 100.0f;
    f.scene.addLight(&light);
    f.scene.camera.setup(KUtils::Vector(0, -6, 6), KUtils::Vector(0, 6, -6), KUtils::Vector(0, 0, 1), 0.9f, 16, 16);
    fade->pblock->SetValue(color, 0, ::Color(0.0f, 1.0f, 0.0f));
    ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, SPHEREGIZMO_CLASSID);
    if (!cd) return;
    auto* gizmo = static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE)));
    IParamBlock2* gp = gizmo->GetParamBlock(0);
    gp->SetValue(gp->GetDesc()->IndextoID(0), 0, 2.0f);
    fade->AppendGizmo(GetCOREInterface()->CreateObjectNode(gizmo));
  }
  ~CountedFloor() { fade->DeleteMe(); }

  std::vector<float> render(bool withFade) {
    shadedInside = shadedOutside = shadowPassesOutside = 0;
    fade->RenderBegin(0, 0);
    const Installed hooks(f, *fade, withFade);
    std::vector<float> img = f.renderWithAtmosphere(*fade, withFade ? &atmosphere : nullptr, 16);
    fade->RenderEnd(0);
    return img;
  }
};

TEST(FadeRender, PointsOutsideEveryGizmoAreNeverShaded) {
  CountedFloor s;
  ASSERT_EQ(s.fade->NumGizmos(), 1);
  const std::vector<float> plain = s.render(false);
  ASSERT_FALSE(plain.empty());
  // Without the fade both kinds of point are shaded.
  EXPECT_GT(s.shadedInside.load(), 0);
  EXPECT_GT(s.shadedOutside.load(), 0);
  EXPECT_EQ(s.shadowPassesOutside.load(), 0);
  const std::vector<float> faded = s.render(true);
  ASSERT_EQ(faded.size(), plain.size());
  EXPECT_GT(s.shadedInside.load(), 0);
  EXPECT_EQ(s.shadedOutside.load(), 0);
  // Outside, only the shadow-mode pass for the surface's transparency.
  EXPECT_GT(s.shadowPassesOutside.load(), 0);
  // Pixels are the plain picture deep inside, the empty colour outside.
  int inside = 0, outside = 0;
  for (size_t i = 0; i < faded.size(); i += 4) {
    if (faded[i] == 0.0f && faded[i + 1] == 1.0f && faded[i + 2] == 0.0f) {
      outside++;
    } else if (faded[i] == plain[i] && faded[i + 1] == plain[i + 1]) {
      inside++;
    }
  }
  EXPECT_GT(inside, 0);
  EXPECT_GT(outside, 0);
}

TEST(FadeRender, TheSlotShaderGivesThePictureTheListsGive) {
  // A sequence without the lists takes the fade as its intersection shader:
  // its shade runs the pre-shade, the shading and the after-shade itself.
  CountedFloor s;
  const std::vector<float> listed = s.render(true);
  ASSERT_FALSE(listed.empty());
  KUtils::KaloSequenceData& seq = *s.f.core.getSequenceData();
  s.fade->RenderBegin(0, 0);
  seq.intersectionShader = &s.fade->settingsObject();
  s.shadedOutside = 0;
  const std::vector<float> slot = s.f.renderWithAtmosphere(*s.fade, &s.atmosphere, 16);
  seq.intersectionShader = nullptr;
  s.fade->RenderEnd(0);
  EXPECT_EQ(slot, listed);
  EXPECT_EQ(s.shadedOutside.load(), 0);
}

}  // namespace
