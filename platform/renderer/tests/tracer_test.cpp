// The Embree bridge against brute-force intersection.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tracer/float_steps.h"
#include "tracer/tracer.h"

using KUtils::tracer::TraceHit;
using KUtils::tracer::TraceRay;
using KUtils::tracer::TraceScene;

namespace {

// The plane distance t and barycentrics (u, v) of corners b and c of the
// ray from o along d through triangle (a, b, c), in double precision, in
// or out of the triangle; returns the determinant the three share.
double exactHit(const double o[3], const double d[3], const float* a, const float* b, const float* c, double out[3]) {
  double e1[3], e2[3], p[3], q[3], s[3];
  for (int i = 0; i < 3; i++) {
    e1[i] = double(b[i]) - a[i];
    e2[i] = double(c[i]) - a[i];
    s[i] = o[i] - a[i];
  }
  p[0] = d[1] * e2[2] - d[2] * e2[1];
  p[1] = d[2] * e2[0] - d[0] * e2[2];
  p[2] = d[0] * e2[1] - d[1] * e2[0];
  const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
  q[0] = s[1] * e1[2] - s[2] * e1[1];
  q[1] = s[2] * e1[0] - s[0] * e1[2];
  q[2] = s[0] * e1[1] - s[1] * e1[0];
  out[0] = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
  out[1] = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
  out[2] = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
  return det;
}

// Moeller-Trumbore in double precision; t in (tmin, tmax].
bool bruteTriangle(const double o[3], const double d[3], const float* a, const float* b, const float* c, double tmin,
                   double tmax, double& t) {
  double tuv[3];
  if (std::fabs(exactHit(o, d, a, b, c, tuv)) < 1e-14) return false;
  const double u = tuv[1], v = tuv[2];
  if (u < 0 || u > 1 || v < 0 || u + v > 1) return false;
  t = tuv[0];
  return t > tmin && t <= tmax;
}

// Lane i of a fan as the single ray r: its direction and far end.
void setLane(KUtils::tracer::RayFan& fan, int i, const TraceRay& r) {
  fan.dirX[i] = r.dir[0];
  fan.dirY[i] = r.dir[1];
  fan.dirZ[i] = r.dir[2];
  fan.tfar[i] = KUtils::tracer::farOf(r.tmax);
}

}  // namespace

// The near-end steps are the maths library's nextafter to the bit: signed
// zeros, subnormals, the largest float, infinities and NaN, and a sweep of
// bit patterns across both signs and every exponent.
TEST(TracerFloatSteps, AreNextafterTowardsEitherInfinity) {
  const float inf = std::numeric_limits<float>::infinity();
  const float denorm = std::numeric_limits<float>::denorm_min();
  const float big = std::numeric_limits<float>::max();
  const float tiny = std::numeric_limits<float>::min();
  std::vector<float> xs = {0.0f,
                           -0.0f,
                           denorm,
                           -denorm,
                           tiny,
                           -tiny,
                           big,
                           -big,
                           inf,
                           -inf,
                           1.0f,
                           -1.0f,
                           1e-4f,
                           -1e-4f,
                           3.0e38f,
                           std::nextafter(tiny, 0.0f),
                           -std::nextafter(tiny, 0.0f)};
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; i++) {
    const std::uint32_t b = rng();
    float x;
    std::memcpy(&x, &b, 4);
    if (!std::isnan(x)) xs.push_back(x);
  }
  auto bits = [](float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
  };
  for (float x : xs) {
    ASSERT_EQ(bits(KUtils::tracer::floatAbove(x)), bits(std::nextafter(x, inf))) << x;
    ASSERT_EQ(bits(KUtils::tracer::floatBelow(x)), bits(std::nextafter(x, -inf))) << x;
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(KUtils::tracer::floatAbove(nan)));
  EXPECT_TRUE(std::isnan(KUtils::tracer::floatBelow(-nan)));
}

TEST(Tracer, RandomTrianglesAgreeWithBruteForce) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> U(-1.0f, 1.0f);
  const int nt = 300;
  std::vector<float> v;
  std::vector<std::uint32_t> f;
  for (int i = 0; i < nt; i++) {
    float cx = U(rng) * 5, cy = U(rng) * 5, cz = U(rng) * 5;
    for (int k = 0; k < 3; k++) {
      v.insert(v.end(), {cx + U(rng), cy + U(rng), cz + U(rng)});
      f.push_back(std::uint32_t(3 * i + k));
    }
  }
  TraceScene scene;
  ASSERT_GE(scene.addTriangleMesh(v.data(), int(v.size() / 3), f.data(), nt), 0);
  scene.commit();
  int agree = 0, hits = 0, rays = 2000;
  for (int r = 0; r < rays; r++) {
    TraceRay ray;
    double d[3] = {U(rng), U(rng), U(rng)};
    for (int i = 0; i < 3; i++) {
      ray.org[i] = U(rng) * 8;
      ray.dir[i] = float(d[i]);
      d[i] = ray.dir[i];
    }
    double best = 1e30;
    int bestPrim = -1;
    for (int i = 0; i < nt; i++) {
      double t;
      if (bruteTriangle(ray.org, d, &v[9 * i], &v[9 * i + 3], &v[9 * i + 6], 0.0, 1e18, t) && t < best) {
        best = t;
        bestPrim = i;
      }
    }
    TraceHit h;
    bool hit = scene.intersect(ray, h);
    if (bestPrim >= 0) hits++;
    if (hit == (bestPrim >= 0) && (!hit || (h.primId == bestPrim && std::fabs(h.t - best) < 1e-4 * (1 + best))))
      agree++;
    EXPECT_EQ(scene.occluded(ray), bestPrim >= 0);
  }
  EXPECT_GT(hits, rays / 10);
  // Rays grazing an edge may go either way in float.
  EXPECT_GE(agree, rays - 3);
}

