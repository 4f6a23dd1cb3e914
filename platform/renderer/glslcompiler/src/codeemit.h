// Bytecode emission for the machine: its opcode numbers (fixed by the
// program image format), little-endian operands and forward jumps.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace KUtils::glslc {

// Builds the bytecode of one function in a byte vector: callers append an opcode and then its
// operands, and jump forwards or backwards through labels. A label starts unbound, bind() gives it
// the current position, and jump() leaves four zero bytes with a note of where they are. resolve()
// has to run after the last bind and before code() is used, since until then the jump
// displacements are still zero. The opcode names above the Emitter are plain numbers, and some
// runs of them are reached by arithmetic, so their order matters as well as their values.
enum : std::uint8_t {
  Op_NOP = 0,
  Op_LOAD_LOCAL = 1,
  Op_LOAD_GLOBAL = 2,
  Op_LOAD_BUILTIN = 3,
  Op_STORE_LOCAL = 4,
  Op_STORE_LOCAL_PATH = 5,
  Op_STORE_LOCAL_CPATH = 6,
  Op_STORE_GLOBAL = 7,
  Op_STORE_GLOBAL_PATH = 8,
  Op_STORE_GLOBAL_CPATH = 9,
  Op_UNIMPLEMENTED_10 = 10,
  Op_STORE_LOCAL_KEEP = 11,
  Op_POP = 12,
  Op_POP_N = 13,
  Op_POP_RELEASE = 14,
  Op_PUSH_EMPTY = 15,
  Op_PUSH_U8 = 16,
  Op_PUSH_WORD_A = 17,
  Op_PUSH_WORD_B = 18,
  Op_PUSH_VEC4_ZERO = 19,
  Op_PUSH_VEC4_ONE = 20,
  // The ten small integer pushes must stay consecutive: the generator computes Op_PUSH_INT_0 + w,
  // so 7 gives 28, Op_PUSH_INT_7.
  Op_PUSH_INT_0 = 21,
  Op_PUSH_INT_1 = 22,
  Op_PUSH_INT_2 = 23,
  Op_PUSH_INT_3 = 24,
  Op_PUSH_INT_4 = 25,
  Op_PUSH_INT_5 = 26,
  Op_PUSH_INT_6 = 27,
  Op_PUSH_INT_7 = 28,
  Op_PUSH_INT_8 = 29,
  Op_PUSH_INT_9 = 30,
  Op_PUSH_FZERO = 31,
  Op_PUSH_FONE = 32,
  Op_DUP = 33,
  Op_SWAP = 34,
  Op_MAKE_UNIQUE = 35,
  Op_CALL = 36,
  Op_CALL_HOST = 37,
  Op_JUMP_IF_FALSE = 38,
  Op_JUMP = 39,
  Op_RETURN = 40,
  Op_RETURN_VALUE = 41,
  Op_RETURN_VALUE_B = 42,
  Op_DISCARD = 43,
  Op_HALT = 44,
  Op_NOP_45 = 45,
  Op_NOP_46 = 46,
  Op_PUSH_INDEX = 47,
  Op_PUSH_INDEX_U8 = 48,
  Op_NOP_49 = 49,
  Op_NOP_50 = 50,
  Op_NOP_51 = 51,
  Op_MAKE_VEC2_A = 52,
  Op_MAKE_VEC3_A = 53,
  Op_MAKE_VEC4_A = 54,
  Op_MAKE_VEC2_B = 55,
  Op_MAKE_VEC3_B = 56,
  Op_MAKE_VEC4_B = 57,
  Op_MAKE_VEC2_C = 58,
  Op_MAKE_VEC3_C = 59,
  Op_MAKE_VEC4_C = 60,
  Op_MAKE_MAT2 = 61,
  Op_MAKE_MAT3 = 62,
  Op_MAKE_MAT4 = 63,
  Op_MAKE_STRUCT = 64,
  Op_MAKE_ARRAY = 65,
  Op_WORD_TO_BOOL_A = 66,
  Op_FLOAT_TO_BOOL = 67,
  Op_BOOL_TO_FLOAT = 68,
  Op_INT_TO_FLOAT = 69,
  Op_FLOAT_TO_INT = 70,
  Op_WORD_TO_BOOL_B = 71,
  Op_AND_BOOL = 72,
  Op_OR_BOOL = 73,
  Op_XOR_BOOL = 74,
  Op_ADD_I = 75,
  Op_ADD_F = 76,
  Op_ADD_F_VS = 77,
  Op_ADD_F_SV = 78,
  Op_SUB_I = 79,
  Op_SUB_F = 80,
  Op_SUB_F_VS = 81,
  Op_SUB_F_SV = 82,
  Op_DIV_I = 83,
  Op_DIV_F = 84,
  Op_DIV_F_VS = 85,
  Op_DIV_F_SV = 86,
  Op_MUL_I = 87,
  Op_MUL_F = 88,
  Op_MUL_MAT_MAT = 89,
  Op_MUL_VEC_MAT = 90,
  Op_MUL_MAT_VEC = 91,
  Op_EQ_WORD_A = 92,
  Op_EQ_WORD_B = 93,
  Op_EQ_F = 94,
  Op_EQ_OBJECT = 95,
  Op_NE_WORD_A = 96,
  Op_NE_WORD_B = 97,
  Op_NE_F = 98,
  Op_NE_OBJECT = 99,
  Op_LT_I = 100,
  Op_LT_F = 101,
  Op_GT_I = 102,
  Op_GT_F = 103,
  Op_LE_I = 104,
  Op_LE_F = 105,
  Op_GE_I = 106,
  Op_GE_F = 107,
  Op_SWIZZLE_A = 108,
  Op_SWIZZLE_B = 109,
  Op_SWIZZLE_C = 110,
  Op_LOAD_MEMBER = 111,
  Op_COMPONENT_AT_A = 112,
  Op_COMPONENT_AT_B = 113,
  Op_COMPONENT_AT_C = 114,
  Op_COLUMN_AT = 115,
  Op_ELEMENT_AT = 116,
  Op_LOAD_LOCAL_COMPONENT = 117,
  Op_NOT_BOOL = 118,
  Op_NEG_I = 119,
  Op_NEG_F = 120,
  Op_INC_I = 121,
  Op_INC_F = 122,
  Op_DEC_I = 123,
  Op_DEC_F = 124,
  Op_RADIANS = 125,
  Op_DEGREES = 126,
  Op_SIN = 127,
  Op_COS = 128,
  Op_TAN = 129,
  Op_ASIN = 130,
  Op_ACOS = 131,
  Op_ATAN = 132,
  Op_ATAN2 = 133,
  Op_POW = 134,
  Op_EXP = 135,
  Op_LOG = 136,
  Op_EXP2 = 137,
  Op_LOG2 = 138,
  Op_SQRT = 139,
  Op_INVERSESQRT = 140,
  Op_ABS_F = 141,
  Op_SIGN_F = 142,
  Op_FLOOR = 143,
  Op_CEIL = 144,
  Op_FRACT = 145,
  Op_MOD_VS = 146,
  Op_MOD = 147,
  Op_MIN_VS = 148,
  Op_MIN = 149,
  Op_MAX_VS = 150,
  Op_MAX = 151,
  Op_CLAMP_VSS = 152,
  Op_CLAMP = 153,
  Op_MIX_VVS = 154,
  Op_MIX = 155,
  Op_STEP_SV = 156,
  Op_STEP = 157,
  Op_SMOOTHSTEP_SSV = 158,
  Op_SMOOTHSTEP = 159,
  Op_LENGTH = 160,
  Op_DISTANCE = 161,
  Op_DOT = 162,
  Op_CROSS = 163,
  Op_NORMALIZE = 164,
  Op_FACEFORWARD = 165,
  Op_REFLECT = 166,
  Op_REFRACT = 167,
  Op_MUL_F_B = 168,
  Op_VLT_I = 169,
  Op_VLT_F = 170,
  Op_VLE_I = 171,
  Op_VLE_F = 172,
  Op_VGT_I = 173,
  Op_VGT_F = 174,
  Op_VGE_I = 175,
  Op_VGE_F = 176,
  Op_VEQ_WORD_A = 177,
  Op_VEQ_WORD_B = 178,
  Op_VEQ_F = 179,
  Op_VNE_WORD_A = 180,
  Op_VNE_WORD_B = 181,
  Op_VNE_F = 182,
  Op_ANY = 183,
  Op_ALL = 184,
  Op_NOT_VEC = 185,
  Op_DFDX = 186,
  Op_DFDY = 187,
  Op_FWIDTH = 188,
  Op_NOISE1 = 189,
  Op_NOISE2 = 190,
  Op_NOISE3 = 191,
  Op_NOISE4 = 192,
  Op_TEXTURE = 193,
  Op_TEXTURE_PROJ = 194,
  Op_TEXTURE_CUBE = 195,
  Op_UNIMPLEMENTED_196 = 196,
  Op_UNIMPLEMENTED_197 = 197,
  Op_UNIMPLEMENTED_198 = 198,
  Op_UNIMPLEMENTED_199 = 199,
  Op_UNIMPLEMENTED_200 = 200,
  Op_UNIMPLEMENTED_201 = 201,
  Op_OR_I = 202,
  Op_XOR_I = 203,
  Op_AND_I = 204,
  Op_NOT_I = 205,
  Op_ROUND = 206,
  Op_TRUNC = 207,
  Op_ISINF = 208,
  Op_ISNAN = 209,
  Op_ISFINITE = 210,
  Op_ROTL_I = 211,
  Op_ROTR_I = 212,
  Op_NOP_CAST_A = 213,
  Op_NOP_CAST_B = 214,
  Op_TEXTURE_EXT = 215,
  Op_DETERMINANT = 216,
  Op_INVERSE = 217,
  Op_TRANSPOSE = 218,
  Op_SINH = 219,
  Op_COSH = 220,
  Op_TANH = 221,
  Op_FREXP = 222,
  Op_LIT = 223,
  Op_FRESNEL = 224,
};

