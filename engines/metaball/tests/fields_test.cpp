// The kernels and the field visitors: exact values at the centre and the
// rim for every kernel, derivatives against the kernels themselves, signs
// of negative particles, the colour and speed visitors and the normals.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "blank_context.h"
#include "metaballfixture.h"

namespace {

using namespace mbtest;
// The host's colour type comes in with the render context.
using Color = KUtils::Color;
using KMetaball::FieldColor;
using KMetaball::FieldNormal;
using KMetaball::FieldNormalMoving;
using KMetaball::FieldValue;
using KMetaball::FieldValueMoving;
using KMetaball::FieldVelocity;
using KMetaball::kernelDerivative;
using KMetaball::kernelValue;

TEST(MetaballKernels, ValueOneAtCentreZeroAtRimAndDerivativeMatchesForEveryKernel) {
  for (int k = 0; k < KMetaball::kernelCount; k++) {
    SCOPED_TRACE(KMetaball::kernelName(k));
    EXPECT_EQ(kernelValue(k, 0.0f), 1.0f);
    EXPECT_NEAR(kernelValue(k, 1.0f), 0.0f, 2e-7f);
    float previous = 2.0f;
    for (int i = 1; i < 1000; i++) {
      const float s = i / 1000.0f;
      const float v = kernelValue(k, s);
      // Falls strictly from 1 to 0 and never turns negative.
      EXPECT_LE(v, previous + 1e-6f) << s;
      if (s < 0.95f) {
        EXPECT_LT(v, previous) << s;
      }
      EXPECT_GE(v, 0.0f) << s;
      previous = v;
      const double h = 1e-3;
      const double numeric =
          (static_cast<double>(kernelValue(k, static_cast<float>(s + h))) - kernelValue(k, static_cast<float>(s - h))) /
          (2 * h);
      EXPECT_NEAR(kernelDerivative(k, s), numeric, 2e-3) << s;
    }
  }
  EXPECT_STREQ(KMetaball::kernelName(0), "Power of two");
  EXPECT_STREQ(KMetaball::kernelName(7), "Wyvill");
  // The Wyvill constants are the single-precision roundings.
  EXPECT_EQ(kernelValue(7, 1.0f), 1.0f - 2.4444444f + 1.8888888f - 0.44444445f);
}

TEST(MetaballKernels, TypesOutsideTheTableAddNothingAnywhere) {
  MetaballSystemParams params = defaultParams();
  for (int type : {8, 9, 100, -1}) {
    Sample s({{Vector(0, 0, 0), 1.0f}}, &params);
    KMetaball::StaticContainer c;
    c.build(&s.data, nullptr, 30, 30);
    for (float x : {0.0f, 0.3f, 0.9f}) {
      EXPECT_EQ(fieldAt(c, Vector(x, 0, 0), type), 0.0f) << type;
      FieldNormal n(c.getPositions(0), c.getRadii(0), Vector(x, 0.1f, 0), type);
      c.evalField(n, 0.0);
      EXPECT_EQ(n.gradient.x, 0.0f);
      EXPECT_EQ(n.gradient.y, 0.0f);
      FieldColor col(c.getPositions(0), nullptr, c.getRadii(0), nullptr, c.getColors(0), nullptr, 0, Vector(x, 0, 0),
                     type, 1.0f);
      c.evalField(col, 0.0);
      EXPECT_EQ(col.weightSum, 0.0f);
    }
  }
}

struct RimCase {
  float radius;
  Vector point;
  bool contributes;
};

TEST(MetaballFields, ValueAtCentreRimAndOutsideForEveryKernel) {
  const RimCase cases[] = {
      {1.0f, Vector(0, 0, 0), true},     {1.0f, Vector(1, 0, 0), false},   {1.0f, Vector(0, -1, 0), false},
      {1.0f, Vector(0.99f, 0, 0), true}, {1.0f, Vector(2, 0, 0), false},   {0.0f, Vector(0, 0, 0), false},
      {2.0f, Vector(0, 0, 2), false},    {2.0f, Vector(0, 0, 1.5f), true},
  };
  for (int k = 0; k < KMetaball::kernelCount; k++)
    for (const RimCase& rc : cases) {
      const Vector pos(0, 0, 0);
      const int item = 0;
      FieldValue f(&pos, &rc.radius, rc.point, k);
      f.accumulate(&item, 1, 0.0);
      if (!rc.contributes) {
        EXPECT_EQ(f.value, 0.0f) << k;
        continue;
      }
      const float s = rc.point.lengthSqr() / (rc.radius * rc.radius);
      EXPECT_EQ(f.value, kernelValue(k, s)) << k;
      if (rc.point.lengthSqr() == 0.0f) {
        EXPECT_EQ(f.value, 1.0f);
      }
      // Moving, with no change, gives the same at any time.
      const Vector still(0, 0, 0);
      const float nochange = 0.0f;
      FieldValueMoving m(&pos, &still, &rc.radius, &nochange, rc.point, k);
      m.accumulate(&item, 1, 0.7);
      EXPECT_EQ(m.value, f.value);
    }
}

TEST(MetaballFields, NegativeParticlesSubtractAndGiveNoColour) {
  MetaballSystemParams params = defaultParams();
  Sample s({{Vector(0, 0, 0), -1.0f, Color(1, 0, 0)}}, &params);
  KMetaball::StaticContainer c;
  c.build(&s.data, nullptr, 30, 30);
  EXPECT_EQ(fieldAt(c, Vector(0, 0, 0), 0), -1.0f);
  EXPECT_LT(fieldAt(c, Vector(0.5f, 0, 0), 0), 0.0f);
  KMetaball::MetaballBase base(false);
  ASSERT_EQ(base.init(&s.data, nullptr), 1);
  float alpha = 0.0f;
  const Color col = base.getColorAt(Vector(0.1f, 0, 0), 0.0, alpha);
  EXPECT_EQ(col.r, 0.0f);
  EXPECT_EQ(col.g, 0.0f);
  EXPECT_EQ(col.b, 0.0f);
  EXPECT_EQ(alpha, 1.0f);
  // A negative and a positive particle of equal size at one place cancel.
  Sample both({{Vector(0, 0, 0), -1.0f}, {Vector(0, 0, 0), 1.0f}}, &params);
  KMetaball::StaticContainer c2;
  c2.build(&both.data, nullptr, 30, 30);
  EXPECT_EQ(fieldAt(c2, Vector(0.3f, 0.2f, 0), 3), 0.0f);
  // The negative particle's gradient points the other way.
  FieldNormal np(c.getPositions(0), c.getRadii(0), Vector(0.5f, 0, 0), 0);
  c.evalField(np, 0.0);
  EXPECT_LT(np.gradient.x, 0.0f);
}

TEST(MetaballFields, AnalyticNormalPointsAwayFromALoneCentreForEveryKernel) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int k = 0; k < KMetaball::kernelCount; k++) {
    const Vector c(1.0f, -2.0f, 3.0f);
    const float r = 1.5f;
    const int item = 0;
    {
      FieldNormal at(&c, &r, c, k);
      at.accumulate(&item, 1, 0.0);
      EXPECT_EQ(at.gradient.x, 0.0f);
      EXPECT_EQ(at.gradient.y, 0.0f);
      EXPECT_EQ(at.gradient.z, 0.0f);
    }
    for (int i = 0; i < 200; i++) {
      Vector d(u(rng), u(rng), u(rng));
      if (d.lengthSqr() > 0.95f || d.lengthSqr() < 1e-4f) continue;
      const Vector p = c + d * r;
      FieldNormal n(&c, &r, p, k);
      n.accumulate(&item, 1, 0.0);
      const float along = KUtils::dot(n.gradient, d);
      EXPECT_GT(along, 0.0f) << k;
      // Parallel to the offset: no sideways part.
      const Vector side = n.gradient - d * (along / d.lengthSqr());
      EXPECT_LT(side.length(), 1e-4f * n.gradient.length() + 1e-6f) << k;
      // The moving visitor at time t is the static one at the moved centre.
      const Vector move(0.5f, 0.0f, -0.25f);
      const Vector start = c - move * 0.4f;
      const float dr = 0.0f;
      FieldNormalMoving m(&start, &move, &r, &dr, p, k, 1.0f);
      m.accumulate(&item, 1, 0.4);
      EXPECT_NEAR(m.gradient.x, n.gradient.x, 1e-4f);
      EXPECT_NEAR(m.gradient.z, n.gradient.z, 1e-4f);
    }
  }
}

