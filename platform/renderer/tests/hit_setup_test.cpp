// What a camera ray's hit sets up for shading, checked against the geometry
// worked out long-hand here: the point, the geometric and shading normals,
// the barycentrics, the side and the position derivatives, on triangles with
// and without vertex normals, seen from the front and the back, on spheres,
// and on instances of both under a rotation with unequal scales.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/scene.h"
#include "krender/primitives.h"
#include "render_setup.h"

namespace KUtils {
using namespace testing;

namespace {

struct V3 {
  double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot3(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross3(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 unit(V3 a) { return a * (1.0 / std::sqrt(dot3(a, a))); }
V3 of(const Vector& v) { return {v.x, v.y, v.z}; }
V3 of(const double p[3]) { return {p[0], p[1], p[2]}; }
double gap(V3 a, V3 b) { return std::sqrt(dot3(a - b, a - b)); }

// Object to world, p' = p M + t, as the scene's transforms are given, with
// its 3x3 part's inverse worked out by cofactors.
struct Placement {
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  V3 t{0, 0, 0};
  V3 point(V3 p) const {
    return V3{p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0], p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1],
              p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2]} +
           t;
  }
  // The inverse's 3x3 part.
  void inverse(double inv[3][3]) const {
    const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0], h = m[2][1],
                 i = m[2][2];
    const double A = e * i - f * h, B = f * g - d * i, C = d * h - e * g, det = a * A + b * B + c * C;
    const double r[3][3] = {
        {A, c * h - b * i, b * f - c * e}, {B, a * i - c * g, c * d - a * f}, {C, b * g - a * h, a * e - b * d}};
    for (int row = 0; row < 3; row++)
      for (int col = 0; col < 3; col++) inv[row][col] = r[row][col] / det;
  }
  V3 toObject(V3 p) const {
    double inv[3][3];
    inverse(inv);
    const V3 q = p - t;
    return {q.x * inv[0][0] + q.y * inv[1][0] + q.z * inv[2][0], q.x * inv[0][1] + q.y * inv[1][1] + q.z * inv[2][1],
            q.x * inv[0][2] + q.y * inv[1][2] + q.z * inv[2][2]};
  }
  // A normal: through the inverse's transpose.
  V3 normal(V3 n) const {
    double inv[3][3];
    inverse(inv);
    return {inv[0][0] * n.x + inv[0][1] * n.y + inv[0][2] * n.z, inv[1][0] * n.x + inv[1][1] * n.y + inv[1][2] * n.z,
            inv[2][0] * n.x + inv[2][1] * n.y + inv[2][2] * n.z};
  }
  KaloTransform transform() const {
    KaloTransform k;
    for (int row = 0; row < 3; row++)
      for (int col = 0; col < 3; col++) k.m[row][col] = float(m[row][col]);
    k.m[3][0] = float(t.x);
    k.m[3][1] = float(t.y);
    k.m[3][2] = float(t.z);
    return k;
  }
};

// A turn about z by 0.6 with the axes scaled by 1.5, 0.7 and 1.2 (unequal,
// so that normals do not follow the points), moved to (2, -1, 0.5).
Placement turnedAndStretched() {
  Placement p;
  const double c = std::cos(0.6), s = std::sin(0.6);
  const double m[3][3] = {{1.5 * c, 1.5 * s, 0}, {-0.7 * s, 0.7 * c, 0}, {0, 0, 1.2}};
  for (int row = 0; row < 3; row++)
    for (int col = 0; col < 3; col++) p.m[row][col] = m[row][col];
  p.t = {2, -1, 0.5};
  return p;
}

// The camera hits' fields as shading reads them.
struct HitRecorder : Shadeable {
  struct Hit {
    V3 origin, dir, point, gnormal, normal, origNormal, dPdx, dPdy;
    double dist;
    float bary[3];
    int prim, backSide, hasDerivs;
  };
  std::vector<Hit> hits;
  void shade(KaloInterface& ctx) override {
    ctx.result.setOpaqueBlack();
    if (!(ctx.rayFlags & rayflags::kCamera)) return;
    Hit h;
    h.origin = of(ctx.rayOrigin);
    h.dir = of(ctx.rayDir);
    h.point = of(ctx.hitPoint);
    h.gnormal = of(ctx.gnormal);
    h.normal = of(ctx.normal);
    h.origNormal = of(ctx.origNormal);
    h.dPdx = of(ctx.dPdx);
    h.dPdy = of(ctx.dPdy);
    h.dist = ctx.hitDist;
    for (int k = 0; k < 3; k++) h.bary[k] = ctx.bary[k];
    h.prim = ctx.FaceNumber();
    h.backSide = ctx.backSide;
    h.hasDerivs = ctx.hasDerivs;
    hits.push_back(h);
  }
};

// One triangle in object space, with vertex normals well away from its own.
const V3 kCorner[3] = {{-1.0, -1.0, 0.2}, {1.2, -0.8, -0.1}, {-0.2, 1.1, 0.3}};
const V3 kCornerNormal[3] = {{0.3, 0.1, 1.0}, {-0.2, 0.3, 1.0}, {0.1, -0.4, 1.0}};
const V3 kCentre{0.2, -0.1, 0.3};
constexpr double kRadius = 0.9;

KaloMeshDesc triangle(bool normals) {
  KaloMeshDesc m;
  for (const V3& c : kCorner)
    for (double x : {c.x, c.y, c.z}) m.positions.push_back(float(x));
  if (normals)
    for (const V3& n : kCornerNormal)
      for (double x : {n.x, n.y, n.z}) m.normals.push_back(float(x));
  m.faces = {0, 1, 2};
  return m;
}

struct Case {
  const char* name;
  bool sphere, instanced, normals, fromBehind;
};

}  // namespace

