#include "volumegrid/mesher/meshercamera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using KUtils::Vector;

struct CameraCase {
  const char* what;
  bool spherical;
  float upTilt, rightTilt, shiftX, shiftY, pixelAspect;
};

// A grid that is turned, scaled and moved against the world.
MesherTransform worldToGrid() { return MesherTransform{{0, 2, 0, -2, 0, 0, 0, 0, 2, 5, -3, 7}}; }

MesherCamera makeCamera(const CameraCase& k) {
  MesherCamera c;
  c.setup(Vector(1, -8, 2), Vector(0.1f, 1, -0.2f), Vector(0, 0, 1), worldToGrid(), 1.2f, 320, 200, k.pixelAspect,
          k.spherical, k.upTilt, k.rightTilt, k.shiftX, k.shiftY);
  return c;
}

const CameraCase kCameras[] = {
    {"perspective", false, 0, 0, 0, 0, 1},    {"shifted", false, 0, 0, 0.3f, -0.2f, 1},
    {"tilted", false, 0.2f, -0.15f, 0, 0, 1}, {"aspect", false, 0, 0, 0, 0, 1.5f},
    {"spherical", true, 0, 0, 0, 0, 1},
};

}  // namespace

TEST(MesherCamera, ProjectUndoesPixelDirection) {
  for (const CameraCase& k : kCameras) {
    const MesherCamera c = makeCamera(k);
    for (float y : {0.0f, 37.5f, 100.0f, 163.0f, 200.0f})
      for (float x : {0.0f, 12.25f, 160.0f, 250.0f, 320.0f}) {
        const Vector d = c.pixelDirection(x, y);
        for (float scale : {1.0f, 7.0f}) {
          const MesherScreenPoint s =
              c.project(Vector(c.position.x + d.x * scale, c.position.y + d.y * scale, c.position.z + d.z * scale));
          EXPECT_NEAR(s.sx, x, 2e-2f) << k.what << " " << x << "," << y;
          EXPECT_NEAR(s.sy, y, 2e-2f) << k.what << " " << x << "," << y;
          EXPECT_GT(s.depth, 0.0f) << k.what;
          // The image's border may round either way.
          if (x > 0 && x < 320 && y > 0 && y < 200) {
            EXPECT_TRUE(c.isOnScreen(s)) << k.what << " " << x << "," << y;
          }
        }
      }
  }
}

TEST(MesherCamera, PlaneHitsAndMisses) {
  MesherCamera c;
  // Looking along +x from the origin, z up, in world = grid space.
  c.setup(Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 0, 1), MesherTransform::identity(), 1.0f, 100, 100, 1.0f, false,
          0, 0, 0, 0);
  Vector p(0, 0, 0);
  float t = -1;
  // The image centre's ray runs parallel to z planes: no hit.
  EXPECT_FALSE(c.intersectPlane(50, 50, -3.0f, 2, p, t));
  // Row 0 of the perspective image looks down (its rows run against the
  // up axis's step): the plane below is hit, the one above is behind.
  ASSERT_TRUE(c.intersectPlane(50, 0, -3.0f, 2, p, t));
  EXPECT_NEAR(p.z, -3.0f, 1e-5f);
  EXPECT_GT(t, 0.0f);
  EXPECT_GT(p.x, 0.0f);
  const MesherScreenPoint s = c.project(p);
  EXPECT_NEAR(s.sx, 50.0f, 1e-3f);
  EXPECT_NEAR(s.sy, 0.0f, 1e-3f);
  EXPECT_FALSE(c.intersectPlane(50, 0, 3.0f, 2, p, t));
  EXPECT_TRUE(c.intersectPlane(50, 100, 3.0f, 2, p, t));
  // x planes: in front hit, behind not.
  EXPECT_TRUE(c.intersectPlane(10, 20, 4.0f, 0, p, t));
  EXPECT_NEAR(p.x, 4.0f, 1e-5f);
  EXPECT_FALSE(c.intersectPlane(10, 20, -4.0f, 0, p, t));
}

TEST(MesherCamera, BehindTheCameraIsNeverOnScreen) {
  for (const CameraCase& k : kCameras) {
    const MesherCamera c = makeCamera(k);
    for (float x : {0.0f, 160.0f, 300.0f}) {
      const Vector d = c.pixelDirection(x, 80);
      const MesherScreenPoint s = c.project(Vector(c.position.x - d.x, c.position.y - d.y, c.position.z - d.z));
      EXPECT_LT(s.depth, 0.0f) << k.what;
      EXPECT_FALSE(c.isOnScreen(s)) << k.what;
    }
    // Off the image and non-finite points are not on screen either.
    EXPECT_FALSE(c.isOnScreen(MesherScreenPoint{-0.5f, 10, 1}));
    EXPECT_FALSE(c.isOnScreen(MesherScreenPoint{10, 200.5f, 1}));
    EXPECT_FALSE(c.isOnScreen(MesherScreenPoint{10, 10, INFINITY}));
    EXPECT_FALSE(c.isOnScreen(MesherScreenPoint{NAN, 10, 1}));
  }
}

TEST(MesherCamera, ImageCornersLieOneUnitInFront) {
  MesherCamera c;
  c.setup(Vector(3, 4, 5), Vector(0, 0, -2), Vector(0, 1, 0), MesherTransform::identity(), 1.0f, 64, 32, 1.0f, false, 0,
          0, 0, 0);
  const float halfW = std::tan(0.5f), halfH = halfW * 32.0f / 64.0f;
  for (int i = 0; i < 4; i++) {
    const Vector d = c.pixelDirection((i & 1) ? 64.0f : 0.0f, (i & 2) ? 32.0f : 0.0f);
    EXPECT_NEAR(d.z, -1.0f, 1e-6f) << i;
    EXPECT_NEAR(std::fabs(d.x), halfW, 1e-5f) << i;
    EXPECT_NEAR(std::fabs(d.y), halfH, 1e-5f) << i;
    // forward (0, 0, -1) x up (0, 1, 0) is +x, the image's right; row 0
    // is the down side.
    EXPECT_EQ(d.x > 0, (i & 1) != 0) << i;
    EXPECT_EQ(d.y > 0, (i & 2) != 0) << i;
  }
  // The spherical camera's centre looks straight ahead.
  c.setup(Vector(0, 0, 0), Vector(0, 0, 1), Vector(0, 1, 0), MesherTransform::identity(), 2.0f, 64, 32, 1.0f, true, 0,
          0, 0, 0);
  const Vector d = c.pixelDirection(32, 16);
  EXPECT_FLOAT_EQ(d.z, 1.0f);
  const MesherScreenPoint s = c.project(Vector(0, 0, 5));
  EXPECT_FLOAT_EQ(s.sx, 32.0f);
  EXPECT_FLOAT_EQ(s.sy, 16.0f);
}
