// The machine's opcode map: every opcode 0 to 224 with its name and the
// encoding of its inline operands. Opcodes 225 to 255 have no instruction.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KUtils {

namespace glvmop {
enum : std::uint8_t {
  NOP, LOAD_LOCAL, LOAD_GLOBAL, LOAD_BUILTIN, STORE_LOCAL, STORE_LOCAL_PATH, STORE_LOCAL_CPATH, STORE_GLOBAL,
  STORE_GLOBAL_PATH, STORE_GLOBAL_CPATH, UNIMPLEMENTED_10, STORE_LOCAL_KEEP, POP, POP_N, POP_RELEASE, PUSH_EMPTY,
  PUSH_U8, PUSH_WORD_A, PUSH_WORD_B, PUSH_VEC4_ZERO, PUSH_VEC4_ONE, PUSH_INT_0, PUSH_INT_1, PUSH_INT_2, PUSH_INT_3,
  PUSH_INT_4, PUSH_INT_5, PUSH_INT_6, PUSH_INT_7, PUSH_INT_8, PUSH_INT_9, PUSH_FZERO, PUSH_FONE, DUP, SWAP,
  MAKE_UNIQUE, CALL, CALL_HOST, JUMP_IF_FALSE, JUMP, RETURN, RETURN_VALUE, RETURN_VALUE_B, DISCARD, HALT, NOP_45,
  NOP_46, PUSH_INDEX, PUSH_INDEX_U8, NOP_49, NOP_50, NOP_51, MAKE_VEC2_A, MAKE_VEC3_A, MAKE_VEC4_A, MAKE_VEC2_B,
  MAKE_VEC3_B, MAKE_VEC4_B, MAKE_VEC2_C, MAKE_VEC3_C, MAKE_VEC4_C, MAKE_MAT2, MAKE_MAT3, MAKE_MAT4, MAKE_STRUCT,
  MAKE_ARRAY, WORD_TO_BOOL_A, FLOAT_TO_BOOL, BOOL_TO_FLOAT, INT_TO_FLOAT, FLOAT_TO_INT, WORD_TO_BOOL_B, AND_BOOL,
  OR_BOOL, XOR_BOOL, ADD_I, ADD_F, ADD_F_VS, ADD_F_SV, SUB_I, SUB_F, SUB_F_VS, SUB_F_SV, DIV_I, DIV_F, DIV_F_VS,
  DIV_F_SV, MUL_I, MUL_F, MUL_MAT_MAT, MUL_VEC_MAT, MUL_MAT_VEC, EQ_WORD_A, EQ_WORD_B, EQ_F, EQ_OBJECT, NE_WORD_A,
  NE_WORD_B, NE_F, NE_OBJECT, LT_I, LT_F, GT_I, GT_F, LE_I, LE_F, GE_I, GE_F, SWIZZLE_A, SWIZZLE_B, SWIZZLE_C,
  LOAD_MEMBER, COMPONENT_AT_A, COMPONENT_AT_B, COMPONENT_AT_C, COLUMN_AT, ELEMENT_AT, LOAD_LOCAL_COMPONENT, NOT_BOOL,
  NEG_I, NEG_F, INC_I, INC_F, DEC_I, DEC_F, RADIANS, DEGREES, SIN, COS, TAN, ASIN, ACOS, ATAN, ATAN2, POW, EXP, LOG,
  EXP2, LOG2, SQRT, INVERSESQRT, ABS_F, SIGN_F, FLOOR, CEIL, FRACT, MOD_VS, MOD, MIN_VS, MIN, MAX_VS, MAX, CLAMP_VSS,
  CLAMP, MIX_VVS, MIX, STEP_SV, STEP, SMOOTHSTEP_SSV, SMOOTHSTEP, LENGTH, DISTANCE, DOT, CROSS, NORMALIZE,
  FACEFORWARD, REFLECT, REFRACT, MUL_F_B, VLT_I, VLT_F, VLE_I, VLE_F, VGT_I, VGT_F, VGE_I, VGE_F, VEQ_WORD_A,
  VEQ_WORD_B, VEQ_F, VNE_WORD_A, VNE_WORD_B, VNE_F, ANY, ALL, NOT_VEC, DFDX, DFDY, FWIDTH, NOISE1, NOISE2, NOISE3,
  NOISE4, TEXTURE, TEXTURE_PROJ, TEXTURE_CUBE, UNIMPLEMENTED_196, UNIMPLEMENTED_197, UNIMPLEMENTED_198,
  UNIMPLEMENTED_199, UNIMPLEMENTED_200, UNIMPLEMENTED_201, OR_I, XOR_I, AND_I, NOT_I, ROUND, TRUNC, ISINF, ISNAN,
  ISFINITE, ROTL_I, ROTR_I, NOP_CAST_A, NOP_CAST_B, TEXTURE_EXT, DETERMINANT, INVERSE, TRANSPOSE, SINH, COSH, TANH,
  FREXP, LIT, FRESNEL,
};
}  // namespace glvmop

constexpr int kGlvmOpcodeCount = 225;

// Inline operand kinds (little-endian, unaligned).
enum class GlvmOperand : std::uint8_t { U8, U16, I16, I32, U32, Word };

// After the fixed operands, some instructions carry a run of operands
// whose length is one of their fixed operands.
enum class GlvmTail : std::uint8_t {
  None,
  I16PerStep,  // one i16 per step; the count is fixed operand 1
  U8PerArg,    // one u8 per argument; the count is fixed operand 0
};

struct GlvmOpcodeInfo {
  const char* name;
  std::uint8_t operandCount;
  GlvmOperand operands[3];
  GlvmTail tail;
};

// The entry of an opcode; null for 225 and above.
const GlvmOpcodeInfo* glvmOpcodeInfo(int opcode);
// Byte size of an operand kind.
int glvmOperandSize(GlvmOperand kind);
// Length of the instruction at code[0] (opcode included) when it lies
// within size bytes; 0 for a cut or unknown instruction.
std::size_t glvmInstructionLength(const std::uint8_t* code, std::size_t size);

}  // namespace KUtils