TEST(Tracer, SkipsThePrimitiveARayStartsOn) {
  // Two parallel quads; a ray starting on the first one's triangle 0
  // reaches the second.
  float v[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  std::uint32_t f[] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  TraceScene scene;
  int g = scene.addTriangleMesh(v, 8, f, 4);
  scene.commit();
  TraceRay ray;
  ray.org[0] = 0.6;
  ray.org[1] = 0.3;
  ray.org[2] = 0.0;
  ray.dir[0] = 0;
  ray.dir[1] = 0;
  ray.dir[2] = 1;
  TraceHit h;
  // Starting a hair below the first quad: without skipping it is hit.
  ray.org[2] = -1e-4;
  ASSERT_TRUE(scene.intersect(ray, h));
  EXPECT_EQ(h.primId, 0);
  ray.skipGeom = g;
  ray.skipPrim = 0;
  ASSERT_TRUE(scene.intersect(ray, h));
  EXPECT_EQ(h.primId, 2);
  EXPECT_NEAR(h.t, 1.0001, 1e-6);
  // Only that primitive: its neighbour of the same mesh is still hit.
  ray.skipPrim = 1;
  ASSERT_TRUE(scene.intersect(ray, h));
  EXPECT_EQ(h.primId, 0);
}

TEST(Tracer, SpheresInDoublePrecision) {
  TraceScene scene;
  double c[3] = {0, 0, 0};
  int g = scene.addSphere(c, 2.0);
  ASSERT_GE(g, 0);
  double bad[3] = {0, 0, 0};
  EXPECT_EQ(scene.addSphere(bad, -1.0), -1);
  EXPECT_EQ(scene.addSphere(bad, NAN), -1);
  EXPECT_EQ(scene.addSphere(bad, INFINITY), -1);
  EXPECT_EQ(scene.addSphere(bad, 1e300), -1);
  for (double v : {double(NAN), double(INFINITY), -1e300}) {
    bad[1] = v;
    EXPECT_EQ(scene.addSphere(bad, 1.0), -1) << v;
  }
  EXPECT_EQ(scene.addSphere(nullptr, 1.0), -1);
  EXPECT_EQ(scene.numGeometries(), 1);
  scene.commit();
  struct Row {
    double org[3];
    float dir[3];
    int skip;
    bool hit;
    double t;
  };
  const Row rows[] = {
      {{0, 0, -10}, {0, 0, 1}, -1, true, 8.0},   // from outside: the near side
      {{0, 0, 0}, {1, 0, 0}, -1, true, 2.0},     // from the centre: the far side
      {{0, 0, -2}, {0, 0, 1}, g, true, 4.0},     // entering from the surface
      {{0, 0, -2}, {0, 0, -1}, g, false, 0.0},   // leaving from the surface
      {{0, 3, -10}, {0, 0, 1}, -1, false, 0.0},  // a miss
      {{0, 0, -10}, {0, 0, 2}, -1, true, 4.0},   // unnormalised direction
  };
  for (const Row& r : rows) {
    TraceRay ray;
    for (int i = 0; i < 3; i++) {
      ray.org[i] = r.org[i];
      ray.dir[i] = r.dir[i];
    }
    if (r.skip >= 0) {
      ray.skipGeom = r.skip;
      ray.skipPrim = 0;
    }
    TraceHit h;
    EXPECT_EQ(scene.intersect(ray, h), r.hit) << r.org[2] << " " << r.dir[2];
    if (r.hit) {
      EXPECT_NEAR(h.t, r.t, 1e-9);
      EXPECT_EQ(h.geomId, g);
    }
    EXPECT_EQ(scene.occluded(ray), r.hit);
  }
}

TEST(Tracer, AFansRaysGrazingASphereFromAfarAreBlockedAsSingleRaysAre) {
  // Rays whose lines pass the sphere within a hundredth of its radius of
  // its rim, from starts up to 1e5 radii away and on the sphere itself,
  // in fans of 4 and of 64: each lane is blocked exactly where the ray
  // alone is (a fan's cheap pretest may drop only sure misses; far off,
  // the float steps err by more than the rays' distance from the rim).
  struct Row {
    double centre[3], radius, away;
    bool onSphere;
  };
  const Row rows[] = {
      {{0.3, -0.2, 0.1}, 1.0, 3.0, false},  {{0.3, -0.2, 0.1}, 1.0, 1e3, false}, {{10.0, 20.0, -5.0}, 0.5, 1e5, false},
      {{-1e3, 2e3, 5e2}, 1e-3, 1e2, false}, {{0.3, -0.2, 0.1}, 1.0, 0.0, true},  {{1e4, 0.0, 0.0}, 2.0, 0.0, true},
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> U(-1, 1);
  for (const Row& row : rows) {
    TraceScene scene;
    const int g = scene.addSphere(row.centre, row.radius);
    scene.commit();
    ASSERT_EQ(scene.ownGeometries(), 1);
    int hits = 0, misses = 0;
    for (int f = 0; f < 200; f++) {
      // A start at `away` radii from the centre (or on the sphere), and an
      // orthonormal pair across the line from it to the centre.
      double e[3] = {U(rng), U(rng), U(rng)};
      const double el = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
      for (double& v : e) v /= el;
      const double dist = row.onSphere ? row.radius : row.radius * row.away;
      KUtils::tracer::RayFan fan;
      for (int k = 0; k < 3; k++) fan.from.org[k] = row.centre[k] + dist * e[k];
      if (row.onSphere) {
        fan.from.skipGeom = g;
        fan.from.skipPrim = 0;
      }
      double a[3] = {U(rng), U(rng), U(rng)};
      const double ae = a[0] * e[0] + a[1] * e[1] + a[2] * e[2];
      for (int k = 0; k < 3; k++) a[k] -= ae * e[k];
      const double al = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
      for (double& v : a) v /= al;
      const int n = f % 2 ? KUtils::tracer::kMaxPacket : 4;
      std::vector<TraceRay> single(std::size_t(n), fan.from);
      for (int i = 0; i < n; i++) {
        // Towards a point across the centre at (1 + s) radii, s within
        // +-1/100 (from the sphere: through its inside, or just past it).
        const double s = row.onSphere ? U(rng) * 0.5 : U(rng) * 0.01;
        const double side =
            (1.0 + s) * row.radius * (row.onSphere ? 1.0 : dist / std::sqrt(dist * dist - row.radius * row.radius));
        double d[3];
        for (int k = 0; k < 3; k++) d[k] = row.centre[k] + side * a[k] - fan.from.org[k];
        const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        TraceRay& r = single[std::size_t(i)];
        for (int k = 0; k < 3; k++) r.dir[k] = float(d[k] / dl);
        setLane(fan, i, r);
      }
      KUtils::tracer::SurfaceId met[KUtils::tracer::kMaxPacket];
      const std::uint64_t plain = scene.occludedFan(fan, n, nullptr, nullptr);
      const std::uint64_t ending = scene.occludedFan(fan, n, nullptr, nullptr, met);
      for (int i = 0; i < n; i++) {
        const bool alone = scene.occluded(single[std::size_t(i)]);
        (alone ? hits : misses)++;
        EXPECT_EQ((plain >> i & 1u) != 0, alone) << "away " << row.away << " fan " << f << " lane " << i;
        EXPECT_EQ((ending >> i & 1u) != 0, alone) << "away " << row.away << " fan " << f << " lane " << i;
      }
    }
    // Both answers are common: the rays are near the rim.
    EXPECT_GT(hits, 500) << row.away;
    if (!row.onSphere) EXPECT_GT(misses, 500) << row.away;
  }
}

TEST(Tracer, AFansRaysGrazingTheTriangleTheyStartOnNeverStopOnIt) {
  // Fans from points inside a slanted floor's first triangle along
  // directions a hair off its plane, either way, near the world's origin
  // and far off it: the start as a float lies off the plane, and a lane
  // tilted towards it meets the plane inside the triangle, further on than
  // a start's rounding reaches. Only leaving the start out keeps such a lane
  // clear. Each lane must get the single ray's answer, which never names
  // the start.
  struct Row {
    double offset, tilt;
  };
  const Row rows[] = {{0.0, 1e-6}, {0.0, -1e-6}, {1e3, 3e-5}, {1e3, -3e-5},
                      {1e3, 3e-4}, {1e3, -3e-4}, {1e5, 3e-3}, {1e5, -3e-3}};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> U(0, 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offset);
    SCOPED_TRACE(row.tilt);
    // The plane z = 0.3 + 0.4 x - 0.7 y over a square of side 10.
    const double o = row.offset, w = 10.0;
    const auto z = [](double x, double y) { return float(0.3 + 0.4 * x - 0.7 * y); };
    const float xyz[] = {float(o),     float(o),     z(o, o),         float(o + w), float(o),     z(o + w, o),
                         float(o + w), float(o + w), z(o + w, o + w), float(o),     float(o + w), z(o, o + w)};
    const std::uint32_t faces[] = {0, 1, 2, 0, 2, 3};
    TraceScene scene;
    const int floor = scene.addTriangleMesh(xyz, 4, faces, 2);
    scene.commit();
    ASSERT_EQ(scene.ownTriangles(), 2);
    // The first triangle's corners as stored, and its unit normal.
    double c[3][3];
    for (int k = 0; k < 3; k++)
      for (int x = 0; x < 3; x++) c[k][x] = xyz[3 * faces[k] + std::uint32_t(x)];
    double e1[3], e2[3], nrm[3];
    for (int x = 0; x < 3; x++) e1[x] = c[1][x] - c[0][x], e2[x] = c[2][x] - c[0][x];
    for (int x = 0; x < 3; x++) nrm[x] = e1[(x + 1) % 3] * e2[(x + 2) % 3] - e1[(x + 2) % 3] * e2[(x + 1) % 3];
    const double nl = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
    for (double& v : nrm) v /= nl;
    int clear = 0;
    for (int f = 0; f < 100; f++) {
      // Inside the first triangle, in double on its plane.
      const double a = 0.2 + 0.6 * U(rng), b = (0.2 + 0.6 * U(rng)) * (1.0 - a);
      KUtils::tracer::RayFan fan;
      for (int x = 0; x < 3; x++) fan.from.org[x] = (1 - a - b) * c[0][x] + a * c[1][x] + b * c[2][x];
      fan.from.skipGeom = floor;
      fan.from.skipPrim = 0;
      const int n = f % 2 ? 7 : 4;
      std::vector<TraceRay> single(std::size_t(n), fan.from);
      for (int i = 0; i < n; i++) {
        // Along the plane towards a point of the triangle, tilted by the
        // row's tilt.
        const double p = U(rng), q = U(rng) * (1.0 - p);
        double d[3];
        for (int x = 0; x < 3; x++) d[x] = (1 - p - q) * c[0][x] + p * c[1][x] + q * c[2][x] - fan.from.org[x];
        const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        TraceRay& r = single[std::size_t(i)];
        for (int x = 0; x < 3; x++) r.dir[x] = float(d[x] / dl + row.tilt * (0.5 + U(rng)) * nrm[x]);
        setLane(fan, i, r);
      }
      KUtils::tracer::SurfaceId met[KUtils::tracer::kMaxPacket];
      const std::uint64_t plain = scene.occludedFan(fan, n, nullptr, nullptr);
      const std::uint64_t ending = scene.occludedFan(fan, n, nullptr, nullptr, met);
      for (int i = 0; i < n; i++) {
        KUtils::tracer::SurfaceId first{-1, -1};
        const bool alone = scene.occluded(single[std::size_t(i)], first);
        clear += !alone;
        EXPECT_EQ((plain >> i & 1u) != 0, alone) << "fan " << f << " lane " << i;
        ASSERT_EQ((ending >> i & 1u) != 0, alone) << "fan " << f << " lane " << i;
        if (!alone) continue;
        EXPECT_FALSE(first.geomId == floor && first.primId == 0) << "fan " << f << " lane " << i;
        EXPECT_EQ(met[i].geomId, first.geomId) << "fan " << f << " lane " << i;
        EXPECT_EQ(met[i].primId, first.primId) << "fan " << f << " lane " << i;
      }
    }
    EXPECT_GT(clear, 200);
  }
}

TEST(Tracer, RejectsMalformedMeshes) {
  TraceScene scene;
  float v[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::uint32_t bad[] = {0, 1, 3};
  EXPECT_EQ(scene.addTriangleMesh(v, 3, bad, 1), -1);
  EXPECT_EQ(scene.addTriangleMesh(v, 0, bad, 1), -1);
  EXPECT_EQ(scene.addTriangleMesh(nullptr, 3, bad, 1), -1);
  std::uint32_t good[] = {0, 1, 2};
  EXPECT_GE(scene.addTriangleMesh(v, 3, good, 1), 0);
  scene.commit();
  EXPECT_EQ(scene.addTriangleMesh(v, 3, good, 1), -1);  // after the build
  double lo[3], hi[3];
  scene.bounds(lo, hi);
  EXPECT_EQ(lo[0], 0.0);
  EXPECT_EQ(hi[1], 1.0);
}

TEST(Tracer, RaysLeavingASphereNeverHitItAgain) {
  // Start points on the sphere as the core leaves them (the hit put back
  // onto the surface), directions grazing the surface: outwards nothing is
  // hit, inwards only the far side, at the chord length.
  TraceScene scene;
  double c[3] = {0.3, -0.2, 0.1};
  int g = scene.addSphere(c, 1.0);
  scene.commit();
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> U(-1, 1);
  int outward = 0, inward = 0, wrong = 0;
  for (int i = 0; i < 20000; i++) {
    TraceRay cam;
    cam.org[0] = c[0];
    cam.org[1] = c[1];
    cam.org[2] = c[2] + 4.0;
    double d[3] = {U(rng) * 0.5, U(rng) * 0.5, -4.0};
    double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; k++) cam.dir[k] = float(d[k] / l);
    TraceHit h;
    if (!scene.intersect(cam, h)) continue;
    TraceRay q;
    double n[3];
    for (int k = 0; k < 3; k++) n[k] = cam.org[k] + h.t * double(cam.dir[k]) - c[k];
    double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; k++) {
      n[k] /= nl;
      q.org[k] = c[k] + n[k];
    }
    // A direction within a few degrees of the tangent plane.
    double a[3] = {U(rng), U(rng), U(rng)};
    double an = (a[0] * n[0] + a[1] * n[1] + a[2] * n[2]) / (n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    double tilt = U(rng) * 0.05;
    for (int k = 0; k < 3; k++) a[k] = a[k] - an * n[k] + tilt * n[k];
    double al = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (int k = 0; k < 3; k++) q.dir[k] = float(a[k] / al);
    q.skipGeom = g;
    q.skipPrim = 0;
    TraceHit h2;
    bool hit = scene.intersect(q, h2);
    if (tilt > 0) {
      outward++;
      wrong += hit;
    } else {
      inward++;
      // The far side of a chord leaving at angle asin(|tilt|/|a|) to the
      // surface; chords shorter than the start point's rounding may go
      // either way.
      double cosToNormal = -tilt / al * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      if (cosToNormal > 1e-5) wrong += !hit || std::fabs(h2.t - 2.0 * cosToNormal) > 1e-6;
    }
  }
  EXPECT_GT(outward, 1000);
  EXPECT_GT(inward, 1000);
  EXPECT_EQ(wrong, 0);
}

namespace {

// Records every surface a judged occlusion query shows and stops at the
// surface of a chosen geometry.
struct Judge {
  int stopAt = -1;
  std::vector<std::pair<int, int>> seen;
  std::vector<double> t;
  static bool stops(void* user, const TraceHit& h) {
    Judge& j = *static_cast<Judge*>(user);
    j.seen.push_back({h.geomId, h.primId});
    j.t.push_back(h.t);
    return h.geomId == j.stopAt;
  }
};

}  // namespace

TEST(Tracer, JudgedOcclusionShowsEverySurfaceOnceAndStopsWhereTold) {
  // Three parallel quads at z = 1, 2, 3 and a sphere around z = 5 on the
  // ray up the z axis; a skipped quad at z = 0 where the ray starts.
  TraceScene scene;
  std::vector<int> quads;
  for (int k = 0; k < 4; k++) {
    const float z = float(k);
    const float xyz[] = {-1, -1, z, 1, -1, z, 1, 1, z, -1, 1, z};
    const std::uint32_t tri[] = {0, 1, 2, 0, 2, 3};
    quads.push_back(scene.addTriangleMesh(xyz, 4, tri, 2));
  }
  const double c[3] = {0, 0, 5};
  const int sphere = scene.addSphere(c, 0.5);
  scene.commit();
  TraceRay r;
  r.org[0] = 0.1, r.org[1] = 0.2, r.org[2] = 0.0;
  r.dir[0] = 0, r.dir[1] = 0, r.dir[2] = 1;
  r.skipGeom = quads[0];
  r.skipPrim = 0;  // (0.1, 0.2) lies in triangle 0 of the quad
  {
    Judge all;
    EXPECT_FALSE(scene.occluded(r, &Judge::stops, &all)) << "every surface let the ray pass";
    // Quads 1 to 3 once each and the sphere's near and far side; not the
    // quad the ray starts on.
    int perQuad[4] = {0, 0, 0, 0}, sphereHits = 0;
    for (auto [g, p] : all.seen) {
      for (int k = 0; k < 4; k++) perQuad[k] += g == quads[std::size_t(k)];
      sphereHits += g == sphere;
    }
    EXPECT_EQ(perQuad[0], 0);
    EXPECT_EQ(perQuad[1], 1);
    EXPECT_EQ(perQuad[2], 1);
    EXPECT_EQ(perQuad[3], 1);
    EXPECT_EQ(sphereHits, 2) << "the near and the far side of the sphere";
    for (std::size_t i = 0; i < all.seen.size(); i++) {
      if (all.seen[i].first == quads[2]) {
        EXPECT_NEAR(all.t[i], 2.0, 1e-5);
      }
    }
  }
  {
    Judge stop;
    stop.stopAt = quads[2];
    EXPECT_TRUE(scene.occluded(r, &Judge::stops, &stop));
    EXPECT_EQ(stop.seen.back().first, quads[2]);
  }
  {
    Judge stopSphere;
    stopSphere.stopAt = sphere;
    EXPECT_TRUE(scene.occluded(r, &Judge::stops, &stopSphere));
    // The range ends before the sphere: nothing there stops the ray.
    TraceRay shortRay = r;
    shortRay.tmax = 4.0;
    Judge beforeSphere;
    beforeSphere.stopAt = sphere;
    EXPECT_FALSE(scene.occluded(shortRay, &Judge::stops, &beforeSphere));
    EXPECT_EQ(beforeSphere.seen.size(), 3u);
  }
  {
    // A ray starting on the sphere going inwards meets its far side.
    TraceRay in;
    in.org[0] = 0, in.org[1] = 0, in.org[2] = 4.5;
    in.dir[0] = 0, in.dir[1] = 0, in.dir[2] = 1;
    in.skipGeom = sphere;
    in.skipPrim = 0;
    Judge far;
    far.stopAt = sphere;
    EXPECT_TRUE(scene.occluded(in, &Judge::stops, &far));
    ASSERT_EQ(far.seen.size(), 1u);
    EXPECT_NEAR(far.t[0], 1.0, 1e-5);
  }
}

namespace {

// A flat disc at height z as a user primitive.
struct DiscPrimitive : KUtils::tracer::UserPrimitive {
  double cx, cy, z, r;
  DiscPrimitive(double x, double y, double h, double radius) : cx(x), cy(y), z(h), r(radius) {}
  void bounds(double lo[3], double hi[3]) const override {
    lo[0] = cx - r, lo[1] = cy - r, lo[2] = z - 1e-3;
    hi[0] = cx + r, hi[1] = cy + r, hi[2] = z + 1e-3;
  }
  bool intersect(const TraceRay& ray, TraceHit& hit) const override {
    if (ray.dir[2] == 0.0f) return false;
    const double t = (z - ray.org[2]) / double(ray.dir[2]);
    if (!(t > ray.tmin && t <= ray.tmax)) return false;
    const double x = ray.org[0] + t * ray.dir[0] - cx, y = ray.org[1] + t * ray.dir[1] - cy;
    if (x * x + y * y > r * r) return false;
    hit.t = t;
    hit.ng[0] = hit.ng[1] = 0.0f;
    hit.ng[2] = 1.0f;
    return true;
  }
};

// Each ray's judged surfaces: a fixed half of the surfaces stop a ray, the
// others let it pass (as a transparent occluder would).
struct LaneJudge {
  std::vector<std::vector<std::pair<int, int>>> seen;
  std::vector<std::vector<double>> t;
  static bool stopsAt(const TraceHit& h) {
    return (unsigned(h.geomId) * 7919u + unsigned(h.primId) * 104729u) % 5u < 2u;
  }
  static bool lane(void* user, int lane, const TraceHit& h) {
    LaneJudge& j = *static_cast<LaneJudge*>(user);
    j.seen[std::size_t(lane)].push_back({h.geomId, h.primId});
    j.t[std::size_t(lane)].push_back(h.t);
    return stopsAt(h);
  }
  struct One {
    std::vector<std::pair<int, int>> seen;
    std::vector<double> t;
    static bool stops(void* user, const TraceHit& h) {
      One& o = *static_cast<One*>(user);
      o.seen.push_back({h.geomId, h.primId});
      o.t.push_back(h.t);
      return stopsAt(h);
    }
  };
};

}  // namespace

namespace {

// Random triangles, analytic spheres (one also inside an instance), a user
// primitive; rays from inside the cloud, from triangle and sphere
// surfaces, short and long.
// How a cloud's spheres and disc are held: beside an instance (Embree holds
// them), alone beside the mesh (the scene tests them itself), or with a
// fourth sphere no ray meets (too many for the scene to test: Embree holds
// them).
// Or, with few triangles, beside the mesh the scene tests itself too,
// Embree not asked at all.
enum class CloudKind { WithInstance, OwnTested, HeldByEmbree, FewTriangles };

const char* cloudKindName(const ::testing::TestParamInfo<CloudKind>& info) {
  return info.param == CloudKind::WithInstance   ? "WithInstance"
         : info.param == CloudKind::OwnTested    ? "OwnTested"
         : info.param == CloudKind::FewTriangles ? "FewTriangles"
                                                 : "HeldByEmbree";
}

struct Cloud {
  int nt = 200;
  struct Ball {
    double c[3], r;
  };
  static constexpr Ball balls[] = {{{1.0, -0.5, 0.3}, 1.3}, {{-2.0, 2.0, -1.0}, 0.7}, {{0.3, 0.1, 2.5}, 0.4}};
  TraceScene scene;
  DiscPrimitive disc{0.0, 0.0, -2.5, 3.0};
  int mesh = -1, discId = -1, inst = -1;
  std::vector<int> sphereIds;
  std::vector<TraceRay> rays;

  explicit Cloud(CloudKind kind = CloudKind::WithInstance) {
    if (kind == CloudKind::FewTriangles) nt = 12;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    std::vector<float> v;
    std::vector<std::uint32_t> f;
    for (int i = 0; i < nt; i++) {
      const double cx = U(rng) * 4, cy = U(rng) * 4, cz = U(rng) * 4;
      for (int k = 0; k < 3; k++) {
        v.insert(v.end(), {float(cx + U(rng)), float(cy + U(rng)), float(cz + U(rng))});
        f.push_back(std::uint32_t(3 * i + k));
      }
    }
    mesh = scene.addTriangleMesh(v.data(), int(v.size() / 3), f.data(), nt);
    for (const Ball& b : balls) sphereIds.push_back(scene.addSphere(b.c, b.r));
    discId = scene.addUserPrimitive(&disc);
    if (kind == CloudKind::WithInstance) {
      const int obj = scene.newObject();
      const double oc[3] = {0, 0, 0};
      EXPECT_GE(scene.addSphere(obj, oc, 0.8), 0);
      KUtils::tracer::Transform tm;
      tm.m[3][0] = -1.5f, tm.m[3][1] = -2.0f, tm.m[3][2] = 1.0f;
      inst = scene.addInstance(obj, tm);
      EXPECT_GE(inst, 0);
    } else if (kind == CloudKind::HeldByEmbree) {
      const double faraway[3] = {3e5, -2e5, 4e5};
      EXPECT_GE(scene.addSphere(faraway, 1e-9), 0);
    }
    EXPECT_GE(mesh, 0);
    EXPECT_GE(discId, 0);
    scene.commit();
    const bool own = kind == CloudKind::OwnTested || kind == CloudKind::FewTriangles;
    EXPECT_EQ(scene.ownGeometries(), own ? 4 : 0);
    EXPECT_EQ(scene.ownTriangles(), kind == CloudKind::FewTriangles ? nt : -1);
    while (rays.size() < 3000) {
      TraceRay r;
      const int kind = int(rays.size() % 4);
      double d[3] = {U(rng), U(rng), U(rng)};
      if (kind == 0) {
        // From inside the cloud.
        for (int k = 0; k < 3; k++) r.org[k] = U(rng) * 4;
      } else if (kind == 1) {
        // From a point of a triangle, skipping it.
        const int tri = int(rng() % nt);
        const double a = std::fabs(U(rng)), b = std::fabs(U(rng)) * (1.0 - a);
        for (int k = 0; k < 3; k++)
          r.org[k] = (1 - a - b) * v[9 * tri + k] + a * v[9 * tri + 3 + k] + b * v[9 * tri + 6 + k];
        r.skipGeom = mesh;
        r.skipPrim = tri;
      } else {
        // From a sphere's surface (in double precision), skipping it; every
        // other one leaves it grazing, where only the double origin tells
        // outwards from inwards.
        const int s = int(rng() % 3);
        double n[3] = {U(rng), U(rng), U(rng)};
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; k++) {
          n[k] /= l;
          r.org[k] = balls[s].c[k] + balls[s].r * n[k];
        }
        r.skipGeom = sphereIds[std::size_t(s)];
        r.skipPrim = 0;
        if (kind == 3) {
          const double dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2], tilt = std::fabs(U(rng)) * 1e-6;
          for (int k = 0; k < 3; k++) d[k] = d[k] - dn * n[k] + tilt * n[k];
        }
      }
      for (int k = 0; k < 3; k++) r.dir[k] = float(d[k]);
      r.tmax = (rng() % 3 == 0) ? 0.5 + std::fabs(U(rng)) * 3 : 1e18;
      rays.push_back(r);
    }
  }
};

}  // namespace

