// The stereo camera against the core's pinhole: each eye's rays are those
// of the centre camera moved half the eye distance along its x axis; the
// split between the eyes; panoramas; the pinhole sampler's lens; file
// names, the deep-output flag and the output sizes.
#include <cmath>
#include <string>

#include "gtest/gtest.h"
#include "kalo/render.h"
#include "stereocamera/pinholesampler.h"
#include "stereocamera/stereocamera.h"

using namespace KaloStereo;
using KUtils::Matrix;
using KUtils::Transform;
using KUtils::Vector;

namespace {

// Builds the frame record from the pinhole's own axes, so both describe the same camera. The
// matrix takes right, up and minus forward because the camera looks down its own negative z axis.
FrameCamera frameOf(const KUtils::KaloPinholeCamera& c, float target = 100.0f) {
  FrameCamera f;
  f.cameraToWorld = Transform(Matrix(c.right, c.up, -c.forward), c.position);
  // The three axes are perpendicular and of unit length, so the transpose is the inverse. A scaled
  // or skewed camera would need a real inverse here.
  const Matrix inv = f.cameraToWorld.m.transposed();
  // The offset has to be rotated as well as negated: world to camera must take the camera's
  // position to the origin, since inv * position - inv * position is zero.
  f.worldToCamera = Transform(inv, -(inv * c.position));
  f.targetDistance = target;
  f.width = c.width;
  f.height = c.height;
  return f;
}

// The tolerance argument loosens or tightens only the direction. Origins are held to 1e-4 and the
// x differential to 1e-6 whatever is passed, and a tolerance of 0 asks for identical directions.
void expectSameRay(const KUtils::KaloScreenRay& a, const KUtils::KaloScreenRay& b, float tol = 2e-5f) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(a.origin[i], b.origin[i], 1e-4) << i;
    EXPECT_NEAR(a.dir[i], b.dir[i], tol) << i;
    EXPECT_NEAR(a.dDdx[i], b.dDdx[i], 1e-6f) << i;
  }
}

// A stereo camera wrapped around a plain pinhole and taken through one frame's set-up, ready to
// give rays. The eye size passed in is the size of one eye's image, not of the pair.
struct Rig {
  KUtils::KaloPinholeCamera centre;
  StereoCamera stereo;
  Rig(StereoSettings s, int eyeWidth = 640, int eyeHeight = 480, int cameraType = 0) {
    centre.setup(Vector(1, 2, 3), Vector(0.3f, -0.2f, -1), Vector(0, 1, 0), 0.9f, eyeWidth, eyeHeight);
    stereo.setSettings(s);
    // The stereo camera is handed the address of a member, so a copied Rig would have a stereo
    // camera that still refers to the centre of the first one. Build it in place, as the tests do.
    stereo.install(&centre, cameraType);
    stereo.frameBegin(eyeWidth, eyeHeight);
    // Comes last because the eyes are worked out from the settings, the wrapped camera and the
    // camera type given above.
    warnings = stereo.computeEyeTransforms(frameOf(centre));
  }
  // What computeEyeTransforms reported, kept so that tests can check both the texts and their
  // absence.
  std::vector<std::string> warnings;
};

TEST(StereoCamera, SideBySideEyesAreTheCentreCameraMovedAlongX) {
  StereoSettings s;
  s.eyeDistance = 0.8f;
  Rig rig(s);
  EXPECT_EQ(rig.stereo.getSplitWidth(), 1280);
  for (int eye : {-1, 1}) {
    KUtils::KaloPinholeCamera moved;
    // The reference eye: an ordinary pinhole moved by 0.4, half of the 0.8 set above, to the left
    // for eye -1 and to the right for eye 1. The view direction is unchanged because no focus
    // method is set.
    moved.setup(rig.centre.position + rig.centre.right * (0.4f * eye), rig.centre.forward, rig.centre.up, 0.9f, 640,
                480);
    for (double x : {0.5, 100.25, 320.0, 639.5})
      for (double y : {0.5, 240.0, 479.5}) {
        KUtils::KaloScreenRay a, b;
        // The right eye's image begins at 640, so its pixel 100.25 is asked for as 740.25, while
        // the reference camera gets 100.25 for both eyes.
        ASSERT_EQ(rig.stereo.getScreenRay(eye < 0 ? x : x + 640, y, 0, 0.5f, 0.5f, a), 1);
        ASSERT_EQ(moved.getScreenRay(x, y, 0, 0.5f, 0.5f, b), 1);
        SCOPED_TRACE(testing::Message() << eye << " " << x << "," << y);
        expectSameRay(a, b);
      }
  }
}

