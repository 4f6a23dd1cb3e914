/*
 * Clips convex solids by planes, tests points and boxes against a view frustum, and measures how
 * much of a unit cube lies on one side of a plane. Plane::distance is the sign test for clipping
 * and for the frustum: zero or more, towards the normal, counts as inside. A solid is a list of
 * vertex loops; clip shortens each loop and closes the hole with a new face, so successive clips
 * intersect half-spaces. unitCubeCut works alone, from its own corner and edge tables.
 */
#include "controls/convexpolyhedron.h"

#include <cmath>

using KUtils::Box;
using KUtils::Vector;

namespace {

// One Newton step refines the reciprocal root. x must be above zero, which normalised checks
// first.
float rsqrtNewton(float x) {
  const float y = 1.0f / std::sqrt(x);
  return y * (1.5f - 0.5f * x * y * y);
}

Vector normalised(const Vector& v) {
  const float l2 = KUtils::dot(v, v);
  return l2 > 0 ? v * rsqrtNewton(l2) : v;
}

Vector timesRows(const Vector& p, const PlaneTransform& t) { return t.row[0] * p.x + t.row[1] * p.y + t.row[2] * p.z; }

}  // namespace

// Summing in double keeps large products of opposite sign from losing digits before the result is
// rounded to float.
float Plane::distance(const Vector& x) const {
  const double s =
      static_cast<double>(normal.x) * x.x + static_cast<double>(normal.y) * x.y + static_cast<double>(normal.z) * x.z;
  return static_cast<float>(s) + offset;
}

// (0,0,0), (1,0,0), (0,1,0) give the normal (0,0,1). Collinear points give a zero normal, and
// distance is then 0 everywhere.
void Plane::fromPoints(const Vector& a, const Vector& b, const Vector& c) {
  normal = normalised(KUtils::cross(b - a, c - a));
  point = a;
  offset = -KUtils::dot(normal, a);
}

bool Plane::transform(const PlaneTransform& t) {
  point = timesRows(point, t) + t.translation;
  const Vector n = timesRows(normal, t);
  const float len = std::sqrt(KUtils::dot(n, n));
  const float big = std::fmax(std::fabs(n.x), std::fmax(std::fabs(n.y), std::fabs(n.z)));
  // Squares of tiny components can underflow and leave len at 0, so such a normal is not divided.
  // On false the point and raw normal are already stored while offset keeps its former value;
  // check the result before using the plane.
  if (1e18f * len > big && len > 0) {
    normal = n * (1.0f / len);
    offset = -KUtils::dot(normal, point);
    return true;
  }
  normal = n;
  return false;
}

// The ends must lie on different sides, otherwise the divisor can be 0. With normal (0,0,1) and
// offset -2, a segment from z = 0 to z = 8 gives t = 2/8 and meets the plane at z = 2.
Vector Plane::intersectSegment(const Vector& a, const Vector& b) const {
  const Vector d = b - a;
  const float t = (-offset - KUtils::dot(normal, a)) / KUtils::dot(normal, d);
  return a + d * t;
}

// The normals point inwards only if r x u runs along direction; a mirrored basis turns all six
// outwards. nearDistance must be above 0, since at 0 the near corners coincide and the cross
// products vanish.
void ViewFrustum::build(const Vector& position, const Vector& direction, const Vector& u, const Vector& r,
                        float nearDistance, float farDistance, float ratio, float fov) {
  const Vector dir = normalised(direction), uu = normalised(u), rr = normalised(r);
  const float h = std::tan(fov / 2);
  const float ts[2] = {nearDistance, farDistance};
  for (int k = 0; k < 2; k++) {
    const Vector c = position + dir * ts[k];
    // fov is in radians and spans the r axis; ratio scales it to the u axis. A right angle at
    // distance 1 gives a = 1, and ratio 0.75 then gives b = 0.75.
    const float a = ts[k] * h, b = ratio * a;
    corners[4 * k + 0] = c + rr * a - uu * b;
    corners[4 * k + 1] = c + rr * a + uu * b;
    corners[4 * k + 2] = c - rr * a - uu * b;
    corners[4 * k + 3] = c - rr * a + uu * b;
  }
  const Vector* N = corners;
  const Vector* F = corners + 4;
  const auto set = [](Plane& p, const Vector& n, const Vector& through) {
    p.normal = normalised(n);
    p.point = through;
    p.offset = -KUtils::dot(p.normal, through);
  };
  set(planes[0], KUtils::cross(N[0] - N[1], F[0] - N[1]), N[1]);
  set(planes[1], KUtils::cross(N[3] - N[2], F[3] - N[2]), N[2]);
  set(planes[2], KUtils::cross(N[2] - N[0], F[2] - N[0]), N[0]);
  set(planes[3], KUtils::cross(N[1] - N[3], F[3] - N[3]), N[3]);
  set(planes[4], KUtils::cross(N[1] - N[0], N[3] - N[0]), N[0]);
  set(planes[5], KUtils::cross(F[0] - F[1], F[2] - F[1]), F[1]);
  fieldOfView = fov;
}