// The cloud's queries with its spheres and disc held each way.
class TracerCloud : public ::testing::TestWithParam<CloudKind> {};
INSTANTIATE_TEST_SUITE_P(Kinds, TracerCloud,
                         ::testing::Values(CloudKind::WithInstance, CloudKind::OwnTested, CloudKind::HeldByEmbree,
                                           CloudKind::FewTriangles),
                         cloudKindName);

TEST_P(TracerCloud, PacketOcclusionGivesEachRayItsSingleRayAnswer) {
  // The cloud's rays in packets of every size the light loops use.
  Cloud cloud(GetParam());
  const TraceScene& scene = cloud.scene;
  const std::vector<TraceRay>& rays = cloud.rays;

  int blockedLanes = 0, passedSurfaces = 0, clearLanes = 0, rayCount = 0;
  const int sizes[] = {1, 2, 4, 5, 8, 9, 16, 17, 25, 33, 64};
  std::size_t next = 0;
  for (int round = 0; next < rays.size(); round++) {
    const int n = int(std::min<std::size_t>(std::size_t(sizes[round % 11]), rays.size() - next));
    const TraceRay* packet = &rays[next];
    LaneJudge judge;
    judge.seen.resize(std::size_t(n));
    judge.t.resize(std::size_t(n));
    bool blocked[KUtils::tracer::kMaxPacket];
    const int count = scene.occludedPacket(packet, n, &LaneJudge::lane, &judge, blocked);
    bool plain[KUtils::tracer::kMaxPacket];
    scene.occludedPacket(packet, n, nullptr, nullptr, plain);
    int expectCount = 0;
    for (int i = 0; i < n; i++) {
      LaneJudge::One one;
      const bool single = scene.occluded(packet[i], &LaneJudge::One::stops, &one);
      expectCount += single;
      ASSERT_EQ(blocked[i], single) << "ray " << next + std::size_t(i) << " in a packet of " << n;
      EXPECT_EQ(plain[i], scene.occluded(packet[i])) << "ray " << next + std::size_t(i);
      rayCount++;
      if (single) {
        blockedLanes++;
        continue;
      }
      // A ray every surface let pass showed each surface once, the same as
      // one by one, at the same distances.
      auto a = judge.seen[std::size_t(i)], b = one.seen;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      ASSERT_EQ(a, b) << "ray " << next + std::size_t(i);
      passedSurfaces += int(a.size());
      clearLanes += a.empty();
      std::vector<double> ta = judge.t[std::size_t(i)], tb = one.t;
      std::sort(ta.begin(), ta.end());
      std::sort(tb.begin(), tb.end());
      for (std::size_t k = 0; k < ta.size(); k++) EXPECT_NEAR(ta[k], tb[k], 1e-4 * (1.0 + tb[k]));
    }
    EXPECT_EQ(count, expectCount);
    next += std::size_t(n);
  }
  // The mix held rays of every kind.
  EXPECT_GT(blockedLanes, 300);
  EXPECT_GT(clearLanes, 300);
  EXPECT_GT(passedSurfaces, 500);
  EXPECT_EQ(rayCount, 3000);
}

namespace {

// Stops at every surface it is asked about, remembering them.
struct StopAll {
  std::vector<std::pair<int, int>> seen;
  static bool stops(void* user, const TraceHit& h) {
    static_cast<StopAll*>(user)->seen.push_back({h.geomId, h.primId});
    return true;
  }
};

}  // namespace

TEST_P(TracerCloud, AQueryEndingAtTheFirstSurfaceNamesTheOneAJudgedQueryIsAskedAbout) {
  // The cloud's rays, and rays that start a rounding error off the user
  // primitive towards it, skipping it: the primitive reports their start,
  // which the query must let pass as a judged one does.
  Cloud cloud(GetParam());
  std::vector<TraceRay> rays = cloud.rays;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  for (int i = 0; i < 200; i++) {
    TraceRay r;
    const double side = i % 2 ? 1.0 : -1.0;
    r.org[0] = U(rng) * 2, r.org[1] = U(rng) * 2, r.org[2] = -2.5 + side * 1e-7;
    r.dir[0] = float(U(rng)), r.dir[1] = float(U(rng)), r.dir[2] = float(-side * (0.2 + std::fabs(U(rng))));
    r.skipGeom = cloud.discId;
    r.skipPrim = 0;
    // Every other one too short to reach anything but its start.
    if (i % 4 < 2) r.tmax = 1e-3;
    rays.push_back(r);
  }
  const KUtils::tracer::SurfaceId none{-7, -7};
  std::vector<bool> blocked(rays.size());
  std::vector<KUtils::tracer::SurfaceId> first(rays.size(), none);
  int blockedOn[4] = {0, 0, 0, 0}, clear = 0;
  // By the kind of surface it starts on: triangle, sphere, primitive.
  int startMetFirst[3] = {0, 0, 0};
  for (std::size_t i = 0; i < rays.size(); i++) {
    const TraceRay& r = rays[i];
    StopAll judge;
    const bool judged = cloud.scene.occluded(r, &StopAll::stops, &judge);
    blocked[i] = cloud.scene.occluded(r, first[i]);
    ASSERT_EQ(blocked[i], judged) << "ray " << i;
    // The same ray without its start meets the start first: the case the
    // skip is for.
    if (r.skipGeom >= 0) {
      TraceRay bare = r;
      bare.skipGeom = bare.skipPrim = -1;
      KUtils::tracer::SurfaceId f = none;
      if (cloud.scene.occluded(bare, f) && f.geomId == r.skipGeom && f.primId == r.skipPrim)
        startMetFirst[r.skipGeom == cloud.mesh ? 0 : r.skipGeom == cloud.discId ? 2 : 1]++;
    }
    if (!judged) {
      EXPECT_TRUE(judge.seen.empty());
      clear++;
      continue;
    }
    ASSERT_EQ(judge.seen.size(), 1u) << "ray " << i;
    EXPECT_EQ(first[i].geomId, judge.seen[0].first) << "ray " << i;
    EXPECT_EQ(first[i].primId, judge.seen[0].second) << "ray " << i;
    const int g = first[i].geomId;
    blockedOn[g == cloud.mesh ? 0 : g == cloud.discId ? 1 : g == cloud.inst ? 2 : 3]++;
  }
  // Packets name each blocked ray's surface as the ray does alone.
  const int sizes[] = {1, 3, 4, 7, 8, 12, 16, 23, 64};
  for (std::size_t next = 0, round = 0; next < rays.size(); round++) {
    const int n = int(std::min<std::size_t>(std::size_t(sizes[round % 9]), rays.size() - next));
    bool lane[KUtils::tracer::kMaxPacket];
    KUtils::tracer::SurfaceId met[KUtils::tracer::kMaxPacket];
    for (auto& m : met) m = none;
    int count = cloud.scene.occludedPacket(&rays[next], n, nullptr, nullptr, lane, met);
    int expected = 0;
    for (int k = 0; k < n; k++) {
      const std::size_t i = next + std::size_t(k);
      ASSERT_EQ(lane[k], bool(blocked[i])) << "ray " << i << " in a packet of " << n;
      expected += lane[k];
      if (!lane[k]) continue;
      EXPECT_EQ(met[k].geomId, first[i].geomId) << "ray " << i;
      EXPECT_EQ(met[k].primId, first[i].primId) << "ray " << i;
    }
    EXPECT_EQ(count, expected);
    next += std::size_t(n);
  }
  // Rays blocked on the mesh, the user primitive, the instance (where the
  // cloud has one) and the spheres, rays that went clear, and rays whose
  // start would have come first (triangles, spheres and the primitive).
  for (int k = 0; k < 4; k++)
    if (k != 2 || cloud.inst >= 0) EXPECT_GT(blockedOn[k], 10) << "kind " << k;
  EXPECT_GT(clear, 300);
  EXPECT_GT(startMetFirst[0], 100);
  EXPECT_GT(startMetFirst[1], 200);
  EXPECT_GT(startMetFirst[2], 50);
}

TEST_P(TracerCloud, AFanFromOneStartGivesEachRayItsSingleRayAnswer) {
  // Fans of every size from 1 to 64, each from where one ray of the cloud
  // starts (inside the cloud, on a triangle or on a sphere, skipping it;
  // every third from a little way along the ray), along the directions and
  // up to the ranges of the rays after it; judged, plain, and naming the
  // surface each stops at. Entries past a fan's rays hold values no ray
  // could trace.
  Cloud cloud(GetParam());
  const TraceScene& scene = cloud.scene;
  int blockedLanes = 0, clearLanes = 0, passedSurfaces = 0;
  std::size_t next = 0;
  for (int n = 1; n <= KUtils::tracer::kMaxPacket; n++) {
    ASSERT_LE(next + std::size_t(n) + 1, cloud.rays.size());
    KUtils::tracer::RayFan fan;
    fan.from = cloud.rays[next];
    if (n % 3 == 0) fan.from.tmin = 0.25;
    std::vector<TraceRay> single(std::size_t(n), fan.from);
    for (int i = 0; i < KUtils::tracer::kMaxPacket; i++) {
      fan.dirX[i] = fan.dirY[i] = fan.dirZ[i] = fan.tfar[i] = std::nanf("");
      if (i >= n) continue;
      const TraceRay& along = cloud.rays[next + 1 + std::size_t(i)];
      TraceRay& r = single[std::size_t(i)];
      for (int k = 0; k < 3; k++) r.dir[k] = along.dir[k];
      r.tmax = along.tmax;
      setLane(fan, i, r);
    }
    LaneJudge judge;
    judge.seen.resize(KUtils::tracer::kMaxPacket);
    judge.t.resize(KUtils::tracer::kMaxPacket);
    const std::uint64_t blocked = scene.occludedFan(fan, n, &LaneJudge::lane, &judge);
    const std::uint64_t plain = scene.occludedFan(fan, n, nullptr, nullptr);
    const KUtils::tracer::SurfaceId none{-7, -7};
    KUtils::tracer::SurfaceId met[KUtils::tracer::kMaxPacket];
    for (auto& m : met) m = none;
    const std::uint64_t ending = scene.occludedFan(fan, n, nullptr, nullptr, met);
    if (n < 64) {
      EXPECT_EQ(blocked >> n, 0u) << "a fan of " << n;
      EXPECT_EQ(plain >> n, 0u) << "a fan of " << n;
      EXPECT_EQ(ending >> n, 0u) << "a fan of " << n;
    }
    for (int i = n; i < KUtils::tracer::kMaxPacket; i++) EXPECT_EQ(met[i].geomId, none.geomId) << "lane " << i;
    for (int i = n; i < KUtils::tracer::kMaxPacket; i++)
      EXPECT_TRUE(judge.seen[std::size_t(i)].empty()) << "lane " << i << " past a fan of " << n;
    for (int i = 0; i < n; i++) {
      const TraceRay& r = single[std::size_t(i)];
      LaneJudge::One one;
      const bool stopped = scene.occluded(r, &LaneJudge::One::stops, &one);
      ASSERT_EQ((blocked >> i & 1u) != 0, stopped) << "ray " << i << " of a fan of " << n;
      EXPECT_EQ((plain >> i & 1u) != 0, scene.occluded(r)) << "ray " << i << " of a fan of " << n;
      KUtils::tracer::SurfaceId alone = none;
      ASSERT_EQ((ending >> i & 1u) != 0, scene.occluded(r, alone)) << "ray " << i << " of a fan of " << n;
      EXPECT_EQ(met[i].geomId, alone.geomId) << "ray " << i << " of a fan of " << n;
      EXPECT_EQ(met[i].primId, alone.primId) << "ray " << i << " of a fan of " << n;
      if (stopped) {
        blockedLanes++;
        continue;
      }
      auto a = judge.seen[std::size_t(i)], b = one.seen;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      ASSERT_EQ(a, b) << "ray " << i << " of a fan of " << n;
      passedSurfaces += int(a.size());
      clearLanes += a.empty();
    }
    next += std::size_t(n) + 1;
  }
  // Every kind of answer came up.
  EXPECT_GT(blockedLanes, 200);
  EXPECT_GT(clearLanes, 200);
  EXPECT_GT(passedSurfaces, 300);
}

