// The orthonormal frame (u, v, n) the core samples directions about a normal
// in: the core's diffuse lobe's (kalo/diffuselobe.h), so that the GI rays
// and the dome's cosine part meet the same frame a lobe builds.
#pragma once

#include "kalo/lobeframe.h"
#include "kutils/vector.h"

namespace KUtils {

inline void frameAbout(const Vector& n, Vector& u, Vector& v) {
  u = diffuselobe::tangentOf(n);
  v = cross(n, u);
}

}  // namespace KUtils
