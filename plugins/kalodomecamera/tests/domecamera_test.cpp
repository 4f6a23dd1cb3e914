// kalo-test: threads
// The dome camera: the fish-eye mapping over the whole image (centre, the
// inscribed ellipse, the corners beyond it), its flips and a non-square
// image, the rays and differentials it hands the renderer, and the host
// camera it is.
#include <cmath>
#include <vector>

#include "domecamera.h"
#include "gtest/gtest.h"
#include "kalo/ids.h"
#include "kalo/render.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/mouseproc.h"
#include "max/ui/viewexp.h"
#include "render_setup.h"
#include "scene_builder.h"

namespace KaloDomeCamera {
namespace {

using KUtils::Vector;
constexpr double kPi = 3.14159265358979323846;

KaloCamera* fresh() { return static_cast<KaloCamera*>(static_cast<GenCamera*>(domeCameraClassDesc()->Create(FALSE))); }

// The angle between a direction and the view axis -z.
double offAxis(const Vector& d) { return std::acos(std::fmax(-1.0, std::fmin(1.0, -double(d.z) / d.length()))); }

TEST(DomeCamera, TheFieldOfViewSpansTheInscribedEllipse) {
  struct Case {
    const char* what;
    double x, y;
    int w, h;
    double fovDeg;
    double angleDeg;
  } const cases[] = {
      {"right edge, 45", 200, 100, 200, 200, 45, 22.5},
      {"top edge, 45", 100, 0, 200, 200, 45, 22.5},
      {"half way, 90", 150, 100, 200, 200, 90, 22.5},
      {"edge, 180: sideways", 0, 100, 200, 200, 180, 90},
      {"edge, 360: backwards", 200, 100, 200, 200, 360, 180},
      {"wide image, right edge", 400, 50, 400, 100, 60, 30},
      {"wide image, top edge", 200, 0, 400, 100, 60, 30},
      {"corner, beyond the ellipse", 200, 0, 200, 200, 45, 22.5 * std::sqrt(2.0)},
      {"corner of a wide image", 0, 100, 400, 100, 90, 45 * std::sqrt(2.0)},
  };
  for (const Case& c : cases) {
    const Vector d = domeDirection(c.x, c.y, c.w, c.h, float(c.fovDeg * kPi / 180.0), false, false);
    EXPECT_NEAR(d.length(), 1.0, 1e-6) << c.what;
    EXPECT_NEAR(offAxis(d) * 180.0 / kPi, c.angleDeg, 1e-4) << c.what;
  }
  // The centre looks along the view axis, however wide the dome.
  for (double fov : {0.01, 45.0, 360.0}) {
    const Vector d = domeDirection(100, 50, 200, 100, float(fov * kPi / 180.0), true, true);
    EXPECT_EQ(d.x, 0.0f);
    EXPECT_EQ(d.y, 0.0f);
    EXPECT_EQ(d.z, -1.0f);
  }
  // Right of the centre looks to +x, above it to +y.
  const Vector right = domeDirection(150, 100, 200, 200, 1.0f, false, false);
  const Vector above = domeDirection(100, 50, 200, 200, 1.0f, false, false);
  EXPECT_GT(right.x, 0.0f);
  EXPECT_EQ(right.y, 0.0f);
  EXPECT_GT(above.y, 0.0f);
  EXPECT_EQ(above.x, 0.0f);
}

TEST(DomeCamera, FlipsMirrorTheImage) {
  const float fov = 2.0f;
  for (double x : {10.5, 63.25, 99.0})
    for (double y : {3.5, 40.0, 77.75}) {
      const Vector plain = domeDirection(x, y, 128, 96, fov, false, false);
      const Vector mx = domeDirection(128 - x, y, 128, 96, fov, true, false);
      const Vector my = domeDirection(x, 96 - y, 128, 96, fov, false, true);
      const Vector both = domeDirection(128 - x, 96 - y, 128, 96, fov, true, true);
      for (const Vector* v : {&mx, &my, &both}) {
        EXPECT_EQ(v->x, plain.x) << x << " " << y;
        EXPECT_EQ(v->y, plain.y) << x << " " << y;
        EXPECT_EQ(v->z, plain.z) << x << " " << y;
      }
      // Each flip alone mirrors one axis of the same pixel.
      const Vector fx = domeDirection(x, y, 128, 96, fov, true, false);
      EXPECT_EQ(fx.x, -plain.x);
      EXPECT_EQ(fx.y, plain.y);
    }
}

// A camera placed as the host places it: at p, looking along -y with z up.
void place(KaloCamera& cam, int w, int h, float fovDeg) {
  cam.setFrame(Vector(1, 2, 3), Vector(0, -1, 0), Vector(0, 0, 1));
  cam.width = w;
  cam.height = h;
  cam.frameFov = float(fovDeg * kPi / 180.0);
}

TEST(DomeCamera, RaysStartAtTheCameraAndTheirDifferentialsAreTheDirectionsSlope) {
  KaloCamera* cam = fresh();
  place(*cam, 64, 48, 170.0f);
  for (double x : {0.0, 5.5, 31.9, 32.1, 60.0})
    for (double y : {0.0, 23.5, 47.0}) {
      KUtils::KaloScreenRay ray;
      ASSERT_EQ(cam->getScreenRay(x, y, 0.0, 0.3f, 0.7f, ray), 1);
      EXPECT_EQ(ray.origin[0], 1.0);
      EXPECT_EQ(ray.origin[2], 3.0);
      EXPECT_EQ(ray.tmin, 0.0);
      EXPECT_EQ(ray.tmax, 1e18);
      EXPECT_EQ(ray.dPdx.lengthSqr(), 0.0f);
      EXPECT_NEAR(ray.dir.length(), 1.0f, 1e-6f);
      // World from camera space: looking along -y with z up, right is -x.
      const Vector d = domeDirection(x, y, 64, 48, cam->frameFov, false, false);
      EXPECT_NEAR(ray.dir.x, -d.x, 1e-6f);
      EXPECT_NEAR(ray.dir.z, d.y, 1e-6f);
      EXPECT_NEAR(ray.dir.y, d.z, 1e-6f);
      // Against a wider finite difference.
      const double h = 0.25;
      KUtils::KaloScreenRay a, b, c, e;
      cam->getScreenRay(x + h, y, 0, 0, 0, a);
      cam->getScreenRay(x - h, y, 0, 0, 0, b);
      cam->getScreenRay(x, y + h, 0, 0, 0, c);
      cam->getScreenRay(x, y - h, 0, 0, 0, e);
      const Vector fx = (a.dir - b.dir) * float(1.0 / (2.0 * h)), fy = (c.dir - e.dir) * float(1.0 / (2.0 * h));
      const float scale = std::fmax(fx.length(), fy.length());
      ASSERT_GT(scale, 0.0f);
      EXPECT_LT((ray.dDdx - fx).length(), 0.02f * scale + 1e-5f) << x << " " << y;
      EXPECT_LT((ray.dDdy - fy).length(), 0.02f * scale + 1e-5f) << x << " " << y;
    }
  // A bunch is the rays one by one, every one weighted 1.
  KUtils::KaloRayBunch bunch;
  bunch.count = 5;
  for (int i = 0; i < 5; i++) {
    bunch.x[i] = float(i * 13);
    bunch.y[i] = float(i * 9);
    bunch.time[i] = 0.0f;
    bunch.lensU[i] = bunch.lensV[i] = 0.5f;
    bunch.rays[i].weight = KUtils::Color(0.0f, 0.0f, 0.0f);
  }
  EXPECT_EQ(cam->getScreenRayBunch(bunch), 1);
  EXPECT_EQ(bunch.status, 5);
  for (int i = 0; i < 5; i++) {
    KUtils::KaloScreenRay one;
    cam->getScreenRay(bunch.x[i], bunch.y[i], 0, 0, 0, one);
    EXPECT_EQ(bunch.rays[i].dir.x, one.dir.x);
    EXPECT_EQ(bunch.rays[i].dDdy.z, one.dDdy.z);
    EXPECT_EQ(bunch.rays[i].weight.g, 1.0f);
    EXPECT_EQ(bunch.ok[i], 1);
  }
  cam->DeleteMe();
}

TEST(DomeCamera, TheHostCameraIsFreeWithFixedRanges) {
  KaloCamera* cam = fresh();
  ASSERT_NE(cam->pblock, nullptr);
  EXPECT_EQ(cam->SuperClassID(), CAMERA_CLASS_ID);
  EXPECT_EQ(cam->ClassID(), Class_ID(0x1d04418d, 0x4e486c84));
  EXPECT_EQ(cam->GetInterface(ULONG(KUtils::ids::kIdCamera)),
            static_cast<void*>(static_cast<KUtils::KaloCamera3*>(cam)));
  Interval valid = FOREVER;
  EXPECT_NEAR(cam->GetFOV(0, valid), kPi / 4.0, 1e-6);
  cam->SetFOV(0, 1.5f);
  EXPECT_EQ(cam->pblock->GetFloat(kFov), 1.5f);
  CameraState cs;
  ASSERT_EQ(cam->EvalCameraState(0, valid, &cs), REF_SUCCEED);
  EXPECT_EQ(cs.fov, 1.5f);
  EXPECT_EQ(cs.tdist, 100.0f);
  EXPECT_FALSE(cs.isOrtho);
  EXPECT_EQ(cs.hither, 0.0f);
  EXPECT_EQ(cs.yon, 1e6f);
  EXPECT_EQ(cam->GetClipDist(0, CAM_HITHER_CLIP, valid), 0.0f);
  EXPECT_EQ(cam->GetClipDist(0, CAM_YON_CLIP, valid), 1e6f);
  EXPECT_EQ(cam->GetEnvRange(0, ENV_NEAR_RANGE, valid), 0.0f);
  EXPECT_EQ(cam->GetEnvRange(0, ENV_FAR_RANGE, valid), 1e6f);
  cam->SetTDist(0, 5.0f);
  EXPECT_EQ(cam->GetTDist(0, valid), 100.0f);
  EXPECT_EQ(cam->SubAnimName(0).ToUTF8(), "KaloDomeCamera Parameters");
  EXPECT_EQ(cam->SubAnimName(1).ToUTF8(), "<?}");
  EXPECT_EQ(cam->GetParamBlockByID(0), cam->pblock);
  EXPECT_EQ(cam->GetParamBlockByID(1), nullptr);
  // A clone has a block of its own with the same values.
  cam->pblock->SetValue(kFlipY, 0, 1);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<KaloCamera*>(static_cast<GenCamera*>(cam->Clone(remap)));
  remap.DeleteThis();
  ASSERT_NE(copy->pblock, cam->pblock);
  EXPECT_EQ(copy->pblock->GetInt(kFlipY), 1);
  EXPECT_EQ(copy->pblock->GetFloat(kFov), 1.5f);
  // One click creates it where the mouse snaps; an abort cancels.
  ViewExp view;
  Matrix3 mat;
  CreateMouseCallBack* cb = cam->GetCreateMouseCallBack();
  IPoint2 snapped;
  const Point3 at = view.SnapPoint(IPoint2(40, 30), snapped);
  EXPECT_EQ(cb->proc(&view, MOUSE_FREEMOVE, 0, 0, IPoint2(40, 30), mat), CREATE_CONTINUE);
  EXPECT_EQ(cb->proc(&view, MOUSE_MOVE, 0, 0, IPoint2(40, 30), mat), CREATE_CONTINUE);
  EXPECT_EQ(cam->creating, 1);
  EXPECT_EQ(cb->proc(&view, MOUSE_POINT, 0, 0, IPoint2(40, 30), mat), CREATE_STOP);
  EXPECT_EQ(cam->creating, 0);
  EXPECT_EQ(mat.GetTrans(), at);
  EXPECT_EQ(cb->proc(&view, MOUSE_ABORT, 0, 0, IPoint2(0, 0), mat), CREATE_ABORT);
  cam->DeleteMe();
  copy->DeleteMe();
}

TEST(DomeCamera, TheIconIsABoxAndALensTurnedHalfAboutX) {
  const std::vector<Point3>& v = iconVertices();
  ASSERT_EQ(v.size(), 16u);
  ASSERT_EQ(iconTriangles().size(), 24u);
  // Turned half about x: the lens (z 11.4 before) lies along -z.
  for (int i = 12; i < 16; i++) EXPECT_EQ(v[std::size_t(i)].z, -11.4f);
  EXPECT_EQ(v[0], Point3(-6.4f, 6.4f, 5.0f));
  for (const auto& f : iconTriangles())
    for (int k : f) EXPECT_TRUE(k >= 0 && k < 16);
  // Drawn in the viewport: 24 triangles' outlines and the target line, in
  // the node's wire colour.
  KaloCamera* cam = fresh();
  INode* node = GetCOREInterface()->CreateObjectNode(cam);
  node->SetNodeTM(0, TransMatrix(Point3(3, 4, 5)));
  ViewExp view;
  GraphicsWindow& gw = *view.getGW();
  gw.clearCalls();
  EXPECT_EQ(cam->Display(0, node, &view, 0), 1);
  ASSERT_EQ(gw.calls().size(), 25u);
  EXPECT_EQ(gw.calls().back().points.back(), Point3(0, 0, -100));
  // The world box holds the icon and the target point.
  Box3 box;
  cam->GetWorldBoundBox(0, node, &view, box);
  EXPECT_LE(box.pmin.z, 5.0f - 100.0f);
  EXPECT_GT(box.pmax.x, 3.0f);
  cam->SetExtendedDisplay(0x20);
  cam->GetWorldBoundBox(0, node, &view, box);
  EXPECT_EQ(box.pmin, Point3(3, 4, -95));
  EXPECT_EQ(box.pmax, Point3(3, 4, 5));
  node->Delete(0, FALSE);
}

// Through the renderer: the frame's values come from the block at the
// frame's time, and the dome's image has no light that cannot be.
TEST(DomeCamera, TheRendererRendersThroughTheDome) {
  KaloCamera* cam = fresh();
  cam->pblock->SetValue(kFov, 0, float(200.0 * kPi / 180.0));
  cam->pblock->SetValue(kFlipX, 0, 1);
  KUtils::testing::RenderSetup f(1);
  KUtils::testing::BallOnGround scene(f);
  cam->setFrame(Vector(0, -6, 1), Vector(0, 1, 0), Vector(0, 0, 1));
  f.core.getSequenceData()->camera = cam;
  const std::vector<float> img = f.render(24, 16);
  ASSERT_EQ(img.size(), std::size_t(24 * 16 * 4));
  EXPECT_EQ(cam->frameFlipX, 1);
  EXPECT_FLOAT_EQ(cam->frameFov, float(200.0 * kPi / 180.0));
  double sum = 0.0;
  for (float v : img) {
    ASSERT_TRUE(v >= 0.0f && std::isfinite(v));
    sum += v;
  }
  EXPECT_GT(sum, 0.0);
  f.core.getSequenceData()->camera = nullptr;
  cam->DeleteMe();
}

}  // namespace
}  // namespace KaloDomeCamera
