// Triangle boxes and their splits.
#include "displacement/triangleparts.h"

namespace KUtils {

// Bounds triangles, still or moving, and the two parts an axis-aligned plane cuts them into. Both
// splits sort the corners by signed distance to the plane, add the points where edges cross it to
// both sides, then set the shared face. A corner exactly on the plane goes to both sides.
void splitTriangleBox(const Vector c[3], int axis, float pos, StaticBox& left, StaticBox& right) {
  left.init();
  right.init();
  float d[3];
  for (int i = 0; i < 3; i++) {
    d[i] = c[i][axis] - pos;
    if (d[i] <= 0.0f) left.addPoint(c[i]);
    if (d[i] >= 0.0f) right.addPoint(c[i]);
  }
  for (int i = 0; i < 3; i++) {
    const int j = (i + 1) % 3;
    if (d[i] * d[j] < 0.0f) {
      // Distances of -1 and 3 put the crossing a quarter of the way along the edge.
      const Vector q = c[i] + (c[j] - c[i]) * (-d[i] / (d[j] - d[i]));
      left.addPoint(q);
      right.addPoint(q);
    }
  }
  left.pmax[axis] = pos;
  right.pmin[axis] = pos;
}

void movingTriangleBox(float t0, float t1, const Vector pos[3], const Vector motion[3], MovingBox& out) {
  out.init();
  out.t0 = t0;
  out.t1 = t1;
  for (int i = 0; i < 3; i++) {
    out.pos.addPoint(pos[i]);
    out.motion.addPoint(motion[i]);
  }
}

void splitMovingTriangleBox(float t0, float t1, const Vector pos[3], const Vector motion[3], int axisCode, float x,
                            MovingBox& left, MovingBox& right) {
  // The low two bits pick the axis and must be 0 to 2; higher bits select motion over position, so
  // 5 means axis 1 of motion.
  const int axis = axisCode & 3;
  const bool onMotion = (axisCode >> 2) != 0;
  left.init();
  right.init();
  const Vector* classified = onMotion ? motion : pos;
  float d[3];
  bool gotLeft = false, gotRight = false;
  for (int i = 0; i < 3; i++) {
    d[i] = classified[i][axis] - x;
    if (d[i] <= 0.0f) {
      left.pos.addPoint(pos[i]);
      left.motion.addPoint(motion[i]);
      gotLeft = true;
    }
    if (d[i] >= 0.0f) {
      right.pos.addPoint(pos[i]);
      right.motion.addPoint(motion[i]);
      gotRight = true;
    }
  }
  for (int i = 0; i < 3; i++) {
    const int j = (i + 1) % 3;
    if (d[i] * d[j] < 0.0f) {
      const float s = -d[i] / (d[j] - d[i]);
      // Position and motion share one fraction, so the new point keeps a matching pair whichever
      // of them is split.
      const Vector p = pos[i] + (pos[j] - pos[i]) * s;
      const Vector m = motion[i] + (motion[j] - motion[i]) * s;
      left.pos.addPoint(p);
      left.motion.addPoint(m);
      right.pos.addPoint(p);
      right.motion.addPoint(m);
      gotLeft = gotRight = true;
    }
  }
  // A side that received no points gets no time range either.
  if (gotLeft) left.addTimes(t0, t1);
  if (gotRight) right.addTimes(t0, t1);
  Box& lb = onMotion ? left.motion : left.pos;
  Box& rb = onMotion ? right.motion : right.pos;
  // Only the box that was classified is clipped; interpolated points may round slightly off x.
  lb.pmax[axis] = x;
  rb.pmin[axis] = x;
}

}  // namespace KUtils
