// Values carried with their two image-plane derivatives (ray differentials),
// refraction with differentials, coordinates in a two-vector basis, linear
// maps between vector pairs or triangles, and the split of a 3x3 matrix into
// rotation angles, scales and shears and back.
#pragma once

#include "kutils/matrix.h"
#include "kutils/vector.h"

namespace KUtils {

// A value and its derivatives along the two image-plane directions.
struct DiffFloat {
  float v, dx, dy;
};
struct DiffVector {
  Vector v, dx, dy;
};

// Arithmetic on differential values. Each writes its result to `out` (which
// may alias an operand) and returns it.
DiffFloat& diffScale(DiffFloat& out, const DiffFloat& a, float f);
DiffFloat& diffDivide(DiffFloat& out, const DiffFloat& a, float f);
DiffFloat& diffAdd(DiffFloat& out, const DiffFloat& a, const DiffFloat& b);
DiffFloat& diffSub(DiffFloat& out, const DiffFloat& a, const DiffFloat& b);
DiffFloat& diffNegate(DiffFloat& out, const DiffFloat& a);
DiffFloat& diffMul(DiffFloat& out, const DiffFloat& a, const DiffFloat& b);
DiffFloat& diffSqrt(DiffFloat& out, const DiffFloat& s);
DiffFloat& diffDot(DiffFloat& out, const DiffVector& a, const DiffVector& b);
DiffFloat& diffLength(DiffFloat& out, const DiffVector& v);

DiffVector& diffCross(DiffVector& out, const Vector& w, const DiffVector& v);
DiffVector& diffCross(DiffVector& out, const DiffVector& v, const Vector& w);
DiffVector& diffDivide(DiffVector& out, const DiffVector& v, const DiffFloat& s);
DiffVector& diffMul(DiffVector& out, const DiffVector& v, const DiffFloat& s);
DiffVector& diffMul(DiffVector& out, const DiffFloat& s, const DiffVector& v);
DiffVector& diffMul(DiffVector& out, const DiffFloat& s, const Vector& w);
DiffVector& diffMul(DiffVector& out, float f, const DiffVector& v);
DiffVector& diffAdd(DiffVector& out, const DiffVector& a, const DiffVector& b);
DiffVector& diffSub(DiffVector& out, const DiffVector& a, const DiffVector& b);
DiffVector& diffNormalize(DiffVector& out, const DiffVector& v);

// Refracts direction d at a surface with normal n and relative index eta0
// (outside over inside; the side is chosen from the sign of d.n) and carries
// the differentials dDx, dDy of d along. Under total internal reflection
// *tirFlag becomes 1 and the mirror direction is returned, else 0.
Vector& refractDirWithDerivs(Vector& out, const Vector& d, const Vector& n, float eta0, unsigned char* tirFlag,
                             const Vector& dDx, const Vector& dDy, Vector& outDx, Vector& outDy);

// Coordinates (s, t) with v ~ s*a + t*b in the least-squares sense; writes
// (0, 0) when a and b are (nearly) parallel. Returns the Gram determinant.
double solveTwoVectorCoords(const Vector& a, const Vector& b, const Vector& v, float coords[2]);

// The linear map that takes a to c, b to d and the scaled normal of (a, b) to
// that of (c, d). Returns 0 without writing when either pair is degenerate.
int matrixFromVectorPairs(const Vector& a, const Vector& b, const Vector& c, const Vector& d, Matrix& out);
// The same for the edge vectors of two triangles.
int matrixFromTriangles(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& q0, const Vector& q1,
                        const Vector& q2, Matrix& out);

// M = Rz * Ry * Rx * U * S with U the unit upper-triangular shear matrix and
// S the diagonal scales. Angles are about x, y, z in radians; shears are
// (xy, xz, yz).
void decomposeMatrix(const Matrix& m, Vector& angles, Vector& scales, Vector& shears);
void composeMatrix(Matrix& m, const Vector& angles, const Vector& scales, const Vector& shears);

}  // namespace KUtils