// A positive margin also accepts points up to that far outside a plane; a negative one shrinks the
// volume.
bool ViewFrustum::containsPoint(const Vector& x, float margin) const {
  for (const Plane& p : planes)
    if (p.distance(x) < -margin) return false;
  return true;
}

// Rejects only when all eight corners lie outside the same plane, so a box near a frustum edge can
// pass without overlapping it.
bool ViewFrustum::touchesBox(const Vector& lo, const Vector& hi) const {
  for (const Plane& p : planes) {
    bool allOut = true;
    for (int k = 0; k < 8 && allOut; k++) {
      const Vector c(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z);
      if (p.distance(c) >= 0) allOut = false;
    }
    if (allOut) return false;
  }
  return true;
}

ConvexPolyhedron::PolyhedronFace makeQuad(const Vector& a, const Vector& b, const Vector& c, const Vector& d) {
  ConvexPolyhedron::PolyhedronFace f(0, 4);
  f.append(a);
  f.append(b);
  f.append(c);
  f.append(d);
  return f;
}

bool ConvexPolyhedron::addFace(const PolyhedronFace& polygon) {
  PolyhedronFace* f = faces.appendNew();
  if (!f) return false;
  *f = polygon;
  return f->count == polygon.count;
}

void ConvexPolyhedron::fromBox(const Box& box) {
  faces.setCount(0);
  Vector c[8];
  for (int k = 0; k < 8; k++)
    c[k] = Vector(k & 1 ? box.pmax.x : box.pmin.x, k & 2 ? box.pmax.y : box.pmin.y, k & 4 ? box.pmax.z : box.pmin.z);
  // Bits 0, 1 and 2 of a corner index choose max x, y and z, so 5 is (max, min, max). Neighbours
  // in a quad differ in one bit, which keeps the loop on box edges. Winding varies between quads;
  // clip does not depend on it.
  static const int quads[6][4] = {{0, 1, 3, 2}, {0, 1, 5, 4}, {0, 4, 6, 2}, {7, 6, 4, 5}, {7, 6, 2, 3}, {7, 3, 1, 5}};
  for (const auto& q : quads) addFace(makeQuad(c[q[0]], c[q[1]], c[q[2]], c[q[3]]));
}