TEST(StereoCamera, WhichEyeAScreenPositionGoesTo) {
  // One screen position with the eye it must go to (1 left, 2 right, 0 the centre camera) and the
  // position expected inside that eye's image.
  struct Case {
    int view, layout, mode;
    double x, y;
    int eye;
    double ex, ey;
  };
  // The split belongs to the second eye: 639.9 is still left, and exactly 640.0 is right at 0.0.
  // With a single view the position passes through unchanged even beyond 640. Export mode, and a
  // view number outside the known ones, give eye 0 with the position untouched.
  const Case cases[] = {
      {viewBoth, layoutSideBySide, 0, 639.9, 10, 1, 639.9, 10},
      {viewBoth, layoutSideBySide, 0, 640.0, 10, 2, 0.0, 10},
      {viewBoth, layoutTopBottom, 0, 700, 479.5, 1, 700, 479.5},
      {viewBoth, layoutTopBottom, 0, 700, 480.0, 2, 700, 0.0},
      {viewLeft, layoutSideBySide, 0, 900, 10, 1, 900, 10},
      {viewRight, layoutSideBySide, 0, 10, 10, 2, 10, 10},
      {viewBoth, layoutSideBySide, shadeMapRender, 900, 10, 0, 900, 10},
      {viewLeft, layoutTopBottom, shadeMapRender, 900, 600, 0, 900, 600},
      {7, layoutSideBySide, 0, 5, 5, 0, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.view << " " << c.layout << " " << c.mode << " " << c.x << "," << c.y);
    StereoSettings s;
    s.view = c.view;
    s.outputLayout = c.layout;
    s.shadeMapMode = c.mode;
    StereoCamera camera;
    camera.setSettings(s);
    // Top and bottom: the frame's height is one eye's.
    camera.frameBegin(c.layout == layoutSideBySide ? 640 : 1280, 480);
    double x = c.x, y = c.y;
    // chooseEye rewrites x and y in place, which is why copies of the case's values are passed and
    // then compared.
    EXPECT_EQ(camera.chooseEye(x, y), c.eye);
    EXPECT_EQ(x, c.ex);
    EXPECT_EQ(y, c.ey);
  }
  // Shifts act on the position within the eye. On the left, 10 becomes 10 + 3 = 13. On the right,
  // y 10 becomes 10 - 2 = 8.
  StereoSettings shifted;
  shifted.leftShiftX = 3;
  shifted.rightShiftY = -2;
  StereoCamera camera;
  camera.setSettings(shifted);
  camera.frameBegin(640, 480);
  double x = 10, y = 10;
  EXPECT_EQ(camera.chooseEye(x, y), 1);
  EXPECT_EQ(x, 13);
  // Both values are set again because the first call has already changed x.
  x = 650, y = 10;
  EXPECT_EQ(camera.chooseEye(x, y), 2);
  EXPECT_EQ(y, 8);
}

TEST(StereoCamera, ExportRendersTheCentreCameraEverywhere) {
  StereoSettings s;
  s.shadeMapMode = shadeMapRender;
  Rig rig(s);
  // No doubling in export mode: the split width equals the single image's width, where the same
  // size gives 1280 in a stereo pair.
  EXPECT_EQ(rig.stereo.getSplitWidth(), 640);
  for (double x : {10.0, 630.0}) {
    KUtils::KaloScreenRay a, b;
    // A weight other than white is put in first, so the checks below show that the stereo camera
    // sets it to 1 and does not just leave it alone.
    a.weight = KUtils::Color(0.2f, 0.3f, 0.4f);
    rig.stereo.getScreenRay(x, 20, 0, 0, 0, a);
    rig.centre.getScreenRay(x, 20, 0, 0, 0, b);
    // Zero tolerance on the direction: the centre camera's ray must come through exactly, without
    // a round trip through an eye transform.
    expectSameRay(a, b, 0);
    EXPECT_EQ(a.weight.r, 1.0f);
    EXPECT_EQ(a.weight.b, 1.0f);
  }
}