TEST(HitSetUp, EverySurfaceKindGivesThePointNormalsAndCoordinatesOfItsGeometry) {
  const Case cases[] = {
      {"mesh with vertex normals", false, false, true, false},
      {"mesh without normals", false, false, false, false},
      {"back of a mesh", false, false, true, true},
      {"instanced mesh", false, true, true, false},
      {"back of an instanced mesh without normals", false, true, false, true},
      {"sphere", true, false, false, false},
      {"instanced sphere", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderSetup f(1);
    f.core.getSettings().giOn = 0;
    HitRecorder probe;
    const Placement place = c.instanced ? turnedAndStretched() : Placement();
    KaloObjectDesc d;
    d.shadeable = &probe;
    if (c.sphere) {
      const double centre[3] = {kCentre.x, kCentre.y, kCentre.z};
      if (c.instanced) {
        const int object = f.scene.addSphereObject(centre, kRadius);
        const KaloTransform tm = place.transform();
        ASSERT_GE(f.scene.addInstance(object, tm, nullptr, d), 0);
      } else {
        ASSERT_GE(f.scene.addSphere(centre, kRadius, d), 0);
      }
    } else {
      KaloMeshDesc m = triangle(c.normals);
      if (c.instanced) {
        const int object = f.scene.addMeshObject(m);
        const KaloTransform tm = place.transform();
        ASSERT_GE(f.scene.addInstance(object, tm, nullptr, d), 0);
      } else {
        m.shadeable = &probe;
        ASSERT_GE(f.scene.addMesh(m), 0);
      }
    }
    const V3 aim = place.point(c.sphere ? kCentre : (kCorner[0] + kCorner[1] + kCorner[2]) * (1.0 / 3.0));
    const double side = c.fromBehind ? -1.0 : 1.0;
    const Vector eye(float(aim.x), float(aim.y - 1.0 * side), float(aim.z + 6.0 * side));
    f.scene.camera.setup(eye, Vector(0.0f, float(side), float(-6.0 * side)), Vector(0, 1, 0), 0.45f, 12, 12);
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 12; x++) f.core.renderSample(f.scene, x, y, 0, 1);
    ASSERT_GT(probe.hits.size(), 30u);

    for (const HitRecorder::Hit& h : probe.hits) {
      // On the ray, at the distance given.
      EXPECT_LT(gap(h.point, h.origin + h.dir * h.dist), 1e-4);
      EXPECT_EQ(h.origNormal.x, h.normal.x);
      EXPECT_EQ(h.origNormal.y, h.normal.y);
      EXPECT_EQ(h.origNormal.z, h.normal.z);
      EXPECT_EQ(h.backSide, dot3(h.dir, h.gnormal) > 0.0 ? 1 : 0);
      EXPECT_EQ(h.backSide, c.fromBehind ? 1 : 0);
      // The derivatives lie in the tangent plane.
      ASSERT_EQ(h.hasDerivs, 1);
      for (V3 dp : {h.dPdx, h.dPdy}) {
        EXPECT_GT(std::sqrt(dot3(dp, dp)), 1e-5);
        EXPECT_LT(std::fabs(dot3(dp, h.gnormal)), 1e-4 * std::sqrt(dot3(dp, dp)));
      }
      if (c.sphere) {
        const V3 q = place.toObject(h.point);
        EXPECT_NEAR(gap(q, kCentre), kRadius, 1e-4);
        const V3 n = unit(place.normal(q - kCentre));
        EXPECT_LT(gap(h.normal, n), 1e-4);
        EXPECT_EQ(h.gnormal.x, h.normal.x);
        EXPECT_EQ(h.gnormal.y, h.normal.y);
        EXPECT_EQ(h.gnormal.z, h.normal.z);
        EXPECT_EQ(h.bary[0], 1.0f);
        EXPECT_EQ(h.bary[1], 0.0f);
        EXPECT_EQ(h.bary[2], 0.0f);
        continue;
      }
      // The world triangle and the ray through it (Moeller and Trumbore).
      const V3 w[3] = {place.point(kCorner[0]), place.point(kCorner[1]), place.point(kCorner[2])};
      const V3 e1 = w[1] - w[0], e2 = w[2] - w[0], pv = cross3(h.dir, e2), tv = h.origin - w[0], qv = cross3(tv, e1);
      const double det = dot3(e1, pv), u = dot3(tv, pv) / det, v = dot3(h.dir, qv) / det, t = dot3(e2, qv) / det;
      EXPECT_EQ(h.prim, 0);
      EXPECT_NEAR(h.dist, t, 1e-4);
      EXPECT_NEAR(h.bary[0], 1.0 - u - v, 1e-4);
      EXPECT_NEAR(h.bary[1], u, 1e-4);
      EXPECT_NEAR(h.bary[2], v, 1e-4);
      EXPECT_LT(gap(h.point, w[0] * (1.0 - u - v) + w[1] * u + w[2] * v), 1e-4);
      EXPECT_LT(gap(h.gnormal, unit(cross3(e1, e2))), 1e-5);
      if (!c.normals) {
        EXPECT_EQ(h.normal.x, h.gnormal.x);
        EXPECT_EQ(h.normal.y, h.gnormal.y);
        EXPECT_EQ(h.normal.z, h.gnormal.z);
        continue;
      }
      const V3 n = kCornerNormal[0] * (1.0 - u - v) + kCornerNormal[1] * u + kCornerNormal[2] * v;
      EXPECT_LT(gap(h.normal, unit(place.normal(n))), 1e-4);
    }
  }
}

