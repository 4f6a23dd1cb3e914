// Lights that move and turn over an open shutter: a render of one is the
// mean of renders of its still poses, lit surfaces and the light's own
// surface alike, for every kind that moves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "context/shading_context.h"
#include "kalo/factory.h"
#include "kalo/lightlist.h"
#include "kalo/lights.h"
#include "kalo/scene.h"
#include "kalo/settings.h"
#include "render/scene_impl.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {
constexpr double kPi = 3.14159265358979323846;

// v turned by `degrees` about the unit axis, the right-handed way: written
// apart from the renderer's own turn.
Vector rotated(const Vector& v, const Vector& axis, double degrees) {
  const double a = degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
  const double x = axis.x, y = axis.y, z = axis.z;
  const double m[3][3] = {{c + x * x * (1 - c), x * y * (1 - c) - z * s, x * z * (1 - c) + y * s},
                          {y * x * (1 - c) + z * s, c + y * y * (1 - c), y * z * (1 - c) - x * s},
                          {z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)}};
  return Vector(float(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z),
                float(m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z),
                float(m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z));
}

struct MovingLightCase {
  const char* name;
  const char* kind;
  KaloParamList params;  // the light at the opening, still
  Vector travel;
  Vector turnAxis;  // unit
  double turnDegrees;
  // The view: the lit floor with a ball on it, or (area lights) the light
  // itself seen from below, with nothing else in the scene.
  bool facing;
  // GI rays light the floor too, and meet the light weighted against its
  // own samples (multiple importance).
  bool gi = false;
};

KaloParamList lightParams(std::initializer_list<std::pair<const char*, std::vector<double>>> values) {
  KaloParamList p;
  for (const auto& v : values) p.values[v.first] = v.second;
  return p;
}

std::vector<MovingLightCase> movingLightCases() {
  const KaloParamList point = lightParams({{"position", {1, -1, 3}}, {"intensity", {20}}});
  const KaloParamList spot = lightParams(
      {{"position", {0, 0, 4}}, {"direction", {0, 0, -1}}, {"intensity", {40}}, {"hotspot", {25}}, {"falloff", {40}}});
  const KaloParamList rect = lightParams({{"position", {0, 0, 3}},
                                          {"normal", {0, 0, -1}},
                                          {"up", {0, 1, 0}},
                                          {"width", {2.0}},
                                          {"length", {0.5}},
                                          {"intensity", {6}},
                                          {"subdivs", {3}}});
  const KaloParamList disc = lightParams(
      {{"position", {0, 0, 3}}, {"normal", {0, 0, -1}}, {"radius", {0.6}}, {"intensity", {6}}, {"subdivs", {3}}});
  // Long and low, so that its turn shows on the floor.
  KaloParamList strip = rect;
  strip.set("position", Vector(0, 0, 1.6f));
  strip.set("width", 3.0);
  strip.set("length", 0.3);
  // Wide and near, so that GI rays meet it often.
  KaloParamList wide = rect;
  wide.set("position", Vector(0, 0, 1.6f));
  wide.set("width", 6.0);
  wide.set("length", 1.2);
  wide.set("intensity", 1.5);
  const Vector x(1, 0, 0), z(0, 0, 1);
  return {
      {"PointTravelling", "point", point, Vector(-2, 1, 0), z, 0.0, false},
      {"SpotTravellingAndTilting", "spot", spot, Vector(1, 0, 0), x, 30.0, false},
      {"SpotTiltingInPlace", "spot", spot, Vector(0, 0, 0), x, -35.0, false},
      {"RectangleTravellingAndTilting", "rectangle", rect, Vector(1.5, 0, 0), x, 35.0, false},
      {"RectangleSpinning", "rectangle", strip, Vector(0, 0, 0), z, 90.0, false},
      {"DiscTravellingAndTilting", "disc", disc, Vector(0, 1, 0), x, 40.0, false},
      {"RectangleSeenSpinningAndTravelling", "rectangle", rect, Vector(0.8, 0, 0), z, 90.0, true},
      {"DiscSeenTilting", "disc", disc, Vector(0, 0, 0), x, 45.0, true},
      {"RectangleTiltingMetByGIRays", "rectangle", wide, Vector(0, 0.5, 0), x, 60.0, false, true},
  };
}

constexpr int kSize = 32;

// The case's light still at time t of the shutter: its position travelled
// and its directions turned as the test works them out.
KaloParamList stillPose(const MovingLightCase& c, double t) {
  KaloParamList p = c.params;
  const Vector at = p.vector("position", Vector(0, 0, 0)) + c.travel * float(t);
  p.set("position", at);
  for (const char* name : {"direction", "normal", "up"})
    if (p.has(name)) p.set(name, rotated(p.vector(name, Vector(0, 0, 1)), c.turnAxis, c.turnDegrees * t));
  return p;
}