TEST(StereoCamera, FocusTurnsBothEyesTowardTheFocusPoint) {
  // Method 1 rotates the eyes and method 2 shears the image. The two differ across the image but
  // agree on the centre ray, so that is the ray compared.
  for (int method : {1, 2}) {
    StereoSettings s;
    s.eyeDistance = 2.0f;
    s.focusMethod = method;
    s.specifyFocus = true;
    s.focusDistance = 10.0f;
    Rig rig(s);
    // The centre pixel of each eye looks at the focus point.
    const Vector focusPoint = rig.centre.position + rig.centre.forward * 10.0f;
    for (int eye : {0, 1}) {
      KUtils::KaloScreenRay r;
      // 960 is the right eye's centre, 640 + 320. With the eyes 1 to either side and the focus 10
      // ahead, the left ray leans 1 sideways for every 10 forward, and the right ray mirrors it.
      rig.stereo.getScreenRay(eye ? 960 : 320, 240, 0, 0, 0, r);
      const Vector origin(static_cast<float>(r.origin[0]), static_cast<float>(r.origin[1]),
                          static_cast<float>(r.origin[2]));
      const Vector to = focusPoint - origin;
      const Vector expected = to / to.length();
      // Compared at unit length, so the test does not depend on how long a direction either focus
      // method produces.
      const Vector got = r.dir / r.dir.length();
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-5f) << method << " " << eye;
    }
    EXPECT_TRUE(rig.warnings.empty());
  }
}

TEST(StereoCamera, InterocularShiftMovesAStandardPair) {
  struct Case {
    int method;
    float leftAt, rightAt;  // along the camera's x axis
  };
  // The eyes stay 2 apart in each case and only the pair slides: method 1 moves both by -1, which
  // leaves the right eye on the centre camera, and method 2 moves both by +1, which leaves the
  // left eye there.
  for (const Case& c : {Case{0, -1, 1}, Case{1, -2, 0}, Case{2, 0, 2}}) {
    StereoSettings s;
    s.eyeDistance = 2.0f;
    s.interocularMethod = c.method;
    Rig rig(s);
    EXPECT_TRUE(rig.warnings.empty());
    const Vector l = rig.stereo.leftEyeFrame().offs - rig.centre.position;
    const Vector r = rig.stereo.rightEyeFrame().offs - rig.centre.position;
    EXPECT_NEAR(KUtils::dot(l, rig.centre.right), c.leftAt, 1e-5f);
    EXPECT_NEAR(KUtils::dot(r, rig.centre.right), c.rightAt, 1e-5f);
  }
}

TEST(StereoCamera, PanoramaModesAndWarnings) {
  struct Case {
    int type, focusMethod, interocular, mode;
    std::vector<std::string> warnings;
  };
  const std::string shear = "Stereo panorama does not support shear focus. Rotation will be used instead.";
  const std::string shift = "Stereo panorama does not support interocular left/right methods.";
  // Mode 0 is no panorama, as for types 0 and 5, and then neither warning is given even with shear
  // and a shift set. Without focus a panorama is mode 1. With focus, types 2 and 3 give mode 2,
  // and types 1 and 9 give mode 3. Shear still counts as focus, since rotation takes its place.
  const Case cases[] = {
      {0, 2, 1, 0, {}}, {1, 2, 0, 3, {shear}},        {9, 1, 0, 3, {}}, {10, 0, 0, 1, {}}, {2, 1, 2, 2, {shift}},
      {3, 0, 0, 1, {}}, {3, 2, 1, 2, {shear, shift}}, {5, 1, 0, 0, {}},
  };
  for (const Case& c : cases) {
    StereoSettings s;
    s.focusMethod = c.focusMethod;
    s.interocularMethod = c.interocular;
    Rig rig(s, 640, 480, c.type);
    EXPECT_EQ(rig.stereo.getPanoramaMode(), c.mode) << c.type;
    // Compares whole lists, so the order matters: the shear warning comes before the shift
    // warning.
    EXPECT_EQ(rig.warnings, c.warnings) << c.type;
    if (c.mode) {
      // A panorama ignores the interocular method: the eyes sit at minus
      // and plus half the eye distance.
      const Vector l = rig.stereo.leftEyeFrame().offs - rig.centre.position;
      // The eye distance is left at its default of 6.5, half of which is 3.25. Had interocular
      // method 2 been applied, the left eye would sit at 0 instead.
      EXPECT_NEAR(KUtils::dot(l, rig.centre.right), -3.25f, 1e-4f);
    }
  }
}