// Nothing here checks operands against the opcode before them; the caller must append them in the
// order and sizes that opcode takes.
class Emitter {
 public:
  struct Label {
    int id;
  };
  Emitter& op(std::uint8_t code) {
    code_.push_back(code);
    return *this;
  }
  Emitter& u8(std::uint8_t v) {
    code_.push_back(v);
    return *this;
  }
  // Low byte first: 0x1234 is stored as 34 12. Bits above the sixteenth are dropped silently, so
  // callers have to bound slots and counts themselves.
  Emitter& u16(std::uint32_t v) {
    code_.push_back(std::uint8_t(v));
    code_.push_back(std::uint8_t(v >> 8));
    return *this;
  }
  // Negative values keep their two's complement bits: -2 is stored as FE FF.
  Emitter& i16(int v) { return u16(std::uint32_t(std::uint16_t(std::int16_t(v)))); }
  Emitter& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) code_.push_back(std::uint8_t(v >> (8 * i)));
    return *this;
  }
  // The id is an index into labels_, so a label is meaningful only to the Emitter that made it; -1
  // marks it as not yet bound.
  Label label() {
    labels_.push_back(-1);
    return Label{int(labels_.size()) - 1};
  }
  // The label means the next byte to be appended, so the order of bind() and the following op()
  // decides where a jump lands.
  void bind(Label l) { labels_[std::size_t(l.id)] = std::int64_t(code_.size()); }
  // A jump to a label bound now or later; displacements count from the
  // byte after the displacement.
  void jump(std::uint8_t code, Label to) {
    op(code);
    // Taken after the opcode is appended, so the position noted is that of the displacement
    // itself.
    fixups_.push_back({code_.size(), to.id});
    u32(0);
  }
  // Fills in every jump; false when a label was never bound.
  bool resolve() {
    // Only labels that some jump uses are looked at. One that was made but neither bound nor
    // jumped to passes, as for a switch without a default.
    for (const auto& f : fixups_) {
      const std::int64_t target = labels_[std::size_t(f.second)];
      if (target < 0) return false;
      // A jump opcode at offset 10 has its displacement at 11 to 14 and counts from 15: target 20
      // gives 5, and target 0 gives -15, stored as F1 FF FF FF.
      const std::int64_t d = target - std::int64_t(f.first + 4);
      for (int i = 0; i < 4; ++i) code_[f.first + std::size_t(i)] = std::uint8_t(std::uint64_t(d) >> (8 * i));
    }
    // A second call then has nothing left to patch.
    fixups_.clear();
    return true;
  }
  const std::vector<std::uint8_t>& code() const { return code_; }

 private:
  std::vector<std::uint8_t> code_;
  std::vector<std::int64_t> labels_;
  // Position of the displacement, then label id.
  std::vector<std::pair<std::size_t, int>> fixups_;
};

}  // namespace KUtils::glslc
