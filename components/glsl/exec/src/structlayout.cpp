/*
 * Computes where each member of an argument struct lies, and how long the struct is, from a list
 * of type codes. Both functions walk the list with one running offset, so they agree with each
 * other.
 */
#include "glslexec/structlayout.h"

#include "kalo/glslcore.h"

namespace KUtils {

namespace {

// Components of a vector or column, and columns (1 for a vector or scalar).
void shapeOf(int type, int& components, int& columns) {
  using namespace glsltype;
  columns = 1;
  switch (type) {
    case Vec2:
    case IVec2:
    case BVec2: components = 2; return;
    case Vec3:
    case IVec3:
    case BVec3: components = 3; return;
    case Vec4:
    case IVec4:
    case BVec4: components = 4; return;
    case Mat2: components = columns = 2; return;
    case Mat3: components = columns = 3; return;
    case Mat4: components = columns = 4; return;
    default: components = 1; return;
  }
}

// Offset and size of one member placed at `at`.
int place(int type, int& at, StructLayout layout) {
  int components, columns;
  shapeOf(type, components, columns);
  // Native starts vectors and matrices on 16 bytes and gives each column 16: a vec3 met at offset
  // 4 starts at 16 and ends at 32. Otherwise members are packed, and that vec3 ends at 16.
  if (layout == StructLayout::Native && components > 1) {
    at = (at + 15) & ~15;
    const int start = at;
    at += 16 * columns;
    return start;
  }
  const int start = at;
  at += 4 * components * columns;
  return start;
}

}  // namespace

std::vector<int> memberOffsets(const int* typeCodes, int count, StructLayout layout) {
  std::vector<int> out;
  // A negative count would turn into a huge unsigned size in reserve, so it is taken as 0.
  out.reserve(count > 0 ? count : 0);
  int at = 0;
  for (int i = 0; i < count; ++i) out.push_back(place(typeCodes[i], at, layout));
  return out;
}

int structSize(const int* typeCodes, int count, StructLayout layout) {
  int at = 0;
  for (int i = 0; i < count; ++i) place(typeCodes[i], at, layout);
  // No padding is added at the end: vec3 then float gives 20 in the Native layout.
  return at;
}

}  // namespace KUtils