// Keeps the part where distance is at least 0. Faces entirely outside stay in the list with no
// vertices.
void ConvexPolyhedron::clip(const Plane& plane) {
  iArray<Vector, int, 0> cuts(0, 4);
  for (int f = 0; f < faces.count; f++) {
    PolyhedronFace& face = faces[f];
    const int n = face.count;
    if (n == 0) continue;
    PolyhedronFace kept(0, 4);
    bool previousIn = false;
    for (int i = 0; i < n; i++) {
      const bool in = plane.distance(face[i]) >= 0;
      if (i > 0 && in != previousIn) {
        const Vector x = plane.intersectSegment(face[i - 1], face[i]);
        kept.append(x);
        cuts.append(x);
      }
      if (in) kept.append(face[i]);
      previousIn = in;
    }
    const bool firstIn = plane.distance(face[0]) >= 0;
    // The edge from last vertex to first is handled here. A convex loop crosses the plane twice or
    // not at all, so each cut face adds exactly two neighbouring entries to cuts.
    if (n > 1 && previousIn != firstIn) {
      const Vector x = plane.intersectSegment(face[0], face[n - 1]);
      kept.append(x);
      cuts.append(x);
    }
    face = kept;
  }
  if (cuts.count < 2) return;
  // Chain the faces' cut pairs into the cap, end to start.
  PolyhedronFace cap(0, 4);
  cap.append(cuts[0]);
  cap.append(cuts[1]);
  // Both ends leave together, because the index arithmetic below needs pairs to start at even
  // positions.
  cuts.removeAt(0, 2, true);
  // The last pair only closes the loop and both its ends are already in the cap. Four cut faces
  // give 8 points: two start the cap, two more are added, and one pair is left over.
  while (cuts.count > 2) {
    const Vector last = cap[cap.count - 1];
    int found = -1, nearest = -1;
    float nearestD2 = 0;
    for (int i = 0; i < cuts.count; i++) {
      const Vector d = cuts[i] - last;
      const float d2 = KUtils::dot(d, d);
      if (d2 < 1e-6f) {
        found = i;
        break;
      }
      if (nearest < 0 || d2 < nearestD2) {
        nearest = i;
        nearestD2 = d2;
      }
    }
    // Far from the origin the two faces of an edge can place its cut point
    // further apart than that; the cut points of a convex solid still form
    // one loop, so the nearest one continues it instead of the cap ending
    // short.
    if (found < 0) found = nearest;
    if (found < 0) break;
    // Step to the other end of the matched pair: found = 5 belongs to pair 4, so cuts[4] is
    // appended.
    const int pair = found - found % 2;
    cap.append(cuts[found % 2 ? pair : pair + 1]);
    cuts.removeAt(pair, 2, true);
  }
  addFace(cap);
}

// Without vertices the box stays inverted, with its minimum at 1e20 and maximum at -1e20.
Box ConvexPolyhedron::bounds() const {
  Box b(Vector(1e20f, 1e20f, 1e20f), Vector(-1e20f, -1e20f, -1e20f));
  for (int f = 0; f < faces.count; f++)
    for (int i = 0; i < faces[f].count; i++) b.addPoint(faces[f][i]);
  return b;
}

