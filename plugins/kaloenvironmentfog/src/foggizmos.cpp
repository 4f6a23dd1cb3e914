#include "foggizmos.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace KaloFog {
namespace {

double distance(const WorldPoint& a, const WorldPoint& b) {
  const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The crossing [uIn, uOut] of the segment's parameter as world distances.
int crossing(const WorldPoint& start, const WorldPoint& end, double uIn, double uOut, double& entry, double& exit) {
  const double w = distance(start, end);
  entry = uIn * w;
  exit = uOut * w;
  return 2;
}

}  // namespace

void KEFGizmoInfoBase::toGizmo(const WorldPoint& p, double out[3]) const {
  // Row vector times matrix, in double precision.
  for (int c = 0; c < 3; c++) {
    out[c] = p.x * double(worldToGizmo.GetRow(0)[c]) + p.y * double(worldToGizmo.GetRow(1)[c]) +
             p.z * double(worldToGizmo.GetRow(2)[c]) + double(worldToGizmo.GetRow(3)[c]);
  }
}

bool clipSlab(double a0, double a1, double lo, double hi, double& uIn, double& uOut) {
  const double delta = a1 - a0;
  if (delta > 0.0) {
    const double s = std::max(lo, a0), e = std::min(hi, a1);
    if (s > e) return false;
    if (!(delta < 1e-6)) {
      uIn = std::max(uIn, (s - a0) / delta);
      uOut = std::min(uOut, (e - a0) / delta);
    }
  } else {
    const double s = std::max(lo, a1), e = std::min(hi, a0);
    if (s > e) return false;
    if (!(delta > -1e-6)) {
      uIn = std::max(uIn, (e - a0) / delta);
      uOut = std::min(uOut, (s - a0) / delta);
    }
  }
  return true;
}

int KEFGizmoSphere::clipSegment(const WorldPoint& start, const WorldPoint& end, double& entry, double& exit) const {
  double p0[3], p1[3];
  toGizmo(start, p0);
  toGizmo(end, p1);
  const double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double r = radius;
  const double b = p0[0] * d[0] + p0[1] * d[1] + p0[2] * d[2];
  const double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const double c = p0[0] * p0[0] + p0[1] * p0[1] + p0[2] * p0[2] - r * r;
  const double disc = b * b - a * c;
  if (disc < -1e-10 || a <= 0.0) return 0;
  const double root = std::sqrt(std::max(disc, 0.0));
  if (!(disc > 0.0)) return 0;
  const double u1 = (root - b) / a, u2 = -(b + root) / a;
  const double uOut = std::min(std::max(u1, u2), 1.0), uIn = std::max(std::min(u1, u2), 0.0);
  if (!(uOut > uIn)) return 0;
  return crossing(start, end, uIn, uOut, entry, exit);
}

int KEFGizmoBox::clipSegment(const WorldPoint& start, const WorldPoint& end, double& entry, double& exit) const {
  double p0[3], p1[3];
  toGizmo(start, p0);
  toGizmo(end, p1);
  const double lo[3] = {-0.5 * width, -0.5 * length, 0.0}, hi[3] = {0.5 * width, 0.5 * length, double(height)};
  double uIn = 0.0, uOut = 1.0;
  for (int k = 0; k < 3; k++)
    if (!clipSlab(p0[k], p1[k], lo[k], hi[k], uIn, uOut)) return 0;
  if (!(uIn < uOut)) return 0;
  return crossing(start, end, uIn, uOut, entry, exit);
}

int KEFGizmoBoundaryBox::clipSegment(const WorldPoint& start, const WorldPoint& end, double& entry,
                                     double& exit) const {
  const double p0[3] = {start.x, start.y, start.z}, p1[3] = {end.x, end.y, end.z};
  double uIn = 0.0, uOut = 1.0;
  for (int k = 0; k < 3; k++)
    if (!clipSlab(p0[k], p1[k], boxMin[k], boxMax[k], uIn, uOut)) return 0;
  if (!(uOut > uIn)) return 0;
  return crossing(start, end, uIn, uOut, entry, exit);
}

int KEFGizmoCylinder::clipSegment(const WorldPoint& start, const WorldPoint& end, double& entry, double& exit) const {
  double p0[3], p1[3];
  toGizmo(start, p0);
  toGizmo(end, p1);
  const double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double w = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double worldLen = distance(start, end);
  if (!(w > 0.0)) return 0;
  const double k = worldLen / w;
  double eIn = 0.0, eOut = 1.0;
  if (!clipSlab(p0[2], p1[2], 0.0, height, eIn, eOut)) return 0;
  const double n[2] = {d[0] / w, d[1] / w};
  const double r = radius;
  const double f = p0[0] * n[0] + p0[1] * n[1];
  const double g = n[0] * n[0] + n[1] * n[1];
  const double h = f * f - (p0[0] * p0[0] + p0[1] * p0[1] - r * r) * g;
  if (h < 1e-10) return 0;
  const double root = std::sqrt(h);
  const double out = std::min(std::min((root - f) / g, eOut * w), w) * k;
  const double in = std::max(std::max(-(f + root) / g, eIn * w), 0.0) * k;
  if (!(out - in > 1e-10)) return 0;
  entry = in;
  exit = out;
  return 2;
}

float KEFGizmoSphere::distanceToBoundary(const WorldPoint& p, float r) const {
  double q[3];
  toGizmo(p, q);
  const float depth = radius - float(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]));
  return depth >= r ? -1.0f : depth;
}

namespace {

// The smallest of the axis depths when all are positive and below r; -1
// otherwise.
float smallestDepth(std::initializer_list<float> depths, float r) {
  float m = 1e30f;
  for (float d : depths) {
    if (!(d > 0.0f)) return -1.0f;
    m = std::min(m, d);
  }
  return m < r ? m : -1.0f;
}

}  // namespace

float KEFGizmoBox::distanceToBoundary(const WorldPoint& p, float r) const {
  double q[3];
  toGizmo(p, q);
  return smallestDepth({0.5f * width - float(std::fabs(q[0])), 0.5f * length - float(std::fabs(q[1])),
                        0.5f * height - float(std::fabs(q[2] - 0.5 * height))},
                       r);
}

float KEFGizmoCylinder::distanceToBoundary(const WorldPoint& p, float r) const {
  double q[3];
  toGizmo(p, q);
  return smallestDepth(
      {0.5f * height - float(std::fabs(q[2] - 0.5 * height)), radius - float(std::sqrt(q[0] * q[0] + q[1] * q[1]))}, r);
}

float KEFGizmoBoundaryBox::distanceToBoundary(const WorldPoint& p, float r) const {
  const double v[3] = {p.x, p.y, p.z};
  float d[3];
  for (int k = 0; k < 3; k++) d[k] = float(std::min(v[k] - boxMin[k], boxMax[k] - v[k]));
  return smallestDepth({d[0], d[1], d[2]}, r);
}

}  // namespace KaloFog
