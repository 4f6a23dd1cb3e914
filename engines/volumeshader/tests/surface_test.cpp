// The isosurface search, the argument gradient, heat-haze bending and the
// displacement lookup on fields whose answers are known.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>

#include "shaderfixture.h"

namespace {

using KUtils::Vector;

// Texture maps as functions of the position, counting their calls.
class TexShader : public VolumeShader {
 public:
  // The default map returns zero everywhere; a test replaces it with the field it needs. The index
  // argument lets a map answer for one texture slot only.
  std::function<Vector(int, const Vector&)> map = [](int, const Vector&) { return Vector(0, 0, 0); };
  // Atomic, so that no count is lost if textures are evaluated from several threads.
  std::atomic<int> calls{0};
  void evalTexmap(float out[4], int index, const KUtils::Color&, const Vector& p) override {
    calls++;
    const Vector v = map(index, p);
    out[0] = v.x, out[1] = v.y, out[2] = v.z, out[3] = 1.0f;
  }
};

// An n-cubed grid with its surface in channel 3 and a shader attached to it. The level is 0, so
// positive values are inside. The grid is declared first and therefore destroyed last, after the
// shader that reads its channels.
struct Field {
  ShaderTest::Grid g;
  TexShader s;
  Field(int n, const std::function<float(int, int, int)>& surface, int kind) : g(n, n, n) {
    g.fill(3, surface);
    g.attach(s);
    s.samplerKind = kind;
    s.surfaceLevel = 0.0f;
  }
};

float vlen(const Vector& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The quadratic B-spline of samples of -|x|^2 is -|x|^2 - 3/4 inside the
// grid: stored with 3/4 added, the field's level 0 is the sphere itself.
struct Sphere : Field {
  static constexpr float R = 9.0f;
  // The same centre is written out in the fill function below; the two must change together. With
  // radius 9 the sphere spans at most 6.5 to 25.25, well clear of the borders of the 32-cell grid,
  // where clamping would bend the field.
  Vector c{15.5f, 15.75f, 16.25f};
  Sphere()
      : Field(
            32,
            [](int x, int y, int z) {
              const float dx = float(x) - 15.5f, dy = float(y) - 15.75f, dz = float(z) - 16.25f;
              return R * R + 0.75f - (dx * dx + dy * dy + dz * dz);
            },
            2) {}
};

// Rays with fixed random numbers are compared with the solved quadratic. One in four looks for
// exits (mask 1), the others for entries (mask 2). Distance, normal and the reported inside state
// are all checked.
TEST(Isosurface, AnAnalyticSphereIsHitWithinAThousandthOfACellAndADegree) {
  Sphere sp;
  std::mt19937 rng(17);
  std::normal_distribution<float> nd(0.0f, 1.0f);
  std::uniform_real_distribution<float> u(-6.0f, 6.0f);
  int hits = 0;
  for (int i = 0; i < 200; i++) {
    const bool fromInside = i % 4 == 3;
    Vector d(nd(rng), nd(rng), nd(rng));
    d = d * (1.0f / vlen(d));
    const Vector aim = sp.c + Vector(u(rng), u(rng), u(rng));
    // The aim point is at most 6 * sqrt(3), about 10.4, from the centre, so stepping back 40 puts
    // the origin of an entry ray surely outside the sphere.
    const Vector o = fromInside ? aim : aim - d * 40.0f;
    const double od[3] = {o.x, o.y, o.z};
    const float dd[3] = {d.x, d.y, d.z};
    SlabRay ray(od, dd, 0.0, 100.0);
    Vector n;
    bool inside = false;
    const int mask = fromInside ? 1 : 2;
    // Alternates with the ray number. Exit rays have odd numbers, so they run with it off, while
    // entry rays see both settings.
    const bool faces = i % 2 == 0;
    const bool hit = sp.s.intersectSurface(ray, &n, mask, 0.7f, -1, faces, 0.0f, &inside);
    // The analytic crossing: |o + t d - c| = R.
    const Vector oc = o - sp.c;
    // With d of unit length the crossings are at -b -+ sqrt(b * b - cc). A ray aimed at the centre
    // from 40 away has b = -40 and a discriminant of 81, so it enters at 40 - 9 = 31. Double keeps
    // the difference of squares near 1600 accurate enough for the tolerance.
    const double b = double(oc.x) * d.x + double(oc.y) * d.y + double(oc.z) * d.z;
    const double cc = double(oc.x) * oc.x + double(oc.y) * oc.y + double(oc.z) * oc.z - double(Sphere::R) * Sphere::R;
    const double disc = b * b - cc;
    EXPECT_EQ(inside, fromInside) << i;
    // A discriminant of 0.01 means a chord of 0.2 at most, which a march with step 0.7 can pass
    // over. The inside state is checked before this, so it holds for grazing rays too.
    if (disc <= 0.01) continue;  // grazing rays may touch or not
    ASSERT_TRUE(hit) << i;
    // An exit is the far root and an entry the near one.
    const double want = fromInside ? -b + std::sqrt(disc) : -b - std::sqrt(disc);
    EXPECT_NEAR(ray.end, want, 1e-3) << i;
    const Vector p(float(o.x + d.x * ray.end), float(o.y + d.y * ray.end), float(o.z + d.z * ray.end));
    const Vector radial = (p - sp.c) * (1.0f / vlen(p - sp.c));
    // The expected normal points outwards in both cases: against the ray at an entry and along it
    // at an exit.
    const double cosine = double(n.x) * radial.x + double(n.y) * radial.y + double(n.z) * radial.z;
    EXPECT_NEAR(vlen(n), 1.0f, 1e-4f);
    EXPECT_GT(cosine, std::cos(M_PI / 180.0)) << i;
    hits++;
  }
  // Guards against the test passing with nearly all rays skipped as grazing.
  EXPECT_GT(hits, 120);
}

// Rays along +x through the middle of an 8^3 box.
SlabRay alongX(double x0, float dir, double end = 100.0) {
  const double o[3] = {x0, 4.25, 3.75};
  const float d[3] = {dir, 0.0f, 0.0f};
  return SlabRay(o, d, 0.0, end);
}

// The box spans 0 to 8, so from x0 = -5 the entry face is at t = 5 and from x0 = -2 the far face
// is at t = 10. A face counts as a surface only when the field is inside there and the ray reaches
// it: the ray from x = 1 to 6 touches no face, and the one ending at x = 4 never gets to the exit.
TEST(Isosurface, TheBoxFacesAnswerWhereTheGridIsCutOff) {
  // Inside everywhere; inside from x = 4 on.
  Field all(
      8, [](int, int, int) { return 1.0f; }, 1);
  Field half(
      8, [](int x, int, int) { return x >= 4 ? 1.0f : -1.0f; }, 1);
  struct Case {
    const char* what;
    Field* f;
    SlabRay ray;
    int mask;
    bool hit;
    double end;
    Vector normal;
  } cases[] = {
      {"starts inside at the entry face, entries", &all, alongX(-5, 1), 2, true, 5.0, {-1, 0, 0}},
      {"starts inside at the entry face from +x", &all, alongX(13, -1), 2, true, 5.0, {1, 0, 0}},
      {"ends inside at the exit face, exits", &half, alongX(-2, 1), 1, true, 10.0, {1, 0, 0}},
      {"inside throughout, exits, leaves the box", &all, alongX(2, 1), 1, true, 6.0, {1, 0, 0}},
      {"inside throughout, no face on either end", &all, alongX(1, 1, 5.0), 3, false, 0, {}},
      {"exits only from outside the box, ends before it", &all, alongX(-5, 1, 9.0), 1, false, 0, {}},
  };
  for (Case& c : cases) {
    // A normal that is never written would keep the 9s and fail the comparison.
    Vector n(9, 9, 9);
    const bool hit = c.f->s.intersectSurface(c.ray, &n, c.mask, 0.5f, -1, false, 0.0f, nullptr);
    EXPECT_EQ(hit, c.hit) << c.what;
    // After a miss neither the ray's end nor the normal is checked.
    if (!hit || !c.hit) continue;
    EXPECT_NEAR(c.ray.end, c.end, 1e-9) << c.what;
    EXPECT_EQ(n.x, c.normal.x) << c.what;
    EXPECT_EQ(n.y, c.normal.y) << c.what;
    EXPECT_EQ(n.z, c.normal.z) << c.what;
  }
  // The half field crossed inward with entries accepted: at x = 3.5 on
  // the trilinear ramp, the normal against the ray.
  for (bool faces : {false, true}) {
    SlabRay r = alongX(-2, 1);
    Vector n;
    // Starts as true, so the search has to write false for a ray that begins outside.
    bool inside = true;
    ASSERT_TRUE(half.s.intersectSurface(r, &n, 2, 0.5f, -1, faces, 0.0f, &inside));
    EXPECT_FALSE(inside);
    // The samples are -1 at x = 3 and 1 at x = 4, so the ramp crosses 0 at x = 3.5, which is 5.5
    // from the start at -2.
    EXPECT_NEAR(r.end, 5.5, 1e-6);
    EXPECT_NEAR(n.x, -1.0f, 1e-5f);
  }
}

// The map returns 1 everywhere and counts its calls, so a total of 0 at the end proves that each
// of these searches gave up before sampling. A NaN step must be refused too, although it fails
// every comparison; a march advancing by 0 or NaN would not end properly.
TEST(Isosurface, ANonPositiveStepOrAMissedBoxSamplesNothing) {
  Field all(
      8, [](int, int, int) { return 1.0f; }, 1);
  all.s.setMode(1, 1, true);  // surface from texture 3: every sample counts
  all.s.map = [](int, const Vector&) { return Vector(1, 1, 1); };
  for (float step : {0.0f, -1.0f, std::nanf("")}) {
    SlabRay r = alongX(-5, 1);
    EXPECT_FALSE(all.s.intersectSurface(r, nullptr, 3, step, -1, true, 0.0f, nullptr));
  }
  const double o[3] = {-5, 20, 4};
  const float d[3] = {1, 0, 0};
  // At y = 20 the ray runs parallel to x and passes the 8-cell box by.
  SlabRay miss(o, d, 0.0, 100.0);
  EXPECT_FALSE(all.s.intersectSurface(miss, nullptr, 3, 0.5f, -1, true, 0.0f, nullptr));
  EXPECT_EQ(all.s.calls.load(), 0);
}

TEST(Isosurface, RefinementStopsAfterTwentyEvaluationsAndTakesTheNearerEndWithoutABracket) {
  Field f(
      8, [](int, int, int) { return 0.0f; }, 1);
  f.s.setMode(1, 1, true);
  // A step at x = 3.3: false position cannot close in on it.
  f.s.map = [](int, const Vector& p) {
    const float v = p.x < 3.3f ? -1.0f : 1.0f;
    return Vector(v, v, v);
  };
  SlabRay r = alongX(0, 1);
  // The origin is x = 0 and the direction +x, so t is x itself and the bracket is 1 to 7.
  r.start = 1.0, r.end = 7.0;
  f.s.calls = 0;
  // The values at both ends are handed in by the caller. Between -1 and 1 the straight line
  // crosses 0 at the midpoint, so halving the width of 6 thirteen times gives about 0.0007, within
  // the tolerance and below the limit of 20 evaluations.
  f.s.refineSurface(r, -1.0f, 1.0f, nullptr, -1, 0.0f);
  EXPECT_LE(f.s.calls.load(), 20);
  EXPECT_GE(f.s.calls.load(), 10);
  EXPECT_NEAR(r.end, 3.3, 1e-3);
  // Not bracketing: no search, the end nearer the level (the far one on a
  // tie).
  struct Case {
    float va, vb;
    double want;
  } cases[] = {{-1.0f, -3.0f, 1.0}, {-3.0f, -1.0f, 7.0}, {2.0f, 2.0f, 7.0}};
  for (const Case& c : cases) {
    SlabRay q = alongX(0, 1);
    q.start = 1.0, q.end = 7.0;
    f.s.calls = 0;
    f.s.refineSurface(q, c.va, c.vb, nullptr, -1, 0.0f);
    // The answer is returned in end even when the start is chosen. With -1 and -3 the start is
    // nearer to level 0, so end becomes 1.
    EXPECT_EQ(q.end, c.want) << c.va << " " << c.vb;
    EXPECT_EQ(f.s.calls.load(), 0);
  }
}

// A flat field gives no gradient to normalise, so the normal falls back to the unit ray direction,
// (0, 3, 4) / 5 = (0, 0.6, 0.8). It points along the ray when the values rise from start to end
// and against it when they fall.
TEST(Isosurface, AZeroGradientGivesANormalAlongTheRay) {
  Field flat(
      8, [](int, int, int) { return 0.0f; }, 1);
  for (float sign : {1.0f, -1.0f}) {
    const double o[3] = {1, 2, 3};
    const float d[3] = {0.0f, 3.0f, 4.0f};
    SlabRay r(o, d, 0.0, 1.0);
    Vector n;
    flat.s.refineSurface(r, -sign, sign, &n, -1, 0.0f);
    EXPECT_NEAR(n.x, 0.0f, 1e-7f);
    EXPECT_NEAR(n.y, sign * 0.6f, 1e-6f) << sign;
    EXPECT_NEAR(n.z, sign * 0.8f, 1e-6f) << sign;
  }
}

// The normal is mirrored along the ray, not negated: (0.6, 0, 0.8) becomes (0.6, 0, -0.8) and
// keeps its sideways part. The direction has length 2, so the mirroring must allow for directions
// that are not unit vectors.
TEST(Isosurface, FaceRayTurnsANormalToTheAcceptedSide) {
  const double o[3] = {0, 0, 0};
  const float d[3] = {0.0f, 0.0f, 2.0f};
  const SlabRay r(o, d, 0, 1);
  struct Case {
    Vector n;
    int mask;
    Vector want;
  } cases[] = {
      {{0.6f, 0, 0.8f}, 2, {0.6f, 0, -0.8f}},   // entries: against the ray
      {{0.6f, 0, -0.8f}, 2, {0.6f, 0, -0.8f}},  // already
      {{0.6f, 0, -0.8f}, 1, {0.6f, 0, 0.8f}},   // exits: along the ray
      {{0.6f, 0, 0.8f}, 3, {0.6f, 0, 0.8f}},    // both: kept
      {{1, 0, 0}, 1, {1, 0, 0}},                // across the ray: kept
  };
  for (const Case& c : cases) {
    Vector n = c.n;
    faceRay(r, n, c.mask);
    EXPECT_NEAR(n.x, c.want.x, 1e-6f);
    EXPECT_NEAR(n.z, c.want.z, 1e-6f) << c.mask;
  }
}

// Kind 0 reads the nearest cell, so the field is made of steps and a difference is non-zero only
// where its two samples fall on either side of a jump, near n + 0.5. The jumps are 1, 2 and 4
// along x, y and z, and halving gives 0.5, 1 and 2.
TEST(ArgumentGradient, TheBoxSamplerGivesAtMostOneComponentOnTheAxisNearestACellCentreLine) {
  Field f(
      8, [](int x, int y, int z) { return float(x + 2 * y + 4 * z); }, 0);
  std::mt19937 rng(3);
  // Keeps the points at least one cell from the border, so clamping cannot hide a jump.
  std::uniform_real_distribution<float> u(1.0f, 6.0f);
  int nonZero = 0;
  for (int i = 0; i < 500; i++) {
    const Vector p(u(rng), u(rng), u(rng));
    const Vector g = f.s.argumentGradient(p, nullptr, 3, 0.0f);
    int count = 0, axis = -1;
    for (int a = 0; a < 3; a++)
      if (g[a] != 0.0f) count++, axis = a;
    ASSERT_LE(count, 1) << p.x << " " << p.y << " " << p.z;
    if (count == 0) continue;
    nonZero++;
    float dist[3];
    for (int a = 0; a < 3; a++) dist[a] = std::fabs(p[a] - (std::floor(p[a]) + 0.5f));
    // On equal distances the lower axis wins: x over y, and either of them over z.
    int want = dist[0] <= dist[1] ? 0 : 1;
    if (dist[want] > dist[2]) want = 2;
    EXPECT_EQ(axis, want);
    EXPECT_EQ(g[axis], 0.5f * float(1 << axis));
  }
  // Makes sure that enough points met a jump for the axis check to have run.
  EXPECT_GT(nonZero, 20);
}

// Trilinear sampling reproduces a linear field, so the central differences must return its slopes
// on each axis.
TEST(ArgumentGradient, CentralDifferencesFollowALinearField) {
  Field f(
      10, [](int x, int y, int z) { return 0.5f * float(x) - 2.0f * float(y) + 3.0f * float(z); }, 1);
  for (int arg : {3}) {
    const Vector g = f.s.argumentGradient(Vector(4.3f, 5.1f, 3.7f), nullptr, arg, 0.0f);
    EXPECT_NEAR(g.x, 0.5f, 0.01f);
    EXPECT_NEAR(g.y, -2.0f, 0.01f);
    EXPECT_NEAR(g.z, 3.0f, 0.01f);
  }
  // Another argument reads its own channel.
  f.g.fill(2, [](int x, int, int) { return float(x); });
  // Channel 2 is filled only after the grid was attached, so its pointer is set by hand here.
  f.s.channels[2] = f.g.ch[2].data();
  const Vector g = f.s.argumentGradient(Vector(4.3f, 5.1f, 3.7f), nullptr, 2, 0.0f);
  EXPECT_NEAR(g.x, 1.0f, 0.01f);
  EXPECT_NEAR(g.y, 0.0f, 0.01f);
}

// The correction keeps the length of the gradient, and rescaling a zero vector to a length would
// divide 0 by 0. The texture varies with position, so the correction has something to work with
// and still has to return exact zeros.
TEST(ArgumentGradient, AZeroGradientStaysZeroThroughTheDisplacementCorrection) {
  Field f(
      8, [](int, int, int) { return 0.0f; }, 1);
  f.s.setMode(0, 5, true);
  for (int mode : {1, 3}) {
    f.s.displacementMode = mode;
    f.s.displacementMultiplier = 1.5f;
    f.s.map = [](int, const Vector& p) { return Vector(0.3f * p.y, 0.1f, -0.2f * p.x); };
    const Vector g = f.s.argumentGradient(Vector(3.2f, 4.4f, 2.9f), nullptr, 3, 0.0f);
    EXPECT_EQ(g.x, 0.0f) << mode;
    EXPECT_EQ(g.y, 0.0f) << mode;
    EXPECT_EQ(g.z, 0.0f) << mode;
  }
}

TEST(ArgumentGradient, TheCorrectionFollowsTheDisplacedField) {
  // Mode 3 samples f(p - m v(p)); with f = x, v = (0.2 y, 0.1 x, 0) and
  // m = 2 the displaced field is x - 0.4 y. The correction keeps the
  // gradient's length along it and takes the rest from the texture.
  Field f(
      16, [](int x, int, int) { return float(x); }, 1);
  f.s.setMode(0, 5, true);
  f.s.displacementMode = 3;
  f.s.displacementMultiplier = 2.0f;
  f.s.map = [](int, const Vector& p) { return Vector(0.2f * p.y, 0.1f * p.x, 0); };
  // Here v = (1, 0.9, 0), so the field is read at (7, 3.2, 5), well inside the 16-cell grid, where
  // clamping cannot disturb the slope.
  const Vector p(9.0f, 5.0f, 5.0f);
  DisplacementRecord r;
  f.s.displacementLookup(p, r);
  EXPECT_FLOAT_EQ(r.position.x, p.x) << "read at the point itself";
  const Vector g = f.s.argumentGradient(p, nullptr, 3, 0.0f);
  EXPECT_NEAR(g.x, 1.0f, 0.01f);
  EXPECT_NEAR(g.y, -0.4f, 0.01f);
  EXPECT_NEAR(g.z, 0.0f, 0.01f);
}

// The gradient is (2, 0, 0), and only its part across the ray may turn the direction. A ray
// parallel or antiparallel to it has no such part and stays as it was. The direction keeps unit
// length in every case, bent or not.
TEST(HeatHaze, BendingAcrossTheGradientOnlyAndNeverWithAZeroFactor) {
  Field f(
      10, [](int x, int y, int) { return 2.0f * float(x) + 0.0f * float(y); }, 1);
  f.s.heatHazeFactor = 0.05f;
  struct Case {
    const char* what;
    Vector d;
    float factor;
    bool bends;
  } cases[] = {
      {"parallel", {1, 0, 0}, 0.05f, false},     {"antiparallel", {-1, 0, 0}, 0.05f, false},
      {"hhfactor 0", {0, 1, 0}, 0.0f, false},    {"across", {0, 1, 0}, 0.05f, true},
      {"oblique", {0.6f, 0, 0.8f}, 0.05f, true},
  };
  for (const Case& c : cases) {
    f.s.heatHazeFactor = c.factor;
    Vector d = c.d;
    EXPECT_EQ(f.s.bendHeatHaze(Vector(4.5f, 4.5f, 4.5f), d, 1.0f, 0.0f), c.bends) << c.what;
    EXPECT_NEAR(vlen(d), 1.0f, 1e-6f) << c.what;
    if (!c.bends) {
      EXPECT_NEAR(d.x, c.d.x, 1e-6f) << c.what;
      EXPECT_NEAR(d.y, c.d.y, 1e-6f) << c.what;
      EXPECT_NEAR(d.z, c.d.z, 1e-6f) << c.what;
    } else {
      // Turned towards the gradient (+x).
      EXPECT_GT(d.x, c.d.x) << c.what;
    }
  }
}

// Normalising a zero vector would divide 0 by 0, and a NaN direction would spread to every later
// position on the ray.
TEST(HeatHaze, ADirectionOfZeroLengthStaysInsteadOfTurningNan) {
  Field f(
      10, [](int x, int, int) { return 2.0f * float(x); }, 1);
  f.s.heatHazeFactor = 0.0f;
  Vector d(0, 0, 0);
  EXPECT_FALSE(f.s.bendHeatHaze(Vector(4.5f, 4.5f, 4.5f), d, 1.0f, 0.0f));
  EXPECT_EQ(d.x, 0.0f);
  EXPECT_EQ(d.y, 0.0f);
  EXPECT_EQ(d.z, 0.0f);
}

// A displacement needs a usable direction. A constant surface has no gradient to give one, and
// opposite stored directions blend to zero; both must give an all-zero record instead of a
// normalised zero vector.
TEST(DisplacementLookup, CancellingDirectionsAndAFlatSurfaceGiveTheZeroRecord) {
  Field f(
      4, [](int, int, int) { return 5.0f; }, 1);
  f.s.displacementMultiplier = 2.0f;
  f.s.map = [](int, const Vector&) { return Vector(0.6f, 0.6f, 0.6f); };
  const auto zero = [](const DisplacementRecord& r) {
    return r.offset.x == 0 && r.offset.y == 0 && r.offset.z == 0 && r.position.x == 0 && r.direction.x == 0 &&
           r.amount == 0;
  };
  DisplacementRecord r;
  f.s.displacementLookup(Vector(1.5f, 1.5f, 1.5f), r);
  EXPECT_TRUE(zero(r)) << "constant surface";

  std::vector<Vector> pos(64), dir(64, Vector(0, 0, 0));
  // One entry per cell of the 4 x 4 x 4 grid, with x running fastest, each holding its own cell
  // position.
  for (int i = 0; i < 64; i++) pos[size_t(i)] = Vector(float(i % 4), float(i / 4 % 4), float(i / 16));
  for (int i = 0; i < 64; i++) dir[size_t(i)] = Vector(i % 4 == 1 ? 1.0f : i % 4 == 2 ? -1.0f : 0.0f, 0, 0);
  f.s.displacementPositions = pos.data();
  f.s.displacementDirections = dir.data();
  // Halfway between cells 1 and 2 the blend is 0.5 * 1 + 0.5 * -1 = 0.
  f.s.displacementLookup(Vector(1.5f, 1.0f, 1.0f), r);
  EXPECT_TRUE(zero(r)) << "cancelling";
  // Nearer one cell the blend survives: n = -(0.8 - 0.2) along x... too
  // short; at the cell itself it is whole.
  f.s.displacementLookup(Vector(1.0f, 1.0f, 1.0f), r);
  // The stored direction is +1 but the record holds -1, so the sign is turned. The amount is the
  // multiplier times the texture, 2 * 0.6 = 1.2, and the offset is direction times amount.
  EXPECT_FLOAT_EQ(r.direction.x, -1.0f);
  EXPECT_FLOAT_EQ(r.amount, 1.2f);
  EXPECT_FLOAT_EQ(r.offset.x, -1.2f);
  EXPECT_FLOAT_EQ(r.position.x, 1.0f);
  // The shader outlives both vectors, since it was declared before them, so it must not keep
  // pointers into their storage.
  f.s.displacementPositions = nullptr;
  f.s.displacementDirections = nullptr;
}

TEST(DisplacementLookup, VectorModesOffsetByTheTexture) {
  Field f(
      4, [](int, int, int) { return 5.0f; }, 1);
  f.s.displacementMultiplier = 0.5f;
  // Only slot 6 returns a vector, so the offset below can come from no other texture.
  f.s.map = [](int i, const Vector& p) { return i == 6 ? Vector(p.x, 2, -4) : Vector(0, 0, 0); };
  f.s.displacementMode = 3;
  DisplacementRecord r;
  f.s.displacementLookup(Vector(1.0f, 2.0f, 3.0f), r);
  // The offset is minus the multiplier times the texture vector: -0.5 * (1, 2, -4) = (-0.5, -1,
  // 2). The amount stays 1 in this mode and is not the length of the offset.
  EXPECT_FLOAT_EQ(r.offset.x, -0.5f);
  EXPECT_FLOAT_EQ(r.offset.y, -1.0f);
  EXPECT_FLOAT_EQ(r.offset.z, 2.0f);
  EXPECT_FLOAT_EQ(r.position.x, 1.0f);
  EXPECT_FLOAT_EQ(r.amount, 1.0f);
  // Samples follow the record while the fields are ready.
  f.s.setMode(0, 5, true);
  GridSample g;
  f.s.sampleArguments(Vector(1.0f, 2.0f, 3.0f), g, kRequestSurface, 0.0f, -1);
  // The sample is taken at the point plus the offset, y = 2 - 1 = 1. With the no-displacement
  // request added, the second call reads at y = 2 although the mode is still on.
  EXPECT_FLOAT_EQ(g.position.y, 1.0f);
  f.s.sampleArguments(Vector(1.0f, 2.0f, 3.0f), g, kRequestSurface | kRequestNoDisplacement, 0.0f, -1);
  EXPECT_FLOAT_EQ(g.position.y, 2.0f);
}

}  // namespace