TEST(MetaballFields, ColourIsTheKernelWeightedMeanAndBlackWithoutWeight) {
  const Vector pos[2] = {Vector(0, 0, 0), Vector(1, 0, 0)};
  const float rad[2] = {2.0f, 2.0f};
  const Color col[2] = {Color(1, 0, 0), Color(0, 0, 1)};
  const int items[2] = {0, 1};
  FieldColor mid(pos, nullptr, rad, nullptr, col, nullptr, 0, Vector(0.5f, 0, 0), 0, 1.0f);
  mid.accumulate(items, 2, 0.0);
  const Color c = mid.result();
  EXPECT_FLOAT_EQ(c.r, 0.5f);
  EXPECT_FLOAT_EQ(c.b, 0.5f);
  EXPECT_EQ(c.g, 0.0f);
  FieldColor near0(pos, nullptr, rad, nullptr, col, nullptr, 0, Vector(-0.5f, 0, 0), 0, 1.0f);
  near0.accumulate(items, 2, 0.0);
  EXPECT_GT(near0.result().r, near0.result().b);
  FieldColor none(pos, nullptr, rad, nullptr, col, nullptr, 0, Vector(10, 0, 0), 0, 1.0f);
  none.accumulate(items, 2, 0.0);
  EXPECT_EQ(none.result().r, 0.0f);
  EXPECT_EQ(none.result().b, 0.0f);
  // Moving colours blend to their value at the time; the radius change is
  // not applied.
  const Vector dpos[2] = {Vector(0, 0, 0), Vector(0, 0, 0)};
  const float drad[2] = {-10.0f, -10.0f};
  const Color dcol[2] = {Color(-1, 1, 0), Color(0, 0, 0)};
  FieldColor moving(pos, dpos, rad, drad, col, dcol, 1, Vector(-0.5f, 0, 0), 0, 1.0f);
  moving.accumulate(items, 1, 1.0);
  EXPECT_FLOAT_EQ(moving.result().g, 1.0f);
  EXPECT_FLOAT_EQ(moving.result().r, 0.0f);
  // The radius scale widens the reach.
  FieldColor scaled(pos, nullptr, rad, nullptr, col, nullptr, 0, Vector(3.1f, 0, 0), 0, 1.001f);
  scaled.accumulate(items, 2, 0.0);
  EXPECT_EQ(scaled.weightSum, 0.0f);
  FieldColor wider(pos, nullptr, rad, nullptr, col, nullptr, 0, Vector(2.9f, 0, 0), 0, 1.5f);
  wider.accumulate(items, 2, 0.0);
  EXPECT_GT(wider.weightSum, 0.0f);
}