// Returns the volume on the side n points to; n must have unit length, as areas and heights are
// projected on it. coverage is written only for a cut cube, and there only for faces with an
// inside corner plus the cut at index 6, so preset it. polygon needs room for six points and the
// end mark.
float unitCubeCut(const Vector& p, const Vector& n, int* cornerMask, float* coverage, Vector* polygon) {
  Vector corner[8];
  float dist[8];
  int mask = 0;
  for (int k = 0; k < 8; k++) {
    corner[k] = Vector(k & 1 ? 1.0f : 0.0f, k & 2 ? 1.0f : 0.0f, k & 4 ? 1.0f : 0.0f);
    dist[k] = KUtils::dot(n, corner[k] - p);
    if (dist[k] > 0) mask |= 1 << k;
  }
  if (cornerMask) *cornerMask = mask;
  if (polygon) polygon[0].x = -1;
  if (mask == 0) return 0.0f;
  if (mask == 255) return 1.0f;

  // Cut points on the edges whose corners differ; the cut parameter is
  // measured from the inside corner.
  static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                   {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  float edgeCut[12];
  Vector cuts[12];
  int cutCount = 0;
  Vector sum(0, 0, 0);
  int sumCount = 0;
  for (int e = 0; e < 12; e++) {
    const int a = edges[e][0], b = edges[e][1];
    const bool ia = dist[a] > 0, ib = dist[b] > 0;
    edgeCut[e] = -1;
    if (ia == ib) continue;
    const float s = dist[a] / (dist[a] - dist[b]);  // from a towards b
    const Vector x = corner[a] + (corner[b] - corner[a]) * s;
    cuts[cutCount++] = x;
    sum += x;
    sumCount++;
    // Store the length of the inside part: distances 0.25 and -0.75 give 0.25, whichever end is
    // inside. The -1 set above marks an uncut edge.
    edgeCut[e] = ia ? s : 1 - s;
  }
  for (int k = 0; k < 8; k++)
    if ((mask >> k) & 1) {
      sum += corner[k];
      sumCount++;
    }
  // The mean of all vertices lies inside the convex piece, so no pyramid height below is negative
  // beyond rounding.
  const Vector c = sum * (1.0f / static_cast<float>(sumCount));

  // Corner sets of x = 0, y = 0, z = 0, then x = 1, y = 1, z = 1; faceDistance below must keep
  // this order.
  static const int faceMasks[6] = {0x55, 0x33, 0x0F, 0xAA, 0xCC, 0xF0};
  float area[6] = {0, 0, 0, 0, 0, 0};
  bool present[6] = {false, false, false, false, false, false};
  for (int f = 0; f < 6; f++) {
    const int inside = __builtin_popcount(static_cast<unsigned>(mask & faceMasks[f]));
    if (inside == 0) continue;
    present[f] = true;
    if (inside == 4) {
      area[f] = 1;
    } else {
      float e12[2] = {0, 0};
      int found = 0;
      for (int e = 0; e < 12 && found < 2; e++) {
        const int bits = (1 << edges[e][0]) | (1 << edges[e][1]);
        if ((bits & faceMasks[f]) == bits && edgeCut[e] >= 0) e12[found++] = edgeCut[e];
      }
      // One inside corner leaves a triangle, two a trapezoid, three the square minus a triangle.
      // Cut lengths of 0.5 and 0.5 give 0.125, 0.5 and 0.875.
      if (inside == 1)
        area[f] = 0.5f * e12[0] * e12[1];
      else if (inside == 2)
        area[f] = (e12[0] + e12[1]) / 2;
      else
        area[f] = 1 - 0.5f * (1 - e12[0]) * (1 - e12[1]);
    }
    if (coverage) coverage[f] = area[f];
  }

  // The cut points as a convex polygon, grown from the first triangle: each
  // point goes in behind the first vertex whose edge it lies beyond.
  float cutArea = 0;
  int cycle[12];
  int m = 0;
  if (cutCount >= 3) {
    const auto turn = [&](const Vector& a, const Vector& b, const Vector& d) {
      return KUtils::dot(KUtils::cross(b - a, d - a), n);
    };
    cycle[m++] = 0;
    cycle[m++] = 1;
    cycle[m++] = 2;
    const float first = turn(cuts[0], cuts[1], cuts[2]);
    float turning = first;
    for (int i = 3; i < cutCount; i++) {
      for (int j = 0; j < m; j++) {
        const Vector& v = cuts[cycle[j]];
        const Vector& next = cuts[cycle[(j + 1) % m]];
        const float t = turn(v, cuts[i], next);
        // The same sign as the first triangle means the point lies beyond this edge. t is twice
        // the area it adds, hence the halving of turning afterwards.
        if ((t > 0 && first > 0) || (t < 0 && first < 0)) {
          for (int k = m; k > j + 1; k--) cycle[k] = cycle[k - 1];
          cycle[j + 1] = i;
          m++;
          turning += t;
          break;
        }
      }
    }
    cutArea = 0.5f * std::fabs(turning);
    if (coverage) coverage[6] = cutArea;
    if (polygon) {
      for (int i = 0; i < m; i++) polygon[i] = cuts[cycle[i]];
      // Real cut points have x from 0 to 1, so -1 can end the list.
      polygon[m] = Vector(-1, 0, 0);
    }
  } else {
    return 0.0f;
  }
  // Volume is the sum of pyramids from c, each area times height / 3. For p = (0,0,0.5) and n =
  // (0,0,1), c.z is 0.75: the sides give 4 * 0.5 * 0.5, top and cut 0.25 each, and 1.5 / 3 = 0.5.
  const float faceDistance[6] = {c.x, c.y, c.z, 1 - c.x, 1 - c.y, 1 - c.z};
  float v = 0;
  for (int f = 0; f < 6; f++)
    if (present[f]) v += area[f] * faceDistance[f];
  v += cutArea * KUtils::dot(n, c - p);
  return v / 3;
}
