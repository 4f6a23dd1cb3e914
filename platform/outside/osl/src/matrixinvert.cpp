/*
 * Row-reduces the matrix joined to the identity; once the left half is the identity, the right
 * half is the inverse.
 */
#include "matrixinvert.h"
#include <cmath>
#include <utility>

namespace OSL_Kalo::detail {

bool invertMatrix4(const float m[16], float r[16]) {
  double a[4][8];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 8; j++) a[i][j] = j < 4 ? m[i * 4 + j] : (j - 4 == i ? 1.0 : 0.0);
  for (int c = 0; c < 4; c++) {
    int p = c;
    for (int i = c + 1; i < 4; i++)
      if (std::fabs(a[i][c]) > std::fabs(a[p][c])) p = i;
    // Only an exact 0 is refused, so a nearly singular matrix still gets a result.
    if (a[p][c] == 0.0) return false;
    if (p != c)
      for (int j = 0; j < 8; j++) std::swap(a[p][j], a[c][j]);
    // Copied, since j == c sets a[c][c] to 1 before later columns are divided.
    const double d = a[c][c];
    for (int j = 0; j < 8; j++) a[c][j] /= d;
    for (int i = 0; i < 4; i++)
      if (i != c) {
        const double f = a[i][c];
        for (int j = 0; j < 8; j++) a[i][j] -= f * a[c][j];
      }
  }
  // m is no longer read here, so r may be the same array.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) r[i * 4 + j] = static_cast<float>(a[i][j + 4]);
  return true;
}

}  // namespace OSL_Kalo::detail