TEST(MetaballFields, VelocityIsTheProjectionOntoTheDirectionToTheCentre) {
  const Vector pos(0, 0, 0);
  const float r = 2.0f;
  const Vector vel(3, 0, 0);
  const int item = 0;
  const Vector n(1, 0, 0);
  // The point at +x: the centre lies at -x, the velocity's projection on
  // that direction is -3; K' < 0, so the surface moves with +x.
  FieldVelocity f(&pos, nullptr, &r, nullptr, &vel, nullptr, 0, Vector(1, 0, 0), n, 0, 1.0f);
  f.accumulate(&item, 1, 0.0);
  EXPECT_FLOAT_EQ(f.speed, -3.0f * kernelDerivative(0, 0.25f));
  EXPECT_GT(f.result().x, 0.0f);
  // Moving sideways the surface there does not move along its normal.
  const Vector side(0, 3, 0);
  FieldVelocity g(&pos, nullptr, &r, nullptr, &side, nullptr, 0, Vector(1, 0, 0), n, 0, 1.0f);
  g.accumulate(&item, 1, 0.0);
  EXPECT_EQ(g.speed, 0.0f);
  // Without velocities nothing is added; a moving system needs both.
  FieldVelocity absent(&pos, nullptr, &r, nullptr, nullptr, nullptr, 0, Vector(1, 0, 0), n, 0, 1.0f);
  absent.accumulate(&item, 1, 0.0);
  EXPECT_EQ(absent.present, 0);
  EXPECT_EQ(absent.speed, 0.0f);
  const Vector dpos(0, 0, 0);
  FieldVelocity half(&pos, &dpos, &r, nullptr, &vel, nullptr, 1, Vector(1, 0, 0), n, 0, 1.0f);
  EXPECT_EQ(half.present, 0);
  const Vector dvel(-6, 0, 0);
  FieldVelocity blend(&pos, &dpos, &r, nullptr, &vel, &dvel, 1, Vector(1, 0, 0), n, 0, 1.0f);
  blend.accumulate(&item, 1, 0.5);
  EXPECT_EQ(blend.speed, 0.0f);
  // A negative particle turns the sign; the query point at the centre adds
  // nothing instead of dividing by zero.
  const float neg = -2.0f;
  FieldVelocity carve(&pos, nullptr, &neg, nullptr, &vel, nullptr, 0, Vector(1, 0, 0), n, 0, 1.0f);
  carve.accumulate(&item, 1, 0.0);
  EXPECT_FLOAT_EQ(carve.speed, 3.0f * kernelDerivative(0, 0.25f));
  FieldVelocity centre(&pos, nullptr, &r, nullptr, &vel, nullptr, 0, Vector(0, 0, 0), n, 0, 1.0f);
  centre.accumulate(&item, 1, 0.0);
  EXPECT_TRUE(std::isfinite(centre.speed));
}

struct ScaleCase {
  float threshold;
  float step;
  bool moving;
  Vector point;
  bool refused;
};

TEST(MetaballFields, AnalyticNormalRadiusScaleFollowsThresholdAndStep) {
  // Radius 1 at the origin; the points lie in its leaf's box [-1, 1], where
  // the scaled radius decides. |(0.95, 0.95, 0.95)| = 1.645, |(0.9, 0.9, 0)|
  // = 1.273.
  const Vector far(0.95f, 0.95f, 0.95f), mid(0.9f, 0.9f, 0.0f), rim(1.0f, 0.0f, 0.0f);
  const ScaleCase cases[] = {
      {0.01f, 0.5f, false, far, false},      // static: radii times 2.0
      {0.01f, 0.5f, true, far, true},        // moving: times 1.5
      {0.01f, 0.5f, true, mid, false},       //
      {0.5f, 0.5f, false, mid, true},        // above 0.01: unscaled
      {0.011f, 0.5f, false, mid, true},      //
      {0.01f, 0.00005f, false, rim, false},  // tiny steps: 1.0001
      {0.011f, 0.00005f, false, rim, true},  // the rim itself gets nothing
      {0.0001f, 0.25f, false, far, true},    // 1.5 static
      {0.0001f, 0.25f, false, mid, false},
  };
  for (const ScaleCase& sc : cases) {
    MetaballSystemParams params = defaultParams(0, sc.threshold);
    params.stepLength = sc.step;
    std::vector<Particle> ps = {{Vector(0, 0, 0), 1.0f}};
    Sample a(ps, &params, true, true);
    Sample b(ps, &params, true, true);
    KMetaball::MetaballBase base(sc.moving);
    ASSERT_EQ(base.init(&a.data, sc.moving ? &b.data : nullptr), 1);
    Vector n(7, 7, 7);
    const int ok = base.fieldNormal(sc.point, n, 0.0);
    SCOPED_TRACE(::testing::Message() << sc.threshold << " " << sc.step << " " << sc.moving << " " << sc.point.x);
    EXPECT_EQ(ok, sc.refused ? 0 : 1);
    if (sc.refused) {
      EXPECT_EQ(n.x, 7.0f);  // left untouched
      EXPECT_EQ(n.z, 7.0f);
    } else {
      const float along = KUtils::dot(n, sc.point);
      EXPECT_GT(along, 0.0f);
      EXPECT_NEAR((n - sc.point * (along / sc.point.lengthSqr())).length(), 0.0f, 1e-5f * n.length());
    }
  }
}

TEST(MetaballFields, ColourAtAHitIsTakenAtTheHitPointAndTheRaysTime) {
  MetaballSystemParams params = defaultParams();
  std::vector<Particle> a = {{Vector(0, 0, 0), 1.0f, Color(1, 0, 0), Vector(0, 0, 0), 1},
                             {Vector(10, 0, 0), 1.0f, Color(0, 0, 1), Vector(0, 0, 0), 2}};
  std::vector<Particle> b = {{Vector(0, 0, 0), 1.0f, Color(0, 1, 0), Vector(0, 0, 0), 1},
                             {Vector(10, 0, 0), 1.0f, Color(0, 0, 1), Vector(0, 0, 0), 2}};
  Sample sa(a, &params, true), sb(b, &params, true);
  KUtils::testing::BlankInterface ctx;
  ctx.hitPoint[0] = 0.25;
  ctx.time = 0.75f;
  float alpha = 0.0f;
  KMetaball::MetaballBase still(false);
  ASSERT_EQ(still.init(&sa.data, nullptr), 1);
  Color c = still.getColorAtHit(&ctx, alpha);
  EXPECT_EQ(c.r, 1.0f);
  EXPECT_EQ(alpha, 1.0f);
  KMetaball::MetaballBase moving(true);
  ASSERT_EQ(moving.init(&sa.data, &sb.data), 1);
  c = moving.getColorAtHit(&ctx, alpha);
  EXPECT_FLOAT_EQ(c.r, 0.25f);
  EXPECT_FLOAT_EQ(c.g, 0.75f);
  ctx.hitPoint[0] = 10.5;
  EXPECT_EQ(moving.getColorAtHit(&ctx, alpha).b, 1.0f);
  ctx.hitPoint[0] = 5.0;
  EXPECT_EQ(moving.getColorAtHit(&ctx, alpha).b, 0.0f);
  EXPECT_EQ(alpha, 1.0f);
}