// A wrapped camera that gives one fixed ray.
struct FixedRay : KUtils::KaloCamera3 {
  // Can be changed after the camera is installed; the next ray then uses the new direction without
  // another install.
  Vector dir{0, 0, -1};
  int getScreenRay(double, double, double, float, float, KUtils::KaloScreenRay& ray) override {
    // Starting at the origin makes the origin read back from the stereo camera equal to the eye's
    // offset alone.
    ray.origin[0] = ray.origin[1] = ray.origin[2] = 0;
    ray.dir = dir;
    return 1;
  }
};

TEST(StereoCamera, PanoramaRayOffsets) {
  StereoSettings s;
  s.eyeDistance = 2.0f;
  FixedRay fixed;
  StereoCamera camera;
  camera.setSettings(s);
  camera.install(&fixed, 1);
  camera.frameBegin(640, 480);
  FrameCamera frame;
  // With identity transforms, camera space and world space coincide, so the expected offsets can
  // be written directly in world axes.
  frame.cameraToWorld = frame.worldToCamera = Transform::identity();
  camera.computeEyeTransforms(frame);
  ASSERT_EQ(camera.getPanoramaMode(), 1);
  // Straight up: no offset, result 1.
  fixed.dir = Vector(0, 1, 0);
  KUtils::KaloScreenRay r;
  EXPECT_EQ(camera.getScreenRay(10, 10, 0, 0, 0, r), 1);
  EXPECT_EQ(r.origin[0], 0.0);
  EXPECT_EQ(r.origin[2], 0.0);
  // Looking along -z the left eye sits at -x, the right at +x, one half eye
  // distance away; looking along +x, at -z and +z... turned with the view.
  struct Case {
    Vector dir;
    double x, view;  // the eye's expected position
    double z;
  };
  fixed.dir = Vector(0, 0, -1);
  camera.getScreenRay(10, 10, 0, 0, 0, r);
  EXPECT_NEAR(r.origin[0], -1.0, 1e-6);
  // 700 lies past the split at 640, so this ray is the right eye's; the calls with x = 10 are the
  // left eye's.
  camera.getScreenRay(700, 10, 0, 0, 0, r);
  EXPECT_NEAR(r.origin[0], 1.0, 1e-6);
  fixed.dir = Vector(1, 0, 0);
  camera.getScreenRay(10, 10, 0, 0, 0, r);
  EXPECT_NEAR(r.origin[2], -1.0, 1e-6);
  EXPECT_NEAR(r.origin[0], 0.0, 1e-6);
}

TEST(StereoCamera, PanoramaAmplitudeOverElevation) {
  // Merge angles of 90 degrees: the full half distance up to the poles.
  const float s90 = std::sin(1.5707964f);
  // The last value is just short of the pole at about 1.5708, so the amplitude must stay whole
  // right up to it, with no fade near the end.
  for (float e : {-1.5f, -0.7f, 0.0f, 0.4f, 1.5f, 1.57f})
    EXPECT_EQ(panoramaAmplitude(std::cos(e), std::sin(e), 0.0f, 3.0f, s90, s90), 3.0f) << e;
  // At the pole itself there is no sideways direction to move the eye in. The result is then -1, a
  // marker and not a distance, so callers must test for it before using the value. A horizontal
  // part as small as 1e-8 counts as the pole too.
  EXPECT_EQ(panoramaAmplitude(0, 1, 0, 3.0f, s90, s90), -1.0f);
  EXPECT_EQ(panoramaAmplitude(0, -1, 1e-8f, 3.0f, s90, s90), -1.0f);
  // 45-degree merge angles: full at the angle, falling to nearly 0 at the
  // poles, never above the half distance, the same up and down.
  const float s45 = std::sin(0.7853982f);
  float last = 3.0f;
  // Starts just above 45 degrees, about 0.785, and takes sixteen steps up to about 1.54. The
  // amplitude may not grow from one step to the next, apart from rounding.
  for (float e = 0.79f; e < 1.5707f; e += 0.05f) {
    const float up = panoramaAmplitude(std::cos(e), std::sin(e), 0.0f, 3.0f, s45, s45);
    const float down = panoramaAmplitude(std::cos(e), -std::sin(e), 0.0f, 3.0f, s45, s45);
    EXPECT_LE(up, last + 1e-6f);
    EXPECT_GE(up, 0.0f);
    EXPECT_NEAR(up, down, 1e-5f);
    last = up;
  }
  EXPECT_LT(last, 0.3f);
  EXPECT_LT(panoramaAmplitude(1e-3f, 1.0f, 0.0f, 3.0f, s45, s45), 0.05f);
  // Just under the merge angle, and with a vector about 1.41 long: the full distance is expected
  // from the direction's elevation, whatever the vector's length.
  EXPECT_NEAR(panoramaAmplitude(1.0f, 0.9999f, 0.0f, 3.0f, s45, s45), 3.0f, 0.02f);
}

