/*
 * Describes how bytecode instructions are laid out and measures one from its bytes. A constant
 * table, indexed by opcode number, gives each instruction's name, the kinds of the fixed operands
 * that follow its opcode byte, and the kind of variable tail after them. glvmInstructionLength
 * finds the row through glvmOpcodeInfo, steps over the operands with the sizes glvmOperandSize
 * gives, and adds a tail whose count it has just read from one of them. Only layout is handled
 * here: no instruction is carried out and no operand is checked for meaning. The functions keep no
 * state, so they may be called in any order.
 */
#include <cstring>

#include "glvm/opcodes.h"

namespace KUtils {

namespace {
// clang-format off
const GlvmOpcodeInfo kOpcodes[kGlvmOpcodeCount] = {
    {"NOP", 0, {}, GlvmTail::None},  // 0
    {"LOAD_LOCAL", 1, {GlvmOperand::U16}, GlvmTail::None},  // 1
    {"LOAD_GLOBAL", 1, {GlvmOperand::U16}, GlvmTail::None},  // 2
    {"LOAD_BUILTIN", 1, {GlvmOperand::U16}, GlvmTail::None},  // 3
    {"STORE_LOCAL", 1, {GlvmOperand::U16}, GlvmTail::None},  // 4
    {"STORE_LOCAL_PATH", 2, {GlvmOperand::U16, GlvmOperand::U16}, GlvmTail::None},  // 5
    {"STORE_LOCAL_CPATH", 2, {GlvmOperand::U16, GlvmOperand::U16}, GlvmTail::I16PerStep},  // 6
    {"STORE_GLOBAL", 1, {GlvmOperand::U16}, GlvmTail::None},  // 7
    {"STORE_GLOBAL_PATH", 2, {GlvmOperand::U16, GlvmOperand::U16}, GlvmTail::None},  // 8
    {"STORE_GLOBAL_CPATH", 2, {GlvmOperand::U16, GlvmOperand::U16}, GlvmTail::I16PerStep},  // 9
    {"UNIMPLEMENTED_10", 1, {GlvmOperand::U16}, GlvmTail::None},  // 10
    {"STORE_LOCAL_KEEP", 1, {GlvmOperand::U16}, GlvmTail::None},  // 11
    {"POP", 0, {}, GlvmTail::None},  // 12
    {"POP_N", 1, {GlvmOperand::U8}, GlvmTail::None},  // 13
    {"POP_RELEASE", 0, {}, GlvmTail::None},  // 14
    {"PUSH_EMPTY", 0, {}, GlvmTail::None},  // 15
    {"PUSH_U8", 1, {GlvmOperand::U8}, GlvmTail::None},  // 16
    {"PUSH_WORD_A", 1, {GlvmOperand::Word}, GlvmTail::None},  // 17
    {"PUSH_WORD_B", 1, {GlvmOperand::Word}, GlvmTail::None},  // 18
    {"PUSH_VEC4_ZERO", 0, {}, GlvmTail::None},  // 19
    {"PUSH_VEC4_ONE", 0, {}, GlvmTail::None},  // 20
    {"PUSH_INT_0", 0, {}, GlvmTail::None},  // 21
    {"PUSH_INT_1", 0, {}, GlvmTail::None},  // 22
    {"PUSH_INT_2", 0, {}, GlvmTail::None},  // 23
    {"PUSH_INT_3", 0, {}, GlvmTail::None},  // 24
    {"PUSH_INT_4", 0, {}, GlvmTail::None},  // 25
    {"PUSH_INT_5", 0, {}, GlvmTail::None},  // 26
    {"PUSH_INT_6", 0, {}, GlvmTail::None},  // 27
    {"PUSH_INT_7", 0, {}, GlvmTail::None},  // 28
    {"PUSH_INT_8", 0, {}, GlvmTail::None},  // 29
    {"PUSH_INT_9", 0, {}, GlvmTail::None},  // 30
    {"PUSH_FZERO", 0, {}, GlvmTail::None},  // 31
    {"PUSH_FONE", 0, {}, GlvmTail::None},  // 32
    {"DUP", 0, {}, GlvmTail::None},  // 33
    {"SWAP", 0, {}, GlvmTail::None},  // 34
    {"MAKE_UNIQUE", 0, {}, GlvmTail::None},  // 35
    {"CALL", 1, {GlvmOperand::U16}, GlvmTail::None},  // 36
    {"CALL_HOST", 1, {GlvmOperand::I16}, GlvmTail::None},  // 37
    {"JUMP_IF_FALSE", 1, {GlvmOperand::I32}, GlvmTail::None},  // 38
    {"JUMP", 1, {GlvmOperand::I32}, GlvmTail::None},  // 39
    {"RETURN", 0, {}, GlvmTail::None},  // 40
    {"RETURN_VALUE", 0, {}, GlvmTail::None},  // 41
    {"RETURN_VALUE_B", 0, {}, GlvmTail::None},  // 42
    {"DISCARD", 0, {}, GlvmTail::None},  // 43
    {"HALT", 0, {}, GlvmTail::None},  // 44
    {"NOP_45", 0, {}, GlvmTail::None},  // 45
    {"NOP_46", 0, {}, GlvmTail::None},  // 46
    {"PUSH_INDEX", 0, {}, GlvmTail::None},  // 47
    {"PUSH_INDEX_U8", 1, {GlvmOperand::U8}, GlvmTail::None},  // 48
    {"NOP_49", 0, {}, GlvmTail::None},  // 49
    {"NOP_50", 0, {}, GlvmTail::None},  // 50
    {"NOP_51", 0, {}, GlvmTail::None},  // 51
    {"MAKE_VEC2_A", 1, {GlvmOperand::U16}, GlvmTail::U8PerArg},  // 52
    {"MAKE_VEC3_A", 1, {GlvmOperand::U16}, GlvmTail::U8PerArg},  // 53
    {"MAKE_VEC4_A", 1, {GlvmOperand::U16}, GlvmTail::U8PerArg},  // 54
    {"MAKE_VEC2_B", 1, {GlvmOperand::U16}, GlvmTail::U8PerArg},  // 55
    {"MAKE_VEC3_B", 1, {GlvmOperand::U16}, GlvmTail::U8PerArg},  // 56
    {"MAKE_VEC4_B", 1, {GlvmOperand::U16}, GlvmTail::U8PerArg},  // 57
    {"MAKE_VEC2_C", 1, {GlvmOperand::U16}, GlvmTail::U8PerArg},  // 58
    {"MAKE_VEC3_C", 1, {GlvmOperand::U16}, GlvmTail::U8PerArg},  // 59
    {"MAKE_VEC4_C", 1, {GlvmOperand::U16}, GlvmTail::U8PerArg},  // 60
    {"MAKE_MAT2", 1, {GlvmOperand::U16}, GlvmTail::U8PerArg},  // 61
    {"MAKE_MAT3", 1, {GlvmOperand::U16}, GlvmTail::U8PerArg},  // 62
    {"MAKE_MAT4", 1, {GlvmOperand::U16}, GlvmTail::U8PerArg},  // 63
    {"MAKE_STRUCT", 1, {GlvmOperand::I16}, GlvmTail::None},  // 64
    {"MAKE_ARRAY", 2, {GlvmOperand::I16, GlvmOperand::U16}, GlvmTail::None},  // 65
    {"WORD_TO_BOOL_A", 1, {GlvmOperand::U8}, GlvmTail::None},  // 66
    {"FLOAT_TO_BOOL", 1, {GlvmOperand::U8}, GlvmTail::None},  // 67
    {"BOOL_TO_FLOAT", 1, {GlvmOperand::U8}, GlvmTail::None},  // 68
    {"INT_TO_FLOAT", 1, {GlvmOperand::U8}, GlvmTail::None},  // 69
    {"FLOAT_TO_INT", 1, {GlvmOperand::U8}, GlvmTail::None},  // 70
    {"WORD_TO_BOOL_B", 1, {GlvmOperand::U8}, GlvmTail::None},  // 71
    {"AND_BOOL", 0, {}, GlvmTail::None},  // 72
    {"OR_BOOL", 0, {}, GlvmTail::None},  // 73
    {"XOR_BOOL", 0, {}, GlvmTail::None},  // 74
    {"ADD_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 75
    {"ADD_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 76
    {"ADD_F_VS", 1, {GlvmOperand::U8}, GlvmTail::None},  // 77
    {"ADD_F_SV", 1, {GlvmOperand::U8}, GlvmTail::None},  // 78
    {"SUB_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 79
    {"SUB_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 80
    {"SUB_F_VS", 1, {GlvmOperand::U8}, GlvmTail::None},  // 81
    {"SUB_F_SV", 1, {GlvmOperand::U8}, GlvmTail::None},  // 82
    {"DIV_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 83
    {"DIV_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 84
    {"DIV_F_VS", 1, {GlvmOperand::U8}, GlvmTail::None},  // 85
    {"DIV_F_SV", 1, {GlvmOperand::U8}, GlvmTail::None},  // 86
    {"MUL_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 87
    {"MUL_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 88
    {"MUL_MAT_MAT", 1, {GlvmOperand::U8}, GlvmTail::None},  // 89
    {"MUL_VEC_MAT", 1, {GlvmOperand::U8}, GlvmTail::None},  // 90
    {"MUL_MAT_VEC", 1, {GlvmOperand::U8}, GlvmTail::None},  // 91
    {"EQ_WORD_A", 1, {GlvmOperand::U8}, GlvmTail::None},  // 92
    {"EQ_WORD_B", 1, {GlvmOperand::U8}, GlvmTail::None},  // 93
    {"EQ_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 94
    {"EQ_OBJECT", 0, {}, GlvmTail::None},  // 95
    {"NE_WORD_A", 1, {GlvmOperand::U8}, GlvmTail::None},  // 96
    {"NE_WORD_B", 1, {GlvmOperand::U8}, GlvmTail::None},  // 97
    {"NE_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 98
    {"NE_OBJECT", 0, {}, GlvmTail::None},  // 99
    {"LT_I", 0, {}, GlvmTail::None},  // 100
    {"LT_F", 0, {}, GlvmTail::None},  // 101
    {"GT_I", 0, {}, GlvmTail::None},  // 102
    {"GT_F", 0, {}, GlvmTail::None},  // 103
    {"LE_I", 0, {}, GlvmTail::None},  // 104
    {"LE_F", 0, {}, GlvmTail::None},  // 105
    {"GE_I", 0, {}, GlvmTail::None},  // 106
    {"GE_F", 0, {}, GlvmTail::None},  // 107
    {"SWIZZLE_A", 3, {GlvmOperand::U8, GlvmOperand::U8, GlvmOperand::U8}, GlvmTail::None},  // 108
    {"SWIZZLE_B", 3, {GlvmOperand::U8, GlvmOperand::U8, GlvmOperand::U8}, GlvmTail::None},  // 109
    {"SWIZZLE_C", 3, {GlvmOperand::U8, GlvmOperand::U8, GlvmOperand::U8}, GlvmTail::None},  // 110
    {"LOAD_MEMBER", 2, {GlvmOperand::U16, GlvmOperand::U32}, GlvmTail::None},  // 111
    {"COMPONENT_AT_A", 1, {GlvmOperand::U8}, GlvmTail::None},  // 112
    {"COMPONENT_AT_B", 1, {GlvmOperand::U8}, GlvmTail::None},  // 113
    {"COMPONENT_AT_C", 1, {GlvmOperand::U8}, GlvmTail::None},  // 114
    {"COLUMN_AT", 1, {GlvmOperand::U8}, GlvmTail::None},  // 115
    {"ELEMENT_AT", 1, {GlvmOperand::I16}, GlvmTail::None},  // 116
    {"LOAD_LOCAL_COMPONENT", 3, {GlvmOperand::U8, GlvmOperand::U8, GlvmOperand::U16}, GlvmTail::None},  // 117
    {"NOT_BOOL", 0, {}, GlvmTail::None},  // 118
    {"NEG_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 119
    {"NEG_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 120
    {"INC_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 121
    {"INC_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 122
    {"DEC_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 123
    {"DEC_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 124
    {"RADIANS", 1, {GlvmOperand::U8}, GlvmTail::None},  // 125
    {"DEGREES", 1, {GlvmOperand::U8}, GlvmTail::None},  // 126
    {"SIN", 1, {GlvmOperand::U8}, GlvmTail::None},  // 127
    {"COS", 1, {GlvmOperand::U8}, GlvmTail::None},  // 128
    {"TAN", 1, {GlvmOperand::U8}, GlvmTail::None},  // 129
    {"ASIN", 1, {GlvmOperand::U8}, GlvmTail::None},  // 130
    {"ACOS", 1, {GlvmOperand::U8}, GlvmTail::None},  // 131
    {"ATAN", 1, {GlvmOperand::U8}, GlvmTail::None},  // 132
    {"ATAN2", 1, {GlvmOperand::U8}, GlvmTail::None},  // 133
    {"POW", 1, {GlvmOperand::U8}, GlvmTail::None},  // 134
    {"EXP", 1, {GlvmOperand::U8}, GlvmTail::None},  // 135
    {"LOG", 1, {GlvmOperand::U8}, GlvmTail::None},  // 136
    {"EXP2", 1, {GlvmOperand::U8}, GlvmTail::None},  // 137
    {"LOG2", 1, {GlvmOperand::U8}, GlvmTail::None},  // 138
    {"SQRT", 1, {GlvmOperand::U8}, GlvmTail::None},  // 139
    {"INVERSESQRT", 1, {GlvmOperand::U8}, GlvmTail::None},  // 140
    {"ABS_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 141
    {"SIGN_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 142
    {"FLOOR", 1, {GlvmOperand::U8}, GlvmTail::None},  // 143
    {"CEIL", 1, {GlvmOperand::U8}, GlvmTail::None},  // 144
    {"FRACT", 1, {GlvmOperand::U8}, GlvmTail::None},  // 145
    {"MOD_VS", 1, {GlvmOperand::U8}, GlvmTail::None},  // 146
    {"MOD", 1, {GlvmOperand::U8}, GlvmTail::None},  // 147
    {"MIN_VS", 1, {GlvmOperand::U8}, GlvmTail::None},  // 148
    {"MIN", 1, {GlvmOperand::U8}, GlvmTail::None},  // 149
    {"MAX_VS", 1, {GlvmOperand::U8}, GlvmTail::None},  // 150
    {"MAX", 1, {GlvmOperand::U8}, GlvmTail::None},  // 151
    {"CLAMP_VSS", 1, {GlvmOperand::U8}, GlvmTail::None},  // 152
    {"CLAMP", 1, {GlvmOperand::U8}, GlvmTail::None},  // 153
    {"MIX_VVS", 1, {GlvmOperand::U8}, GlvmTail::None},  // 154
    {"MIX", 1, {GlvmOperand::U8}, GlvmTail::None},  // 155
    {"STEP_SV", 1, {GlvmOperand::U8}, GlvmTail::None},  // 156
    {"STEP", 1, {GlvmOperand::U8}, GlvmTail::None},  // 157
    {"SMOOTHSTEP_SSV", 1, {GlvmOperand::U8}, GlvmTail::None},  // 158
    {"SMOOTHSTEP", 1, {GlvmOperand::U8}, GlvmTail::None},  // 159
    {"LENGTH", 1, {GlvmOperand::U8}, GlvmTail::None},  // 160
    {"DISTANCE", 1, {GlvmOperand::U8}, GlvmTail::None},  // 161
    {"DOT", 1, {GlvmOperand::U8}, GlvmTail::None},  // 162
    {"CROSS", 0, {}, GlvmTail::None},  // 163
    {"NORMALIZE", 1, {GlvmOperand::U8}, GlvmTail::None},  // 164
    {"FACEFORWARD", 1, {GlvmOperand::U8}, GlvmTail::None},  // 165
    {"REFLECT", 1, {GlvmOperand::U8}, GlvmTail::None},  // 166
    {"REFRACT", 1, {GlvmOperand::U8}, GlvmTail::None},  // 167
    {"MUL_F_B", 1, {GlvmOperand::U8}, GlvmTail::None},  // 168
    {"VLT_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 169
    {"VLT_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 170
    {"VLE_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 171
    {"VLE_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 172
    {"VGT_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 173
    {"VGT_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 174
    {"VGE_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 175
    {"VGE_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 176
    {"VEQ_WORD_A", 1, {GlvmOperand::U8}, GlvmTail::None},  // 177
    {"VEQ_WORD_B", 1, {GlvmOperand::U8}, GlvmTail::None},  // 178
    {"VEQ_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 179
    {"VNE_WORD_A", 1, {GlvmOperand::U8}, GlvmTail::None},  // 180
    {"VNE_WORD_B", 1, {GlvmOperand::U8}, GlvmTail::None},  // 181
    {"VNE_F", 1, {GlvmOperand::U8}, GlvmTail::None},  // 182
    {"ANY", 1, {GlvmOperand::U8}, GlvmTail::None},  // 183
    {"ALL", 1, {GlvmOperand::U8}, GlvmTail::None},  // 184
    {"NOT_VEC", 1, {GlvmOperand::U8}, GlvmTail::None},  // 185
    {"DFDX", 1, {GlvmOperand::U8}, GlvmTail::None},  // 186
    {"DFDY", 1, {GlvmOperand::U8}, GlvmTail::None},  // 187
    {"FWIDTH", 1, {GlvmOperand::U8}, GlvmTail::None},  // 188
    {"NOISE1", 1, {GlvmOperand::U8}, GlvmTail::None},  // 189
    {"NOISE2", 1, {GlvmOperand::U8}, GlvmTail::None},  // 190
    {"NOISE3", 1, {GlvmOperand::U8}, GlvmTail::None},  // 191
    {"NOISE4", 1, {GlvmOperand::U8}, GlvmTail::None},  // 192
    {"TEXTURE", 1, {GlvmOperand::U8}, GlvmTail::None},  // 193
    {"TEXTURE_PROJ", 1, {GlvmOperand::U8}, GlvmTail::None},  // 194
    {"TEXTURE_CUBE", 1, {GlvmOperand::U8}, GlvmTail::None},  // 195
    {"UNIMPLEMENTED_196", 0, {}, GlvmTail::None},  // 196
    {"UNIMPLEMENTED_197", 1, {GlvmOperand::U8}, GlvmTail::None},  // 197
    {"UNIMPLEMENTED_198", 1, {GlvmOperand::U8}, GlvmTail::None},  // 198
    {"UNIMPLEMENTED_199", 1, {GlvmOperand::U8}, GlvmTail::None},  // 199
    {"UNIMPLEMENTED_200", 0, {}, GlvmTail::None},  // 200
    {"UNIMPLEMENTED_201", 0, {}, GlvmTail::None},  // 201
    {"OR_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 202
    {"XOR_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 203
    {"AND_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 204
    {"NOT_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 205
    {"ROUND", 1, {GlvmOperand::U8}, GlvmTail::None},  // 206
    {"TRUNC", 1, {GlvmOperand::U8}, GlvmTail::None},  // 207
    {"ISINF", 1, {GlvmOperand::U8}, GlvmTail::None},  // 208
    {"ISNAN", 1, {GlvmOperand::U8}, GlvmTail::None},  // 209
    {"ISFINITE", 1, {GlvmOperand::U8}, GlvmTail::None},  // 210
    {"ROTL_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 211
    {"ROTR_I", 1, {GlvmOperand::U8}, GlvmTail::None},  // 212
    {"NOP_CAST_A", 1, {GlvmOperand::U8}, GlvmTail::None},  // 213
    {"NOP_CAST_B", 1, {GlvmOperand::U8}, GlvmTail::None},  // 214
    {"TEXTURE_EXT", 1, {GlvmOperand::U8}, GlvmTail::None},  // 215
    {"DETERMINANT", 1, {GlvmOperand::U8}, GlvmTail::None},  // 216
    {"INVERSE", 1, {GlvmOperand::U8}, GlvmTail::None},  // 217
    {"TRANSPOSE", 1, {GlvmOperand::U8}, GlvmTail::None},  // 218
    {"SINH", 1, {GlvmOperand::U8}, GlvmTail::None},  // 219
    {"COSH", 1, {GlvmOperand::U8}, GlvmTail::None},  // 220
    {"TANH", 1, {GlvmOperand::U8}, GlvmTail::None},  // 221
    {"FREXP", 1, {GlvmOperand::U8}, GlvmTail::None},  // 222
    {"LIT", 0, {}, GlvmTail::None},  // 223
    {"FRESNEL", 1, {GlvmOperand::U8}, GlvmTail::None},  // 224
};
// clang-format on
}  // namespace

// The row is found by position alone, so the table's order is part of the bytecode format: a row
// inserted or moved would give every opcode after it the wrong name and layout. The numbers in the
// comments beside the rows are there to keep this in step, and nothing checks them. The pointer is
// into static constant storage, so it stays good for the whole run and the caller must not free
// it.
const GlvmOpcodeInfo* glvmOpcodeInfo(int opcode) {
  // Both ends are tested because opcode is a signed int: -1 and kGlvmOpcodeCount give null, 0
  // gives the NOP row. Callers have to test for null before they read the row.
  return opcode >= 0 && opcode < kGlvmOpcodeCount ? &kOpcodes[opcode] : nullptr;
}

// The width in bytes of one fixed operand as it is stored in the code. The length computation
// rests on these numbers, so a wrong width here would shift every later operand and the start of
// the next instruction.
int glvmOperandSize(GlvmOperand kind) {
  // There is no default case, which lets a compiler that warns about unhandled enumerators point
  // out a kind added to GlvmOperand but not here.
  switch (kind) {
    case GlvmOperand::U8: return 1;
    // Signedness changes how an operand is read, not how much room it takes, so the signed and
    // unsigned kinds of one width share a result.
    case GlvmOperand::U16:
    case GlvmOperand::I16: return 2;
    case GlvmOperand::I32:
    case GlvmOperand::U32:
    case GlvmOperand::Word: return 4;
  }
  // Reached only for a value that matches no case. Such an operand would count as taking no bytes,
  // and the instruction would be measured too short without any error, so a new kind needs its
  // case above before a table row uses it.
  return 0;
}

// The whole length of the instruction at code, opcode byte included, where size is the number of
// bytes left from code to the end and not the length of the instruction. A real instruction takes
// at least 1 byte, so 0 is free to mean failure: no input, an unknown opcode, or an instruction
// cut off by the end. A caller that walks code by adding the result must stop on 0, or it would
// stay on the same byte for ever.
std::size_t glvmInstructionLength(const std::uint8_t* code, std::size_t size) {
  // Has to come before code[0] is read, since an empty range has no opcode byte.
  if (!code || size == 0) return 0;
  const GlvmOpcodeInfo* info = glvmOpcodeInfo(code[0]);
  // Without a row the number of operand bytes is unknown, so there is no way to step past the
  // opcode and find the next instruction.
  if (!info) return 0;
  // The offset of the next unread byte, starting just after the opcode. For an instruction with
  // neither operands nor tail, such as NOP, this 1 is already the answer.
  std::size_t at = 1;
  // Keeps the operand values because the tail's count is among them. Three places are enough for
  // the table as it stands, where SWIZZLE_A and LOAD_LOCAL_COMPONENT, among others, have three
  // operands; a row with a fourth would write past the end unless this array grows too.
  std::uint32_t fixed[3] = {0, 0, 0};
  // operandCount bounds the walk, not the operands array: the entries a row leaves out are merely
  // value-initialised and say nothing about the instruction. LOAD_LOCAL_COMPONENT (U8, U8, U16)
  // moves at from 1 to 2, 3 and then 5.
  for (int i = 0; i < info->operandCount; ++i) {
    const int n = glvmOperandSize(info->operands[i]);
    // Tested before the copy so that no byte past size is read. A JUMP with only 2 bytes left
    // needs 1 + 4 = 5, and 5 > 2 gives 0.
    if (at + n > size) return 0;
    // Cleared for each operand because the copy below fills only n of the four bytes; the rest
    // would otherwise be indeterminate.
    std::uint32_t v = 0;
    // memcpy is used because operands are packed with no padding and may lie at odd addresses,
    // where a read through a wider pointer would be undefined. The bytes land at the lowest
    // addresses of v, so a narrow operand comes out as its plain value on a little-endian machine:
    // 02 01 becomes 0x0102, or 258.
    std::memcpy(&v, code + at, n);
    fixed[i] = v;
    at += n;
  }
  // Stays 0 for a row with GlvmTail::None, whose length is then just the opcode and its fixed
  // operands: 7 for LOAD_MEMBER, from 1 + 2 + 4.
  std::size_t tail = 0;
  // The step count is the second operand, so a row with this tail must have at least two.
  // STORE_LOCAL_CPATH with 3 steps has 5 fixed bytes and a tail of 3 * 2 = 6, 11 in all. The count
  // is widened to size_t before it is doubled, and the mask holds the tail to at most 131070
  // bytes.
  if (info->tail == GlvmTail::I16PerStep) tail = std::size_t(fixed[1] & 0xffff) * 2;
  // Here the count is the first operand and each argument adds one byte. MAKE_VEC3_A built from 2
  // arguments takes 3 fixed bytes and 2 more, 5 in all. A count of 0 is accepted and adds nothing.
  if (info->tail == GlvmTail::U8PerArg) tail = fixed[0] & 0xffff;
  // The fixed part fitting does not mean the tail does: the same MAKE_VEC3_A with only 4 bytes
  // left passes the loop but fails here, as 3 + 2 > 4. An instruction that ends exactly at size is
  // accepted.
  if (at + tail > size) return 0;
  return at + tail;
}

}  // namespace KUtils