TEST(MetaballFields, InitRefusesMissingSamples) {
  MetaballSystemParams params = defaultParams();
  Sample a({{Vector(0, 0, 0), 1.0f}}, &params);
  KMetaball::MetaballBase still(false), moving(true);
  EXPECT_EQ(still.init(nullptr, nullptr), 0);
  EXPECT_EQ(moving.init(&a.data, nullptr), 0);
  EXPECT_EQ(moving.init(nullptr, &a.data), 0);
  EXPECT_EQ(still.init(&a.data, nullptr), 1);
  EXPECT_EQ(still.getContainer()->getCount(), 1);
}

}  // namespace

namespace {

// Particles about a ray, some grazing it to within a few units in the last
// place of their radius, some far off; the ray's origin near and far from
// the world's centre, moving particles at several times.
struct NearLineCase {
  const char* name;
  float originScale;
  bool moving;
  float time;
};

void PrintTo(const NearLineCase& c, std::ostream* os) { *os << c.name; }

class NearLine : public ::testing::TestWithParam<NearLineCase> {};

// One trial's ray and particles: radii of both signs, lines at distances
// of 0.3 to 4 radii, some grazing within a few units in the last place.
struct LineScene {
  static constexpr int n = 400;
  float o[3], d[3];
  double dl;
  std::vector<Vector> pos = std::vector<Vector>(n), dpos = std::vector<Vector>(n);
  std::vector<float> rad = std::vector<float>(n), drad = std::vector<float>(n);
  std::vector<int> items = std::vector<int>(n);

  // The particles of `order` as a leaf's rows: a centre and radius each,
  // moving ones followed by their motion's row.
  std::vector<KMetaball::NearParticle> rows(const std::vector<int>& order, bool moving) const {
    std::vector<KMetaball::NearParticle> out(static_cast<size_t>(2 * n));
    for (int k = 0; k < n; k++) {
      const auto i = static_cast<size_t>(order[static_cast<size_t>(k)]);
      const Vector& p = pos[i];
      const Vector& dp = dpos[i];
      if (moving) {
        out[static_cast<size_t>(2 * k)] = {p.x, p.y, p.z, rad[i]};
        out[static_cast<size_t>(2 * k + 1)] = {dp.x, dp.y, dp.z, drad[i]};
      } else {
        out[static_cast<size_t>(k)] = {p.x, p.y, p.z, rad[i]};
      }
    }
    return out;
  }

  LineScene(const NearLineCase& c, std::mt19937& rng, int trial) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float& v : o) v = c.originScale * u(rng);
    for (float& v : d) v = u(rng);
    if (trial == 0) d[1] = d[2] = 0.0f;  // along an axis
    if (trial == 1) d[0] *= 1e-4f;       // short, not normalised
    dl = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
    // Two unit vectors across the line.
    double ax[3] = {0, 0, 0};
    ax[std::fabs(d[0]) < std::fabs(d[1]) ? 0 : 1] = 1.0;
    double p1[3] = {d[1] * ax[2] - d[2] * ax[1], d[2] * ax[0] - d[0] * ax[2], d[0] * ax[1] - d[1] * ax[0]};
    const double l1 = std::sqrt(p1[0] * p1[0] + p1[1] * p1[1] + p1[2] * p1[2]);
    for (double& v : p1) v /= l1;
    for (int i = 0; i < n; i++) {
      items[i] = i;
      const float r = (i % 7 == 0 ? -1.0f : 1.0f) * (0.5f + 0.5f * (u(rng) + 1.0f));
      // Line distance as a multiple of the radius: inside, grazing from
      // both sides, and well outside.
      const double ratios[] = {0.3, 1.0 - 1e-6, 1.0 - 1e-7, 1.0, 1.0 + 1e-7, 1.5, 4.0};
      const double k = ratios[i % 7];
      const double s = 40.0 * u(rng) / dl;
      const double mr = std::fabs(r);
      Vector p(static_cast<float>(o[0] + s * d[0] + k * mr * p1[0]),
               static_cast<float>(o[1] + s * d[1] + k * mr * p1[1]),
               static_cast<float>(o[2] + s * d[2] + k * mr * p1[2]));
      Vector dp(0, 0, 0);
      float dr = 0.0f;
      if (c.moving) {
        dp = Vector(0.3f * u(rng), 0.3f * u(rng), 0.3f * u(rng));
        dr = 0.2f * u(rng);
        // The particle is where it was asked to be at the case's time.
        p = Vector(p.x - c.time * dp.x, p.y - c.time * dp.y, p.z - c.time * dp.z);
      }
      pos[i] = p;
      dpos[i] = dp;
      rad[i] = r - c.time * dr;
      drad[i] = dr;
    }
  }
};

