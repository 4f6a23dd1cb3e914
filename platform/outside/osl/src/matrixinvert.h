#pragma once

namespace OSL_Kalo::detail {

// Inverts a row-major 4x4 matrix by Gauss-Jordan elimination in double, with partial pivoting.
// Returns false (leaving r untouched) when the matrix is singular.
bool invertMatrix4(const float m[16], float r[16]);

}  // namespace OSL_Kalo::detail