TEST(StereoCamera, PanoramaFocusTurnsTheEyesInward) {
  // With a focus method set, type 2 gives panorama mode 2 and type 1 gives mode 3, so both ways of
  // focusing a panorama are covered.
  for (int type : {2, 1}) {
    StereoSettings s;
    s.eyeDistance = 2.0f;
    s.focusMethod = 1;
    s.specifyFocus = true;
    s.focusDistance = 10.0f;
    FixedRay fixed;
    StereoCamera camera;
    camera.setSettings(s);
    camera.install(&fixed, type);
    camera.frameBegin(640, 480);
    FrameCamera frame;
    frame.cameraToWorld = frame.worldToCamera = Transform::identity();
    camera.computeEyeTransforms(frame);
    KUtils::KaloScreenRay l, r;
    camera.getScreenRay(10, 10, 0, 0, 0, l);
    camera.getScreenRay(700, 10, 0, 0, 0, r);
    // Both rays pass near the focus point (0, 0, -10).
    for (const KUtils::KaloScreenRay* ray : {&l, &r}) {
      // Follows the ray to the plane z = -10 and looks at its x there. Rays that were offset but
      // not turned would arrive near -1 and 1, far outside the tolerance.
      const float t = static_cast<float>(-10.0 - ray->origin[2]) / ray->dir.z;
      EXPECT_NEAR(ray->origin[0] + ray->dir.x * t, 0.0, 0.02) << type;
    }
    // The left eye must turn to the right and the right eye to the left. This rules out a pair
    // that diverges.
    EXPECT_GT(l.dir.x, 0.0f);
    EXPECT_LT(r.dir.x, 0.0f);
  }
}

TEST(StereoCamera, RigCamerasAreTakenAsTheyAre) {
  KUtils::KaloPinholeCamera centre;
  centre.setup(Vector(0, 0, 0), Vector(0, 0, -1), Vector(0, 1, 0), 0.9f, 640, 480);
  StereoCamera camera;
  camera.setSettings(StereoSettings());
  camera.install(&centre, 0);
  camera.frameBegin(640, 480);
  const Transform left(Matrix::identity(), Vector(-5, 0, 0)), right(Matrix::identity(), Vector(7, 0, 0));
  // Given before the eye transforms are computed, so that they use these cameras. The positions
  // are deliberately uneven: the default eye distance would put the right eye at 3.25, not at 7.
  camera.setRig(&left, &right);
  camera.computeEyeTransforms(frameOf(centre));
  KUtils::KaloScreenRay r;
  camera.getScreenRay(700, 10, 0, 0, 0, r);
  EXPECT_NEAR(r.origin[0], 7.0, 1e-6);
}

// ---------------------------------------------------------------------------