TEST_P(NearLine, DropsOnlyParticlesThatAddNothingAtAnyPointTheMarchPlacesOnTheLine) {
  const NearLineCase c = GetParam();
  std::mt19937 rng(5);
  const int n = LineScene::n;
  for (int trial = 0; trial < 20; trial++) {
    const LineScene scene(c, rng, trial);
    const float* o = scene.o;
    const float* d = scene.d;
    const double dl = scene.dl;
    const std::vector<Vector>&pos = scene.pos, &dpos = scene.dpos;
    const std::vector<float>&rad = scene.rad, &drad = scene.drad;
    const std::vector<int>& items = scene.items;
    std::vector<int> kept(n);
    int m;
    if (c.moving) {
      FieldValueMoving f(pos.data(), dpos.data(), rad.data(), drad.data(), Vector(0, 0, 0), 0);
      m = f.selectNearLine(items.data(), n, o, d, c.time, kept.data());
    } else {
      FieldValue f(pos.data(), rad.data(), Vector(0, 0, 0), 0);
      m = f.selectNearLine(items.data(), n, o, d, 0.0, kept.data());
    }
    ASSERT_LE(m, n);
    std::vector<bool> in(n, false);
    for (int j = 0; j < m; j++) {
      in[kept[j]] = true;
      if (j > 0) {
        EXPECT_LT(kept[j - 1], kept[j]) << "the order of the items is kept";
      }
    }
    // Every dropped particle adds nothing at the march's points along the
    // line, dense about its centre's foot on the line.
    int dropped = 0;
    for (int i = 0; i < n; i++) {
      if (in[i]) continue;
      dropped++;
      const float t = c.time;
      const Vector ci =
          c.moving ? Vector(pos[i].x + t * dpos[i].x, pos[i].y + t * dpos[i].y, pos[i].z + t * dpos[i].z) : pos[i];
      const double foot =
          ((ci.x - o[0]) * double(d[0]) + (ci.y - o[1]) * double(d[1]) + (ci.z - o[2]) * double(d[2])) / (dl * dl);
      for (int k = -400; k <= 400; k++) {
        const float h = static_cast<float>(foot + k * 1e-3 * 2.0 / dl);
        const Vector at(o[0] + d[0] * h, o[1] + d[1] * h, o[2] + d[2] * h);
        float v;
        if (c.moving) {
          FieldValueMoving f(pos.data(), dpos.data(), rad.data(), drad.data(), at, 0);
          f.accumulate(&i, 1, c.time);
          v = f.value;
        } else {
          FieldValue f(pos.data(), rad.data(), at, 0);
          f.accumulate(&i, 1, 0.0);
          v = f.value;
        }
        ASSERT_EQ(v, 0.0f) << "particle " << i << " at " << h;
      }
    }
    // Those four radii off and more are dropped (a selection that keeps
    // everything is no selection).
    for (int i = 6; i < n; i += 7) EXPECT_FALSE(in[i]) << i;
    EXPECT_GE(dropped, n / 7);
    // And those well within are kept.
    for (int i = 0; i < n; i += 7) EXPECT_TRUE(in[i]) << i;
  }
}

// A value visitor's picks as centres and radii, and a tree leaf's picks
// from its own rows, are selectNearLine's particles in its order, and
// addNear sums them to the bits of accumulate over the picked items, for
// every kernel, at points along the line and across it.
TEST_P(NearLine, ParticlePicksAndLeafRowsSumToTheBitsOfTheItemPicks) {
  const NearLineCase c = GetParam();
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const int n = LineScene::n;
  for (int trial = 0; trial < 8; trial++) {
    const LineScene scene(c, rng, trial);
    // The items in a leaf's order, not the arrays'.
    std::vector<int> items(scene.items);
    std::shuffle(items.begin(), items.end(), rng);
    const std::vector<KMetaball::NearParticle> rows = scene.rows(items, c.moving);
    for (int kernel = 0; kernel < KMetaball::kernelCount; kernel++) {
      FieldValueMoving fm(scene.pos.data(), scene.dpos.data(), scene.rad.data(), scene.drad.data(), Vector(0, 0, 0),
                          kernel);
      FieldValue fs(scene.pos.data(), scene.rad.data(), Vector(0, 0, 0), kernel);
      KMetaball::FieldBase& f = c.moving ? static_cast<KMetaball::FieldBase&>(fm) : fs;
      std::vector<int> picked(n);
      std::vector<KMetaball::NearParticle> near(n), fromRows(n);
      const int m = f.selectNearLine(items.data(), n, scene.o, scene.d, c.time, picked.data());
      ASSERT_EQ(f.selectNearParticles(items.data(), n, scene.o, scene.d, c.time, near.data()), m);
      const int mr = c.moving
                         ? KMetaball::selectNearMovingRows(rows.data(), n, c.time, scene.o, scene.d, fromRows.data())
                         : KMetaball::selectNearRows(rows.data(), n, scene.o, scene.d, fromRows.data());
      ASSERT_EQ(mr, m);
      ASSERT_GT(m, 0);
      ASSERT_LT(m, n);
      int inside = 0;
      for (int s = 0; s < 200; s++) {
        // Along the line over the particles' feet, and off it by up to a
        // radius or two.
        const float h = static_cast<float>(45.0 * u(rng) / scene.dl);
        Vector at(scene.o[0] + scene.d[0] * h, scene.o[1] + scene.d[1] * h, scene.o[2] + scene.d[2] * h);
        if (s % 2) at = Vector(at.x + 1.5f * u(rng), at.y + 1.5f * u(rng), at.z + 1.5f * u(rng));
        f.reset(at);
        f.accumulate(picked.data(), m, c.time);
        const float byItems = f.value;
        f.reset(at);
        f.addNear(near.data(), m);
        const float byParticles = f.value;
        f.reset(at);
        f.addNear(fromRows.data(), m);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(byParticles), std::bit_cast<std::uint32_t>(byItems))
            << "kernel " << kernel << " at " << h;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(f.value), std::bit_cast<std::uint32_t>(byItems))
            << "kernel " << kernel << " at " << h;
        inside += byItems != 0.0f;
      }
      // The points reach into the particles, not only past them.
      EXPECT_GT(inside, 20);
    }
  }
}

