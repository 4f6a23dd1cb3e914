/*
 * Finds the face under the pick ray by testing the whole mesh, then solves that face's texture
 * mapping for the scene vectors that one unit of u and one of v cover. Their lengths, divided by
 * the sample's real size, are the tilings. Each failure returns early with its own status and
 * leaves both tilings at 0. The caller's callback decides whether a skewed mapping is accepted.
 */
#include "uvtiling.h"

#include <cmath>
#include <cstdio>

#include "controls/kdtree.h"

namespace KaloScanned {

using KUtils::Vector;

std::string orthogonalityQuestion(float angle) {
  char text[160];
  std::snprintf(text, sizeof text,
                "The U and V directions are not orthogonal, the measured angle is %.2f degrees, would you like to "
                "continue?",
                double(angle));
  return text;
}

TilingResult measureTiling(const Mesh& mesh, const TilingRequest& rq,
                           const std::function<bool(const std::string&)>& ask) {
  TilingResult r;
  iKDTree::Ray ray;
  for (int k = 0; k < 3; k++) {
    ray.origin[k] = rq.origin[k];
    ray.dir[k] = rq.direction[k];
    // A zero component would divide by zero, so it gets 1e18, and the clamp holds tiny components
    // to the same limit.
    const float inv = rq.direction[k] != 0.0f ? 1.0f / rq.direction[k] : 1e18f;
    ray.invDir[k] = std::fmax(-1e18f, std::fmin(1e18f, inv));
    ray.negative[k] = ray.invDir[k] < 0.0f;
  }
  // Faces behind an orthographic view's plane count too.
  ray.tMin = rq.perspective ? 0.0 : -1e17;
  ray.tMax = 1e17;
  const int nf = mesh.getNumFaces();
  for (int f = nf - 1; f >= 0; f--) {
    const DWORD* v = mesh.faces[f].v;
    // Faces with a vertex index out of range are skipped, as reading them would run past the
    // vertex array.
    if (int(v[0]) >= mesh.getNumVerts() || int(v[1]) >= mesh.getNumVerts() || int(v[2]) >= mesh.getNumVerts()) continue;
    auto P = [&](int k) {
      const Point3& p = mesh.verts[v[k]];
      return Vector(p.x, p.y, p.z);
    };
    const Triangle t{P(0), P(1), P(2)};
    // The closest face wins; at equal distance the lower index.
    if (t.intersectRay(ray)) r.face = f;
  }
  if (r.face < 0) return r;
  if (mesh.getNumTVerts() == 0 || !mesh.tvFace) {
    r.status = TilingResult::kNoTextureFaces;
    return r;
  }
  const DWORD* fv = mesh.faces[r.face].v;
  const DWORD* tv = mesh.tvFace[r.face].t;
  auto P = [&](int k) {
    const Point3& p = mesh.verts[fv[k]];
    return Vector(p.x, p.y, p.z);
  };
  auto T = [&](int k) {
    if (int(tv[k]) >= mesh.getNumTVerts()) return Vector(0, 0, 0);
    const Point3& p = mesh.tVerts[tv[k]];
    return Vector(p.x, p.y, p.z);
  };
  const Vector a = T(1) - T(0), b = T(2) - T(0);
  const Vector n = cross(a, b);
  const float q = dot(n, n);
  // A texture face of no area maps no length.
  if (!(q > 0.0f)) {
    r.status = TilingResult::kDegenerate;
    return r;
  }
  // bn / q and na / q are the dual vectors of the texture edges: the first gives 1 along a and 0
  // along b. For a = (1,0,0) and b = (0,1,0), ru is 1 and su 0, so dPdu is simply e1.
  const Vector bn = cross(b, n), na = cross(n, a);
  const float ru = bn.x / q, su = na.x / q, rv = bn.y / q, sv = na.y / q;
  const Vector e1 = P(1) - P(0), e2 = P(2) - P(0);
  const Vector dPdu = e1 * ru + e2 * su, dPdv = e1 * rv + e2 * sv;
  auto world = [&](const Vector& d) { return rq.axes[0] * d.x + rq.axes[1] * d.y + rq.axes[2] * d.z; };
  const Vector wu = world(dPdu), wv = world(dPdv);
  const float lu = wu.length(), lv = wv.length();
  if (!(lu > 0.0f && lv > 0.0f) || rq.texelsU <= 0 || rq.texelsV <= 0 || !(rq.spacing > 0.0f)) {
    r.status = TilingResult::kDegenerate;
    return r;
  }
  // Rounding can push the cosine just past 1, where asin would return NaN.
  const float c = std::fmax(-1.0f, std::fmin(1.0f, dot(wu, wv) / (lu * lv)));
  // A cosine of 0.5 gives a deviation of 30 and an angle of 60 degrees. Without a callback,
  // anything beyond 2 degrees counts as declined.
  const float deviation = std::asin(c) * (180.0f / 3.14159265f);
  r.angle = 90.0f - deviation;
  if (std::fabs(deviation) > 2.0f && !(ask && ask(orthogonalityQuestion(r.angle)))) {
    r.status = TilingResult::kDeclined;
    return r;
  }
  // Example: 100 units of 1 cm over 4 texels of 0.01 cm is 100 / 0.04 = 2500 repeats.
  r.uTiling = lu * rq.unitScale / (float(rq.texelsU) * rq.spacing);
  r.vTiling = lv * rq.unitScale / (float(rq.texelsV) * rq.spacing);
  r.status = TilingResult::kMeasured;
  return r;
}

}  // namespace KaloScanned