TEST_P(TracerCloud, AQueryFromOneStartGivesEachDirectionIntersectsAnswer) {
  // Queries from where rays of the cloud start (inside it, on a triangle or
  // on a sphere, skipping it; short and long), along the directions of the
  // rays after them: each answer is intersect's of the start ray with that
  // direction, bit for bit, whatever the answers before it were.
  Cloud cloud(GetParam());
  KUtils::tracer::RayQuery query;
  int hits = 0, missesAfterAHit = 0, hitsAfterAMiss = 0;
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; };
  for (std::size_t next = 0; next + 17 <= cloud.rays.size(); next += 17) {
    TraceRay r = cloud.rays[next];
    query.start(cloud.scene, r);
    bool hitBefore = false, missBefore = false;
    float x[16], y[16], z[16];
    bool metAt[16];
    TraceHit wantAt[16];
    auto sameHit = [&](const TraceHit& got, const TraceHit& want) {
      return same(got.t, want.t) && same(got.geomId, want.geomId) && same(got.primId, want.primId) &&
             same(got.u, want.u) && same(got.v, want.v) && same(got.ng, want.ng);
    };
    for (std::size_t i = 1; i <= 16; i++) {
      for (int k = 0; k < 3; k++) r.dir[k] = cloud.rays[next + i].dir[k];
      x[i - 1] = r.dir[0];
      y[i - 1] = r.dir[1];
      z[i - 1] = r.dir[2];
      TraceHit got, want;
      got.geomId = got.primId = -7;
      const bool met = query.intersect(r.dir, got);
      ASSERT_EQ(met, cloud.scene.intersect(r, want)) << "ray " << next << ", direction " << i;
      metAt[i - 1] = met;
      wantAt[i - 1] = want;
      if (met) {
        EXPECT_TRUE(sameHit(got, want)) << "ray " << next << ", direction " << i;
      } else {
        EXPECT_EQ(got.geomId, -7);
      }
      hits += met;
      missesAfterAHit += !met && hitBefore;
      hitsAfterAMiss += met && missBefore;
      (met ? hitBefore : missBefore) = true;
    }
    // The same directions as runs from each one to the end: the first of
    // a run that hits, with its hit, or the run's length.
    for (int from = 0; from < 16; from++) {
      int want = from;
      while (want < 16 && !metAt[want]) want++;
      TraceHit got;
      got.geomId = got.primId = -7;
      const int first = query.firstHit(x + from, y + from, z + from, 16 - from, got);
      ASSERT_EQ(first, want - from) << "ray " << next << ", run from " << from;
      if (want < 16) {
        EXPECT_TRUE(sameHit(got, wantAt[want])) << "ray " << next << ", run from " << from;
      } else {
        EXPECT_EQ(got.geomId, -7);
      }
    }
  }
  EXPECT_GT(hits, 300);
  EXPECT_GT(missesAfterAHit, 100);
  EXPECT_GT(hitsAfterAMiss, 100);
  // A scene not committed answers nothing, as intersect does.
  TraceScene uncommitted;
  TraceRay r;
  query.start(uncommitted, r);
  TraceHit h;
  EXPECT_FALSE(query.intersect(r.dir, h));
  EXPECT_FALSE(uncommitted.intersect(r, h));
  EXPECT_EQ(query.firstHit(r.dir, r.dir + 1, r.dir + 2, 1, h), 1);
}

TEST(Tracer, OnlyRaysWithAStartInReachAndAFiniteDirectionAreTraceable) {
  // Each axis in turn: a start at the reach's edge and past it, infinite
  // or not a number; a direction at its largest and past it, infinite or
  // not a number; and no direction at all.
  const double reach = KUtils::tracer::kMaxRayCoordinate, nan = std::nan("");
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    double org;
    float dir;
    bool alone;  // a direction along this axis only
    bool traceable;
  };
  const Case cases[] = {{"plain", 1.5, 0.25f, false, true},
                        {"start at the reach", reach, 1.0f, false, true},
                        {"start at minus the reach", -reach, 1.0f, false, true},
                        {"start past the reach", 1.0000001 * reach, 1.0f, false, false},
                        {"start at infinity", -double(inf), 1.0f, false, false},
                        {"start not a number", nan, 1.0f, false, false},
                        {"direction at its largest", 0.0, -3.0e38f, false, true},
                        {"direction past its largest", 0.0, 3.1e38f, false, false},
                        {"direction infinite", 0.0, -inf, false, false},
                        {"direction not a number", 0.0, std::nanf(""), false, false},
                        {"only this axis's direction", 0.0, 1e-30f, true, true},
                        {"no direction", 0.0, 0.0f, true, false},
                        {"no direction but minus zero", 0.0, -0.0f, true, false}};
  for (const Case& c : cases)
    for (int axis = 0; axis < 3; axis++) {
      TraceRay r;
      for (int k = 0; k < 3; k++) {
        r.org[k] = k == axis ? c.org : 0.5;
        r.dir[k] = k == axis ? c.dir : (c.alone ? 0.0f : 0.5f);
      }
      EXPECT_EQ(KUtils::tracer::traceable(r), c.traceable) << c.what << ", axis " << axis;
      EXPECT_EQ(KUtils::tracer::traceable(r.org, r.dir), c.traceable) << c.what << ", axis " << axis;
    }
  // Ranges: ends that are not numbers, and near ends behind the origin
  // (Embree aborts on a ray whose range starts there), are refused; an
  // empty or open range is a range.
  const double big = 1e300;
  const struct {
    const char* what;
    double tmin, tmax;
    bool traceable;
  } ranges[] = {{"plain", 0.0, 1e18, true},
                {"from past the origin", 0.25, 4.0, true},
                {"from minus zero", -0.0, 4.0, true},
                {"empty", 4.0, 1.0, true},
                {"to minus one", 0.0, -1.0, true},
                {"from infinitely far", double(inf), double(inf), true},
                {"open", 0.0, double(inf), true},
                {"near end not a number", nan, 4.0, false},
                {"far end not a number", 0.0, nan, false},
                {"from behind the origin", -1.0, 4.0, false},
                {"from a hair behind the origin", -1e-300, 4.0, false},
                {"from a float's hair behind it", double(-std::numeric_limits<float>::denorm_min()), 4.0, false},
                {"from far behind it", -big, big, false},
                {"from infinitely far behind it", -double(inf), 4.0, false}};
  for (const auto& c : ranges) {
    TraceRay r;
    for (int k = 0; k < 3; k++) {
      r.org[k] = 0.0;
      r.dir[k] = k == 2 ? 1.0f : 0.0f;
    }
    r.tmin = c.tmin;
    r.tmax = c.tmax;
    EXPECT_EQ(KUtils::tracer::traceable(r), c.traceable) << c.what;
    EXPECT_EQ(KUtils::tracer::traceableRange(c.tmin, c.tmax), c.traceable) << c.what;
  }
}

TEST(Tracer, AFansUntraceableLanesAreTheOnesTraceableRefuses) {
  // One lane of fans of many widths holds a direction (on one axis in
  // turn) or a far end the tracer cannot take, its other lanes plain
  // ones and the entries past the fan's width not numbers at all: only
  // that lane is refused. A start out of reach refuses every lane.
  using KUtils::tracer::RayFan;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  struct Lane {
    const char* what;
    float dir;
    bool alone;  // a direction along this axis only
    float tfar;
    bool refused;
  };
  const Lane lanes[] = {{"plain", 0.25f, false, 10.0f, false},
                        {"direction at its largest", -3.0e38f, false, 10.0f, false},
                        {"direction past its largest", 3.1e38f, false, 10.0f, true},
                        {"direction past its largest below", -3.1e38f, false, 10.0f, true},
                        {"direction infinite", -inf, false, 10.0f, true},
                        {"direction not a number", nan, false, 10.0f, true},
                        {"only this axis's direction", 1e-30f, true, 10.0f, false},
                        {"no direction", 0.0f, true, 10.0f, true},
                        {"no direction but minus zero", -0.0f, true, 10.0f, true},
                        {"an open far end", 0.25f, false, inf, false},
                        {"a far end not a number", 0.25f, false, nan, true}};
  const int widths[] = {1, 3, 4, 5, 8, 17, 63, 64};
  for (const Lane& c : lanes)
    for (int n : widths)
      for (int at : {0, n / 2, n - 1})
        for (int axis = 0; axis < 3; axis++) {
          RayFan fan;
          fan.from.org[0] = 1.5;
          fan.from.org[1] = -2.0;
          fan.from.org[2] = 0.5;
          for (int i = 0; i < KUtils::tracer::kMaxPacket; i++) {
            const bool inside = i < n;
            fan.dirX[i] = inside ? 0.5f : nan;
            fan.dirY[i] = inside ? -0.5f : nan;
            fan.dirZ[i] = inside ? 0.5f : nan;
            fan.tfar[i] = inside ? 10.0f : nan;
          }
          float* d[3] = {fan.dirX, fan.dirY, fan.dirZ};
          for (int k = 0; k < 3; k++) d[k][at] = k == axis ? c.dir : (c.alone ? 0.0f : 0.5f);
          fan.tfar[at] = c.tfar;
          const std::uint64_t expected = c.refused ? std::uint64_t(1) << at : 0;
          EXPECT_EQ(KUtils::tracer::untraceableLanes(fan, n), expected)
              << c.what << ", lane " << at << " of " << n << ", axis " << axis;
        }
  // Starts out of reach, each axis in turn: every lane of the fan.
  const double reach = KUtils::tracer::kMaxRayCoordinate;
  for (double start : {1.0000001 * reach, -double(inf), double(nan), reach})
    for (int n : widths)
      for (int axis = 0; axis < 3; axis++) {
        RayFan fan;
        for (int k = 0; k < 3; k++) fan.from.org[k] = k == axis ? start : 0.5;
        for (int i = 0; i < KUtils::tracer::kMaxPacket; i++) {
          fan.dirX[i] = fan.dirY[i] = 0.0f;
          fan.dirZ[i] = 1.0f;
          fan.tfar[i] = 1.0f;
        }
        const std::uint64_t all = n == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1;
        EXPECT_EQ(KUtils::tracer::untraceableLanes(fan, n), start == reach ? 0 : all)
            << "start " << start << " on axis " << axis << ", " << n << " lanes";
      }
  // A start whose near end is behind the origin, or no number: every lane.
  for (double tmin : {-1.0, -1e-300, double(nan), 0.0, -0.0, 0.5})
    for (int n : widths) {
      RayFan fan;
      for (int k = 0; k < 3; k++) fan.from.org[k] = 0.5;
      fan.from.tmin = tmin;
      for (int i = 0; i < KUtils::tracer::kMaxPacket; i++) {
        fan.dirX[i] = fan.dirY[i] = 0.0f;
        fan.dirZ[i] = 1.0f;
        fan.tfar[i] = 1.0f;
      }
      const std::uint64_t all = n == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1;
      EXPECT_EQ(KUtils::tracer::untraceableLanes(fan, n), tmin >= 0.0 ? 0 : all)
          << "near end " << tmin << ", " << n << " lanes";
    }
  RayFan none;
  EXPECT_EQ(KUtils::tracer::untraceableLanes(none, 0), 0u);
}

TEST(Tracer, ShadowPassingGeometryIsPassedOnlyByTheFansThatHoldItsKey) {
  // A floor (two triangles at z = 0, x and y in [-5, 5]) under a disc at
  // z = 1 (a user primitive, as a light's surface is), a second disc and a
  // small triangle beside the floor with nothing below them, all three
  // shadow-passing with keys of their own: a fan from above holding a
  // surface's key goes through it (on to the floor, or out of the scene),
  // in fans of one ray and of many; a fan holding other keys, or none, and
  // every other query meet it as before; whether the scene or Embree tests
  // the discs.
  // The discs tested by the scene itself, and held by Embree.
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held by Embree" : "tested by the scene");
    TraceScene scene;
    const float floorXyz[] = {-5, -5, 0, 5, -5, 0, 5, 5, 0, -5, 5, 0};
    const std::uint32_t floorFaces[] = {0, 1, 2, 0, 2, 3};
    const int floor = scene.addTriangleMesh(floorXyz, 4, floorFaces, 2);
    DiscPrimitive disc{0.0, 0.0, 1.0, 1.0}, aside{10.0, 0.0, 1.0, 1.0};
    const int discId = scene.addUserPrimitive(&disc), asideId = scene.addUserPrimitive(&aside);
    const float triXyz[] = {20, -1, 2, 22, -1, 2, 21, 1, 2};
    const std::uint32_t triFace[] = {0, 1, 2};
    const int tri = scene.addTriangleMesh(triXyz, 3, triFace, 1);
    ASSERT_TRUE(floor >= 0 && discId >= 0 && asideId >= 0 && tri >= 0);
    const std::uint32_t discKey = scene.setShadowPassing(discId), asideKey = scene.setShadowPassing(asideId),
                        triKey = scene.setShadowPassing(tri);
    // One bit each, none the same.
    for (std::uint32_t k : {discKey, asideKey, triKey}) EXPECT_EQ(__builtin_popcount(k), 1) << k;
    EXPECT_EQ(discKey & asideKey, 0u);
    EXPECT_EQ((discKey | asideKey) & triKey, 0u);
    EXPECT_EQ(scene.setShadowPassing(-1), 0u);
    EXPECT_EQ(scene.setShadowPassing(tri + 7), 0u);
    // (Nor is an id never given out removed.)
    EXPECT_FALSE(scene.removeGeometry(tri + 7));
    if (held) {
      // A sphere far off through an instance: Embree holds the discs.
      const int obj = scene.newObject();
      const double oc[3] = {0, 0, 0};
      scene.addSphere(obj, oc, 0.5);
      KUtils::tracer::Transform tm;
      tm.m[3][0] = 500.0f;
      scene.addInstance(obj, tm);
    }
    scene.commit();
    EXPECT_EQ(scene.ownGeometries(), held ? 0 : 2);
    // Straight down from z = 5.
    struct Case {
      double x, y;
      int nearest;        // the nearest hit
      int other;          // another surface a query that stops at any may name
      std::uint32_t key;  // the key of the nearest surface
      int passed;         // what a fan passing that key names (-1: nothing)
    };
    const Case cases[] = {{0.2, -0.3, discId, floor, discKey, floor},
                          {10.3, 0.4, asideId, asideId, asideKey, -1},
                          {21.0, -0.2, tri, tri, triKey, -1},
                          {3.0, 3.0, floor, floor, 0u, floor}};
    for (const Case& c : cases) {
      TraceRay r;
      r.org[0] = c.x, r.org[1] = c.y, r.org[2] = 5.0;
      r.dir[0] = r.dir[1] = 0.0f;
      r.dir[2] = -1.0f;
      TraceHit h;
      ASSERT_TRUE(scene.intersect(r, h)) << c.x;
      EXPECT_EQ(h.geomId, c.nearest) << c.x;
      EXPECT_TRUE(scene.occluded(r)) << c.x;
      KUtils::tracer::SurfaceId first;
      EXPECT_TRUE(scene.occluded(r, first)) << c.x;
      // Passing nothing, every key but the surface's, and the surface's.
      const std::uint32_t others = (discKey | asideKey | triKey) & ~c.key;
      for (std::uint32_t passes : {0u, others, c.key}) {
        const bool pass = c.key && passes == c.key;
        const bool blocked = !pass || c.passed >= 0;
        auto named = [&](int g) { return pass ? g == c.passed : g == c.nearest || g == c.other; };
        for (int n : {1, 5, 16}) {
          KUtils::tracer::RayFan fan;
          fan.from = r;
          fan.passes = passes;
          for (int i = 0; i < n; i++) {
            fan.dirX[i] = fan.dirY[i] = 0.0f;
            fan.dirZ[i] = -1.0f;
            fan.tfar[i] = KUtils::tracer::farOf(1e18);
          }
          KUtils::tracer::SurfaceId met[KUtils::tracer::kMaxPacket];
          const std::uint64_t all = (std::uint64_t(1) << n) - 1;
          EXPECT_EQ(scene.occludedFan(fan, n, nullptr, nullptr, met), blocked ? all : 0u)
              << c.x << ", fan of " << n << " passing " << passes;
          if (blocked) {
            for (int i = 0; i < n; i++) EXPECT_TRUE(named(met[i].geomId)) << c.x << ", lane " << i;
          }
        }
      }
    }
  }
  // Keys run out after 31 surfaces; later ones are met by every query.
  TraceScene many;
  std::vector<DiscPrimitive> discs;
  for (int i = 0; i < 33; i++) discs.push_back({3.0 * i, 0.0, 1.0, 1.0});
  std::uint32_t given = 0;
  for (int i = 0; i < 33; i++) {
    const std::uint32_t k = many.setShadowPassing(many.addUserPrimitive(&discs[std::size_t(i)]));
    EXPECT_EQ(k == 0, i >= 31) << i;
    EXPECT_EQ(given & k, 0u) << i;
    given |= k;
  }
}