// Each pick's chord holds every parameter at which the point the march
// places on the line is within the particle's sphere (tried at the float
// parameters around the sphere's true ends, where a contribution is a
// rounding away from none), so addNearAt adds what addNear does there; and
// it is the chord of the margin-grown sphere, not the whole line. A leaf's
// rows give the visitor's chords to the bit.
TEST_P(NearLine, ChordsHoldEveryPointWithinTheSphereAndLittleMore) {
  const NearLineCase c = GetParam();
  std::mt19937 rng(11);
  const int n = LineScene::n;
  auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  for (int trial = 0; trial < 8; trial++) {
    const LineScene scene(c, rng, trial);
    const std::vector<KMetaball::NearParticle> rows = scene.rows(scene.items, c.moving);
    FieldValueMoving fm(scene.pos.data(), scene.dpos.data(), scene.rad.data(), scene.drad.data(), Vector(0, 0, 0), 1);
    FieldValue fs(scene.pos.data(), scene.rad.data(), Vector(0, 0, 0), 1);
    KMetaball::FieldBase& f = c.moving ? static_cast<KMetaball::FieldBase&>(fm) : fs;
    std::vector<KMetaball::NearParticle> near(n), fromRows(n);
    std::vector<KMetaball::NearChord> chords(n), rowChords(n);
    const int m = f.selectNearParticles(scene.items.data(), n, scene.o, scene.d, c.time, near.data(), chords.data());
    const int mr = c.moving
                       ? KMetaball::selectNearMovingRows(rows.data(), n, c.time, scene.o, scene.d, fromRows.data(),
                                                         rowChords.data())
                       : KMetaball::selectNearRows(rows.data(), n, scene.o, scene.d, fromRows.data(), rowChords.data());
    ASSERT_EQ(mr, m);
    ASSERT_GT(m, 0);
    const double dd = scene.dl * scene.dl;
    const double reach = std::fabs(scene.o[0]) + std::fabs(scene.o[1]) + std::fabs(scene.o[2]);
    int reached = 0;
    for (int j = 0; j < m; j++) {
      const KMetaball::NearParticle& q = near[static_cast<size_t>(j)];
      const KMetaball::NearChord& ch = chords[static_cast<size_t>(j)];
      EXPECT_EQ(bits(rowChords[static_cast<size_t>(j)].from), bits(ch.from)) << j;
      EXPECT_EQ(bits(rowChords[static_cast<size_t>(j)].to), bits(ch.to)) << j;
      // The centre's foot and its distance from the line, in long double.
      const long double px = static_cast<long double>(q.x) - scene.o[0],
                        py = static_cast<long double>(q.y) - scene.o[1],
                        pz = static_cast<long double>(q.z) - scene.o[2];
      const long double foot = (px * scene.d[0] + py * scene.d[1] + pz * scene.d[2]) / dd;
      const long double qx = px - foot * scene.d[0], qy = py - foot * scene.d[1], qz = pz - foot * scene.d[2];
      const long double q2 = qx * qx + qy * qy + qz * qz;
      const long double ar = std::fabs(static_cast<long double>(q.r));
      const long double half = q2 < ar * ar ? std::sqrt((ar * ar - q2) / dd) : 0.0L;
      // Little more than the margin-grown sphere's chord.
      const long double grown = ar + 2e-5L * (ar + reach + std::fabs(q.x) + std::fabs(q.y) + std::fabs(q.z)) + 1e-29L;
      const long double wide = std::sqrt((grown * grown - std::min(q2, grown * grown)) / dd) * (1.0L + 1e-5L) +
                               1e-5L * std::fabs(foot) + 1e-29L;
      EXPECT_GE(ch.from, foot - wide) << j;
      EXPECT_LE(ch.to, foot + wide) << j;
      if (!(q2 < ar * ar)) continue;
      // The float parameters about each end of the true chord, and a spread
      // within it.
      for (const long double end : {foot - half, foot + half}) {
        float h = static_cast<float>(end);
        for (int i = 0; i < 24; i++) h = std::nextafter(h, -std::numeric_limits<float>::infinity());
        for (int i = 0; i < 48 + 16; i++) {
          const float at = i < 48 ? h : static_cast<float>(foot + half * ((i - 48) / 8.0L - 1.0L));
          if (i < 48) h = std::nextafter(h, std::numeric_limits<float>::infinity());
          f.reset(Vector(scene.o[0] + scene.d[0] * at, scene.o[1] + scene.d[1] * at, scene.o[2] + scene.d[2] * at));
          f.addNear(&q, 1);
          const float all = f.value;
          f.value = 0.0f;
          KMetaball::NearQuad quad;
          ASSERT_EQ(KMetaball::packNearQuads(&q, &ch, 1, &quad), 1);
          f.addNearAt(&quad, 1, at);
          EXPECT_EQ(bits(f.value), bits(all)) << "pick " << j << " at " << at;
          reached += all != 0.0f;
        }
      }
    }
    // The tried points reach into the spheres, grazing ones too.
    EXPECT_GT(reached, 4 * m);
  }
}

// The picks' definition, particle by particle in double: the line's
// distance to the centre against the radius grown by 1e-5 of the sizes
// |r| + |o|₁ + |c|₁, a NaN keeping; each pick's chord beside it. However
// the picks are made faster, they are these, to the bit.
struct DoublePick {
  int k;
  float from, to;
};

std::vector<DoublePick> doublePicks(const std::vector<KMetaball::NearParticle>& ps, int count, const float o[3],
                                    const float d[3]) {
  std::vector<DoublePick> out;
  const double dx = d[0], dy = d[1], dz = d[2], dd = dx * dx + dy * dy + dz * dz;
  const double reach = std::fabs(o[0]) + std::fabs(o[1]) + std::fabs(o[2]);
  for (int k = 0; k < count; k++) {
    const KMetaball::NearParticle& c = ps[static_cast<size_t>(k)];
    const double px = double(c.x) - o[0], py = double(c.y) - o[1], pz = double(c.z) - o[2];
    const double s = (px * dx + py * dy + pz * dz) * (1.0 / dd);
    const double qx = px - s * dx, qy = py - s * dy, qz = pz - s * dz;
    const double q2 = qx * qx + qy * qy + qz * qz;
    const double ar = std::fabs(double(c.r));
    const double lim = ar + (1e-5 * (ar + reach + std::fabs(c.x) + std::fabs(c.y) + std::fabs(c.z)) + 1e-30);
    if (q2 >= lim * lim) continue;
    const double w = std::sqrt((lim * lim - q2) * (1.0 / dd));
    out.push_back({k, static_cast<float>(s - w), static_cast<float>(s + w)});
  }
  return out;
}

