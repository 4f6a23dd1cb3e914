/*
 * Answers questions about a hit from a sample's arrays and builds the boxes around its knots.
 * Point and tangent queries share one path: strandSpan checks that the strand's knots lie inside
 * the array, clampSegment brings the segment into range, and the two end knots are blended
 * linearly. They index by the table that queryTable picks, while mapping coordinates are read on
 * the delivered strands, so a tessellated hit is first converted to their segments.
 */
#include "hairmod/strandqueries.h"

#include <algorithm>
#include <cmath>

namespace KUtils {

namespace {

// Segment k and parameter t clamped to strand of n knots.
void clampSegment(int n, int& k, float& t) {
  // With 5 knots the segments are 0 to 3, so k = 4 becomes segment 3 at t = 1, which is knot 4.
  // For a k already in range, t passes through unchanged.
  if (k < 0) {
    k = 0;
    t = 0.0f;
  } else if (k >= n - 1) {
    k = std::max(0, n - 2);
    t = n >= 2 ? 1.0f : 0.0f;
  }
}

// The knots of strand s in `table` over `array`, or false.
template <class T>
bool strandSpan(const HairStrandTable& table, const PtrArray<T>& array, int s, int& first, int& n) {
  if (s < 0 || s >= table.numStrands() || table.firstKnots.count() != table.numStrands()) return false;
  first = table.firstKnots[s];
  n = table.knotCounts[s];
  return n >= 1 && first >= 0 && std::int64_t(first) + n <= array.count();
}

// On failure `out` is left as it was; a one-knot strand gives that knot whatever k and t are.
template <class T>
bool along(const HairStrandTable& table, const PtrArray<T>& array, int s, int k, float t, T& out) {
  int f = 0, n = 0;
  if (!strandSpan(table, array, s, f, n)) return false;
  if (n == 1) {
    out = array[f];
    return true;
  }
  clampSegment(n, k, t);
  out = array[f + k] * (1.0f - t) + array[f + k + 1] * t;
  return true;
}

void grow(Box& b, const Vector& p, float pad) {
  b.addPoint(p - Vector(pad, pad, pad));
  b.addPoint(p + Vector(pad, pad, pad));
}

}  // namespace

const HairStrandTable& queryTable(const HairModStrandData& d) {
  return d.dynamicTesselation ? d.tessellatedStrands : d.sourceStrands;
}

StaticBox staticBoundsOf(const HairModStrandData& d) {
  StaticBox b = Box::empty();
  const PtrArray<Vector>& p = d.strandSample.knotPositions();
  const PtrArray<float>& w = queryTable(d).widths;
  for (int i = 0; i < p.count(); i++) grow(b, p[i], i < w.count() ? std::fabs(w[i]) : 0.0f);
  return b;
}

MovingBox movingBoundsOf(const HairModStrandData& a, const HairModStrandData& b) {
  MovingBox m;
  m.init();
  const float ta = float(a.time), tb = float(b.time);
  const float dt = tb - ta;
  m.addTimes(ta, tb);
  const PtrArray<Vector>& pa = a.strandSample.knotPositions();
  const PtrArray<Vector>& pb = b.strandSample.knotPositions();
  const PtrArray<float>& wa = queryTable(a).widths;
  const PtrArray<float>& wb = queryTable(b).widths;
  for (int i = 0; i < pa.count(); i++) {
    const float w0 = i < wa.count() ? std::fabs(wa[i]) : 0.0f;
    Vector v(0.0f, 0.0f, 0.0f);
    float r = 0.0f;
    // Without a matching knot or a positive time step the motion stays zero, which also avoids
    // dividing by zero.
    if (i < pb.count() && dt > 0.0f) {
      v = (pb[i] - pa[i]) * (1.0f / dt);
      const float w1 = i < wb.count() ? std::fabs(wb[i]) : w0;
      r = (w1 - w0) / dt;
    }
    // The box at motion time 0 is where the knot would be then.
    const Vector p0 = pa[i] - v * ta;
    // For times 0.25 to 0.75 and a width going from 0.1 to 0.3, r is 0.4 and w00 is 0, so the pad
    // starts at 0.1 and reaches 0.4 at 0.75, enough for 0.3. A shrinking width takes the larger
    // w00 instead.
    const float w00 = std::max(0.0f, w0 - r * ta);
    grow(m.pos, p0, std::max(w00, w0));
    grow(m.motion, v, std::fabs(r));
  }
  return m;
}

bool pointOnStrand(const HairModStrandData& d, int s, int k, float t, Vector& out) {
  return along(queryTable(d), d.strandSample.knotPositions(), s, k, t, out);
}

// False as well while the tangents are empty, so computeTangents must have run; the blend is not
// normalised.
bool tangentOnStrand(const HairModStrandData& d, int s, int k, float t, Vector& out) {
  return along(queryTable(d), d.strandSample.tangents, s, k, t, out);
}

Vector strandUVW(const HairModStrandData& d, int channel, int s, int k, float t) {
  const Vector none(0.0f, 0.0f, 0.0f);
  if (channel < 0 || channel >= int(d.uvwChannels.size())) return none;
  const HairStrandTable& src = d.sourceStrands;
  const PtrArray<Vector>& c = d.uvwChannels[std::size_t(channel)];
  int f = 0, n = 0;
  if (!strandSpan(src, c, s, f, n)) return none;
  if (d.dynamicTesselation) {
    // Carried back from the tessellated strand to the delivered one.
    const HairStrandTable& tt = d.tessellatedStrands;
    if (s >= tt.numStrands() || tt.knotCounts[s] < 2 || n < 2) return none;
    // Equal fractions of the knot index correspond: segment 5 at 0.5 of 9 tessellated knots is 5.5
    // / 8 * 4 = 2.75 on 5 delivered knots, so segment 2 at 0.75.
    const float x = (float(k) + t) / float(tt.knotCounts[s] - 1) * float(n - 1);
    k = int(std::floor(x));
    t = x - float(k);
  }
  if (n == 1) return c[f];
  // A hit at the very tip arrives here as k = n - 1 and t = 0, and becomes the end of the last
  // segment.
  clampSegment(n, k, t);
  Vector uvw = c[f + k] * (1.0f - t) + c[f + k + 1] * t;
  // Equals (k + t) / (n - 1), replacing the stored third coordinate; segment 2 at 0.75 of 5 knots
  // gives 0.6875.
  if (d.generateWCoord) uvw.z = (1.0f - t) * float(k) / float(n - 1) + t * float(k + 1) / float(n - 1);
  return uvw;
}

int materialIdOf(const HairModStrandData& d, int s) {
  return s >= 0 && s < d.materialIds.count() && s < d.numStrands() ? d.materialIds[s] : 0;
}

}  // namespace KUtils
