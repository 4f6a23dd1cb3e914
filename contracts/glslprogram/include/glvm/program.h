// The program image the GLSL compiler produces and the machine reads in
// place: the one definition both sides use. Its byte layout is an interface
// between the two, so every record is pinned below; bytes the machine does
// not read are the compiler's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kutils/glsltypes.h"

namespace KUtils {

// Variable type codes: the compiler's (KUtils::glsltype).
namespace glvmtype = glsltype;

struct GlvmVariable {
  std::int16_t typeCode;
  std::uint8_t pad0[2];
  std::uint32_t flags;
  std::uint32_t arrayCount;  // 0: not an array
  std::uint32_t byteSize;    // of the whole variable
  std::uint32_t memberOffset;
  std::uint8_t pad1[4];
  const char* name;          // may be null
  const void* initialData;   // null: none
  std::int16_t outputIndex;  // negative: not an output
  std::uint8_t pad2[2];
  std::uint8_t defaultValue[68];
};
static_assert(sizeof(GlvmVariable) == 112, "variable descriptors have a 112-byte stride");
static_assert(offsetof(GlvmVariable, flags) == 4 && offsetof(GlvmVariable, arrayCount) == 8 &&
                  offsetof(GlvmVariable, byteSize) == 12 && offsetof(GlvmVariable, memberOffset) == 16 &&
                  offsetof(GlvmVariable, name) == 24 && offsetof(GlvmVariable, initialData) == 32 &&
                  offsetof(GlvmVariable, outputIndex) == 40 && offsetof(GlvmVariable, defaultValue) == 44,
              "variable descriptor layout");

// Flag bits of a variable (low byte of its flags word).
namespace glvmvarflag {
enum : std::uint32_t { Bit0 = 0x1, Bit1 = 0x2, Bit3 = 0x8, Kept = 0x40, WriteOnDiscard = 0x80 };
}
// Value from the host (slot 30 or the default), refreshed by generation.
inline bool glvmIsHostSupplied(std::uint32_t flags) { return (flags & 0x8) && (flags & 0x3); }
// Returned to its initial value before each further run of a program.
inline bool glvmIsResettable(std::uint32_t flags) { return (flags & 0x8) && !(flags & 0x3) && !(flags & 0x40); }
// Structs and arrays live in counted blocks; everything else in its slot.
inline bool glvmIsHeapVariable(const GlvmVariable& v) { return v.typeCode >= 0 || v.arrayCount != 0; }

struct GlvmFunction {
  std::uint8_t pad0[2];
  std::uint16_t paramCount;
  std::uint16_t localCount;  // parameters included
  std::uint8_t pad1[2];
  const GlvmVariable* locals;
  std::uint8_t pad2[8];
  std::uint32_t codeOffset;
  std::uint32_t codeLength;  // 0: no bytecode
  std::uint8_t pad3[4];
  std::int16_t nativeIndex;       // -1: bytecode function
  std::int16_t nativeResultType;  // struct index; -1: no result; other negative: inline result
};
static_assert(offsetof(GlvmFunction, paramCount) == 2 && offsetof(GlvmFunction, localCount) == 4 &&
                  offsetof(GlvmFunction, locals) == 8 && offsetof(GlvmFunction, codeOffset) == 24 &&
                  offsetof(GlvmFunction, codeLength) == 28 && offsetof(GlvmFunction, nativeIndex) == 36 &&
                  offsetof(GlvmFunction, nativeResultType) == 38 && sizeof(GlvmFunction) == 40,
              "function record layout");

struct GlvmStructType {
  std::uint8_t pad0[8];
  std::uint32_t byteSize;
  std::uint16_t memberCount;
  std::uint8_t pad1[2];
  const GlvmVariable* members;
};
static_assert(offsetof(GlvmStructType, byteSize) == 8 && offsetof(GlvmStructType, memberCount) == 12 &&
                  offsetof(GlvmStructType, members) == 16 && sizeof(GlvmStructType) == 24,
              "struct type layout");

// Built-in variables a program may back with a global of its own.
enum GlvmBackedBuiltin : int {
  BackedDepthRange,        // 497
  BackedClipPlane,         // 536
  BackedTextureMatrix,     // 532
  BackedTextureMatrixInv,  // 533
  BackedTextureMatrixT,    // 534
  BackedTextureMatrixIT,   // 535
  BackedTexCoord,          // 550
  kGlvmBackedBeforeOutputs
};

struct GlvmProgram {
  std::uint16_t version;  // low byte 1 to 4, high byte 0 or 1
  std::int16_t entryFunction;
  std::uint16_t functionCount;
  std::uint8_t pad0[2];
  const GlvmFunction* const* functions;  // null entry: no function
  // The compiler's bytes: the size of the code blob, so that no function
  // reaches past it.
  std::uint64_t codeSize;
  const GlvmStructType* const* structTypes;
  // The compiler's bytes: the number of entries of the struct type table.
  std::uint32_t structCount;
  std::uint8_t pad1[4];
  const std::uint8_t* code;
  std::uint16_t globalCount;
  std::uint8_t pad2[6];
  const GlvmVariable* globals;
  std::uint8_t pad3[8];
  std::int32_t backed[kGlvmBackedBeforeOutputs];  // 497, 536, 532, 533, 534, 535, 550; -1: none
  std::int32_t colorOutput;                       // -1: none
  std::int32_t depthOutput;                       // -1: none
  std::int32_t frameData;                         // 306
  std::int32_t textureDu;                         // 309
  std::int32_t textureDv;                         // 310
  std::uint8_t pad4[4];
  std::int32_t outputTableSize;
  std::int32_t resetCapacity;
  std::uint8_t pad5[4];
};
static_assert(offsetof(GlvmProgram, entryFunction) == 2 && offsetof(GlvmProgram, functionCount) == 4 &&
                  offsetof(GlvmProgram, functions) == 8 && offsetof(GlvmProgram, structTypes) == 24 &&
                  offsetof(GlvmProgram, code) == 40 && offsetof(GlvmProgram, globalCount) == 48 &&
                  offsetof(GlvmProgram, globals) == 56 && offsetof(GlvmProgram, backed) == 72 &&
                  offsetof(GlvmProgram, colorOutput) == 100 && offsetof(GlvmProgram, depthOutput) == 104 &&
                  offsetof(GlvmProgram, frameData) == 108 && offsetof(GlvmProgram, textureDu) == 112 &&
                  offsetof(GlvmProgram, textureDv) == 116 && offsetof(GlvmProgram, outputTableSize) == 124 &&
                  offsetof(GlvmProgram, resetCapacity) == 128 && sizeof(GlvmProgram) == 136,
              "program record layout");

}  // namespace KUtils
