/*
 * Turns a camera given in world space into a pixel-to-grid transform and its inverse, then uses
 * them to shoot rays through pixels and to place grid points on the image. Vectors are rows
 * multiplied from the left, so a transform's first nine floats are the images of the three axes
 * and the last three are the translation. setup has to run before the queries, which read the
 * members it fills. The planar and spherical lenses differ in how an offset from the image centre
 * becomes a direction, and back.
 */
#include "volumegrid/mesher/meshercamera.h"

#include <cmath>

using KUtils::Vector;

namespace {

Vector add(const Vector& a, const Vector& b) { return Vector(a.x + b.x, a.y + b.y, a.z + b.z); }
Vector mul(const Vector& a, float s) { return Vector(a.x * s, a.y * s, a.z * s); }
Vector vcross(const Vector& a, const Vector& b) {
  return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Reciprocal square root with one Newton step; a zero vector stays zero.
Vector normalise(const Vector& v) {
  const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  // Written as a negated test so that a NaN length also returns the input untouched.
  if (!(l2 > 0.0f)) return v;
  float r = 1.0f / std::sqrt(l2);
  r = r * (1.5f - 0.5f * l2 * r * r);
  return mul(v, r);
}

}  // namespace

MesherTransform MesherTransform::identity() { return MesherTransform{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}}; }

Vector MesherTransform::point(const Vector& p) const {
  return Vector(p.x * m[0] + p.y * m[3] + p.z * m[6] + m[9], p.x * m[1] + p.y * m[4] + p.z * m[7] + m[10],
                p.x * m[2] + p.y * m[5] + p.z * m[8] + m[11]);
}

Vector MesherTransform::vector(const Vector& v) const {
  return Vector(v.x * m[0] + v.y * m[3] + v.z * m[6], v.x * m[1] + v.y * m[4] + v.z * m[7],
                v.x * m[2] + v.y * m[5] + v.z * m[8]);
}

MesherTransform MesherTransform::inverse() const {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double c00 = e * i - f * h, c01 = c * h - b * i, c02 = b * f - c * e;
  const double c10 = f * g - d * i, c11 = a * i - c * g, c12 = c * d - a * f;
  const double c20 = d * h - e * g, c21 = b * g - a * h, c22 = a * e - b * d;
  const double det = a * c00 + b * c10 + c * c20;
  // A singular or non-finite matrix gives the identity instead of a result full of infinities.
  if (det == 0.0 || !std::isfinite(det)) return identity();
  const double inv[9] = {c00 / det, c01 / det, c02 / det, c10 / det, c11 / det,
                         c12 / det, c20 / det, c21 / det, c22 / det};
  MesherTransform r;
  for (int k = 0; k < 9; k++) r.m[k] = float(inv[k]);
  // p' = p*A + t inverts to p = p'*inv - t*inv, so the new translation is -t*inv. A scale of 2
  // with an x offset of 6 inverts to a scale of 0.5 and an offset of -3.
  for (int col = 0; col < 3; col++)
    r.m[9 + col] = float(-(double(m[9]) * inv[col] + double(m[10]) * inv[3 + col] + double(m[11]) * inv[6 + col]));
  return r;
}

// Applies this transform first and b second. The first three rows are directions and must not pick
// up b's translation; the fourth is an origin and must.
MesherTransform MesherTransform::then(const MesherTransform& b) const {
  MesherTransform r;
  for (int row = 0; row < 4; row++) {
    const Vector v = row < 3 ? b.vector(this->row(row)) : b.point(this->row(3));
    r.m[3 * row] = v.x;
    r.m[3 * row + 1] = v.y;
    r.m[3 * row + 2] = v.z;
  }
  return r;
}

// Sets position, forward, up and right in the space M leads to, and returns them as rows: pixel
// step in x, pixel step in y, viewing axis, eye. Reads fov, width, height and spherical, so those
// must be set beforehand.
MesherTransform MesherCamera::basis(const Vector& eye, const Vector& direction, const Vector& upVector,
                                    const MesherTransform& M, float k, float t1, float t2, float s1, float s2) {
  position = M.point(eye);
  forward = normalise(M.vector(direction));
  up = normalise(M.vector(upVector));
  right = normalise(vcross(forward, up));
  // The shifts below use the untilted axes, while the tilts use the unshifted forward, so neither
  // adjustment feeds into the other.
  const Vector up0 = up, right0 = right;
  up = add(up, mul(forward, t1));
  right = add(right, mul(forward, t2));
  forward = add(forward, add(mul(right0, -s1), mul(up0, -s2)));
  Vector r0, r1;
  if (spherical) {
    r0 = right;
    r1 = mul(up, 1.0f / k);
  } else {
    // Width of the image plane at distance one, with fov in radians. At 90 degrees and 1000 pixels
    // V is 2, so a pixel step is 0.002 along right.
    const float V = 2.0f * std::tan(fov / 2.0f);
    right = mul(right, V);
    up = mul(up, float(height) * V / float(width));
    r0 = mul(right, 1.0f / float(width));
    r1 = mul(up, -1.0f / float(height) / k);
  }
  return MesherTransform{
      {r0.x, r0.y, r0.z, r1.x, r1.y, r1.z, forward.x, forward.y, forward.z, position.x, position.y, position.z}};
}