TEST_P(TracerCloud, NearestHitPacketsGiveEachRayItsSingleRayAnswer) {
  // The cloud's rays (from inside it, from triangles and spheres they skip,
  // grazing ones among them; the user primitive and the instance in the
  // scene) in packets of every width Embree is handed and of partial ones:
  // each lane's hit is intersect's bit for bit, and its misses are misses.
  Cloud cloud(GetParam());
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; };
  int hits = 0, misses = 0;
  std::vector<int> metGeoms;
  std::size_t next = 0;
  for (int n : {1, 3, 4, 5, 8, 9, 13, 16, 17, 31, 40, 64}) {
    for (int round = 0; round < 4 && next + std::size_t(n) <= cloud.rays.size(); round++, next += std::size_t(n)) {
      TraceHit got[KUtils::tracer::kMaxPacket];
      bool met[KUtils::tracer::kMaxPacket];
      const int count = cloud.scene.intersectPacket(&cloud.rays[next], got, met, n);
      int want = 0;
      for (int i = 0; i < n; i++) {
        TraceHit single;
        const bool one = cloud.scene.intersect(cloud.rays[next + std::size_t(i)], single);
        want += one;
        ASSERT_EQ(met[i], one) << "packet of " << n << " at " << next << ", lane " << i;
        if (!one) {
          misses++;
          continue;
        }
        hits++;
        metGeoms.push_back(got[i].geomId);
        EXPECT_TRUE(same(got[i].t, single.t) && same(got[i].geomId, single.geomId) &&
                    same(got[i].primId, single.primId) && same(got[i].u, single.u) && same(got[i].v, single.v) &&
                    same(got[i].ng, single.ng))
            << "packet of " << n << " at " << next << ", lane " << i << ": t " << got[i].t << " / " << single.t
            << ", geometry " << got[i].geomId << " / " << single.geomId;
      }
      EXPECT_EQ(count, want);
    }
  }
  EXPECT_GT(hits, 200);
  EXPECT_GT(misses, 50);
  // Every surface kind of the cloud is met in a packet.
  for (int g : {cloud.mesh, cloud.sphereIds[0], cloud.discId, cloud.inst})
    if (g >= 0) EXPECT_NE(std::find(metGeoms.begin(), metGeoms.end(), g), metGeoms.end()) << "geometry " << g;
  // A scene not committed answers nothing.
  TraceScene uncommitted;
  TraceHit h[2];
  bool met[2] = {true, true};
  EXPECT_EQ(uncommitted.intersectPacket(cloud.rays.data(), h, met, 2), 0);
  EXPECT_FALSE(met[0] || met[1]);
}

namespace {

// The cloud's rays, and rays at the rim of its disc: straight down onto it
// and slanting through it (directions with zero components along the
// disc's box), and in the disc's plane, which the disc never meets.
std::vector<TraceRay> cloudAndRimRays(const Cloud& cloud) {
  std::vector<TraceRay> rays = cloud.rays;
  const DiscPrimitive& d = cloud.disc;
  for (int i = 0; i < 96; i++) {
    const double a = 6.283185307179586 * i / 96, ca = std::cos(a), sa = std::sin(a);
    const double x = d.cx + d.r * ca, y = d.cy + d.r * sa;
    TraceRay down, slant, flat;
    down.org[0] = x, down.org[1] = y, down.org[2] = d.z + 3.0;
    down.dir[0] = down.dir[1] = 0.0f;
    down.dir[2] = -1.0f;
    const double s[3] = {0.3, -0.2, 2.0};
    for (int k = 0; k < 3; k++) {
      slant.org[k] = (k == 0 ? x : k == 1 ? y : d.z) + s[k];
      slant.dir[k] = float(-s[k]);
    }
    flat.org[0] = x - 5.0 * ca, flat.org[1] = y - 5.0 * sa, flat.org[2] = d.z;
    flat.dir[0] = float(ca), flat.dir[1] = float(sa), flat.dir[2] = 0.0f;
    rays.insert(rays.end(), {down, slant, flat});
  }
  return rays;
}

// Every surface a judged query shows, letting each pass.
struct PassAll {
  std::vector<std::pair<int, int>> seen;
  static bool stops(void* user, const TraceHit& h) {
    static_cast<PassAll*>(user)->seen.push_back({h.geomId, h.primId});
    return false;
  }
};

}  // namespace

TEST(Tracer, TestingItsOwnSpheresAndPrimitivesTheSceneAnswersAsEmbreeHoldingThem) {
  // The cloud with its spheres and disc tested by the scene itself, and
  // with Embree holding them: every query of every ray answers the same,
  // hits bit for bit. Only where two of them block a ray may the first
  // surface named differ (either may come first in Embree's structure),
  // and a judged query may show the surfaces in another order.
  Cloud own(CloudKind::OwnTested), held(CloudKind::HeldByEmbree);
  ASSERT_EQ(own.scene.ownGeometries(), 4);
  ASSERT_EQ(held.scene.ownGeometries(), 0);
  const std::vector<TraceRay> rays = cloudAndRimRays(own);
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; };
  int hitOn[3] = {0, 0, 0}, namedAmongSeveral = 0, passedAll = 0;
  for (std::size_t i = 0; i < rays.size(); i++) {
    const TraceRay& r = rays[i];
    TraceHit a, b;
    const bool ha = own.scene.intersect(r, a);
    ASSERT_EQ(ha, held.scene.intersect(r, b)) << "ray " << i;
    if (ha) {
      EXPECT_TRUE(same(a.t, b.t) && same(a.geomId, b.geomId) && same(a.primId, b.primId) && same(a.u, b.u) &&
                  same(a.v, b.v) && same(a.ng, b.ng))
          << "ray " << i << ": t " << a.t << " / " << b.t << ", geometry " << a.geomId << " / " << b.geomId;
      hitOn[a.geomId == own.mesh ? 0 : a.geomId == own.discId ? 2 : 1]++;
    }
    EXPECT_EQ(own.scene.occluded(r), held.scene.occluded(r)) << "ray " << i;
    LaneJudge::One ja, jb;
    const bool judged = own.scene.occluded(r, &LaneJudge::One::stops, &ja);
    ASSERT_EQ(judged, held.scene.occluded(r, &LaneJudge::One::stops, &jb)) << "ray " << i;
    if (!judged) {
      std::sort(ja.seen.begin(), ja.seen.end());
      std::sort(jb.seen.begin(), jb.seen.end());
      EXPECT_EQ(ja.seen, jb.seen) << "ray " << i;
      std::sort(ja.t.begin(), ja.t.end());
      std::sort(jb.t.begin(), jb.t.end());
      EXPECT_EQ(ja.t, jb.t) << "ray " << i;
      passedAll += !ja.seen.empty();
    }
    KUtils::tracer::SurfaceId fa{-7, -7}, fb{-7, -7};
    const bool blocked = own.scene.occluded(r, fa);
    ASSERT_EQ(blocked, held.scene.occluded(r, fb)) << "ray " << i;
    if (!blocked) continue;
    // What blocks the ray: the triangles come first in both, or one
    // sphere or the disc alone.
    PassAll all;
    own.scene.occluded(r, &PassAll::stops, &all);
    const bool mesh = std::any_of(all.seen.begin(), all.seen.end(), [&](auto& m) { return m.first == own.mesh; });
    auto blocks = [&](const KUtils::tracer::SurfaceId& f) {
      return std::find(all.seen.begin(), all.seen.end(), std::make_pair(f.geomId, f.primId)) != all.seen.end();
    };
    if (mesh || all.seen.size() == 1) {
      EXPECT_TRUE(fa.geomId == fb.geomId && fa.primId == fb.primId)
          << "ray " << i << ": " << fa.geomId << " / " << fb.geomId;
    } else {
      namedAmongSeveral++;
      EXPECT_TRUE(blocks(fa) && blocks(fb)) << "ray " << i << ": " << fa.geomId << " / " << fb.geomId;
    }
  }
  // Hits on each kind, rays that several spheres or the disc block, and
  // judged rays that passed surfaces.
  for (int k = 0; k < 3; k++) EXPECT_GT(hitOn[k], 50) << "kind " << k;
  EXPECT_GT(namedAmongSeveral, 10);
  EXPECT_GT(passedAll, 100);
}

namespace {

// A floor (two triangles at z = 0) with spheres and discs in a row above
// it, each centred at x = 2 i, y = 0, z = 1: spheres of radius 0.5 first,
// then discs of radius 0.5, one of them with a box Embree would not keep
// where `badBox` says (1 inverted, 2 past the floats it keeps, 3 not a
// number), beside an instance of a sphere far off where asked.
struct Row {
  TraceScene scene;
  struct BoxedDisc : DiscPrimitive {
    int bad = 0;
    BoxedDisc(double x, int b) : DiscPrimitive(x, 0.0, 1.0, 0.5), bad(b) {}
    void bounds(double lo[3], double hi[3]) const override {
      DiscPrimitive::bounds(lo, hi);
      if (bad == 1) std::swap(lo[0], hi[0]);
      if (bad == 2) hi[1] = 1e30;
      if (bad == 3) lo[2] = std::nan("");
    }
  };
  std::vector<std::unique_ptr<BoxedDisc>> discs;
  std::vector<int> ids;
  int floor = -1;

  Row(int spheres, int prims, bool instance, int badBox) {
    const float xyz[] = {-50, -50, 0, 50, -50, 0, 50, 50, 0, -50, 50, 0};
    const std::uint32_t faces[] = {0, 1, 2, 0, 2, 3};
    floor = scene.addTriangleMesh(xyz, 4, faces, 2);
    for (int i = 0; i < spheres; i++) {
      const double c[3] = {2.0 * i, 0.0, 1.0};
      ids.push_back(scene.addSphere(c, 0.5));
    }
    for (int i = 0; i < prims; i++) {
      discs.push_back(std::make_unique<BoxedDisc>(2.0 * (spheres + i), i == 0 ? badBox : 0));
      ids.push_back(scene.addUserPrimitive(discs.back().get()));
    }
    if (instance) {
      const int obj = scene.newObject();
      const double oc[3] = {0, 0, 0};
      scene.addSphere(obj, oc, 0.5);
      KUtils::tracer::Transform tm;
      tm.m[3][0] = -20.0f, tm.m[3][2] = 1.0f;
      scene.addInstance(obj, tm);
    }
    scene.commit();
  }
  // The ray straight down onto the i-th sphere or disc.
  static TraceRay down(int i) {
    TraceRay r;
    r.org[0] = 2.0 * i, r.org[1] = 0.0, r.org[2] = 5.0;
    r.dir[0] = r.dir[1] = 0.0f;
    r.dir[2] = -1.0f;
    return r;
  }
};

}  // namespace

TEST(Tracer, TheSceneTestsSpheresAndPrimitivesItselfWhereAFewSitBesideMeshesAlone) {
  struct Case {
    int spheres, prims;
    bool instance;
    int badBox;
    int own;
  };
  const Case cases[] = {
      {0, 0, false, 0, 0},  // meshes alone
      {1, 0, false, 0, 1}, {4, 0, false, 0, 4}, {3, 1, false, 0, 4},
      {0, 4, false, 0, 4}, {5, 0, false, 0, 0},                       // too many
      {4, 1, false, 0, 0}, {1, 1, true, 0, 0},                        // beside an instance
      {1, 1, false, 1, 0}, {1, 1, false, 2, 0}, {1, 1, false, 3, 0},  // a box Embree would not keep
  };
  for (const Case& c : cases) {
    Row row(c.spheres, c.prims, c.instance, c.badBox);
    const std::string at = std::to_string(c.spheres) + " spheres, " + std::to_string(c.prims) + " discs" +
                           (c.instance ? ", an instance" : "") + ", box " + std::to_string(c.badBox);
    EXPECT_EQ(row.scene.ownGeometries(), c.own) << at;
    // Each sphere and disc is met where it stands, from above and as an
    // occluder from the floor below it; between them lies the floor.
    for (int i = 0; i < c.spheres + c.prims; i++) {
      if (i == c.spheres && c.badBox) continue;
      TraceHit h;
      ASSERT_TRUE(row.scene.intersect(Row::down(i), h)) << at << ", " << i;
      EXPECT_EQ(h.geomId, row.ids[std::size_t(i)]) << at << ", " << i;
      EXPECT_NEAR(h.t, i < c.spheres ? 3.5 : 4.0, 1e-9) << at << ", " << i;
      TraceRay up = Row::down(i);
      up.org[2] = 0.0;
      up.dir[2] = 1.0f;
      up.skipGeom = row.floor;
      up.skipPrim = 0;
      KUtils::tracer::SurfaceId first{-7, -7};
      EXPECT_TRUE(row.scene.occluded(up, first)) << at << ", " << i;
      EXPECT_EQ(first.geomId, row.ids[std::size_t(i)]) << at << ", " << i;
      TraceRay between = Row::down(i);
      between.org[0] += 1.0;
      ASSERT_TRUE(row.scene.intersect(between, h)) << at << ", " << i;
      EXPECT_EQ(h.geomId, row.floor) << at << ", " << i;
    }
  }
}