// Each face of a mesh of many gives its own hits its own geometric normal,
// the one its corners make: a world-space mesh, whose faces' normals are
// made once when it is added, and instances of it, whose hits make them
// from the corners where the instance stands.
TEST(HitSetUp, EachFaceOfAMeshGivesItsHitsTheNormalOfItsOwnCorners) {
  const KaloMeshDesc ball = makeSphereMesh(Vector(0, 0, 0), 1.0f, 7, 9);
  const struct {
    const char* what;
    bool instanced;
    Placement place;
  } cases[] = {
      {"world-space mesh", false, Placement()},
      {"instance in place", true, Placement()},
      {"turned and stretched instance", true, turnedAndStretched()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RenderSetup f(1);
    f.core.getSettings().giOn = 0;
    HitRecorder probe;
    KaloObjectDesc d;
    d.shadeable = &probe;
    if (c.instanced) {
      const int object = f.scene.addMeshObject(ball);
      ASSERT_GE(f.scene.addInstance(object, c.place.transform(), nullptr, d), 0);
    } else {
      KaloMeshDesc m = ball;
      m.shadeable = &probe;
      ASSERT_GE(f.scene.addMesh(m), 0);
    }
    const V3 aim = c.place.point({0, 0, 0});
    f.scene.camera.setup(Vector(float(aim.x), float(aim.y - 5.0), float(aim.z + 2.0)), Vector(0, 5, -2),
                         Vector(0, 0, 1), 0.6f, 24, 24);
    for (int y = 0; y < 24; y++)
      for (int x = 0; x < 24; x++) f.core.renderSample(f.scene, x, y, 0, 1);
    std::vector<bool> seen(ball.faces.size() / 3, false);
    for (const HitRecorder::Hit& h : probe.hits) {
      ASSERT_GE(h.prim, 0);
      ASSERT_LT(std::size_t(h.prim), seen.size());
      seen[std::size_t(h.prim)] = true;
      V3 w[3];
      for (int k = 0; k < 3; k++) {
        const float* p = &ball.positions[std::size_t(ball.faces[std::size_t(h.prim) * 3 + std::size_t(k)]) * 3];
        w[k] = c.place.point({p[0], p[1], p[2]});
      }
      EXPECT_LT(gap(h.gnormal, unit(cross3(w[1] - w[0], w[2] - w[0]))), 1e-5) << "face " << h.prim;
    }
    int faces = 0;
    for (bool b : seen) faces += b;
    EXPECT_GT(faces, 20);
  }
}

}  // namespace KUtils