void MesherCamera::setup(const Vector& eye, const Vector& direction, const Vector& upVector,
                         const MesherTransform& worldToGrid, float f, int w, int h, float pixelAspect, bool sph,
                         float upTilt, float rightTilt, float shiftX, float shiftY) {
  fov = f;
  width = w;
  height = h;
  spherical = sph;
  halfWidth = float(w) * 0.5f;
  halfHeight = float(h) * 0.5f;
  const MesherTransform P =
      basis(eye, direction, upVector, MesherTransform::identity(), pixelAspect, upTilt, rightTilt, shiftX, shiftY);
  pixelToGrid = P.then(worldToGrid);
  gridToScreen = pixelToGrid.inverse();
  // Called for its side effects: the first call left the axes and position in world space, and the
  // rays need them in grid space. The returned matrix is dropped because normalising the axes
  // loses any scale in worldToGrid, which pixelToGrid keeps.
  basis(eye, direction, upVector, worldToGrid, pixelAspect, upTilt, rightTilt, shiftX, shiftY);
}

Vector MesherCamera::pixelDirection(float x, float y) const {
  const float dx = x - halfWidth, dy = halfHeight - y;
  // Not unit length: the viewing axis enters with weight one, so the ray parameter t equals the
  // depth that project reports for the point.
  if (!spherical) return add(add(mul(pixelToGrid.row(0), dx), mul(pixelToGrid.row(1), dy)), pixelToGrid.row(2));
  const float ux = dx / halfWidth, uy = dy / halfHeight;
  const float g = std::sqrt(ux * ux + uy * uy);
  // At the exact centre the divisions by g below would be 0/0.
  if (!(g > 0.0f)) return forward;
  // The angle away from forward grows linearly with g: the middle of an image edge has g = 1 and
  // lies fov/2 off the axis.
  const float sinA = std::sin(fov * g / 2.0f), cosA = std::cos(fov * g / 2.0f);
  return add(add(mul(up, uy / g * sinA), mul(forward, cosA)), mul(right, ux / g * sinA));
}

bool MesherCamera::intersectPlane(float x, float y, float lvl, int axis, Vector& point, float& t) const {
  const Vector v = pixelDirection(x, y);
  // Rejects rays nearly parallel to the plane, and NaN. point and t are written only on success.
  if (!(std::fabs(v[axis]) >= 1e-6f)) return false;
  const float tt = (lvl - position[axis]) / v[axis];
  if (!(tt >= 0.0f)) return false;
  t = tt;
  point = add(position, mul(v, tt));
  return true;
}

MesherScreenPoint MesherCamera::project(const Vector& p) const {
  const Vector s = gridToScreen.point(p);
  const float a = s.x, b = s.y, c = s.z;
  if (!spherical) {
    // Dividing by the absolute depth keeps a point behind the camera on its own side; its negative
    // depth is passed on, and isOnScreen refuses it.
    const float ac = std::fabs(c);
    return MesherScreenPoint{a / ac + halfWidth, halfHeight - b / ac, c};
  }
  const float r = std::sqrt(a * a + b * b);
  // The image centre has no direction around it to scale.
  const float q = r > 0.0f ? std::acos(c / std::sqrt(a * a + b * b + c * c)) / (fov / 2.0f * r) : 0.0f;
  return MesherScreenPoint{a * halfWidth * q + halfWidth, halfHeight - b * q * halfHeight, c};
}

bool MesherCamera::isOnScreen(const MesherScreenPoint& s) const {
  // The borders count as inside. Zero depth in the planar case yields infinity or NaN, which fails
  // here.
  return s.sx >= 0.0f && s.sy >= 0.0f && s.depth >= 0.0f && s.sx <= float(width) && s.sy <= float(height) &&
         std::isfinite(s.sx + s.sy + s.depth);
}
