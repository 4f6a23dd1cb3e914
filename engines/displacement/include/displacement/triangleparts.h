#pragma once
// Boxes of triangles and of the parts of triangles on either side of an
// axis plane, static and moving, as the triangle primitives give them to the
// ray server's tree builder.
#include "kalo/dynamicprimitive.h"
#include "kutils/vector.h"

namespace KUtils {

// Both boxes start empty. A corner whose coordinate minus pos is <= 0 goes
// to the left box, >= 0 to the right; each edge (0-1, 1-2, 2-0) with a
// strictly negative product of those differences adds its crossing to both.
// Finally the left box's upper and the right box's lower bound on the axis
// become pos.
void splitTriangleBox(const Vector c[3], int axis, float pos, StaticBox& left, StaticBox& right);

// Times (t0, t1), the box of the corners at motion time 0 and the box of
// their motions.
void movingTriangleBox(float t0, float t1, const Vector pos[3], const Vector motion[3], MovingBox& out);
// The split of a moving triangle: the axis code's two low bits give the
// axis, the bits above which box the plane cuts (0 positions, 1 motions).
// A corner adds its position and motion to its side, a crossing edge the
// interpolated position and motion to both; sides that receive anything get
// the times; the chosen box of each side is clamped at pos.
void splitMovingTriangleBox(float t0, float t1, const Vector pos[3], const Vector motion[3], int axisCode, float pos_,
                            MovingBox& left, MovingBox& right);

}  // namespace KUtils