TEST(PinholeSampler, LensSamples) {
  PinholeLens lens;
  const double p[3] = {0, 0, 0};
  lens.setAxes(p, Vector(0, 0, -1), Vector(0, 1, 0), Vector(1, 0, 0));
  lens.setImage(0.9f, 640, 480);
  // Aperture 0: every ray from the position, the same ray whatever the
  // lens samples.
  KUtils::KaloScreenRay a, b;
  lens.getScreenRay(100, 50, 0.1f, 0.2f, a);
  // Same pixel with other lens samples; the directions must be equal bit for bit.
  lens.getScreenRay(100, 50, 0.9f, 0.7f, b);
  EXPECT_EQ(a.origin[0], 0.0);
  EXPECT_EQ(a.dir.x, b.dir.x);
  EXPECT_EQ(a.dir.y, b.dir.y);
  // Six blades: u2 = 0.5 is corner 3 of the hexagon, 0.55 lies on the edge
  // from corner 3 to corner 4, three tenths of the way.
  lens.apertureRadius = 1.0f;
  lens.blades = 1;
  lens.bladeCount = 6;
  float x, y;
  // A first sample of 1 puts the point on the rim. Corner 3 of 6 stands at 180 degrees, hence (-1,
  // 0).
  lens.lensPoint(1.0f, 0.5f, x, y);
  EXPECT_NEAR(x, -1.0f, 1e-5f);
  EXPECT_NEAR(y, 0.0f, 1e-5f);
  lens.lensPoint(1.0f, 0.55f, x, y);
  const float c3x = std::cos(3.1415927f), c4x = std::cos(3.1415927f * 4 * 2 / 6),
              c4y = std::sin(3.1415927f * 4 * 2 / 6);
  // 0.55 * 6 = 3.3, so the point is 0.3 of the way along a straight edge: x is -0.7 - 0.15 =
  // -0.85. On a round lens it would lie on the circle instead. Corner 3 has y = 0 and so adds
  // nothing to y.
  EXPECT_NEAR(x, 0.7f * c3x + 0.3f * c4x, 1e-5f);
  EXPECT_NEAR(y, 0.3f * c4y, 1e-5f);
  // Anisotropy -0.5 squeezes u by 0.5 and stretches v by 2.
  lens.blades = 0;
  float x0, y0;
  // The reference point, taken on the round lens before any anisotropy is set. The factors below
  // multiply to 1, so the lens changes shape but keeps its area.
  lens.lensPoint(0.64f, 0.1f, x0, y0);
  lens.anisotropy = -0.5f;
  lens.lensPoint(0.64f, 0.1f, x, y);
  EXPECT_NEAR(x, x0 * 0.5f, 1e-6f);
  EXPECT_NEAR(y, y0 * 2.0f, 1e-6f);
  lens.anisotropy = 0.5f;
  lens.lensPoint(0.64f, 0.1f, x, y);
  EXPECT_NEAR(x, x0 * 2.0f, 1e-6f);
  EXPECT_NEAR(y, y0 * 0.5f, 1e-6f);
}

TEST(PinholeSampler, MatchesTheCorePinholeAndClips) {
  KUtils::KaloPinholeCamera core;
  core.setup(Vector(1, 2, 3), Vector(0, 0, -1), Vector(0, 1, 0), 0.9f, 640, 480);
  PinholeCameraSampler sampler;
  const double p[3] = {1, 2, 3};
  sampler.lens.setAxes(p, Vector(0, 0, -1), Vector(0, 1, 0), Vector(1, 0, 0));
  sampler.lens.setImage(0.9f, 640, 480);
  for (double x : {0.5, 320.0, 600.0}) {
    KUtils::KaloScreenRay a, b;
    sampler.getScreenRay(x, 100, 0, 0.3f, 0.3f, a);
    core.getScreenRay(x, 100, 0, 0.3f, 0.3f, b);
    expectSameRay(a, b);
    EXPECT_EQ(a.tmin, 0.0);
    EXPECT_EQ(a.tmax, 1.0e18);
  }
  sampler.lens.setClipping(1, 5.0f, 50.0f);
  KUtils::KaloScreenRay r;
  // The image centre looks straight ahead, so distance along the ray and depth in front of the
  // camera are the same and the clip values can be compared directly.
  sampler.getScreenRay(320, 240, 0, 0, 0, r);
  EXPECT_NEAR(r.tmin, 5.0, 1e-4);
  EXPECT_NEAR(r.tmax, 50.0, 1e-3);
  EXPECT_EQ(sampler.canDoDOF(), 3);
}

