// The physical camera's set-up, its rays and the way back to the screen,
// against the thin lens's closed forms where it has them.
#include <cmath>
#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "kalo/ids.h"
#include "kalotest/tempfolder.h"
#include "testcamera.h"

namespace KUtils {
namespace {

using test::Camera;
using test::lens;
using test::Render;

double distanceToLine(const double o[3], const Vector& d, const double p[3]) {
  const double v[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
  const double t = v[0] * d.x + v[1] * d.y + v[2] * d.z;
  const double w[3] = {v[0] - t * d.x, v[1] - t * d.y, v[2] - t * d.z};
  return std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
}

TEST(PhysicalCameraSetup, TheScreenScalePutsACornerAtDistanceOne) {
  Camera c;
  Render r(640, 480);
  r.setUp(c);
  EXPECT_FLOAT_EQ(c.screenScale(), 1.6f);
  Render wide(1920, 1080);
  wide.frame.pixelAspect = 2.0f;
  wide.setUp(c);
  const float a = 1080.0f / (1920.0f * 2.0f) * 0.5f;
  EXPECT_FLOAT_EQ(c.screenScale(), 1.0f / std::sqrt(a * a + 0.25f));
}

TEST(PhysicalCameraSetup, PlacesTheShutterIntervalAsAsked) {
  struct Case {
    int placement;
    double start, end;
    int endsAtFrame;
    float centre;
  } const cases[] = {
      {1, 1600 - 40, 1600 + 40, 0, 0.0f},
      {0, 1600, 1680, 0, 40.0f},
      {2, 1520, 1600, 1, -40.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.placement);
    Camera c;
    c.base.shutterDuration = 0.5f;
    c.base.shutterOffset = -0.25f;
    c.placement = k.placement;
    Render r;
    r.frame.time = 1600;
    r.seq.moblur.on = 1;
    r.seq.moblur.geometrySamples = 3;
    r.setUp(c);
    EXPECT_EQ(c.intervalStart(), k.start);
    EXPECT_EQ(c.intervalEnd(), k.end);
    EXPECT_EQ(r.frame.shutterOpen, k.start);
    EXPECT_EQ(r.frame.shutterClose, k.end);
    EXPECT_EQ(c.intervalCentre(), k.centre);
    EXPECT_EQ(r.seq.moblur.intervalEndsAtFrame, k.endsAtFrame);
    EXPECT_FLOAT_EQ(r.seq.moblur.duration, 0.5f);
    // One record per geometry sample, placed across the interval.
    ASSERT_EQ(c.recordCount(), 3);
  }
  // The records are the camera at the interval's start, middle and end.
  Camera moving;
  moving.placement = 0;
  moving.focusPerTick = 0.01f;
  Render m;
  m.frame.time = 1600;
  m.seq.moblur.on = 1;
  m.seq.moblur.geometrySamples = 3;
  m.setUp(moving);
  ASSERT_EQ(moving.recordCount(), 3);
  EXPECT_FLOAT_EQ(moving.record(0).focusDistance, 5.0f + 16.0f);
  EXPECT_FLOAT_EQ(moving.record(1).focusDistance, 5.0f + 16.4f);
  EXPECT_FLOAT_EQ(moving.record(2).focusDistance, 5.0f + 16.8f);
  // A ray at the interval's middle sees the middle record.
  KaloScreenRay atMiddle, atStart;
  ASSERT_EQ(moving.getScreenRay(600, 100, 1640, 0.9f, 0.2f, atMiddle), 1);
  ASSERT_EQ(moving.getScreenRay(600, 100, 1600, 0.9f, 0.2f, atStart), 1);
  EXPECT_NE(atMiddle.dir.x, atStart.dir.x);
  PhysicalCameraRay direct;
  const float lensSample[2] = {0.9f, 0.2f};
  moving.getRay(direct, 600, 100, lensSample, 0.5, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(atMiddle.dir.x, direct.dir.x);
  // Without motion blur: one record at the frame's time.
  Camera still;
  still.focusPerTick = 0.01f;
  Render r;
  r.frame.time = 100;
  r.setUp(still);
  ASSERT_EQ(still.recordCount(), 1);
  EXPECT_FLOAT_EQ(still.record(0).focusDistance, 5.0f + 1.0f);
}

TEST(PhysicalCameraSetup, BlendsTheStepsOfTheShutter) {
  Camera c;
  PhysicalCameraParams steps[3] = {c.base, c.base, c.base};
  for (int i = 0; i < 3; i++) {
    steps[i].focusDistance = 10.0f * float(i + 1);
    steps[i].distortionParams.k1 = 0.1 * i;
    steps[i].bladeCount = 5 + i;
    steps[i].exposure[1] = float(i);
  }
  c.setRecords(steps, 1);
  for (double t : {-1.0, 0.0, 0.3, 1.0, 7.0}) EXPECT_EQ(c.paramsAtTime(t).focusDistance, 10.0f);
  c.setRecords(steps, 3);
  PhysicalCameraParams q = c.paramsAtTime(0.25);
  EXPECT_FLOAT_EQ(q.focusDistance, 15.0f);
  EXPECT_NEAR(q.distortionParams.k1, 0.05, 1e-9);
  EXPECT_FLOAT_EQ(q.exposure[1], 0.5f);
  EXPECT_EQ(q.bladeCount, 5);  // copied from the step below
  q = c.paramsAtTime(0.75);
  EXPECT_FLOAT_EQ(q.focusDistance, 25.0f);
  EXPECT_EQ(q.bladeCount, 6);
  EXPECT_EQ(c.paramsAtTime(1.0).focusDistance, 30.0f);
  EXPECT_EQ(c.paramsAtTime(1.0).bladeCount, 7);
  // Before the first step: extrapolated from the first two.
  EXPECT_FLOAT_EQ(c.paramsAtTime(-0.25).focusDistance, 5.0f);
}

TEST(PhysicalCameraSetup, FitsTheFocalLengthToTheFieldOfViewAsked) {
  // Scene units of millimetres: the search's range of 1e-4 to 500 units
  // holds the focal length to well within its steps.
  Camera c;
  c.base = lens(50.0f, 2.0f, 100000.0f, 36.0f);
  c.base.specifyFov = 1;
  c.base.fov = 1.5707964f;
  Render r;
  r.setUp(c);
  PhysicalCameraParams rec;
  const float fov = c.computeFOV(0, rec, &r, true);
  EXPECT_NEAR(fov, 1.5707964f, 1e-5);
  // The closed form of a thin lens: 2 atan(film / 2v).
  EXPECT_NEAR(fov, 2.0 * std::atan(rec.filmWidth / (2.0 * rec.imageDistance)), 1e-5);
  EXPECT_NEAR(c.fov, fov, 1e-6);  // what the core reads
  // Beyond 178.2 degrees: the smallest focal length the search reaches,
  // and the angle limited.
  c.base.fov = 3.14f;
  const float wide = c.computeFOV(0, rec, &r, true);
  EXPECT_FLOAT_EQ(wide, 3.1101768f);
  EXPECT_LT(rec.focalLength, 1e-3f);
  // The search ends after 24 halvings at the latest.
  c.filled = 0;
  c.base.fov = 1.0f;
  c.base.filmWidth = 0.036f;  // metres in millimetre units: out of reach
  c.computeFOV(0, rec, &r, true);
  EXPECT_EQ(c.filled, 2 + 24);
  // Not asked: the camera's own focal length stays.
  c.base.specifyFov = 0;
  c.computeFOV(0, rec, &r, true);
  EXPECT_EQ(rec.focalLength, 50.0f);
}

TEST(PhysicalCameraRays, TheCentreRayLooksDownTheAxisAndMapsBack) {
  Camera c;
  Render r;
  r.setUp(c);
  bool valid = false;
  const CameraSpaceRay ray =
      c.makeRay(0, 0, 0, 0, &valid, c.record(0).imageDistance, c.record(0), nullptr, Vector(0, 1, 0), Vector(0, 0, 1));
  EXPECT_TRUE(valid);
  EXPECT_EQ(ray.origin.x, 0.0f);
  EXPECT_EQ(ray.origin.y, 0.0f);
  EXPECT_EQ(ray.origin.z, 0.0f);
  EXPECT_EQ(ray.dir.x, 0.0f);
  EXPECT_EQ(ray.dir.y, 0.0f);
  EXPECT_EQ(ray.dir.z, -5.0f);
  KaloScreenRay s;
  ASSERT_EQ(c.getScreenRay(320, 240, 0, 0, 0, s), 1);
  EXPECT_NEAR(s.dir.z, -1.0f, 1e-7);
  float x, y;
  ASSERT_EQ(c.mapToScreen(Vector(0, 0, -3), x, y), 1);
  EXPECT_NEAR(x, 320.0f, 1e-4);
  EXPECT_NEAR(y, 240.0f, 1e-4);
  // Behind the camera: (-1, -1) and no answer.
  const double behind[3] = {0, 0, 3};
  float screen[2];
  bool ok = true;
  c.projectToScreen(screen, behind, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(screen[0], -1.0f);
  EXPECT_EQ(screen[1], -1.0f);
  // An image distance of 0 makes no ray.
  c.makeRay(0, 0, 0, 0, &valid, 0.0f, c.record(0), nullptr, Vector(0, 1, 0), Vector(0, 0, 1));
  EXPECT_FALSE(valid);
}

// Scales pixel positions about the image centre; the way back divides the
// film coordinates. Fails inside a chosen pixel.
class RadialMap : public DistortionMapper {
 public:
  double k = 1.1;
  int failX = -1;
  double hs = 0.0, vs = 0.0;  // the camera's lens shift, which film coordinates leave out
  bool map(double x, double y, int w, int h, double& ox, double& oy) override {
    if (int(x) == failX) return false;
    ox = w * 0.5 + (x - w * 0.5) * k;
    oy = h * 0.5 + (y - h * 0.5) * k;
    return true;
  }
  bool unmap(double x, double y, int, int, double& ox, double& oy) override {
    ox = (x + hs) / k - hs;
    oy = (y + vs) / k - vs;
    return true;
  }
};

TEST(PhysicalCameraRays, APixelRayMapsBackToItsPixelForEveryDistortion) {
  KaloTest::TempFolder dir;
  const std::string profile =
      dir.write("lens.kllens",
                "version 0.2\n# Calibration photo #0 begin\nfocalLength=50\nk0=1.01\nk1=0.06\nk2=-0.02\nsqueeze=1.02\n"
                "lambda_x=0.03\nlambda_y=-0.02\nflags=1\n# Calibration photo #0 end\n");
  RadialMap mapper;
  struct Kind {
    const char* name;
    int type;
    float amount;
  } const kinds[] = {{"none", -1, 0.0f},         {"quadratic", 0, 0.4f},        {"quadratic barrel", 0, -0.5f},
                     {"cubic", 1, 0.05f},        {"cubic negative", 1, -0.04f}, {"lens file", 2, 0.0f},
                     {"distortion map", 3, 0.0f}};
  struct Optics {
    float hShift, vShift, hTilt, vTilt, zoom;
  } const optics[] = {
      {0, 0, 0, 0, 1}, {0.1f, -0.05f, 0, 0, 1.3f}, {0, 0, 0.2f, -0.1f, 1}, {0.05f, 0.02f, -0.1f, 0.15f, 0.8f}};
  for (const Kind& k : kinds)
    for (const Optics& o : optics) {
      SCOPED_TRACE(std::string(k.name) + " shift " + std::to_string(o.hShift) + " tilt " + std::to_string(o.hTilt));
      Camera c;
      c.setFrame(Vector(1, 2, 3), Vector(0.3f, 1, -0.2f), Vector(0, 0, 1));
      c.base.distortionType = k.type;
      c.base.distortion = k.amount;
      c.base.lensFile = profile.c_str();
      c.base.distortionMapper = &mapper;
      mapper.hs = o.hShift;
      mapper.vs = o.vShift;
      c.base.horizontalShift = o.hShift;
      c.base.verticalShift = o.vShift;
      c.base.horizontalTilt = o.hTilt;
      c.base.verticalTilt = o.vTilt;
      c.base.zoomFactor = o.zoom;
      Render r(640, 480);
      r.setUp(c);
      EXPECT_EQ(c.lensFileLoaded(), k.type == 2);
      for (double px = 20; px < 640; px += 75)
        for (double py = 15; py < 480; py += 60) {
          const float centre[2] = {0.0f, 0.0f};
          PhysicalCameraRay ray;
          bool valid = false;
          c.getRay(ray, px, py, centre, 0.0, &valid, nullptr, nullptr, nullptr);
          ASSERT_TRUE(valid) << px << ", " << py;
          for (double along : {0.7, 4.0, 60.0}) {
            const double p[3] = {ray.origin[0] + ray.dir.x * along, ray.origin[1] + ray.dir.y * along,
                                 ray.origin[2] + ray.dir.z * along};
            float screen[2];
            ASSERT_TRUE(c.mapPointToScreen(p, screen, 0.0, centre));
            EXPECT_NEAR(screen[0], px, 2e-3) << px << ", " << py << " at " << along;
            EXPECT_NEAR(screen[1], py, 2e-3) << px << ", " << py << " at " << along;
          }
        }
    }
}

TEST(PhysicalCameraRays, DistortionBendsTheRaysAwayFromThePinhole) {
  // Each kind moves an off-centre pixel's ray, and keeps the centre's.
  for (int type : {0, 1}) {
    Camera plain, bent;
    bent.base.distortionType = type;
    bent.base.distortion = 0.3f;
    Render r;
    r.setUp(plain);
    r.setUp(bent);
    KaloScreenRay a, b;
    plain.getScreenRay(600, 50, 0, 0, 0, a);
    bent.getScreenRay(600, 50, 0, 0, 0, b);
    EXPECT_GT(std::fabs(a.dir.x - b.dir.x), 1e-3f) << type;
    plain.getScreenRay(320, 240, 0, 0, 0, a);
    bent.getScreenRay(320, 240, 0, 0, 0, b);
    EXPECT_NEAR(a.dir.z, b.dir.z, 1e-7) << type;
  }
}

TEST(PhysicalCameraRays, TheAutomaticTiltIsTheTangentOfThePitch) {
  // A camera pitched up or down by 20 degrees: the automatic vertical tilt
  // is the tilt of that tangent (up positive), and with it the world's
  // verticals stay vertical on the image.
  for (double pitch : {20.0, -20.0}) {
    SCOPED_TRACE(pitch);
    const double a = pitch * 3.14159265358979 / 180.0;
    const Vector look(0, float(std::cos(a)), float(std::sin(a)));
    Camera autoTilt, manual, none;
    for (Camera* c : {&autoTilt, &manual, &none}) c->setFrame(Vector(0, 0, 0), look, Vector(0, 0, 1));
    autoTilt.base.autoVerticalTilt = 1;
    manual.base.verticalTilt = float(std::tan(a));
    Render r;
    r.setUp(autoTilt);
    r.setUp(manual);
    r.setUp(none);
    for (double px : {40.0, 320.0, 600.0})
      for (double py : {30.0, 400.0}) {
        KaloScreenRay x, y;
        ASSERT_EQ(autoTilt.getScreenRay(px, py, 0, 0, 0, x), 1);
        ASSERT_EQ(manual.getScreenRay(px, py, 0, 0, 0, y), 1);
        EXPECT_NEAR(x.dir.x, y.dir.x, 1e-6);
        EXPECT_NEAR(x.dir.z, y.dir.z, 1e-6);
      }
    // A vertical edge in the world: one image column with the tilt, a
    // leaning one without.
    float top[2], bottom[2];
    bool ok = false;
    const double high[3] = {1.5, 10.0, 4.0}, low[3] = {1.5, 10.0, -4.0};
    for (Camera* c : {&autoTilt, &manual}) {
      c->projectToScreen(top, high, &ok);
      ASSERT_TRUE(ok);
      c->projectToScreen(bottom, low, &ok);
      ASSERT_TRUE(ok);
      EXPECT_NEAR(top[0], bottom[0], 1e-2);
    }
    // And the way back finds the pixel of the tilted ray.
    PhysicalCameraRay ray;
    const float centre[2] = {0.0f, 0.0f};
    autoTilt.getRay(ray, 100.0, 60.0, centre, 0.0, nullptr, nullptr, nullptr, nullptr);
    const double p[3] = {ray.origin[0] + ray.dir.x * 7.0, ray.origin[1] + ray.dir.y * 7.0,
                         ray.origin[2] + ray.dir.z * 7.0};
    float screen[2];
    ASSERT_TRUE(autoTilt.mapPointToScreen(p, screen, 0.0, centre));
    EXPECT_NEAR(screen[0], 100.0, 2e-3);
    EXPECT_NEAR(screen[1], 60.0, 2e-3);
    none.projectToScreen(top, high, &ok);
    none.projectToScreen(bottom, low, &ok);
    EXPECT_GT(std::fabs(top[0] - bottom[0]), 1.0f);
  }
}

TEST(PhysicalCameraRays, TheCubicRootSolvesItsEquation) {
  // One real root (a positive Q, or a strongly negative one whose root is
  // negative and gives no ray), or three (a small negative Q: the smallest
  // positive one; the angles use single-precision turns).
  for (double Q : {-3.0, -0.5, -0.2, -0.1, -0.01, 0.001, 0.2, 0.1, 1.0, 5.0}) {
    const double t = PhysicalCameraSampler::solveDistortionCubic(Q);
    EXPECT_NEAR(Q * t * t * t + t - 1.0, 0.0, 1e-5) << Q;
    if (Q > 0.0) {
      EXPECT_GT(t, 0.0) << Q;
    }
    if (Q < 0.0 && Q > -4.0 / 27.0) {
      EXPECT_GT(t, 1.0) << Q;
      // No smaller positive root: the cubic keeps its sign below t.
      for (double s = 0.0; s < t * 0.999; s += t / 64) EXPECT_LT(Q * s * s * s + s - 1.0, 0.0) << Q << " " << s;
    }
    if (Q <= -4.0 / 27.0) {
      EXPECT_LE(t, 1e-6) << Q;
    }
  }
}

TEST(PhysicalCameraRays, TheCircleOfConfusionIsTheThinLensOne) {
  struct Case {
    float f, N, s, d;
  } const cases[] = {{0.05f, 2.0f, 5.0f, 2.0f},
                     {0.05f, 2.0f, 5.0f, 12.0f},
                     {0.035f, 1.4f, 2.0f, 0.8f},
                     {0.085f, 4.0f, 10.0f, 40.0f},
                     {0.05f, 8.0f, 3.0f, 1.5f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.f) + " f/" + std::to_string(k.N) + " focus " + std::to_string(k.s) + " at " +
                 std::to_string(k.d));
    Camera c;
    c.base = lens(k.f, k.N, k.s);
    Render r(1000, 800);
    r.setUp(c);
    // The blur circle's diameter on the film, by the thin-lens formula.
    const double A = k.f / k.N;
    const double coc = A * std::fabs(k.d - k.s) / k.d * k.f / (k.s - k.f);
    const double pixels = coc / c.record(0).filmWidth * 1000.0;
    // The rim of the lens at angle 0 sees the point from the pixel on the
    // side of the circle that its position gives.
    const double side = k.d < k.s ? -1.0 : 1.0;
    const double px = 500.0 + side * pixels * 0.5;
    const float rim[2] = {1.0f, 0.0f};
    PhysicalCameraRay ray;
    bool valid = false;
    c.getRay(ray, px, 400.0, rim, 0.0, &valid, nullptr, nullptr, nullptr);
    ASSERT_TRUE(valid);
    EXPECT_NEAR(ray.origin[0], A * 0.5, 1e-7);
    const double point[3] = {0, 0, -k.d};
    EXPECT_LT(distanceToLine(ray.origin, ray.dir, point), 2e-6 * k.d);
    // The way back through the same lens point lands on that pixel.
    float screen[2];
    ASSERT_TRUE(c.mapPointToScreen(point, screen, 0.0, rim));
    EXPECT_NEAR(screen[0], px, 1e-3 * (1.0 + pixels));
    EXPECT_NEAR(screen[1], 400.0, 1e-3);
    // The whole rim: the points the point lands on form a circle of that
    // diameter about the centre.
    for (int i = 0; i < 16; i++) {
      const float edge[2] = {1.0f, float(i) / 16.0f};
      ASSERT_TRUE(c.mapPointToScreen(point, screen, 0.0, edge));
      EXPECT_NEAR(std::hypot(screen[0] - 500.0, screen[1] - 400.0), pixels * 0.5, 1e-3 * (1.0 + pixels));
    }
  }
}

TEST(PhysicalCameraRays, ABladedAperturesBokehIsItsPolygon) {
  // A point off the plane in focus lands, for each lens point, at the
  // pixel whose ray through that lens point meets it: the bokeh is the lens
  // opening, scaled to the circle of confusion (mirrored in x, image y
  // down) and filled as the opening is.
  for (int blades : {5, 6}) {
    Camera c;
    c.base = lens(0.05f, 2.0f, 5.0f);
    c.base.bladeCount = blades;
    c.base.bladeRotation = 0.3f;
    Render r(1000, 800);
    r.setUp(c);
    const PhysicalCameraParams& P = c.record(0);
    const double d = 2.0, A = P.apertureDiameter;
    const double radius = 0.5 * A * std::fabs(d - P.focusDistance) / d * P.focalLength /
                          (P.focusDistance - P.focalLength) / P.filmWidth * 1000.0;
    const double point[3] = {0, 0, -d};
    int onRim = 0;
    for (int i = 0; i < 400 + blades; i++) {
      // Samples over the opening, then its corners.
      const float sample[2] = {i < 400 ? float((i * 7919) % 400) / 400.0f : 1.0f,
                               i < 400 ? float(i) / 400.0f : float(i - 400) / float(blades)};
      float lx, ly;
      c.sampleAperture(P, 0, 0, sample[0], sample[1], false, nullptr, lx, ly);
      float screen[2];
      ASSERT_TRUE(c.mapPointToScreen(point, screen, 0.0, sample));
      const double ex = -lx / (A * 0.5) * radius, ey = ly / (A * 0.5) * radius;  // d < s
      EXPECT_NEAR(screen[0] - 500.0, ex, 1e-3 * radius) << i;
      EXPECT_NEAR(screen[1] - 400.0, ey, 1e-3 * radius) << i;
      if (std::hypot(screen[0] - 500.0, screen[1] - 400.0) > 0.999 * radius) onRim++;
    }
    EXPECT_EQ(onRim, blades);  // only the corners reach the circle
  }
}

TEST(PhysicalCameraRays, DerivativesFollowTheRaysOfNeighbouringPixels) {
  RadialMap mapper;
  for (int type : {-1, 0, 1, 3}) {
    SCOPED_TRACE(type);
    Camera c;
    c.setFrame(Vector(0, 0, 1), Vector(1, 1, 0), Vector(0, 0, 1));
    c.base.distortionType = type;
    c.base.distortion = type == 1 ? 0.05f : 0.2f;  // a stronger cubic has no ray at the corners
    c.base.distortionMapper = &mapper;
    c.base.verticalTilt = 0.1f;
    Render r;
    r.setUp(c);
    for (double px : {30.0, 333.0, 610.0})
      for (double py : {20.0, 250.0, 470.0}) {
        KaloScreenRay s;
        ASSERT_EQ(c.getScreenRay(px, py, 0, 0.3f, 0.7f, s), 1);
        const float lensSample[2] = {0.3f, 0.7f};
        PhysicalCameraRay xa, xb, ya, yb;
        const double h = 0.25;
        c.getRay(xa, px - h, py, lensSample, 0, nullptr, nullptr, nullptr, nullptr);
        c.getRay(xb, px + h, py, lensSample, 0, nullptr, nullptr, nullptr, nullptr);
        c.getRay(ya, px, py - h, lensSample, 0, nullptr, nullptr, nullptr, nullptr);
        c.getRay(yb, px, py + h, lensSample, 0, nullptr, nullptr, nullptr, nullptr);
        for (int k = 0; k < 3; k++) {
          const float dx = float((xb.dir[k] - xa.dir[k]) / (2 * h)), dy = float((yb.dir[k] - ya.dir[k]) / (2 * h));
          // Steps of a hundredth of a pixel in single precision: about
          // 1e-5 of noise against derivatives of about 1e-3.
          EXPECT_NEAR(s.dDdx[k], dx, 1e-2 * std::fabs(dx) + 2e-5) << px << ", " << py << " axis " << k;
          EXPECT_NEAR(s.dDdy[k], dy, 1e-2 * std::fabs(dy) + 2e-5) << px << ", " << py << " axis " << k;
          // The lens point does not move with the pixel.
          EXPECT_NEAR(s.dPdx[k], 0.0f, 1e-5);
          EXPECT_NEAR(s.dPdy[k], 0.0f, 1e-5);
        }
        // x grows to the right of the image, y down it.
        EXPECT_GT(s.dDdx[0] * c.right.x + s.dDdx[1] * c.right.y + s.dDdx[2] * c.right.z, 0.0f);
        EXPECT_LT(s.dDdy[0] * c.up.x + s.dDdy[1] * c.up.y + s.dDdy[2] * c.up.z, 0.0f);
      }
  }
}

TEST(PhysicalCameraRays, VignettingFallsOffAsTheFourthPowerOfTheCosine) {
  for (float g : {1.0f, 0.5f, 0.2f}) {
    Camera c;
    c.base.vignetting = g;
    Render r;
    r.setUp(c);
    const PhysicalCameraParams& P = c.record(0);
    for (double px : {0.0, 160.0, 320.0, 639.0})
      for (double py : {0.0, 240.0, 479.0}) {
        Color w(1.0f);
        const float centre[2] = {0.0f, 0.0f};
        PhysicalCameraRay ray;
        c.getRay(ray, px, py, centre, 0.0, nullptr, &w, nullptr, nullptr);
        // The film point of the pixel and the angle it sees the lens at.
        const double fx = (320.0 - px) / 640.0 * P.filmWidth, fy = (py - 240.0) / 640.0 * P.filmWidth;
        const double cos2 = P.imageDistance * P.imageDistance / (fx * fx + fy * fy + P.imageDistance * P.imageDistance);
        EXPECT_NEAR(w.r, (1.0 - g) + g * cos2 * cos2, 1e-5) << px << ", " << py;
        EXPECT_EQ(w.r, w.g);
        EXPECT_EQ(w.g, w.b);
      }
  }
  // Off: the weight stays.
  Camera c;
  Render r;
  r.setUp(c);
  Color w(0.5f);
  const float centre[2] = {0.3f, 0.6f};
  PhysicalCameraRay ray;
  c.getRay(ray, 0, 0, centre, 0.0, nullptr, &w, nullptr, nullptr);
  EXPECT_EQ(w.r, 0.5f);
}

TEST(PhysicalCameraRays, ClippingPlacesNearAndFarAlongTheRay) {
  Camera c;
  c.clip = 1;
  c.clipN = 10.0f;
  c.clipF = 100.0f;
  Render r;
  r.setUp(c);
  KaloScreenRay s;
  ASSERT_EQ(c.getScreenRay(320, 240, 0, 0, 0, s), 1);
  EXPECT_NEAR(s.tmin, 10.0, 1e-5);
  EXPECT_NEAR(s.tmax, 100.0, 1e-4);
  ASSERT_EQ(c.getScreenRay(0, 0, 0, 0, 0, s), 1);
  const double along = -s.dir.z;
  EXPECT_NEAR(s.tmin, 10.0 / along, 1e-4);
  EXPECT_NEAR(s.tmax, 100.0 / along, 1e-3);
  // A ray that does not point into the scene (tilted past the horizon).
  c.base.verticalTilt = -30.0f;
  r.setUp(c);
  if (c.getScreenRay(320, 0, 0, 0, 0, s) == 1 && s.dir.z > -1e-6f) {
    EXPECT_EQ(s.tmin, 1e18);
    EXPECT_EQ(s.tmax, 1e18);
  }
  // The frame data's clipping (mode 2): this core's frame data has none.
  Camera fromFrame;
  fromFrame.clip = 2;
  r.setUp(fromFrame);
  EXPECT_EQ(fromFrame.clippingMode(), 0);
  ASSERT_EQ(fromFrame.getScreenRay(320, 240, 0, 0, 0, s), 1);
  EXPECT_EQ(s.tmax, 1e18);
  // No clipping.
  Camera open;
  r.setUp(open);
  ASSERT_EQ(open.getScreenRay(320, 240, 0, 0, 0, s), 1);
  EXPECT_EQ(s.tmin, 0.0);
  EXPECT_EQ(s.tmax, 1e18);
}

TEST(PhysicalCameraRays, ABunchFillsEveryRayAndTellsOfTheOneThatFailed) {
  RadialMap mapper;
  mapper.failX = 100;
  Camera c;
  c.base.distortionType = 3;
  c.base.distortionMapper = &mapper;
  c.base.vignetting = 0.5f;
  Render r;
  r.setUp(c);
  KaloRayBunch bunch;
  bunch.count = 64;
  double xs[64], ys[64];
  float us[64], vs[64];
  for (int i = 0; i < 64; i++) {
    xs[i] = i == 17 ? 100.5 : 5.0 + i * 9.7;
    ys[i] = 7.0 + i * 7.1;
    us[i] = float(i) / 64.0f;
    vs[i] = float((i * 37) % 64) / 64.0f;
    bunch.time[i] = 0.0f;
  }
  EXPECT_FALSE(c.getScreenRays(bunch, xs, ys, us, vs));
  EXPECT_EQ(bunch.status, 63);
  for (int i = 0; i < 64; i++) {
    SCOPED_TRACE(i);
    const KaloScreenRay& b = bunch.rays[i];
    if (i == 17) {
      EXPECT_EQ(bunch.ok[i], 0);
      EXPECT_EQ(b.tmin, -1e18);
      EXPECT_EQ(b.tmax, -1e18);
      EXPECT_EQ(b.weight.r, 0.0f);
      continue;
    }
    EXPECT_EQ(bunch.ok[i], 1);
    // The same ray as one made alone.
    KaloScreenRay one;
    ASSERT_EQ(c.getScreenRay(xs[i], ys[i], 0, us[i], vs[i], one), 1);
    EXPECT_EQ(b.dir.x, one.dir.x);
    EXPECT_EQ(b.dir.y, one.dir.y);
    EXPECT_EQ(b.origin[0], one.origin[0]);
    EXPECT_EQ(b.dDdx.x, one.dDdx.x);
    EXPECT_EQ(b.dDdy.y, one.dDdy.y);
    EXPECT_EQ(b.weight.r, one.weight.r);
    EXPECT_LT(b.weight.r, 1.0f);
    EXPECT_EQ(b.tmin, 0.0);
    EXPECT_EQ(b.tmax, 1e18);
  }
  // Through the camera interface: the same answer.
  KaloRayBunch again;
  again.count = 64;
  for (int i = 0; i < 64; i++) {
    again.x[i] = float(xs[i]);
    again.y[i] = float(ys[i]);
    again.lensU[i] = us[i];
    again.lensV[i] = vs[i];
    again.time[i] = 0.0f;
  }
  EXPECT_EQ(c.getScreenRayBunch(again), 0);
  EXPECT_EQ(again.ok[17], 0);
  EXPECT_EQ(again.ok[16], 1);
}

// Moves every position right by 10 pixels.
class Shift : public KaloFrameDataCameraFilmTrans {
 public:
  Shift() { active = 1; }
  void transformScreenRay(double& x, double&, int, int) override { x += 10.0; }
};

TEST(PhysicalCameraRays, TheFilmTransformMovesEachPositionOnce) {
  Shift shift;
  Camera c;
  Render r;
  r.frame.setItem(ids::kFilmTransform, &shift);
  r.setUp(c);
  Camera plain;
  Render p;
  p.setUp(plain);
  const float centre[2] = {0.0f, 0.0f};
  PhysicalCameraRay moved, base;
  double n, f;
  float d[12];
  ASSERT_TRUE(c.getScreenRay(300.0, 200.0, 0.0, centre, moved, n, f, d, nullptr));
  ASSERT_TRUE(plain.getScreenRay(310.0, 200.0, 0.0, centre, base, n, f, d, nullptr));
  EXPECT_EQ(moved.dir.x, base.dir.x);
  // The bunch too, once.
  KaloRayBunch bunch;
  bunch.count = 1;
  bunch.time[0] = 0.0f;
  const double x = 300.0, y = 200.0;
  const float u = 0.0f, v = 0.0f;
  ASSERT_TRUE(c.getScreenRays(bunch, &x, &y, &u, &v));
  EXPECT_EQ(bunch.rays[0].dir.x, base.dir.x);
  // An inactive transform is not used.
  shift.active = 0;
  r.setUp(c);
  ASSERT_TRUE(c.getScreenRay(310.0, 200.0, 0.0, centre, moved, n, f, d, nullptr));
  EXPECT_EQ(moved.dir.x, base.dir.x);
}

TEST(PhysicalCameraSetup, ALensFileThatFailsIsReportedAndRendersWithoutIt) {
  KaloTest::TempFolder dir;
  const std::string bad = dir.write("bad.kllens", "version 7.0\n");
  for (const char* file : {bad.c_str(), static_cast<const char*>(nullptr)}) {
    Camera c;
    c.base.distortionType = 2;
    c.base.lensFile = file;
    Render r;
    r.setUp(c);
    EXPECT_FALSE(c.lensFileLoaded());
    if (file) {
      ASSERT_EQ(r.log.lines.size(), 1u);
      EXPECT_NE(r.log.lines[0].find("Unsupported .kllens file format"), std::string::npos) << r.log.lines[0];
      r.setUp(c);  // at every frame
      EXPECT_EQ(r.log.lines.size(), 2u);
    } else {
      EXPECT_TRUE(r.log.lines.empty());
    }
    Camera plain;
    r.setUp(plain);
    KaloScreenRay a, b;
    c.getScreenRay(50, 60, 0, 0, 0, a);
    plain.getScreenRay(50, 60, 0, 0, 0, b);
    EXPECT_EQ(a.dir.x, b.dir.x);
  }
  // A profile picks its parameters per record by the focal length.
  const std::string good = dir.write("good.kllens",
                                     "version 0.2\n# Calibration photo #0 begin\nfocalLength=24\nk1=0.1\nflags=1\n"
                                     "# Calibration photo #1 begin\nfocalLength=50\nk1=0.3\nflags=1\n");
  Camera c;
  c.base.distortionType = 2;
  c.base.lensFile = good.c_str();
  c.base.focalLength = 0.037f;
  c.base.focalLengthMm = 37.0f;
  Render r;
  r.setUp(c);
  ASSERT_TRUE(c.lensFileLoaded());
  EXPECT_NEAR(c.record(0).distortionParams.k1, 0.2, 1e-6);
}

TEST(PhysicalCameraSetup, TellsTheRendererItsLensAndAnswersTheQuery) {
  Camera c;
  c.base.horizontalShift = 0.125f;
  c.base.verticalShift = -0.25f;
  PhysicalCameraInfo info;
  Render r;
  r.frame.setItem(ids::kPhysicalCameraInfo, &info);
  r.setUp(c);
  EXPECT_FLOAT_EQ(info.filmWidthMm, 36.0f);
  EXPECT_FLOAT_EQ(info.focalLengthMm, 50.0f);
  EXPECT_FLOAT_EQ(info.fNumber, 2.0f);
  float f = 0, h = 0, v = 0;
  EXPECT_TRUE(queryPhysicalCameraParams(&c, f, h, v));
  EXPECT_EQ(f, 0.05f);
  EXPECT_EQ(h, 0.125f);
  EXPECT_EQ(v, -0.25f);
  KaloPinholeCamera pinhole;
  f = h = v = 7.0f;
  EXPECT_FALSE(queryPhysicalCameraParams(&pinhole, f, h, v));
  EXPECT_EQ(f, 7.0f);
  EXPECT_EQ(c.canDoDOF(), 3);
  c.base.exposure[1] = 0.5f;
  r.setUp(c);
  EXPECT_EQ(c.getExposure().g, 0.5f);
}

// A measured grid of a lens seen through `truth` (expected positions on a
// 9 x 9 grid, measured ones through the model), `pad` spaces longer per line.
std::string measuredGrid(const DistortionParams& truth, int pad = 0) {
  std::string s = "LensProfile\nFormat: 0 0 1600 1200\nData: X Y scrPosX scrPosY dstPosX dstPosY\n";
  char line[200];
  for (int j = -4; j <= 4; j++)
    for (int i = -4; i <= 4; i++) {
      const double ex = i * 0.14, ey = j * 0.14;
      double mx, my;
      distortNormalized(truth, ex, ey, mx, my);
      std::snprintf(line, sizeof(line), "%d %d %.9f %.9f %.9f %.9f%*s\n", i, j, 800 + mx * 1000, 600 + my * 1000,
                    800 + ex * 1000, 600 + ey * 1000, pad, "");
      s += line;
    }
  return s;
}

// The fit of a lens file is kept across frames while the file and the
// focal lengths stay: read once for many frames, with the parameters a
// fresh fit gives; read again when the file changes under the camera
// (rewritten, replaced by another file, gone and back) or the focal length
// changes; a file that fails is never kept.
TEST(PhysicalCameraSetup, ALensFitIsKeptAcrossFramesWhileItsFileAndFocalLengthStay) {
  KaloTest::TempFolder dir;
  const DistortionParams barrel{0.98, 0.06, -0.02, 1.0, 0.0, 0.0}, pincushion{1.01, -0.09, 0.02, 1.0, 0.0, 0.0};
  const std::string path = dir.write("grid.lens", measuredGrid(barrel));
  auto freshK1 = [&](const std::string& p) {
    MeasuredCameraDistortion d;
    EXPECT_EQ(d.init(p.c_str()).getHead(), nullptr);
    return d.params.k1;
  };
  const double barrelK1 = freshK1(path);
  Camera c;
  c.base.distortionType = kDistortionLensFile;
  c.base.lensFile = path.c_str();
  Render r;
  for (int frame = 0; frame < 6; frame++) {
    r.setUp(c);
    ASSERT_TRUE(c.lensFileLoaded()) << frame;
    EXPECT_EQ(c.record(0).distortionParams.k1, barrelK1) << frame;
  }
  EXPECT_EQ(c.lensFileReads(), 1);

  // Rewritten in place with another lens (a longer file).
  dir.write("grid.lens", measuredGrid(pincushion, 3));
  const double pincushionK1 = freshK1(path);
  ASSERT_NE(pincushionK1, barrelK1);
  r.setUp(c);
  EXPECT_EQ(c.lensFileReads(), 2);
  EXPECT_EQ(c.record(0).distortionParams.k1, pincushionK1);
  r.setUp(c);
  EXPECT_EQ(c.lensFileReads(), 2);

  // Another focal length: read again, the same fit.
  c.base.focalLengthMm = 35.0f;
  c.base.focalLength = 0.035f;
  r.setUp(c);
  EXPECT_EQ(c.lensFileReads(), 3);
  EXPECT_EQ(c.record(0).distortionParams.k1, pincushionK1);

  // Replaced by another file of the same length under the same name.
  const std::string other = dir.write("other.lens", measuredGrid(barrel, 3));
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  r.setUp(c);
  EXPECT_EQ(c.lensFileReads(), 4);
  EXPECT_EQ(c.record(0).distortionParams.k1, freshK1(path));

  // Gone: reported at every frame, nothing kept; back: read again.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  const std::size_t logged = r.log.lines.size();
  r.setUp(c);
  EXPECT_FALSE(c.lensFileLoaded());
  r.setUp(c);
  EXPECT_FALSE(c.lensFileLoaded());
  EXPECT_EQ(r.log.lines.size(), logged + 2);
  dir.write("grid.lens", measuredGrid(barrel));
  r.setUp(c);
  EXPECT_TRUE(c.lensFileLoaded());
  EXPECT_EQ(c.record(0).distortionParams.k1, barrelK1);
  const int reads = c.lensFileReads();
  r.setUp(c);
  EXPECT_EQ(c.lensFileReads(), reads);
}

}  // namespace
}  // namespace KUtils