TEST(Tracer, RemovingOrMarkingGeometryKeepsTheScenesOwnTestsInStep) {
  // Five spheres are Embree's; with one removed, the other four are the
  // scene's own, and the removed one is met by no query.
  Row row(5, 0, false, 0);
  EXPECT_EQ(row.scene.ownGeometries(), 0);
  auto metAt = [&](int i) {
    TraceHit h;
    return row.scene.intersect(Row::down(i), h) ? h.geomId : -1;
  };
  for (int i = 0; i < 5; i++) EXPECT_EQ(metAt(i), row.ids[std::size_t(i)]) << i;
  ASSERT_TRUE(row.scene.removeGeometry(row.ids[2]));
  row.scene.commit();
  EXPECT_EQ(row.scene.ownGeometries(), 4);
  for (int i = 0; i < 5; i++) EXPECT_EQ(metAt(i), i == 2 ? row.floor : row.ids[std::size_t(i)]) << i;
  TraceRay shortOfTheFloor = Row::down(2);
  shortOfTheFloor.tmax = 4.9;
  EXPECT_FALSE(row.scene.occluded(shortOfTheFloor));
  // A sphere marked shadow-passing is passed by the fans holding its key
  // alone, whoever tests it: the scene (four spheres) or Embree (five).
  for (const int spheres : {4, 5}) {
    Row marked(spheres, 0, false, 0);
    const std::uint32_t key = marked.scene.setShadowPassing(marked.ids[1]);
    ASSERT_NE(key, 0u);
    marked.scene.commit();
    EXPECT_EQ(marked.scene.ownGeometries(), spheres == 4 ? 4 : 0);
    // Up from the floor under sphere 1.
    KUtils::tracer::RayFan fan;
    fan.from = Row::down(1);
    fan.from.org[2] = 0.0;
    fan.from.skipGeom = marked.floor;
    fan.from.skipPrim = 0;
    for (int n : {1, 4, 9}) {
      for (int k = 0; k < n; k++) {
        fan.dirX[k] = fan.dirY[k] = 0.0f;
        fan.dirZ[k] = 1.0f;
        fan.tfar[k] = 10.0f;
      }
      const std::uint64_t all = (std::uint64_t(1) << n) - 1;
      for (const std::uint32_t passes : {0u, key, key << 1}) {
        KUtils::tracer::SurfaceId met[KUtils::tracer::kMaxPacket];
        fan.passes = passes;
        EXPECT_EQ(marked.scene.occludedFan(fan, n, nullptr, nullptr, met), passes == key ? 0u : all)
            << spheres << " spheres, " << n << " rays passing " << passes;
        if (passes != key) EXPECT_EQ(met[0].geomId, marked.ids[1]) << spheres << " spheres";
      }
    }
    // Every other query meets it.
    TraceHit h;
    ASSERT_TRUE(marked.scene.intersect(Row::down(1), h));
    EXPECT_EQ(h.geomId, marked.ids[1]);
    TraceRay up = fan.from;
    up.dir[0] = up.dir[1] = 0.0f;
    up.dir[2] = 1.0f;
    EXPECT_TRUE(marked.scene.occluded(up)) << spheres << " spheres";
  }
}

namespace {

// A disc that counts the rays it is asked about.
struct CountingDisc : DiscPrimitive {
  mutable int asked = 0;
  CountingDisc() : DiscPrimitive(0.0, 0.0, 1.0, 0.5) {}
  bool intersect(const TraceRay& ray, TraceHit& hit) const override {
    asked++;
    return DiscPrimitive::intersect(ray, hit);
  }
};

}  // namespace

TEST(Tracer, AUserPrimitiveTheSceneTestsItselfIsAskedOnlyAboutRaysThatReachItsBox) {
  // A disc at z = 1, tested by the scene itself: rays that end short of its
  // box, start past it or pass beside it never ask it, in any query; rays
  // through it do. (Embree, holding a lone primitive, asks it about every
  // ray.)
  {
    TraceScene scene;
    CountingDisc disc;
    const int id = scene.addUserPrimitive(&disc);
    scene.commit();
    ASSERT_EQ(scene.ownGeometries(), 1);
    struct Case {
      double x, tmin, tmax;
      bool asks;
    };
    // Straight down from z = 5 (the box is z in [0.999, 1.001]).
    const Case cases[] = {{0.1, 0.0, 3.9, false},
                          {0.1, 4.1, 10.0, false},
                          {0.7, 0.0, 10.0, false},
                          {0.1, 0.0, 10.0, true},
                          {0.1, 3.9, 4.1, true}};
    for (const Case& c : cases) {
      TraceRay r;
      r.org[0] = c.x, r.org[1] = 0.0, r.org[2] = 5.0;
      r.dir[0] = r.dir[1] = 0.0f;
      r.dir[2] = -1.0f;
      r.tmin = c.tmin;
      r.tmax = c.tmax;
      const std::string at =
          "x " + std::to_string(c.x) + ", range " + std::to_string(c.tmin) + " to " + std::to_string(c.tmax);
      TraceHit h;
      KUtils::tracer::SurfaceId first;
      TraceHit hits[4];
      bool met[4], blocked[4];
      const TraceRay four[4] = {r, r, r, r};
      KUtils::tracer::RayFan fan;
      fan.from = r;
      for (int k = 0; k < 4; k++) {
        fan.dirX[k] = fan.dirY[k] = 0.0f;
        fan.dirZ[k] = -1.0f;
        fan.tfar[k] = KUtils::tracer::farOf(r.tmax);
      }
      disc.asked = 0;
      const bool hit = scene.intersect(r, h);
      EXPECT_EQ(disc.asked > 0, c.asks) << at << ", nearest";
      EXPECT_EQ(hit && h.geomId == id, c.asks) << at;
      disc.asked = 0;
      scene.occluded(r, first);
      scene.occluded(r);
      EXPECT_EQ(disc.asked > 0, c.asks) << at << ", occlusion";
      disc.asked = 0;
      scene.intersectPacket(four, hits, met, 4);
      EXPECT_EQ(disc.asked > 0, c.asks) << at << ", nearest packet";
      disc.asked = 0;
      scene.occludedPacket(four, 4, nullptr, nullptr, blocked);
      scene.occludedFan(fan, 4, nullptr, nullptr);
      EXPECT_EQ(disc.asked > 0, c.asks) << at << ", occlusion packets";
    }
  }
}