// Set up from a frame: placed by its camera-to-world transform, of the
// frame's size and clipping, sharp without the sequence's depth of field
// and through the frame's aperture with it.
TEST(PinholeSampler, FrameSetUpPlacesTheLensAndTakesDepthOfFieldOnlyWhenTheSequenceHasIt) {
  KUtils::KaloFrameData frame;
  frame.width = 64;
  frame.height = 32;
  // The third column is minus the view direction, as in frameOf, so (0, -1, 0) means looking along
  // +y with z up.
  frame.camToWorld.m = Matrix(Vector(1, 0, 0), Vector(0, 0, 1), Vector(0, -1, 0));  // looks along +y
  frame.camToWorld.offs[0] = 1.0;
  frame.camToWorld.offs[1] = 2.0;
  frame.camToWorld.offs[2] = 3.0;
  frame.apertureDiameter = 2.0f;
  frame.focusDistance = 10.0f;
  KUtils::KaloSequenceData seq;
  KUtils::KaloPinholeCamera core;
  core.setup(Vector(1, 2, 3), Vector(0, 1, 0), Vector(0, 0, 1), 0.6f, 64, 32);
  for (int dof : {0, 1}) {
    SCOPED_TRACE(dof);
    seq.dofOn = dof;
    PinholeCameraSampler sampler;
    // The field of view is set on the sampler by hand to match the reference pinhole; the
    // position, axes and size come from the frame.
    sampler.fov = 0.6f;
    sampler.frameSetup(nullptr, seq, frame);
    EXPECT_EQ(sampler.position, Vector(1, 2, 3));
    EXPECT_EQ(sampler.forward, Vector(0, 1, 0));
    EXPECT_EQ(sampler.width, 64);
    KUtils::KaloScreenRay a, b;
    ASSERT_EQ(sampler.getScreenRay(10.5, 20.5, 0, 0.9f, 0.3f, a), 1);
    core.getScreenRay(10.5, 20.5, 0, 0.9f, 0.3f, b);
    if (!dof) {
      expectSameRay(a, b);
      EXPECT_EQ(a.tmax, 1.0e18) << "no clipping";
    } else {
      // Off the centre by up to the aperture's radius, through the point
      // the pinhole's ray reaches at the focus distance.
      const double off = std::hypot(a.origin[0] - 1.0, a.origin[2] - 3.0);
      EXPECT_GT(off, 0.5);
      EXPECT_LE(off, 1.0 + 1e-6);
      EXPECT_EQ(a.origin[1], 2.0);
      // Each ray is scaled by its own y so that both end on the plane y = 12, ten in front of the
      // camera, where the lens ray and the pinhole ray must meet.
      const double ta = 10.0 / a.dir.y, tb = 10.0 / b.dir.y;
      for (int i = 0; i < 3; i++) EXPECT_NEAR(a.origin[i] + ta * a.dir[i], b.origin[i] + tb * b.dir[i], 1e-4);
    }
  }
  frame.nearClip = 5.0f;
  frame.farClip = 50.0f;
  PinholeCameraSampler clipped;
  // The two clip distances in the frame are enough to turn clipping on. The sequence still has
  // depth of field on from the loop's last turn.
  clipped.frameSetup(nullptr, seq, frame);
  KUtils::KaloScreenRay r;
  clipped.getScreenRay(32, 16, 0, 0, 0, r);
  EXPECT_NEAR(r.tmin, 5.0, 1e-4);
  EXPECT_NEAR(r.tmax, 50.0, 1e-3);
}

// ---------------------------------------------------------------------------

