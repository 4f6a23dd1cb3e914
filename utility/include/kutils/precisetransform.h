#pragma once
// A transform whose offset keeps double precision: particle systems far from
// the origin are shifted by the frame's world origin, and a float offset
// would lose the particles' spacing there.
#include "kutils/matrix.h"
#include "kutils/vector.h"

namespace KUtils {

struct PreciseTransform {
  Matrix m;
  double offs[3];

  PreciseTransform() = default;
  // 1 gives the identity, 0 the all-zero transform.
  explicit PreciseTransform(int one) {
    const float d = one ? 1.0f : 0.0f;
    m = Matrix(Vector(d, 0, 0), Vector(0, d, 0), Vector(0, 0, d));
    offs[0] = offs[1] = offs[2] = 0.0;
  }
  PreciseTransform(const Matrix& matrix, double ox, double oy, double oz) : m(matrix) {
    offs[0] = ox;
    offs[1] = oy;
    offs[2] = oz;
  }

  // Component-by-component blend: (1 - u) * a + u * b.
  static PreciseTransform blend(const PreciseTransform& a, const PreciseTransform& b, double u) {
    PreciseTransform r;
    const float uf = static_cast<float>(u);
    const float vf = 1.0f - uf;
    for (int c = 0; c < 3; c++)
      for (int i = 0; i < 3; i++) r.m.f[c][i] = vf * a.m.f[c][i] + uf * b.m.f[c][i];
    for (int i = 0; i < 3; i++) r.offs[i] = (1.0 - u) * a.offs[i] + u * b.offs[i];
    return r;
  }

  Vector transformVector(const Vector& v) const { return m * v; }
  // The offset narrowed to floats and added to the float product.
  Vector transformPoint(const Vector& p) const {
    const Vector q = m * p;
    return Vector(q.x + static_cast<float>(offs[0]), q.y + static_cast<float>(offs[1]),
                  q.z + static_cast<float>(offs[2]));
  }
  Transform toTransform() const {
    return Transform(m, Vector(static_cast<float>(offs[0]), static_cast<float>(offs[1]), static_cast<float>(offs[2])));
  }
};

}  // namespace KUtils