namespace {

// A mesh whose triangles share every inner edge and vertex, and the points
// on those edges and vertices that rays are aimed at.
struct SharedEdgeMesh {
  std::vector<float> xyz;
  std::vector<std::uint32_t> faces;
  std::vector<std::array<double, 3>> targets;
  // Targets before this index are corners, the rest lie inside edges.
  std::size_t corners = 0;
};

// A fan of uneven wedges round a centre, in a tilted plane: every ray
// through the centre meets the corner all wedges share.
SharedEdgeMesh fanMesh() {
  SharedEdgeMesh m;
  const double c[3] = {0.3, -0.2, 0.1}, ex[3] = {0.83, 0.31, 0.46}, ey[3] = {-0.37, 0.91, 0.18};
  auto at = [&](double a, double b, std::vector<float>& out) {
    for (int k = 0; k < 3; k++) out.push_back(float(c[k] + a * ex[k] + b * ey[k]));
  };
  at(0, 0, m.xyz);
  const double angles[] = {0.0, 0.7, 1.3, 2.45, 3.1, 4.0, 4.9, 5.6};
  const int n = int(sizeof(angles) / sizeof(angles[0]));
  for (double a : angles) at(1.7 * std::cos(a), 1.3 * std::sin(a), m.xyz);
  for (int i = 0; i < n; i++) m.faces.insert(m.faces.end(), {0u, std::uint32_t(1 + i), std::uint32_t(1 + (i + 1) % n)});
  auto point = [&](int i) { return std::array<double, 3>{m.xyz[3 * i], m.xyz[3 * i + 1], m.xyz[3 * i + 2]}; };
  m.targets.push_back(point(0));
  m.corners = 1;
  // Along each spoke (an edge two wedges share), from near the centre out.
  for (int i = 0; i < n; i++)
    for (double s : {1e-7, 1e-4, 0.125, 0.5, 0.875, 0.999}) {
      const auto a = point(0), b = point(1 + i);
      m.targets.push_back({a[0] + s * (b[0] - a[0]), a[1] + s * (b[1] - a[1]), a[2] + s * (b[2] - a[2])});
    }
  return m;
}

// A height field of quads, split along alternating diagonals, far from the
// origin as an ocean's sheet is: rays are aimed at every inner vertex and
// along every inner edge.
SharedEdgeMesh gridMesh(double offset, int n = 12) {
  SharedEdgeMesh m;
  auto p = [&](int i, int j) {
    const double x = offset + 0.37 * i + 0.011 * j, y = 0.29 * j - 0.007 * i;
    return std::array<double, 3>{x, y, 0.05 * std::sin(1.3 * i) * std::cos(0.9 * j) + 0.01 * i};
  };
  for (int j = 0; j <= n; j++)
    for (int i = 0; i <= n; i++) {
      const auto q = p(i, j);
      for (int k = 0; k < 3; k++) m.xyz.push_back(float(q[k]));
    }
  auto id = [&](int i, int j) { return std::uint32_t(i + (n + 1) * j); };
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      if ((i + j) % 2)
        m.faces.insert(m.faces.end(),
                       {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1)});
      else
        m.faces.insert(m.faces.end(),
                       {id(i, j), id(i + 1, j), id(i, j + 1), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  auto vertex = [&](std::uint32_t v) {
    return std::array<double, 3>{m.xyz[3 * v], m.xyz[3 * v + 1], m.xyz[3 * v + 2]};
  };
  // Every edge two triangles share, by its corners.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::size_t f = 0; f < m.faces.size(); f += 3)
    for (int e = 0; e < 3; e++) {
      std::uint32_t a = m.faces[f + std::size_t(e)], b = m.faces[f + std::size_t((e + 1) % 3)];
      edges.push_back({std::min(a, b), std::max(a, b)});
    }
  for (int j = 1; j < n; j++)
    for (int i = 1; i < n; i++) m.targets.push_back(vertex(id(i, j)));
  m.corners = m.targets.size();
  std::sort(edges.begin(), edges.end());
  for (std::size_t k = 0; k + 1 < edges.size(); k++) {
    if (edges[k] != edges[k + 1]) continue;
    const auto a = vertex(edges[k].first), b = vertex(edges[k].second);
    for (double s : {0.25, 0.5, 0.8})
      m.targets.push_back({a[0] + s * (b[0] - a[0]), a[1] + s * (b[1] - a[1]), a[2] + s * (b[2] - a[2])});
  }
  return m;
}

}  // namespace

// A ray that passes through an edge triangles share meets one of them: a
// surface shows no pinholes along its triangles' seams, whatever the way
// the ray is asked (nearest hit, occlusion, the first occluder, packets),
// and crosses it once (a transparent surface dims it once there),
// placed in the world or through an instance, near the origin or far from
// it, with the direction nudged a unit in the last place either way. So
// does a ray through the corner a fan's wedges share. (Embree's watertight
// test is exact on edges; through a corner of a grid of quads about one ray
// in two hundred aimed exactly at it still slips by, so the grid's corners
// are not asked about.)
TEST(Tracer, RaysThroughSharedEdgesAndCornersAlwaysHit) {
  struct Case {
    const char* name;
    SharedEdgeMesh mesh;
    // Whether rays are aimed at its corners: always, or only where the
    // scene tests its triangles itself.
    bool cornersToo, cornersOwnOnly;
  };
  // (The fan and the small grids are few enough triangles for the scene
  // to test itself in the world, whose test is exact at corners too.)
  const Case cases[] = {{"fan", fanMesh(), true, false},
                        {"grid", gridMesh(0.0), false, false},
                        {"far grid", gridMesh(700.0), false, false},
                        {"small grid", gridMesh(0.0, 2), true, true},
                        {"far small grid", gridMesh(700.0, 2), true, true}};
  for (const Case& k : cases) {
    for (bool instanced : {false, true}) {
      SCOPED_TRACE(testing::Message() << k.name << (instanced ? " instanced" : " in the world"));
      const SharedEdgeMesh& m = k.mesh;
      TraceScene scene;
      const int nv = int(m.xyz.size() / 3), nt = int(m.faces.size() / 3);
      int geom;
      if (instanced) {
        const int object = scene.newObject();
        ASSERT_GE(scene.addTriangleMesh(object, m.xyz.data(), nv, m.faces.data(), nt), 0);
        geom = scene.addInstance(object, KUtils::tracer::Transform());
      } else {
        geom = scene.addTriangleMesh(m.xyz.data(), nv, m.faces.data(), nt);
      }
      ASSERT_GE(geom, 0);
      scene.commit();
      ASSERT_EQ(scene.ownTriangles(), !instanced && nt <= 16 ? nt : -1);
      // (The first target is an inner corner.)
      const double* centre = m.targets[0].data();
      // Eyes above, below, low beside and far above the surface, each
      // steeper than its folds (a ray along a ridge may only touch it).
      const double eyes[][3] = {{centre[0] + 0.4, centre[1] - 2.3, centre[2] + 3.1},
                                {centre[0] - 1.9, centre[1] + 0.6, centre[2] - 2.2},
                                {centre[0] - 3.0, centre[1] - 4.0, centre[2] + 2.5},
                                {centre[0] + 0.013, centre[1] + 0.021, centre[2] + 57.0}};
      int missed = 0, rays = 0;
      std::vector<TraceRay> packet;
      const auto tracePacket = [&] {
        bool blocked[KUtils::tracer::kMaxPacket];
        const int n = scene.occludedPacket(packet.data(), int(packet.size()), nullptr, nullptr, blocked);
        EXPECT_EQ(n, int(packet.size())) << "rays of a packet passed";
        packet.clear();
      };
      for (const auto& eye : eyes)
        for (std::size_t ti = k.cornersToo && !(k.cornersOwnOnly && instanced) ? 0 : m.corners; ti < m.targets.size();
             ti++)
          for (int nudge = -1; nudge <= 1; nudge++)
            for (int axis = 0; axis < (nudge ? 3 : 1); axis++) {
              const auto& target = m.targets[ti];
              TraceRay ray;
              for (int c = 0; c < 3; c++) {
                ray.org[c] = eye[c];
                ray.dir[c] = float(target[c] - eye[c]);
              }
              if (nudge) ray.dir[axis] = std::nextafter(ray.dir[axis], nudge > 0 ? 1e30f : -1e30f);
              ray.tmax = 2.0;
              rays++;
              TraceHit h;
              KUtils::tracer::SurfaceId first{-1, -1};
              const bool hit = scene.intersect(ray, h), blocked = scene.occluded(ray),
                         firstBlocked = scene.occluded(ray, first);
              // A judge letting every surface pass is asked once about the
              // one crossing, though the ray meets each triangle at the seam.
              Judge all;
              const bool judgedBlocked = scene.occluded(ray, &Judge::stops, &all);
              if ((!hit || h.geomId != geom || !blocked || !firstBlocked || first.geomId != geom || judgedBlocked ||
                   all.seen.size() != 1) &&
                  missed++ < 5)
                ADD_FAILURE() << "ray from (" << eye[0] << ", " << eye[1] << ", " << eye[2] << ") to (" << target[0]
                              << ", " << target[1] << ", " << target[2] << ") nudged " << nudge << " on " << axis
                              << ": intersect " << hit << ", occluded " << blocked << ", first " << firstBlocked
                              << ", judge asked " << all.seen.size() << " times";
              packet.push_back(ray);
              if (int(packet.size()) == KUtils::tracer::kMaxPacket) tracePacket();
            }
      if (!packet.empty()) tracePacket();
      EXPECT_EQ(missed, 0) << "of " << rays << " rays";
    }
  }
}

// A scene of few triangles tests them itself, Embree not asked; its
// answers are Embree's, which hold the same triangles where a few more
// (far off, met by no ray) make them too many for the scene to test, but
// for the last bits of t, u and v: the same surface hit, at the same
// distance and place, with the same normal, by every query. The rays are
// aimed at corners, along edges, inside, grazing the planes (their
// origins on them), from on the triangles (skipping the one they leave),
// and at random. Only rays within rounding of an edge or of a plane may
// differ in whether they hit (the two tests round differently there), and
// only where triangles meet at one distance in which they hit.
TEST(Tracer, AFewTrianglesTheSceneTestsItselfAnswerAsEmbreeHoldingThem) {
  struct Scene {
    const char* name;
    std::vector<float> xyz;
    std::vector<std::uint32_t> faces;
  };
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  std::vector<Scene> scenes;
  {
    // Twelve random triangles in a box, some crossing others.
    Scene sc{"random", {}, {}};
    for (int i = 0; i < 12; i++) {
      const double c[3] = {U(rng) * 2, U(rng) * 2, U(rng) * 2};
      for (int k = 0; k < 3; k++) {
        for (int a = 0; a < 3; a++) sc.xyz.push_back(float(c[a] + U(rng)));
        sc.faces.push_back(std::uint32_t(3 * i + k));
      }
    }
    scenes.push_back(sc);
  }
  {
    // A large floor of two triangles far from the origin (the bench's
    // plane), and a tilted quad above it.
    Scene sc{"floor",
             {-100, -100, 0, 100, -100, 0,    100,  100,  0,    -100, 100,  0,
              1,    2,    3, 4,   1.5f, 3.2f, 3.5f, 4.1f, 2.9f, 0.8f, 3.7f, 2.6f},
             {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}};
    scenes.push_back(sc);
  }
  {
    // Sixteen: degenerate ones (a repeated corner, three in a line, all
    // in one point) among a fan's wedges, far from the origin.
    Scene sc{"degenerate, far", {}, {}};
    const SharedEdgeMesh fan = fanMesh();
    for (std::size_t i = 0; i < fan.xyz.size(); i++) sc.xyz.push_back(fan.xyz[i] + (i % 3 == 0 ? 700.0f : 0.0f));
    sc.faces = fan.faces;
    const std::uint32_t more[] = {0, 1, 1, 2, 2, 2, 3, 3, 4};
    sc.faces.insert(sc.faces.end(), std::begin(more), std::end(more));
    // Three in a line, exactly, through the fan.
    const std::uint32_t line = std::uint32_t(sc.xyz.size() / 3);
    const float c0 = sc.xyz[0], c1 = sc.xyz[1], c2 = sc.xyz[2];
    sc.xyz.insert(sc.xyz.end(), {c0 - 1, c1 - 0.5f, c2 - 0.25f, c0, c1, c2, c0 + 2, c1 + 1, c2 + 0.5f});
    sc.faces.insert(sc.faces.end(), {line, line + 1, line + 2});
    while (sc.faces.size() < 48) sc.faces.insert(sc.faces.end(), {5, 6, 7});
    scenes.push_back(sc);
  }
  for (const Scene& sc : scenes) {
    SCOPED_TRACE(sc.name);
    const int nv = int(sc.xyz.size() / 3), nt = int(sc.faces.size() / 3);
    ASSERT_LE(nt, 16);
    TraceScene own, held;
    const int g = own.addTriangleMesh(sc.xyz.data(), nv, sc.faces.data(), nt);
    ASSERT_EQ(held.addTriangleMesh(sc.xyz.data(), nv, sc.faces.data(), nt), g);
    // Too many for the scene: tiny triangles far off.
    std::vector<float> far;
    std::vector<std::uint32_t> farFaces;
    for (int i = 0; i < 17 - nt; i++) {
      for (int k = 0; k < 3; k++) {
        far.insert(far.end(), {5e4f + float(i) + (k == 1 ? 1e-3f : 0.0f), 5e4f + (k == 2 ? 1e-3f : 0.0f), -5e4f});
        farFaces.push_back(std::uint32_t(3 * i + k));
      }
    }
    ASSERT_GE(held.addTriangleMesh(far.data(), int(far.size() / 3), farFaces.data(), 17 - nt), 0);
    own.commit();
    held.commit();
    ASSERT_EQ(own.ownTriangles(), nt);
    ASSERT_EQ(held.ownTriangles(), -1);
    auto corner = [&](int f, int c) {
      const std::uint32_t v = sc.faces[std::size_t(3 * f + c)];
      return std::array<double, 3>{sc.xyz[3 * v], sc.xyz[3 * v + 1], sc.xyz[3 * v + 2]};
    };
    // Barycentric point (a, b) of face f.
    auto on = [&](int f, double a, double b) {
      const auto p = corner(f, 0), q = corner(f, 1), r = corner(f, 2);
      return std::array<double, 3>{(1 - a - b) * p[0] + a * q[0] + b * r[0], (1 - a - b) * p[1] + a * q[1] + b * r[1],
                                   (1 - a - b) * p[2] + a * q[2] + b * r[2]};
    };
    double centre[3] = {0, 0, 0};
    for (int i = 0; i < nv; i++)
      for (int a = 0; a < 3; a++) centre[a] += sc.xyz[std::size_t(3 * i + a)] / nv;
    std::vector<TraceRay> rays;
    // Rays aimed at an edge or a corner, or along a plane, whose answers
    // may go either way.
    std::vector<bool> atEdge;
    for (int i = 0; i < 6000; i++) {
      TraceRay r;
      const int f = int(rng() % unsigned(nt)), kind = i % 6;
      std::array<double, 3> target;
      if (kind == 0)
        target = corner(f, int(rng() % 3));
      else if (kind == 1) {
        const double s = std::fabs(U(rng));
        const int e = int(rng() % 3);
        target = e == 0 ? on(f, s, 0) : e == 1 ? on(f, 1 - s, s) : on(f, 0, s);
      } else {
        const double a = std::fabs(U(rng)), b = std::fabs(U(rng)) * (1 - a);
        target = on(f, a, b);
      }
      double o[3];
      if (kind == 4) {
        // From a point of another face's plane, along it but for a tilt.
        const int h = int(rng() % unsigned(nt));
        const auto p = on(h, 0.3, 0.3), q = corner(h, 1), w = corner(h, 2);
        const double tilt = std::ldexp(U(rng), -int(rng() % 30));
        for (int a = 0; a < 3; a++) o[a] = p[a] + 3 * (p[a] - q[a]) + tilt * (w[a] - q[a]) * 0.1;
        for (int a = 0; a < 3; a++) target[a] = p[a] + (q[a] - p[a]) * 0.5 + tilt * (w[a] - p[a]);
      } else if (kind == 5) {
        // From a point of a face, skipping it.
        const auto p = on(f, 0.2 + 0.5 * std::fabs(U(rng)) * 0.5, 0.25 * std::fabs(U(rng)));
        for (int a = 0; a < 3; a++) o[a] = p[a];
        for (int a = 0; a < 3; a++) target[a] = centre[a] + U(rng) * 3;
        r.skipGeom = g;
        r.skipPrim = f;
      } else {
        for (int a = 0; a < 3; a++) o[a] = centre[a] + U(rng) * 6;
      }
      for (int a = 0; a < 3; a++) {
        r.org[a] = o[a];
        r.dir[a] = float(target[a] - o[a]);
      }
      if (rng() % 4 == 0) r.tmax = 0.5 + std::fabs(U(rng));
      if (!KUtils::tracer::traceable(r)) continue;
      rays.push_back(r);
      atEdge.push_back(kind < 2 || kind == 4);
    }
    // Whether a hit lies within rounding of its triangle's edges.
    auto nearEdge = [](const TraceHit& h) {
      const double e = 1e-4;
      return h.u < e || h.v < e || 1.0 - h.u - h.v < e;
    };
    int hits = 0, differ = 0, inside = 0;
    // Whether a hit grazes its triangle: its ray lies in the plane to
    // within rounding, where its distance is ill-conditioned.
    // The cosine of a hit's ray to its triangle's normal: the distance
    // and barycentrics round as much more as it is small.
    auto cosine = [](const TraceRay& r, const TraceHit& h) {
      const double n = std::sqrt(double(h.ng[0]) * h.ng[0] + double(h.ng[1]) * h.ng[1] + double(h.ng[2]) * h.ng[2]);
      const double d =
          std::sqrt(double(r.dir[0]) * r.dir[0] + double(r.dir[1]) * r.dir[1] + double(r.dir[2]) * r.dir[2]);
      return std::fabs(h.ng[0] * double(r.dir[0]) + h.ng[1] * double(r.dir[1]) + h.ng[2] * double(r.dir[2])) / (n * d);
    };
    auto grazing = [&](const TraceRay& r, const TraceHit& h) { return cosine(r, h) <= 1e-3; };
    for (std::size_t i = 0; i < rays.size(); i++) {
      const TraceRay& r = rays[i];
      TraceHit a, b;
      const bool ha = own.intersect(r, a), hb = held.intersect(r, b);
      hits += ha;
      inside += !atEdge[i];
      if (ha != hb || (ha && a.primId != b.primId)) {
        // The nearer hit, which the other test did not take.
        const TraceHit& h = !hb || (ha && a.t < b.t) ? a : b;
        // (Or two triangles at one distance: a copy of one, or where they
        // cross.)
        const bool tie = ha && hb && std::fabs(a.t - b.t) <= 1e-5 * (1 + std::fabs(b.t));
        differ += !atEdge[i] && !tie;
        EXPECT_TRUE(nearEdge(h) || grazing(r, h) || tie)
            << (ha ? "own" : "") << (hb ? " Embree" : "") << " hit, prims " << a.primId << " and " << b.primId
            << ", the nearer at u " << h.u << " v " << h.v << " t " << h.t;
        continue;
      }
      if (!ha) continue;
      EXPECT_EQ(a.geomId, b.geomId);
      // (Embree's rounds from the ray's origin, ours from the corners.)
      const double ngb = std::sqrt(double(b.ng[0]) * b.ng[0] + double(b.ng[1]) * b.ng[1] + double(b.ng[2]) * b.ng[2]);
      for (int k = 0; k < 3; k++) EXPECT_NEAR(a.ng[k], b.ng[k], 1e-5 * ngb) << "axis " << k;
      // Against the hit in double precision from the same float origin:
      // ours within Embree's own rounding, a few times its error at most.
      const std::uint32_t* face = &sc.faces[std::size_t(3 * a.primId)];
      auto at = [&](int c) { return &sc.xyz[3 * std::size_t(face[c])]; };
      double o[3], d[3], ref[3];
      for (int k = 0; k < 3; k++) {
        // Through memory: GCC 12 at -O2 was seen to drop the rounding of
        // a double to float and back in this loop.
        volatile float of = float(r.org[k]);
        o[k] = of;
        d[k] = r.dir[k];
      }
      exactHit(o, d, at(0), at(1), at(2), ref);
      // A ray in the plane to within rounding has no distance to judge.
      if (!grazing(r, b)) {
        const double slant = 1.0 / cosine(r, b);
        EXPECT_LE(std::fabs(a.t - ref[0]), 4 * std::fabs(b.t - ref[0]) + 2e-6 * (1 + std::fabs(ref[0])) * slant)
            << a.t << " " << b.t << " " << ref[0] << " slant " << slant;
        EXPECT_LE(std::fabs(a.u - ref[1]), 4 * std::fabs(b.u - ref[1]) + 2e-5 * slant)
            << a.u << " " << b.u << " " << ref[1];
        EXPECT_LE(std::fabs(a.v - ref[2]), 4 * std::fabs(b.v - ref[2]) + 2e-5 * slant)
            << a.v << " " << b.v << " " << ref[2];
      }
      // The other queries: a hit blocks, a first occluder is named.
      KUtils::tracer::SurfaceId fa{-1, -1}, fb{-1, -1};
      EXPECT_EQ(own.occluded(r), held.occluded(r));
      EXPECT_EQ(own.occluded(r, fa), held.occluded(r, fb));
      EXPECT_EQ(fa.geomId, fb.geomId);
    }
    // Packets of rays from one origin (a pinhole camera's) are tested four
    // rays at a time, and give each ray its answer alone to the bit.
    for (int n : {1, 3, 4, 7, 16, 33, 64}) {
      TraceRay packet[KUtils::tracer::kMaxPacket];
      for (int k = 0; k < n; k++) {
        packet[k] = rays[std::size_t(k * 37 + n) % rays.size()];
        for (int a = 0; a < 3; a++) packet[k].org[a] = centre[a] + 4.0 + a;
      }
      TraceHit got[KUtils::tracer::kMaxPacket];
      bool met[KUtils::tracer::kMaxPacket];
      own.intersectPacket(packet, got, met, n);
      for (int k = 0; k < n; k++) {
        TraceHit alone;
        ASSERT_EQ(met[k], own.intersect(packet[k], alone)) << "ray " << k << " of " << n;
        if (!met[k]) continue;
        EXPECT_EQ(got[k].primId, alone.primId);
        EXPECT_EQ(got[k].t, alone.t);
        EXPECT_EQ(got[k].u, alone.u);
        EXPECT_EQ(got[k].v, alone.v);
      }
    }
    EXPECT_GT(hits, int(rays.size()) / 3);
    EXPECT_LT(differ, inside / 100) << "of " << inside << " rays not aimed at an edge, a corner or along a plane";
  }
}

// A ray's range is open at its near end and closed at its far one,
// (tmin, tmax], for triangles the scene tests itself: a floor met at
// distance exactly 1 (in float, as the scene's test rounds it) is met by
// a ray ending there, not by one ending a float before, nor by one
// starting there, by every query (one ray, packets from one origin, a
// fan). (Embree's test rounds that distance a unit in the last place
// either way.)
TEST(Tracer, AFloorAtARangesEndIsMetOnlyAtTheFarEnd) {
  const float floor[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  const std::uint32_t faces[] = {0, 1, 2, 0, 2, 3};
  const double below = std::nextafter(1.0f, 0.0f);
  const struct {
    double tmin, tmax;
    bool met;
  } cases[] = {{0.0, 1.0, true}, {0.0, below, false}, {1.0, 2.0, false}, {below, 2.0, true}, {0.5, 1e18, true}};
  {
    TraceScene scene;
    const int g = scene.addTriangleMesh(floor, 4, faces, 2);
    scene.commit();
    ASSERT_EQ(scene.ownTriangles(), 2);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "range (" << c.tmin << ", " << c.tmax << "]");
      TraceRay rays[4];
      for (int k = 0; k < 4; k++) {
        TraceRay& r = rays[k];
        r.org[0] = 0.25;
        r.org[1] = -0.5;
        r.org[2] = 1.0;
        // Straight down, and tilted onto each triangle (still at
        // distance 1: the tilt is along the floor).
        r.dir[0] = k == 1 ? 0.5f : k == 2 ? -0.5f : 0.0f;
        r.dir[1] = k == 3 ? 0.25f : 0.0f;
        r.dir[2] = -1.0f;
        r.tmin = c.tmin;
        r.tmax = c.tmax;
      }
      for (const TraceRay& r : rays) {
        TraceHit h;
        EXPECT_EQ(scene.intersect(r, h), c.met);
        if (c.met) {
          EXPECT_EQ(h.t, 1.0);
          EXPECT_EQ(h.geomId, g);
        }
        EXPECT_EQ(scene.occluded(r), c.met);
        KUtils::tracer::SurfaceId first;
        EXPECT_EQ(scene.occluded(r, first), c.met);
      }
      TraceHit hits[4];
      bool met[4], blocked[4];
      EXPECT_EQ(scene.intersectPacket(rays, hits, met, 4), c.met ? 4 : 0);
      EXPECT_EQ(scene.occludedPacket(rays, 4, nullptr, nullptr, blocked), c.met ? 4 : 0);
      KUtils::tracer::RayFan fan;
      fan.from = rays[0];
      for (int k = 0; k < 4; k++) {
        fan.dirX[k] = rays[k].dir[0];
        fan.dirY[k] = rays[k].dir[1];
        fan.dirZ[k] = rays[k].dir[2];
        fan.tfar[k] = KUtils::tracer::farOf(c.tmax);
      }
      KUtils::tracer::SurfaceId firsts[KUtils::tracer::kMaxPacket];
      EXPECT_EQ(scene.occludedFan(fan, 4, nullptr, nullptr, firsts), c.met ? 15u : 0u);
      EXPECT_EQ(scene.occludedFan(fan, 4, nullptr, nullptr, nullptr), c.met ? 15u : 0u);
    }
  }
}

