#pragma once
// The ray tests the library's triangle primitives share, in double
// precision, and the way a hit's weights go into the core's ray record.
#include "kalo/dynamicprimitive.h"
#include "kutils/vector.h"

namespace KUtils {

// Weights of the three corners of a hit: the record keeps w0 in w and the
// weights of corners 1 and 2 in u and v (what the core reads as the hit's
// barycentric coordinates).
inline void setHitWeights(RayRecord& r, double w0, double w1, double w2) {
  r.w = float(w0);
  r.u = float(w1);
  r.v = float(w2);
}

// Triangle (p0, p1, p2) against the ray: no hit when the plane is parallel
// to the ray, when `cull` is set and the triangle faces away, or when the
// distance is not strictly inside (lower, upper). The corners' weights go to
// w; boundaries of the triangle count as inside.
bool rayTriangle(const Vector& p0, const Vector& p1, const Vector& p2, const double org[3], const Vector& dir,
                 double lower, double upper, bool cull, double& t, double w[3]);
// The same with the edge products formed once (the packet tests' form).
struct TriangleFrame {
  double p0[3], e1[3], e2[3], n[3];
  void set(const Vector& a, const Vector& b, const Vector& c);
};
bool rayTriangle(const TriangleFrame& f, const double org[3], const float dir[3], double lower, double upper, bool cull,
                 double& t, double w[3]);

// (e1 x e2) of a triangle, products in double precision, rounded to floats.
Vector triangleNormal(const Vector& p0, const Vector& p1, const Vector& p2);

}  // namespace KUtils
