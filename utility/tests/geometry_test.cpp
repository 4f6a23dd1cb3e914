/*
 * Checks the box, differential, refraction, eye and matrix helpers mostly by properties, not
 * stored results: derivatives against central differences, decompositions by composing them again,
 * mappings by applying the matrix. Random cases use fixed seeds, so a failure can be repeated.
 * Cases near a singularity or a change of branch are skipped, since rounding or a jump would swamp
 * the comparison there. Exact equality is used where the arithmetic should give the same floats,
 * and expectNear elsewhere.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "kutils/box.h"
#include "kutils/cameraframe.h"
#include "kutils/geometry.h"

using namespace KUtils;

namespace {

// The tolerance is absolute and applies to each component, so callers with large values must scale
// it themselves.
void expectNear(const Vector& a, const Vector& b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(BoxDistance, NearestFaceEdgeOrCorner) {
  Box b(Vector(0, 0, 0), Vector(2, 3, 4));
  struct Case {
    Vector p;
    // The squared distance, summed over the axes on which the point lies outside: (-1, -2, 7) is
    // off by 1, 2 and 3, which gives 1 + 4 + 9 = 14.
    float d2;
  } cases[] = {
      {{1, 1, 1}, 0},     // inside
      {{2, 3, 4}, 0},     // on the maximum corner
      {{0, 1.5f, 2}, 0},  // on the minimum face
      {{-1, 1, 1}, 1},    // face, x below
      {{1, 5, 1}, 4},     // face, y above
      {{-1, 5, 1}, 5},    // edge
      {{3, -2, 1}, 5},    // edge
      {{-1, -2, 7}, 14},  // corner
      {{4, 5, 6}, 12},    // corner
  };
  for (const Case& c : cases) EXPECT_EQ(b.distance2(c.p), c.d2) << c.p.x << " " << c.p.y << " " << c.p.z;

  // From the center the farthest corner is half a diagonal away, so the square is a quarter of 4 +
  // 9 + 16 = 29.
  EXPECT_EQ(b.maxDistance2(b.center()), b.size().lengthSqr() * 0.25f);
  EXPECT_EQ(b.maxDistance2(Vector(0, 0, 0)), 29.0f);
  EXPECT_EQ(b.maxDistance2(Vector(-1, 0, 0)), 9.0f + 9.0f + 16.0f);
  // An empty box has no nearest point, so it is infinitely far from everything.
  EXPECT_TRUE(std::isinf(Box::empty().distance2(Vector(1, 2, 3))));
}

// A differential vector field V(x, y) with known value and derivatives.
DiffVector field(float x, float y) {
  // The members are the value, its derivative by x and its derivative by y.
  return DiffVector{Vector(1 + x, 2 * y + x * x, 3 - x * y), Vector(1, 2 * x, -y), Vector(0, 2, -x)};
}

TEST(DiffArithmetic, DerivativesMatchFiniteDifferences) {
  // A smaller h would not help: a float rounding error of about 1e-7 in the value already grows to
  // about 5e-5 when divided by 2h.
  const float x = 0.3f, y = -0.7f, h = 1e-3f;
  Vector w(0.2f, -1.0f, 0.5f);
  DiffFloat s{2.0f + x * y, y, x};  // s(x, y) = 2 + xy
  // The same s at any point, needed because the shifted evaluations must move s together with V.
  auto sAt = [&](float px, float py) { return DiffFloat{2.0f + px * py, py, px}; };

  struct Op {
    const char* name;
    // One signature for all operations lets a single loop check them; each lambda uses what it
    // needs. w is constant, so its derivatives are zero.
    DiffVector (*f)(const DiffVector&, const DiffFloat&, const Vector&);
  } ops[] = {
      {"normalize",
       [](const DiffVector& v, const DiffFloat&, const Vector&) {
         DiffVector o;
         return diffNormalize(o, v);
       }},
      {"cross wV",
       [](const DiffVector& v, const DiffFloat&, const Vector& w) {
         DiffVector o;
         return diffCross(o, w, v);
       }},
      {"cross Vw",
       [](const DiffVector& v, const DiffFloat&, const Vector& w) {
         DiffVector o;
         return diffCross(o, v, w);
       }},
      {"V/s",
       [](const DiffVector& v, const DiffFloat& s, const Vector&) {
         DiffVector o;
         return diffDivide(o, v, s);
       }},
      {"V*s",
       [](const DiffVector& v, const DiffFloat& s, const Vector&) {
         DiffVector o;
         return diffMul(o, v, s);
       }},
      {"s*w",
       [](const DiffVector&, const DiffFloat& s, const Vector& w) {
         DiffVector o;
         return diffMul(o, s, w);
       }},
      {"3*V",
       [](const DiffVector& v, const DiffFloat&, const Vector&) {
         DiffVector o;
         return diffMul(o, 3.0f, v);
       }},
      {"V+V",
       [](const DiffVector& v, const DiffFloat&, const Vector&) {
         DiffVector o;
         return diffAdd(o, v, v);
       }},
      {"V-V*s",
       [](const DiffVector& v, const DiffFloat& s, const Vector&) {
         DiffVector t, o;
         diffMul(t, s, v);
         return diffSub(o, v, t);
       }},
  };
  for (const Op& op : ops) {
    DiffVector r = op.f(field(x, y), s, w);
    // Only the values at the shifted points are used here, so an error in the derivative code
    // cannot hide itself.
    Vector fdx = (op.f(field(x + h, y), sAt(x + h, y), w).v - op.f(field(x - h, y), sAt(x - h, y), w).v) / (2 * h);
    Vector fdy = (op.f(field(x, y + h), sAt(x, y + h), w).v - op.f(field(x, y - h), sAt(x, y - h), w).v) / (2 * h);
    SCOPED_TRACE(op.name);
    expectNear(r.dx, fdx, 2e-3f);
    expectNear(r.dy, fdy, 2e-3f);
  }

  // Chains the scalar operations into (|V| * V.V - sqrt(s)) * 0.5 / 2. The last two steps write to
  // their own input, which the functions must allow.
  auto scalar = [&](float px, float py) {
    DiffVector v = field(px, py);
    DiffFloat len, d, p, q, root;
    diffLength(len, v);
    diffDot(d, v, v);
    diffMul(p, len, d);
    diffSqrt(root, sAt(px, py));
    diffSub(q, p, root);
    diffScale(q, q, 0.5f);
    return diffDivide(q, q, 2.0f);
  };
  DiffFloat r = scalar(x, y);
  // The result is about 12 at this point, so its rounding error is larger and the tolerance wider
  // than above.
  EXPECT_NEAR(r.dx, (scalar(x + h, y).v - scalar(x - h, y).v) / (2 * h), 2e-2f);
  EXPECT_NEAR(r.dy, (scalar(x, y + h).v - scalar(x, y - h).v) / (2 * h), 2e-2f);
  DiffFloat n;
  diffNegate(n, r);
  EXPECT_EQ(n.dx, -r.dx);
}

TEST(Refraction, DifferentialsMatchFiniteDifferences) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  Vector n = normalize(Vector(0.1f, 0.2f, 1.0f));
  int checked = 0;
  for (float eta : {1.5f, 1.0f / 1.33f, 2.4f}) {
    for (int k = 0; k < 40; k++) {
      Vector d = normalize(Vector(u(rng), u(rng), u(rng)));
      Vector Dx(u(rng), u(rng), u(rng)), Dy(u(rng), u(rng), u(rng));
      Vector t, tx, ty;
      // A value the function never reports, so the later checks show that it was written: 0 for a
      // refracted ray, 1 for a reflected one.
      unsigned char flag = 7;
      refractDirWithDerivs(t, d, n, eta, &flag, Dx, Dy, tx, ty);
      float cosD = dot(d, n);
      if (std::fabs(cosD) < 0.05f) continue;  // too close to the surface for a stable difference
      const double h = 1e-3;
      auto at = [&](const Vector& D, double s) {
        Vector o, a, b;
        unsigned char f;
        // The shifted direction is deliberately not normalized again: the derivatives are taken
        // along Dx and Dy as they are.
        refractDirWithDerivs(o, d + D * float(s), n, eta, &f, Dx, Dy, a, b);
        return std::make_pair(o, f);
      };
      auto px = at(Dx, h), mx = at(Dx, -h), py = at(Dy, h), my = at(Dy, -h);
      // If a step crosses between refraction and total reflection, the difference spans a jump and
      // says nothing about the derivative.
      if (px.second != flag || mx.second != flag || py.second != flag || my.second != flag) continue;
      SCOPED_TRACE(testing::Message() << "eta " << eta << " case " << k << " flag " << int(flag));
      Vector fx = (px.first - mx.first) / float(2 * h), fy = (py.first - my.first) / float(2 * h);
      // Relative for derivatives longer than 1, absolute below that.
      expectNear(tx, fx, 5e-3f * std::max(1.0f, fx.length()));
      expectNear(ty, fy, 5e-3f * std::max(1.0f, fy.length()));
      if (flag == 0) {
        // Snell: the tangential part scales by the relative index.
        float etaRel = cosD < 0 ? 1.0f / eta : eta;
        // Both directions lose their part along the normal. With eta 1.5 the rest shrinks to 2/3
        // on entering (cosD below 0) and grows by 1.5 on leaving.
        Vector dt = d - n * cosD, tt = t - n * dot(t, n);
        expectNear(tt, dt * etaRel, 1e-5f);
        EXPECT_NEAR(t.length(), 1.0f, 1e-5f);
      } else {
        expectNear(t, d - n * (2 * cosD), 1e-6f);
      }
      checked++;
    }
  }
  // Of the 120 cases more than half must get past the skips, or the test could succeed without
  // checking much.
  EXPECT_GT(checked, 60);
}

TEST(Refraction, IndexOneAndGrazingExit) {
  Vector n(0, 0, 1);
  Vector d = normalize(Vector(0.3f, -0.2f, -0.9f));
  Vector Dx(0.1f, 0.2f, 0.3f), Dy(-0.3f, 0.0f, 0.5f);
  Vector t, tx, ty;
  unsigned char flag = 9;
  // With index 1 the surface has no effect: direction and derivatives pass through unchanged.
  refractDirWithDerivs(t, d, n, 1.0f, &flag, Dx, Dy, tx, ty);
  EXPECT_EQ(flag, 0);
  expectNear(t, d, 1e-6f);
  expectNear(tx, Dx, 1e-6f);
  expectNear(ty, Dy, 1e-6f);

  // Leaving glass at a grazing angle: total internal reflection.
  Vector g = normalize(Vector(0.95f, 0.0f, 0.3f));
  // The sine of the angle to the normal is about 0.954, and 1.5 times that exceeds 1, so no
  // refracted direction exists and the ray is mirrored in z, derivatives included.
  refractDirWithDerivs(t, g, n, 1.5f, &flag, Dx, Dy, tx, ty);
  EXPECT_EQ(flag, 1);
  expectNear(t, Vector(g.x, g.y, -g.z), 1e-6f);
  expectNear(tx, Vector(Dx.x, Dx.y, -Dx.z), 1e-6f);
  // The output may be the input.
  Vector dd = d;
  refractDirWithDerivs(dd, dd, n, 1.5f, &flag, Dx, Dy, tx, ty);
  EXPECT_EQ(flag, 0);
  EXPECT_LT(dd.z, 0.0f);
}

Transform camera() {
  // A rotated camera frame (right-handed, unit axes) at an arbitrary place.
  Matrix r;
  // Unit scale and no shear leave a pure rotation.
  composeMatrix(r, Vector(0.3f, -0.5f, 1.1f), Vector(1, 1, 1), Vector(0, 0, 0));
  return Transform(r, Vector(1, 2, 3));
}

// Each eye moves by the full a, so the two stand 2a apart. Mode 0 keeps the camera's axes; the
// others turn each eye toward a point at distance c in front of the camera, which looks along -Z.
TEST(EyeTransforms, ModesMoveAndTurnTheEyes) {
  Transform cam = camera();
  const Vector &X = cam.m.f[0], &Y = cam.m.f[1], &Z = cam.m.f[2];
  const float a = 0.065f, c = 2.0f;
  // Mode 5 is expected to behave like mode 2.
  for (int mode : {0, 1, 2, 5}) {
    Transform l, r;
    leftEyeTransform(cam, a, mode, c, l);
    rightEyeTransform(cam, a, mode, c, r);
    SCOPED_TRACE(mode);
    EXPECT_EQ(l.offs, cam.offs - X * a);
    EXPECT_EQ(r.offs, cam.offs + X * a);
    if (mode == 0) {
      EXPECT_EQ(l.m, cam.m);
      EXPECT_EQ(r.m, cam.m);
      continue;
    }
    // The cosine of the angle each eye turns by, about 0.9995 here. It also scales the up axis,
    // which is therefore slightly shorter than 1.
    float k = c / std::sqrt(a * a + c * c);
    Vector focus = cam.offs - Z * c;
    for (const Transform* e : {&l, &r}) {
      // Each eye looks at the focus point.
      Vector look = normalize(focus - e->offs);
      expectNear(-e->m.f[2], look, 1e-6f);
      EXPECT_NEAR(e->m.f[2].length(), 1.0f, 1e-6f);
      EXPECT_EQ(e->m.f[1], Y * k);
      // Mode 1 rebuilds the right axis perpendicular to the turned view. The other modes only
      // scale the camera's own X, so it is no longer perpendicular to the view.
      if (mode == 1) {
        expectNear(e->m.f[0], cross(e->m.f[1], e->m.f[2]), 1e-6f);
        EXPECT_NEAR(dot(e->m.f[0], e->m.f[2]), 0.0f, 1e-6f);
      } else {
        EXPECT_EQ(e->m.f[0], X * k);
      }
    }
    // The eyes turn toward each other.
    EXPECT_GT(dot(-l.m.f[2], X), 0.0f);
    EXPECT_LT(dot(-r.m.f[2], X), 0.0f);
  }
}

TEST(EyeTransforms, ZeroOffsetKeepsTheCamera) {
  Transform cam = camera();
  for (int mode : {1, 2}) {
    Transform l;
    leftEyeTransform(cam, 0.0f, mode, 3.0f, l);
    EXPECT_EQ(l.offs, cam.offs);
    for (int j = 0; j < 3; j++) expectNear(l.m.f[j], cam.m.f[j], 1e-6f);
  }
}

TEST(TwoVectorCoords, SolvesAndRejectsParallel) {
  Vector a(1, 0.5f, 0), b(-0.2f, 1, 0.3f);
  float st[2];
  // The part along cross(a, b) lies outside the plane of the two vectors and must not affect the
  // coordinates.
  double det = solveTwoVectorCoords(a, b, a * 0.75f + b * -2.0f + cross(a, b) * 0.1f, st);
  EXPECT_GT(det, 0.5);
  EXPECT_NEAR(st[0], 0.75f, 1e-6f);
  EXPECT_NEAR(st[1], -2.0f, 1e-6f);
  // Filled with 5 so that the zeros below prove the function clears the output for parallel
  // vectors.
  st[0] = st[1] = 5;
  det = solveTwoVectorCoords(a, a * 3.0f, b, st);
  EXPECT_LT(std::fabs(det), 1e-12);
  EXPECT_EQ(st[0], 0.0f);
  EXPECT_EQ(st[1], 0.0f);
}

TEST(MatrixFromPairs, MapsPairsAndRejectsDegenerate) {
  Vector a(1, 0.2f, 0), b(0.1f, 1, 0.4f), c(0, 2, 1), d(-1, 0.5f, 0.2f);
  Matrix m;
  ASSERT_EQ(matrixFromVectorPairs(a, b, c, d, m), 1);
  expectNear(m * a, c, 1e-5f);
  expectNear(m * b, d, 1e-5f);

  Vector p0(1, 1, 1), p1(2, 1, 1), p2(1, 3, 1), q0(0, 0, 0), q1(0, 1, 0), q2(-2, 0, 0);
  // Only the edges count, not the positions: (1,0,0) goes to (0,1,0) and (0,2,0) to (-2,0,0), a
  // quarter turn about z.
  ASSERT_EQ(matrixFromTriangles(p0, p1, p2, q0, q1, q2, m), 1);
  expectNear(m * (p1 - p0), q1 - q0, 1e-6f);
  expectNear(m * (p2 - p0), q2 - q0, 1e-6f);
  expectNear(m * Vector(0, 0, 1), Vector(0, 0, 1), 1e-6f);  // normal to normal

  // Starts as the identity to show that a refused call returns 0 and leaves the output as it was.
  Matrix untouched = Matrix::identity();
  Vector zero(0, 0, 0);
  // The rows are parallel sources, opposite targets, a zero source and two zero targets.
  struct Case {
    Vector a, b, c, d;
  } bad[] = {{a, a * 2.0f, c, d}, {a, b, c, c * -3.0f}, {zero, b, c, d}, {a, b, zero, zero}};
  for (const Case& k : bad) {
    EXPECT_EQ(matrixFromVectorPairs(k.a, k.b, k.c, k.d, untouched), 0);
    EXPECT_EQ(untouched, Matrix::identity());
  }
}

TEST(MatrixDecomposition, ComposeReproducesTheMatrix) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1);
  // Compares the recomposed matrix rather than the parts, since different angles can describe the
  // same rotation. Returns the scales so that the caller can check their signs.
  auto check = [](const Matrix& m, float tol) {
    Vector ang, sc, sh;
    decomposeMatrix(m, ang, sc, sh);
    Matrix back;
    composeMatrix(back, ang, sc, sh);
    for (int j = 0; j < 3; j++) expectNear(back.f[j], m.f[j], tol);
    return sc;
  };
  for (int k = 0; k < 200; k++) {
    Matrix m(Vector(u(rng), u(rng), u(rng)), Vector(u(rng), u(rng), u(rng)), Vector(u(rng), u(rng), u(rng)));
    // Close to a singular matrix the decomposition magnifies rounding errors beyond the tolerance.
    if (std::fabs(m.determinant()) < 0.05f) continue;
    SCOPED_TRACE(k);
    Vector sc = check(m, 2e-5f);
    // A mirroring matrix is expressed by making all three scales negative, which flips the
    // determinant and leaves a proper rotation for the angles.
    if (m.determinant() < 0) {
      EXPECT_LT(sc.x, 0);
      EXPECT_LT(sc.y, 0);
      EXPECT_LT(sc.z, 0);
    }
  }
  // Composed from known parts, including both gimbal-locked poses.
  const float halfPi = 1.5707964f;
  struct Case {
    Vector ang, sc, sh;
  } cases[] = {
      {{0.2f, -0.4f, 2.5f}, {1, 2, 3}, {0.1f, -0.2f, 0.3f}},
      {{0.7f, halfPi, 0.0f}, {2, 1, 0.5f}, {0, 0, 0}},
      {{0.7f, -halfPi, 0.0f}, {2, 1, 0.5f}, {0, 0, 0}},
      {{-2.0f, -halfPi, 0.0f}, {1, 1, 1}, {0.5f, 0, 0}},
      {{0, 0, 0}, {-1, -1, -1}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    Matrix m;
    // With the middle angle at plus or minus a quarter turn the outer two turn about the same axis
    // and cannot be told apart, so the angles found may differ from those given while the matrix
    // must still agree.
    composeMatrix(m, c.ang, c.sc, c.sh);
    check(m, 2e-5f);
  }
  // Snaps: an identity decomposes to exact zeros and ones.
  Vector ang, sc, sh;
  decomposeMatrix(Matrix::identity(), ang, sc, sh);
  EXPECT_EQ(ang, Vector(0, 0, 0));
  EXPECT_EQ(sc, Vector(1, 1, 1));
  EXPECT_EQ(sh, Vector(0, 0, 0));
  // The point reflection must come out entirely in the scales, with no rotation mixed in.
  decomposeMatrix(Matrix(Vector(-1, 0, 0), Vector(0, -1, 0), Vector(0, 0, -1)), ang, sc, sh);
  EXPECT_EQ(sc, Vector(-1, -1, -1));
  EXPECT_EQ(ang, Vector(0, 0, 0));
}

}  // namespace