// Scenes about the edge of that test: particles whose distance from the
// line is the radius plus a multiple of the margin just within and beyond
// it (and of the wider bound a faster test may drop at), origins near and
// far, sizes at the ends of single precision's range, NaNs and infinities,
// directions too short or too long to square in single precision.
TEST(MetaballFields, PicksSummedAtAPointOfTheLineGiveTheOneByOneSumToTheBit) {
  // The sum over a leaf's picks at a point of the march, packed four to a
  // quad, against the definition: in the picks' order, each pick whose chord
  // holds h and whose sphere holds the point adds (or, negative, takes)
  // its kernel. Every kernel and a type outside the table; counts over and
  // under a multiple of four; picks on the rim, at the centre, of no or
  // negative radius, NaN ones; chords that hold h, end before or begin
  // after it, NaN-ended; sums starting at zero, at -0 and below zero.
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  int kept = 0, passed = 0;
  for (int kernel : {0, 1, 2, 3, 4, 5, 6, 7, 9})
    for (int count = 0; count <= 13; count++)
      for (int trial = 0; trial < 40; trial++) {
        const Vector q(u(rng), u(rng), u(rng));
        // At 0 the last quad's lanes of no pick lie within their chord.
        const float h = trial % 10 == 0 ? 0.0f : 3.0f * u(rng);
        std::vector<KMetaball::NearParticle> picks(static_cast<size_t>(count));
        std::vector<KMetaball::NearChord> chords(static_cast<size_t>(count));
        for (int k = 0; k < count; k++) {
          KMetaball::NearParticle& n = picks[static_cast<size_t>(k)];
          n = {q.x + 1.5f * u(rng), q.y + 1.5f * u(rng), q.z + 1.5f * u(rng), 0.3f + 1.7f * std::fabs(u(rng))};
          const int kind = (k + trial) % 9;
          if (kind == 1) n.r = -n.r;
          if (kind == 2) n = {q.x, q.y, q.z, 1.0f};
          if (kind == 3) n = {q.x + 1.0f, q.y, q.z, 1.0f};
          if (kind == 4) n.r = 0.0f;
          if (kind == 5 && trial % 4 == 0) n.x = nan;
          if (kind == 6 && trial % 4 == 1) n.r = nan;
          KMetaball::NearChord& c = chords[static_cast<size_t>(k)];
          const int chord = (k * 7 + trial) % 5;
          c = chord == 0   ? KMetaball::NearChord{h + 0.5f, h + 1.0f}
              : chord == 1 ? KMetaball::NearChord{h - 1.0f, h - 0.5f}
              : chord == 2 ? KMetaball::NearChord{nan, nan}
                           : KMetaball::NearChord{h - 1.0f, h + 1.0f};
        }
        const float start = trial % 3 == 0 ? 0.0f : trial % 3 == 1 ? -0.0f : -0.25f;
        float expect = start;
        for (int k = 0; k < count; k++) {
          const KMetaball::NearParticle& n = picks[static_cast<size_t>(k)];
          const KMetaball::NearChord& c = chords[static_cast<size_t>(k)];
          if (h < c.from || h > c.to) continue;
          const float dx = n.x - q.x, dy = n.y - q.y, dz = n.z - q.z;
          const float d2 = dx * dx + dy * dy + dz * dz, r2 = n.r * n.r;
          if (!(r2 > d2)) {
            passed++;
            continue;
          }
          kept++;
          const float w = kernelValue(kernel, d2 / r2);
          if (n.r > 0.0f)
            expect += w;
          else
            expect -= w;
        }
        FieldValue f(nullptr, nullptr, q, kernel);
        f.value = start;
        std::vector<KMetaball::NearQuad> quads(static_cast<size_t>(count + 3) / 4);
        ASSERT_EQ(KMetaball::packNearQuads(picks.data(), chords.data(), count, quads.data()),
                  static_cast<int>(quads.size()));
        f.addNearAt(quads.data(), static_cast<int>(quads.size()), h);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(f.value), std::bit_cast<std::uint32_t>(expect))
            << "kernel " << kernel << ", " << count << " picks, trial " << trial << ": " << f.value << " against "
            << expect;
      }
  EXPECT_GT(kept, 3000);
  EXPECT_GT(passed, 1000);
}