TEST(ShadeMapFiles, NamesOfAFrame) {
  struct Case {
    const char* name;
    int frame;
    const char* expected;
  };
  // Digits at the end of the base name are replaced by the frame number, padded to four places.
  // The sign takes one of them, so -1 gives -001, and 12345 is written in full. A dot in a folder
  // name starts no extension, and a name without an extension gets .klsm.
  const Case cases[] = {
      {"take7", 3, "take0003.klsm"},
      {"shot.klsm", 12, "shot0012.klsm"},
      {"shot.0100.klsm", 12, "shot.0012.klsm"},
      {"shot0100.exr", 12, "shot0012.exr"},
      {"c:\\maps.old\\shot", 12, "c:\\maps.old\\shot0012.klsm"},
      {"/maps.v2/shot", 5, "/maps.v2/shot0005.klsm"},
      {"shot.klsm", -1, "shot-001.klsm"},
      {"123.klst", 12345, "12345.klst"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(makeShadeMapFileName(c.name, c.frame, out)) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
  // Filled beforehand to show that a refused name empties the output and does not leave an old
  // file name in it.
  std::string out = "x";
  EXPECT_FALSE(makeShadeMapFileName("", 1, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(makeShadeMapFileName(nullptr, 1, out));
  const std::string longName(600, 'a');
  EXPECT_TRUE(makeShadeMapFileName(longName.c_str(), 1, out));  // cut to 511 characters
  // 511 characters kept, 4 for the frame number and 5 for ".klsm", 520 in all.
  EXPECT_EQ(out.size(), 511u + 4 + 5);
}

TEST(ShadeMapFiles, DeepOutputFlag) {
  struct Case {
    int mode;
    const char* name;
    int deep;
  };
  // Only mode 1 can give 1, and only for a last extension of klst or exr in any letter case. An
  // inner .klst, an extension on a folder and a null name all give 0.
  const Case cases[] = {{1, "shot.KLST", 1}, {1, "shot.Exr", 1},     {1, "shot.klsm", 0},
                        {1, "shot", 0},      {1, "a.klst.bak", 0},   {0, "shot.klst", 0},
                        {2, "shot.exr", 0},  {1, "dir.exr/shot", 0}, {1, nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(deepOutputFlag(c.mode, c.name), c.deep) << (c.name ? c.name : "null");
}

TEST(StereoOutput, SizesByLayoutAndAdjust) {
  struct Case {
    int view, layout, adjust, mode, deep;
    // The size for the whole sequence, and the size for a frame that is worked out from it.
    OutputSize sequence, frame;
    int split;
  };
  const Case cases[] = {
      // Both views, no adjust: W x H out, each eye half.
      {viewBoth, layoutSideBySide, 0, 0, 0, {640, 480}, {640, 480}, 1280},
      {viewBoth, layoutTopBottom, 0, 0, 0, {1280, 240}, {1280, 240}, 1280},
      // Adjust: each eye W x H, the output doubled.
      {viewBoth, layoutSideBySide, 1, 0, 0, {1280, 480}, {2560, 480}, 5120},
      // One view: W x H.
      {viewLeft, layoutSideBySide, 1, 0, 0, {1280, 480}, {1280, 480}, 1280},
      // The export renders one eye's size.
      {viewBoth, layoutSideBySide, 0, 1, 0, {640, 480}, {320, 480}, 320},
      {viewBoth, layoutSideBySide, 1, 1, 0, {1280, 480}, {1280, 480}, 1280},
      // Deep output changes no size.
      {viewBoth, layoutSideBySide, 0, 1, 1, {1280, 480}, {1280, 480}, 1280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.view << c.layout << c.adjust << c.mode << c.deep);
    StereoSettings s;
    s.view = c.view;
    s.outputLayout = c.layout;
    s.adjustResolution = c.adjust;
    s.shadeMapMode = c.mode;
    s.deepOutput = c.deep;
    StereoCamera camera;
    camera.setSettings(s);
    // The sizes are worked out from the settings read back from the camera, so a change made by
    // setSettings would show in the results.
    const StereoSettings& kept = camera.getSettings();
    const OutputSize a = sequenceImageSize(kept, 1280, 480);
    EXPECT_EQ(a.width, c.sequence.width);
    EXPECT_EQ(a.height, c.sequence.height);
    // Takes the first result as its input, so the steps add up: in export without adjust, 1280
    // becomes 640 and then 320.
    const OutputSize f = frameOutputSize(kept, a.width, a.height);
    EXPECT_EQ(f.width, c.frame.width);
    EXPECT_EQ(f.height, c.frame.height);
    camera.frameBegin(f.width, f.height);
    // The split is twice the frame's width only for both views side by side, as 640 gives 1280; in
    // the other cases it equals that width.
    EXPECT_EQ(camera.getSplitWidth(), c.split);
  }
}

}  // namespace