KaloParamList movingLight(const MovingLightCase& c) {
  KaloParamList p = c.params;
  p.set("travel", c.travel);
  p.set("turn_axis", c.turnAxis);
  p.set("turn_angle", c.turnDegrees);
  return p;
}

// The case's view lit by the light made of `params`, over an open shutter
// or a shut one.
std::vector<float> renderLit(const MovingLightCase& c, const KaloParamList& params, bool open) {
  RenderSetup f(8);
  TestLambertMtl white, ball;
  white.color = Color(0.8f);
  ball.color = Color(0.4f, 0.6f, 0.9f);
  if (!c.facing) {
    f.addMesh(makeQuad(Vector(-10, -10, 0), Vector(20, 0, 0), Vector(0, 20, 0)), &white);
    f.addSphere(0.3, 0.2, 0.6, 0.6, &ball);
    f.scene.camera.setup(Vector(0, -7, 6), Vector(0, 7, -6), Vector(0, 0, 1), float(48 * kPi / 180), kSize, kSize);
  } else {
    f.scene.camera.setup(Vector(0, -0.5, -1), Vector(0, 0.5, 4), Vector(0, 1, 0), float(50 * kPi / 180), kSize, kSize);
  }
  KaloRenderSettings& settings = f.core.getSettings();
  settings.giOn = c.gi ? 1 : 0;
  settings.giMIS = c.gi ? 1 : 0;
  settings.giRays = 8;
  settings.giDepth = 1;
  std::string error;
  KaloMadeLight light = KaloLightFactory::create(c.kind, params, error);
  EXPECT_TRUE(light.owner) << error;
  if (!light.owner) return {};
  f.scene.addLight(light.light, light.environment);
  if (light.surface) light.surface->addToScene(f.scene);
  KaloFrameData frame;
  frame.width = frame.height = kSize;
  frame.time = 1600;
  frame.shutterOpen = open ? 1520 : 1600;
  frame.shutterClose = open ? 1680 : 1600;
  if (f.session.begin(f.scene, 1600) != 1) return {};
  const int ok = f.session.frame(f.scene, frame);
  f.session.end();
  if (ok != 1) return {};
  return imageRGBA(f.core);
}

// The mean colour of each 8 x 8 block.
std::vector<double> blockMeans(const std::vector<float>& img) {
  constexpr int B = 8, N = kSize / B;
  std::vector<double> m(N * N, 0.0);
  for (int y = 0; y < kSize; y++)
    for (int x = 0; x < kSize; x++) {
      const Color p = pixelAt(img, kSize, x, y);
      m[std::size_t((y / B) * N + x / B)] += (double(p.r) + p.g + p.b) / (3.0 * B * B);
    }
  return m;
}
}  // namespace

TEST(MovingLights, AMovingLightRendersAsTheMeanOfItsStillPosesOverTheShutter) {
  for (const MovingLightCase& c : movingLightCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<float> moving = renderLit(c, movingLight(c), true);
    ASSERT_EQ(moving.size(), std::size_t(kSize * kSize * 4));
    // 24 still poses at the middles of equal parts of the shutter.
    constexpr int kPoses = 24;
    std::vector<double> mean;
    for (int k = 0; k < kPoses; k++) {
      const std::vector<float> still = renderLit(c, stillPose(c, (k + 0.5) / kPoses), false);
      ASSERT_EQ(still.size(), moving.size());
      const std::vector<double> b = blockMeans(still);
      if (mean.empty()) mean.assign(b.size(), 0.0);
      for (std::size_t i = 0; i < b.size(); i++) mean[i] += b[i] / kPoses;
    }
    // The light at the opening alone, which a light that ignores its
    // motion would give: the blocks must tell the two apart.
    const std::vector<double> opening = blockMeans(renderLit(c, c.params, false));
    const std::vector<double> got = blockMeans(moving);
    double peak = 0, total = 0, totalMean = 0, apart = 0;
    for (std::size_t i = 0; i < got.size(); i++) {
      peak = std::fmax(peak, mean[i]);
      total += got[i];
      totalMean += mean[i];
      apart = std::fmax(apart, std::fabs(opening[i] - mean[i]));
    }
    ASSERT_GT(peak, 0.02) << "the view shows the light";
    EXPECT_GT(apart, 0.1 * peak) << "the motion shows in the blocks";
    // (A sharp cone's pool sweeping the pixels' time samples is within
    // 0.01 of it.)
    EXPECT_NEAR(total / totalMean, 1.0, 0.015);
    for (std::size_t i = 0; i < got.size(); i++)
      EXPECT_NEAR(got[i], mean[i], 0.02 * peak + 0.02 * mean[i]) << "block " << i;
  }
}

