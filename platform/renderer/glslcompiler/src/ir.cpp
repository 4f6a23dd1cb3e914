/*
 * Works out how many bytes a type of a shader module takes and turns operation codes into readable
 * names. A size is built bottom up: struct members are summed by recursion, basic types come from
 * a fixed table, and the result is multiplied by the array count. Sums and products saturate
 * instead of wrapping, so a size can be compared with a limit directly. The name table is indexed
 * by the numeric value of Op and therefore depends on the order of that enum.
 */
#include "glslcompiler/glslir.h"
#include "kutils/glsltypes.h"

namespace KUtils::glslir {

namespace {

// Sums and products that stop at kSizeCeiling, so that no size a shader can
// state wraps around to a small one.
constexpr std::uint64_t kSizeCeiling = std::uint64_t(1) << 62;
// Both operands of a sum are already at most 2^62, so the sum is at most 2^63 and fits in 64 bits
// before it is cut back. A product could overflow first, which is why sizeOf tests it by division.
std::uint64_t capped(std::uint64_t v) { return v < kSizeCeiling ? v : kSizeCeiling; }

// Members are packed with no alignment padding: a struct of a vec3 and a mat4[2] gives 12 + 2 * 64
// = 140. The depth counts struct levels; at 64 a struct adds 0 instead of going deeper, which ends
// the recursion when a struct contains itself.
std::uint64_t sizeOf(const Module& m, const Type& t, int depth) {
  std::uint64_t one = 0;
  // Codes from 0 up are indexes into m.structs; negative ones are samplers or basic types. An
  // index past the end leaves the size at 0 rather than reading outside the list.
  if (t.code >= 0) {
    // Struct types only name earlier ones, but a damaged module need not.
    if (std::size_t(t.code) < m.structs.size() && depth < 64)
      for (const StructMember& s : m.structs[t.code].members) one = capped(one + sizeOf(m, s.type, depth + 1));
  } else if (t.code >= glsltype::FirstSampler && t.code <= glsltype::LastSampler) {
    // The dimension makes no difference here, so an array of 4 samplers of whatever kind gives 32.
    one = 8;
  } else {
    // Bools take 4 bytes like ints and floats, so a bvec3 is 12. Matrices count columns times rows
    // times 4: a mat3 is 3 * 3 * 4 = 36. A code with no case keeps size 0.
    switch (t.code) {
      case glsltype::Bool:
      case glsltype::Int:
      case glsltype::Float: one = 4; break;
      case glsltype::Vec2:
      case glsltype::IVec2:
      case glsltype::BVec2: one = 8; break;
      case glsltype::Vec3:
      case glsltype::IVec3:
      case glsltype::BVec3: one = 12; break;
      case glsltype::Vec4:
      case glsltype::IVec4:
      case glsltype::BVec4:
      case glsltype::Mat2: one = 16; break;
      case glsltype::Mat3: one = 36; break;
      case glsltype::Mat4: one = 64; break;
      default: break;
    }
  }
  // An arrayCount of 0 stands for a type that is no array or has no stated size, and counts as one
  // element.
  const std::uint64_t n = t.arrayCount ? t.arrayCount : 1;
  // Dividing the ceiling tests the product before it is formed, and an element size of 0 skips
  // that division and returns 0. With one = 16 and n = 10 the result is 160; 2^40 bytes repeated
  // 2^30 times would be 2^70 and returns 2^62.
  return one && n > kSizeCeiling / one ? kSizeCeiling : capped(one * n);
}

}  // namespace

// A result of 2^62 means that size or more. A result of 0 means that no size could be worked out,
// for example for a struct index out of range.
std::uint64_t byteSize(const Module& m, const Type& t) { return sizeOf(m, t, 0); }

// The result points to a string literal, so it stays valid for the life of the program and must
// not be freed.
const char* opName(Op op) {
  // Entries must stand in the order of the Op enumerators. A new operation needs its name at the
  // matching place, or the names after it shift by one.
  static const char* const names[] = {"None",
                                      "Negate",
                                      "LogicalNot",
                                      "BitNot",
                                      "PreIncrement",
                                      "PreDecrement",
                                      "PostIncrement",
                                      "PostDecrement",
                                      "ConvertToFloat",
                                      "ConvertToInt",
                                      "ConvertToBool",
                                      "Add",
                                      "Sub",
                                      "Mul",
                                      "Div",
                                      "Mod",
                                      "ShiftLeft",
                                      "ShiftRight",
                                      "BitAnd",
                                      "BitOr",
                                      "BitXor",
                                      "Equal",
                                      "NotEqual",
                                      "Less",
                                      "Greater",
                                      "LessEqual",
                                      "GreaterEqual",
                                      "LogicalAnd",
                                      "LogicalOr",
                                      "LogicalXor",
                                      "VectorTimesScalar",
                                      "MatrixTimesScalar",
                                      "VectorTimesMatrix",
                                      "MatrixTimesVector",
                                      "MatrixTimesMatrix",
                                      "Assign",
                                      "AddAssign",
                                      "SubAssign",
                                      "MulAssign",
                                      "DivAssign",
                                      "ModAssign",
                                      "VectorTimesScalarAssign",
                                      "MatrixTimesScalarAssign",
                                      "VectorTimesMatrixAssign",
                                      "MatrixTimesMatrixAssign",
                                      "AndAssign",
                                      "OrAssign",
                                      "XorAssign",
                                      "ShiftLeftAssign",
                                      "ShiftRightAssign",
                                      "Radians",
                                      "Degrees",
                                      "Sin",
                                      "Cos",
                                      "Tan",
                                      "Asin",
                                      "Acos",
                                      "Atan",
                                      "Atan2",
                                      "Sinh",
                                      "Cosh",
                                      "Tanh",
                                      "Pow",
                                      "Exp",
                                      "Log",
                                      "Exp2",
                                      "Log2",
                                      "Sqrt",
                                      "InverseSqrt",
                                      "Abs",
                                      "Sign",
                                      "Floor",
                                      "Trunc",
                                      "Round",
                                      "Ceil",
                                      "Fract",
                                      "Min",
                                      "Max",
                                      "Clamp",
                                      "Mix",
                                      "Step",
                                      "SmoothStep",
                                      "IsNan",
                                      "IsInf",
                                      "Length",
                                      "Distance",
                                      "Dot",
                                      "Cross",
                                      "Normalize",
                                      "FaceForward",
                                      "Reflect",
                                      "Refract",
                                      "MatrixCompMult",
                                      "OuterProduct",
                                      "Transpose",
                                      "Determinant",
                                      "Inverse",
                                      "LessThanVec",
                                      "GreaterThanVec",
                                      "LessThanEqualVec",
                                      "GreaterThanEqualVec",
                                      "EqualVec",
                                      "NotEqualVec",
                                      "Any",
                                      "All",
                                      "NotVec",
                                      "DFdx",
                                      "DFdy",
                                      "Fwidth",
                                      "Noise1",
                                      "Noise2",
                                      "Noise3",
                                      "Noise4",
                                      "Texture",
                                      "TextureProj",
                                      "TextureLod",
                                      "TextureProjLod",
                                      "TextureCube",
                                      "TextureSize"};
  // This compares counts at compile time and cannot notice two swapped entries, so the order has
  // to be kept by hand.
  static_assert(sizeof(names) / sizeof(names[0]) == std::size_t(Op::Count), "a name for every operation");
  const std::size_t i = std::size_t(op);
  // A value at or past Count gives "?" instead of reading beyond the table. A negative value
  // becomes a huge unsigned index and ends the same way.
  return i < std::size_t(Op::Count) ? names[i] : "?";
}

}  // namespace KUtils::glslir