// A mesh taken out of a scene that tests its triangles itself is met no
// more once the scene is committed again, by single rays, packets and
// fans; the mesh left is met as before.
TEST(Tracer, AMeshTakenOutOfTheScenesOwnTrianglesIsMetNoMore) {
  const float low[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  const float high[] = {-1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
  const std::uint32_t faces[] = {0, 1, 2, 0, 2, 3};
  TraceScene scene;
  const int lo = scene.addTriangleMesh(low, 4, faces, 2), hi = scene.addTriangleMesh(high, 4, faces, 2);
  scene.commit();
  ASSERT_EQ(scene.ownTriangles(), 4);
  TraceRay rays[4];
  KUtils::tracer::RayFan fan;
  for (int k = 0; k < 4; k++) {
    rays[k].org[0] = 0.1;
    rays[k].org[1] = 0.2;
    rays[k].org[2] = 2.0;
    rays[k].dir[0] = 0.1f * float(k) - 0.15f;
    rays[k].dir[1] = 0.05f * float(k);
    rays[k].dir[2] = -1.0f;
    fan.dirX[k] = rays[k].dir[0];
    fan.dirY[k] = rays[k].dir[1];
    fan.dirZ[k] = rays[k].dir[2];
    fan.tfar[k] = KUtils::tracer::farOf(rays[k].tmax);
  }
  fan.from = rays[0];
  for (bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "the upper mesh taken out" : "both meshes");
    if (removed) {
      ASSERT_TRUE(scene.removeGeometry(hi));
      scene.commit();
      ASSERT_EQ(scene.ownTriangles(), 2);
    }
    // The nearest hit; an occlusion query names any occluder.
    const int want = removed ? lo : hi;
    const auto live = [&](int g) { return g == lo || (!removed && g == hi); };
    for (const TraceRay& r : rays) {
      TraceHit h;
      ASSERT_TRUE(scene.intersect(r, h));
      EXPECT_EQ(h.geomId, want);
      KUtils::tracer::SurfaceId first;
      ASSERT_TRUE(scene.occluded(r, first));
      EXPECT_TRUE(live(first.geomId)) << first.geomId;
    }
    TraceHit hits[4];
    bool met[4];
    ASSERT_EQ(scene.intersectPacket(rays, hits, met, 4), 4);
    for (const TraceHit& h : hits) EXPECT_EQ(h.geomId, want);
    KUtils::tracer::SurfaceId firsts[KUtils::tracer::kMaxPacket];
    ASSERT_EQ(scene.occludedFan(fan, 4, nullptr, nullptr, firsts), 15u);
    for (int k = 0; k < 4; k++) EXPECT_TRUE(live(firsts[k].geomId)) << firsts[k].geomId;
  }
}

namespace {

// A user primitive that keeps the skip of the last ray it was asked about.
struct SkipRecorder : KUtils::tracer::UserPrimitive {
  mutable std::int32_t skipGeom = -2, skipPrim = -2;
  void bounds(double lo[3], double hi[3]) const override {
    for (int i = 0; i < 3; i++) {
      lo[i] = -1.0;
      hi[i] = 1.0;
    }
  }
  bool intersect(const TraceRay& r, TraceHit& h) const override {
    skipGeom = r.skipGeom;
    skipPrim = r.skipPrim;
    h.t = std::max(r.tmin, 0.5);
    h.primId = 7;
    return h.t <= r.tmax;
  }
};

}  // namespace

// A ray leaving a mesh leaves the surface it starts on: it does not meet
// the triangle beside the edge it starts on, nor a triangle the mesh folds
// over its own in the plane (coplanar, met at a distance that is the
// start's rounding), by any query; a triangle of another mesh lying there
// still stops it, and so does a triangle of its own mesh further on.
TEST(Tracer, ARayLeavingAMeshDoesNotMeetItWhereItStarts) {
  // Mesh A: two triangles sharing the edge x = y of the unit square at
  // z = 0, a third folded back over the first (in the plane but for the
  // rounding of a point two units in the sixth place up), and a large
  // fourth one unit up. Mesh B: one triangle over the square at the fold's
  // height.
  const float a[] = {0,     0,    0,    1,     0,   0,   1, 1,  0,   0, 1, 0,  0.2f, 0.9f,
                     2e-6f, 0.9f, 0.9f, 2e-6f, -10, -10, 1, 10, -10, 1, 0, 10, 1};
  const std::uint32_t fa[] = {0, 1, 2, 0, 2, 3, 4, 5, 1, 6, 7, 8};
  const float b[] = {-1, -1, 2e-6f, 3, -1, 2e-6f, -1, 3, 2e-6f};
  const std::uint32_t fb[] = {0, 1, 2};
  const double dirs[][3] = {{0.3, 0.1, 0.8}, {-0.5, 0.2, 0.3}, {0.01, -0.02, 1.0}};
  for (bool withB : {false, true}) {
    SCOPED_TRACE(withB ? "another mesh in the plane" : "the mesh alone");
    TraceScene scene;
    const int ga = scene.addTriangleMesh(a, 9, fa, 4);
    if (withB) {
      ASSERT_GE(scene.addTriangleMesh(b, 3, fb, 1), 0);
    }
    scene.commit();
    // Starts: inside triangle 0 under the fold, and on the shared edge.
    const double starts[][3] = {{0.8, 0.5, 0.0}, {0.37, 0.37, 0.0}, {0.85, 0.3, 0.0}};
    for (const auto& o : starts)
      for (const auto& d : dirs) {
        TraceRay ray;
        for (int c = 0; c < 3; c++) {
          ray.org[c] = o[c];
          ray.dir[c] = float(d[c]);
        }
        ray.skipGeom = ga;
        ray.skipPrim = 0;
        ray.tmax = 0.5;  // short of the triangle one unit up
        TraceHit h;
        KUtils::tracer::SurfaceId first{-1, -1};
        Judge all;
        const bool hit = scene.intersect(ray, h);
        EXPECT_EQ(hit, withB) << o[0] << " " << o[1] << " " << d[0];
        if (hit) {
          EXPECT_NE(h.geomId, ga);
        }
        EXPECT_EQ(scene.occluded(ray), withB);
        EXPECT_EQ(scene.occluded(ray, first), withB);
        EXPECT_FALSE(scene.occluded(ray, &Judge::stops, &all));
        EXPECT_EQ(all.seen.size(), withB ? 1u : 0u);
        bool blocked[1];
        EXPECT_EQ(scene.occludedPacket(&ray, 1, nullptr, nullptr, blocked), withB ? 1 : 0);
        // Further on, its own mesh is met again.
        ray.tmax = 1e18;
        if (!withB) {
          ASSERT_TRUE(scene.intersect(ray, h));
          EXPECT_EQ(h.geomId, ga);
          EXPECT_EQ(h.primId, 3);
        }
      }
    // A fan from each start along all three directions, short of the
    // triangle one unit up and past it, naming the surface each lane stops
    // at and not: the triangles its start lies among never stop it, the
    // far one of its own mesh does (or the other mesh, where it is there:
    // either may be the one a query stops at, as a single ray's).
    for (const auto& o : starts)
      for (double reach : {0.5, 1e18}) {
        KUtils::tracer::RayFan fan;
        for (int c = 0; c < 3; c++) fan.from.org[c] = o[c];
        fan.from.skipGeom = ga;
        fan.from.skipPrim = 0;
        for (int i = 0; i < 3; i++) {
          fan.dirX[i] = float(dirs[i][0]);
          fan.dirY[i] = float(dirs[i][1]);
          fan.dirZ[i] = float(dirs[i][2]);
          fan.tfar[i] = KUtils::tracer::farOf(reach);
        }
        const bool stops = withB || reach > 1.0;
        KUtils::tracer::SurfaceId met[KUtils::tracer::kMaxPacket];
        EXPECT_EQ(scene.occludedFan(fan, 3, nullptr, nullptr, met), stops ? 7u : 0u) << o[0] << " " << reach;
        EXPECT_EQ(scene.occludedFan(fan, 3, nullptr, nullptr), stops ? 7u : 0u) << o[0] << " " << reach;
        for (int i = 0; i < 3 && stops; i++) {
          TraceRay ray;
          for (int c = 0; c < 3; c++) {
            ray.org[c] = o[c];
            ray.dir[c] = float(dirs[i][c]);
          }
          ray.skipGeom = ga;
          ray.skipPrim = 0;
          ray.tmax = reach;
          KUtils::tracer::SurfaceId alone{-1, -1};
          ASSERT_TRUE(scene.occluded(ray, alone));
          EXPECT_EQ(met[i].geomId, alone.geomId) << o[0] << " " << reach;
          EXPECT_EQ(met[i].primId, alone.primId) << o[0] << " " << reach;
          EXPECT_EQ(met[i].geomId, withB && reach < 1.0 ? ga + 1 : ga) << o[0] << " " << reach;
          if (met[i].geomId == ga) {
            EXPECT_EQ(met[i].primId, 3) << o[0] << " " << reach;
          }
        }
      }
  }
}

// A user primitive is told the ray starts on one of its own surfaces, and
// which (its skip), and nothing of the skip of a ray leaving another.
TEST(Tracer, AUserPrimitiveIsToldTheRayStartsOnItsOwnSurface) {
  TraceScene scene;
  SkipRecorder prim;
  const float v[] = {5, 5, 5, 6, 5, 5, 5, 6, 5};
  const std::uint32_t f[] = {0, 1, 2};
  const int mesh = scene.addTriangleMesh(v, 3, f, 1);
  const int g = scene.addUserPrimitive(&prim);
  ASSERT_GE(g, 0);
  scene.commit();
  TraceRay ray;
  for (int c = 0; c < 3; c++) {
    ray.org[c] = c ? 0.0 : -2.0;
    ray.dir[c] = c ? 0.0f : 1.0f;
  }
  TraceHit h;
  const struct {
    std::int32_t geom, prim, seenGeom, seenPrim;
  } cases[] = {{g, 7, g, 7}, {mesh, 0, -1, -1}, {-1, -1, -1, -1}};
  for (const auto& k : cases) {
    ray.skipGeom = k.geom;
    ray.skipPrim = k.prim;
    for (int query = 0; query < 2; query++) {
      prim.skipGeom = prim.skipPrim = -2;
      if (query == 0)
        scene.intersect(ray, h);
      else
        scene.occluded(ray);
      EXPECT_EQ(prim.skipGeom, k.seenGeom) << k.geom << " query " << query;
      EXPECT_EQ(prim.skipPrim, k.seenPrim) << k.geom << " query " << query;
    }
  }
}
