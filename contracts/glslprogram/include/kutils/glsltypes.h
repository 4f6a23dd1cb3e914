#pragma once
// The GLSL compiler's variable type codes, shared by the compiler, its
// program objects and the bytecode machine that runs what it produces:
// negative for basic types, 0 and above an index into a program's struct
// type table.

namespace KUtils {

namespace glsltype {
enum : int {
  Bool = -100,
  Int = -99,
  Float = -98,
  Vec2 = -97,
  Vec3 = -96,
  Vec4 = -95,
  IVec2 = -94,
  IVec3 = -93,
  IVec4 = -92,
  BVec2 = -91,
  BVec3 = -90,
  BVec4 = -89,
  Mat2 = -88,
  Mat3 = -87,
  Mat4 = -86,
  FirstSampler = -85,
  LastSampler = -78,
};
}  // namespace glsltype

}  // namespace KUtils