// The bits of an image, folded (FNV-1a over every float's bits).
std::uint64_t imageBits(const std::vector<float>& img) {
  std::uint64_t h = 1469598103934665603ull;
  for (float v : img) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    for (int k = 0; k < 4; k++) h = (h ^ ((b >> (8 * k)) & 0xffu)) * 1099511628211ull;
  }
  return h;
}

TEST(MovingLights, AStillLightsPictureIsTheOneOfALightWithoutMotion) {
  // The floor and ball of the moving cases over an open shutter, lit by
  // each kind still: the bits of the same light over a shut shutter, where
  // no time is drawn, since a shutter time takes a sampling dimension of
  // its own and a still light reads none of it; and pinned to the bits of
  // that picture (the tracer meets triangles with the same arithmetic on
  // every processor: the floor's few it tests itself, in SSE alone), so
  // that a still light pays nothing for motion it has not. (Pinned again
  // when the scene's few triangles left Embree: their last bits of t, u
  // and v are the tracer's own.)
  const struct {
    const char* kind;
    KaloParamList params;
    std::uint64_t bits;
  } cases[] = {
      {"point", lightParams({{"position", {1, -1, 3}}, {"intensity", {20}}}), 16848949409944716991ull},
      {"spot",
       lightParams({{"position", {0, 0, 4}}, {"direction", {0.2, 0.1, -1}}, {"intensity", {40}}, {"falloff", {40}}}),
       14522042888823731804ull},
      {"rectangle",
       lightParams({{"position", {0.2, -0.1, 3}}, {"normal", {0.1, 0.2, -1}}, {"width", {2}}, {"length", {0.5}}}),
       11837955949662276187ull},
      {"disc", lightParams({{"position", {0, 0.3, 2.5}}, {"normal", {0, 0.3, -1}}, {"radius", {0.6}}}),
       11688496656369084242ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    MovingLightCase view{c.kind, c.kind, c.params, Vector(0, 0, 0), Vector(0, 0, 1), 0.0, false};
    const std::vector<float> img = renderLit(view, c.params, true);
    ASSERT_EQ(img.size(), std::size_t(kSize * kSize * 4));
    const std::vector<float> shut = renderLit(view, c.params, false);
    ASSERT_EQ(shut.size(), img.size());
    EXPECT_EQ(imageBits(img), imageBits(shut)) << "the open shutter's picture is the shut one's";
    EXPECT_EQ(imageBits(img), c.bits) << imageBits(img);
  }
}

TEST(MovingLights, AMovingLightEmitsFromItsPoseAtTheContextsTime) {
  // A point light's rays leave where it has travelled to; a turning spot's
  // stay inside its turned cone; a turning, travelling rectangle's leave
  // its turned area into its turned side. Asked at a camera hit of a
  // render whose context is set to each time.
  RenderSetup f(1);
  TestLambertMtl white;
  const int W = 4;
  f.addFloorView(&white, W);
  std::string error;
  const Vector x(1, 0, 0);
  KaloMadeLight point =
      KaloLightFactory::create("point", lightParams({{"position", {1, -1, 3}}, {"travel", {-2, 1, 0.5}}}), error);
  KaloMadeLight spot = KaloLightFactory::create(
      "spot", lightParams({{"position", {0, 0, 4}}, {"falloff", {30}}, {"turn_axis", {1, 0, 0}}, {"turn_angle", {70}}}),
      error);
  KaloMadeLight rect = KaloLightFactory::create("rectangle",
                                                lightParams({{"position", {0, 0, 3}},
                                                             {"width", {2}},
                                                             {"length", {0.5}},
                                                             {"travel", {1, 0, 0}},
                                                             {"turn_axis", {1, 0, 0}},
                                                             {"turn_angle", {80}}}),
                                                error);
  ASSERT_TRUE(point.owner && spot.owner && rect.owner) << error;
  int checked = 0;
  ASSERT_TRUE(f.renderAtCameraHit(white, W / 2, W / 2, W, W, [&](KaloContext& ctx) {
    auto& core = static_cast<ShadingContext&>(ctx);
    const float kept = core.shutterTime;
    for (float t : {0.0f, 0.3f, 0.75f, 0.999f}) {
      SCOPED_TRACE(t);
      core.shutterTime = t;
      const Vector axis = rotated(Vector(0, 0, -1), x, 70.0 * t), normal = rotated(Vector(0, 0, -1), x, 80.0 * t);
      const Vector along = rotated(Vector(1, 0, 0), x, 80.0 * t), across = rotated(Vector(0, 1, 0), x, 80.0 * t);
      const Vector centre = Vector(0, 0, 3) + Vector(1, 0, 0) * t;
      for (int k = 0; k < 64; k++) {
        const float u[4] = {(k % 8 + 0.5f) / 8, (k / 8 + 0.5f) / 8, ((k * 5) % 8 + 0.5f) / 8, ((k * 3) % 8 + 0.5f) / 8};
        EmissionSample s;
        ASSERT_TRUE(point.light && static_cast<KaloPointLight*>(point.light)->sampleEmission(&ctx, u, s));
        const Vector at = Vector(1, -1, 3) + Vector(-2, 1, 0.5f) * t;
        EXPECT_NEAR((s.origin - at).length(), 0.0f, 1e-5f);
        ASSERT_TRUE(static_cast<KaloSpotLight*>(spot.light)->sampleEmission(&ctx, u, s));
        EXPECT_GE(dot(s.dir, axis), std::cos(15.0 * kPi / 180.0) - 1e-4) << k;
        EXPECT_GT(s.power.r, 0.0f);
        ASSERT_TRUE(static_cast<KaloAreaLight*>(rect.light)->sampleEmission(&ctx, u, s));
        const Vector q = s.origin - centre;
        EXPECT_NEAR(dot(q, normal), 0.0f, 1e-4f);
        EXPECT_LE(std::fabs(dot(q, along)), 1.0f + 1e-4f);
        EXPECT_LE(std::fabs(dot(q, across)), 0.25f + 1e-4f);
        EXPECT_GT(dot(s.dir, normal), 0.0f);
        checked++;
      }
    }
    core.shutterTime = kept;
  }));
  EXPECT_EQ(checked, 4 * 64);
}

TEST(MovingLights, AMovingAreaLightsSurfaceKeepsWithinItsBoundsAllTheShutterLong) {
  // The tracer culls the surface by its bounds: every pose's rim (the
  // corners of a rectangle, points around a disc) lies inside them.
  for (const MovingLightCase& c : movingLightCases()) {
    if (std::string(c.kind) != "rectangle" && std::string(c.kind) != "disc") continue;
    SCOPED_TRACE(c.name);
    std::string error;
    KaloMadeLight light = KaloLightFactory::create(c.kind, movingLight(c), error);
    ASSERT_TRUE(light.surface) << error;
    KaloScene scene;
    ASSERT_GE(light.surface->addToScene(scene), 0);
    double lo[3], hi[3];
    scene.impl().tracer.bounds(lo, hi);
    for (int k = 0; k <= 32; k++) {
      const double t = k / 32.0;
      KaloMadeLight still = KaloLightFactory::create(c.kind, stillPose(c, t), error);
      ASSERT_TRUE(still.surface) << error;
      const KaloAreaLight& a = *still.surface;
      std::vector<Vector> rim;
      if (a.shape == KaloAreaLight::kDisc) {
        const Vector n = a.normal / a.normal.length();
        const Vector e = std::fabs(n.x) < 0.9f ? Vector(1, 0, 0) : Vector(0, 1, 0);
        const Vector s1 = cross(n, e) / cross(n, e).length(), s2 = cross(n, s1);
        for (int j = 0; j < 16; j++) {
          const double phi = 2 * kPi * j / 16;
          rim.push_back(a.center + (s1 * float(std::cos(phi)) + s2 * float(std::sin(phi))) * a.radius);
        }
      } else {
        for (float su : {-1.0f, 1.0f})
          for (float sv : {-1.0f, 1.0f}) rim.push_back(a.center + a.uHalf * su + a.vHalf * sv);
      }
      for (const Vector& p : rim)
        for (int i = 0; i < 3; i++) {
          EXPECT_GE(double(p[i]), lo[i]) << "t " << t << " axis " << i;
          EXPECT_LE(double(p[i]), hi[i]) << "t " << t << " axis " << i;
        }
    }
  }
}

TEST(MovingLights, TheFactoryRefusesAMotionItCannotTake) {
  const struct {
    const char* name;
    const char* kind;
    KaloParamList params;
    const char* error;
  } cases[] = {
      {"AxisOfNoLength", "rectangle", lightParams({{"turn_axis", {0, 0, 0}}, {"turn_angle", {10}}}), "\"turn_axis\""},
      {"AngleBeyondAFullTurn", "spot", lightParams({{"turn_angle", {400}}}), "\"turn_angle\""},
      {"AngleNotANumber", "disc", lightParams({{"turn_angle", {std::nan("")}}}), "\"turn_angle\""},
      {"TravelNotFinite", "point", lightParams({{"travel", {1, INFINITY, 0}}}), "\"travel\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(KaloLightFactory::create(c.kind, c.params, error).owner);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // A turn of no angle needs no axis; a travel of nothing is a still light.
  std::string error;
  KaloMadeLight still = KaloLightFactory::create(
      "spot", lightParams({{"turn_axis", {0, 0, 0}}, {"turn_angle", {0}}, {"travel", {0, 0, 0}}}), error);
  ASSERT_TRUE(still.owner) << error;
  EXPECT_FALSE(static_cast<KaloSpotLight*>(still.light)->motion.moves());
}

}  // namespace KUtils