TEST(MetaballFields, PicksAndChordsAreThoseOfTheDoubleLineTestToTheBit) {
  using KMetaball::NearChord;
  using KMetaball::NearParticle;
  constexpr float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Scene {
    const char* name;
    float o[3], d[3];
    float scale;  // of the centres' places along the line and the radii
    std::vector<NearParticle> extra;
    double shift = 0.0;  // of the centres along the line
  };
  const Scene scenes[] = {
      {"NearTheCentre", {0.5f, -0.25f, 1.0f}, {0.6f, -0.3f, 0.74f}, 1.0f, {}},
      {"FarOut", {3000.0f, -1200.0f, 700.0f}, {-0.2f, 0.9f, 0.1f}, 1.0f, {}},
      {"AlongAnAxis", {2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 3.0f}, 1.0f, {}},
      {"LargeOrigin", {1e19f, -3e19f, 2e19f}, {0.3f, 0.8f, -0.5f}, 1e19f, {{1e20f, 0.0f, 0.0f, 2e20f}}},
      // Squares past single precision's range.
      {"LargeCentres", {1.0f, 2.0f, 3.0f}, {0.3f, 0.8f, -0.5f}, 1e20f, {}},
      {"Tiny",
       {0.0f, 0.0f, 0.0f},
       {1.0f, 0.0f, 0.0f},
       1e-25f,
       {{0.0f, 5e-31f, 0.0f, 0.0f}, {1e-31f, 0.0f, 3e-31f, 1e-31f}, {0.0f, 2e-30f, 0.0f, 0.0f}}},
      {"NaNsAndInfinities",
       {1.0f, 2.0f, 3.0f},
       {0.0f, 1.0f, 0.0f},
       1.0f,
       {{nan, 5.0f, 3.0f, 1.0f}, {9.0f, 5.0f, 3.0f, nan}, {9.0f, 5.0f, 3.0f, inf}, {9.0f, inf, 3.0f, 1.0f}}},
      {"ShortDirection", {1.0f, 2.0f, 3.0f}, {1e-20f, 0.0f, 0.0f}, 1.0f, {}},
      {"LongDirection", {1.0f, 2.0f, 3.0f}, {0.0f, 2e19f, -1e19f}, 1.0f, {}},
      // The sizes all in one axis of the centres.
      // The sizes all in the origin's.
      {"FromFarOut", {1e4f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, 1.0f, {}, 1e4},
      {"FarAlongX", {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 1.0f, {}, -3e4},
      {"FarAlongY", {0.0f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.0f}, 1.0f, {}, 2e4},
      {"FarAlongZ", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 1.0f, {}, 1e4},
  };
  // Distances from the line: the radius plus these many margins (1e-5 of
  // the sizes); within and beyond the margin, and about four of them.
  const double margins[] = {-0.5, 0.0, 0.5, 0.9, 0.99, 1.01, 1.1, 2.0, 3.0, 3.9, 4.0, 4.1, 6.0, 50.0, 1e4};
  auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  for (const Scene& sc : scenes) {
    SCOPED_TRACE(sc.name);
    const double d0 = sc.d[0], d1 = sc.d[1], d2 = sc.d[2];
    const double dl = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
    // A unit vector across the line.
    double ax[3] = {0, 0, 0};
    ax[std::fabs(d0) < std::fabs(d1) ? 0 : 1] = 1.0;
    double across[3] = {d1 * ax[2] - d2 * ax[1], d2 * ax[0] - d0 * ax[2], d0 * ax[1] - d1 * ax[0]};
    const double al = std::sqrt(across[0] * across[0] + across[1] * across[1] + across[2] * across[2]);
    for (double& v : across) v /= al;
    std::vector<NearParticle> ps = sc.extra;
    int i = 0;
    for (const double k : margins)
      for (const float sign : {1.0f, -1.0f}) {
        const double r = sc.scale * (0.5 + 0.1 * (i % 5));
        const double along = (sc.shift + sc.scale * (i++ % 7 - 3)) / dl;
        const double at[3] = {sc.o[0] + along * d0, sc.o[1] + along * d1, sc.o[2] + along * d2};
        const double sizes = r + std::fabs(sc.o[0]) + std::fabs(sc.o[1]) + std::fabs(sc.o[2]) + std::fabs(at[0]) +
                             std::fabs(at[1]) + std::fabs(at[2]);
        const double off = r + k * 1e-5 * sizes;
        ps.push_back({static_cast<float>(at[0] + off * across[0]), static_cast<float>(at[1] + off * across[1]),
                      static_cast<float>(at[2] + off * across[2]), static_cast<float>(sign * r)});
      }
    // Every count, so that the last few of a leaf are tried in every place.
    for (int n = 1; n <= static_cast<int>(ps.size()); n++) {
      const std::vector<DoublePick> want = doublePicks(ps, n, sc.o, sc.d);
      // As a still leaf's rows, as a moving leaf's (there at time 0.5), and
      // through a value visitor's arrays.
      std::vector<NearParticle> moving;
      std::vector<Vector> pos;
      std::vector<float> rad;
      std::vector<int> items;
      for (int k = 0; k < n; k++) {
        const NearParticle& p = ps[static_cast<size_t>(k)];
        moving.push_back({p.x - 0.5f * 0.25f, p.y + 0.5f * 0.5f, p.z, p.r - 0.5f * 0.125f});
        moving.push_back({0.25f, -0.5f, 0.0f, 0.125f});
        pos.emplace_back(p.x, p.y, p.z);
        rad.push_back(p.r);
        items.push_back(k);
      }
      std::vector<NearParticle> viaMoving(static_cast<size_t>(n));
      for (int k = 0; k < n; k++) {
        const NearParticle& a = moving[static_cast<size_t>(2 * k)];
        const NearParticle& b = moving[static_cast<size_t>(2 * k + 1)];
        viaMoving[static_cast<size_t>(k)] = {a.x + 0.5f * b.x, a.y + 0.5f * b.y, a.z + 0.5f * b.z, a.r + 0.5f * b.r};
      }
      const std::vector<DoublePick> wantMoving = doublePicks(viaMoving, n, sc.o, sc.d);
      const FieldValue f(pos.data(), rad.data(), Vector(0, 0, 0), 0);
      for (int way = 0; way < 3; way++) {
        std::vector<NearParticle> out(static_cast<size_t>(n));
        std::vector<NearChord> chords(static_cast<size_t>(n));
        int m;
        if (way == 0)
          m = KMetaball::selectNearRows(ps.data(), n, sc.o, sc.d, out.data(), chords.data());
        else if (way == 1)
          m = KMetaball::selectNearMovingRows(moving.data(), n, 0.5, sc.o, sc.d, out.data(), chords.data());
        else
          m = f.selectNearParticles(items.data(), n, sc.o, sc.d, 0.0, out.data(), chords.data());
        const std::vector<DoublePick>& w = way == 1 ? wantMoving : want;
        const std::vector<NearParticle>& src = way == 1 ? viaMoving : ps;
        ASSERT_EQ(m, static_cast<int>(w.size())) << "way " << way << ", " << n << " particles";
        for (int j = 0; j < m; j++) {
          const NearParticle& p = src[static_cast<size_t>(w[static_cast<size_t>(j)].k)];
          const NearParticle& q = out[static_cast<size_t>(j)];
          EXPECT_TRUE(bits(q.x) == bits(p.x) && bits(q.y) == bits(p.y) && bits(q.z) == bits(p.z) &&
                      bits(q.r) == bits(p.r))
              << "way " << way << ", pick " << j;
          EXPECT_EQ(bits(chords[static_cast<size_t>(j)].from), bits(w[static_cast<size_t>(j)].from))
              << "way " << way << ", pick " << j;
          EXPECT_EQ(bits(chords[static_cast<size_t>(j)].to), bits(w[static_cast<size_t>(j)].to))
              << "way " << way << ", pick " << j;
        }
      }
      // The scene reaches both sides of the test: some kept, some dropped.
      if (n == static_cast<int>(ps.size())) {
        EXPECT_GT(want.size(), sc.extra.size());
        EXPECT_LT(want.size(), ps.size());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NearLine,
                         ::testing::Values(NearLineCase{"StillNearTheCentre", 2.0f, false, 0.0f},
                                           NearLineCase{"StillFarOut", 3000.0f, false, 0.0f},
                                           NearLineCase{"MovingAtTheStart", 2.0f, true, 0.0f},
                                           NearLineCase{"MovingMidShutter", 50.0f, true, 0.37f},
                                           NearLineCase{"MovingAtTheEnd", 500.0f, true, 1.0f}),
                         [](const ::testing::TestParamInfo<NearLineCase>& i) { return std::string(i.param.name); });

}  // namespace
