// The bytecode machine's program image as the compiler lays it out in
// memory. The machine reads these records in place, so every offset is
// pinned here against the layout the machine expects; the compiler sits on
// a lower floor than the machine and keeps its own copy of the records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KUtils::glslc::vm {

struct Variable {
  std::int16_t typeCode;
  std::uint8_t pad0[2];
  std::uint32_t flags;
  std::uint32_t arrayCount;
  std::uint32_t byteSize;
  std::uint32_t memberOffset;
  std::uint8_t pad1[4];
  const char* name;
  const void* initialData;
  std::int16_t outputIndex;
  std::uint8_t pad2[2];
  std::uint8_t defaultValue[68];
};
static_assert(sizeof(Variable) == 112 && offsetof(Variable, flags) == 4 && offsetof(Variable, arrayCount) == 8 &&
                  offsetof(Variable, byteSize) == 12 && offsetof(Variable, memberOffset) == 16 &&
                  offsetof(Variable, name) == 24 && offsetof(Variable, initialData) == 32 &&
                  offsetof(Variable, outputIndex) == 40 && offsetof(Variable, defaultValue) == 44,
              "variable descriptor layout");

struct Function {
  std::uint8_t pad0[2];
  std::uint16_t paramCount;
  std::uint16_t localCount;
  std::uint8_t pad1[2];
  const Variable* locals;
  std::uint8_t pad2[8];
  std::uint32_t codeOffset;
  std::uint32_t codeLength;
  std::uint8_t pad3[4];
  std::int16_t nativeIndex;
  std::int16_t nativeResultType;
};
static_assert(sizeof(Function) == 40 && offsetof(Function, paramCount) == 2 && offsetof(Function, localCount) == 4 &&
                  offsetof(Function, locals) == 8 && offsetof(Function, codeOffset) == 24 &&
                  offsetof(Function, codeLength) == 28 && offsetof(Function, nativeIndex) == 36 &&
                  offsetof(Function, nativeResultType) == 38,
              "function record layout");

struct StructType {
  std::uint8_t pad0[8];
  std::uint32_t byteSize;
  std::uint16_t memberCount;
  std::uint8_t pad1[2];
  const Variable* members;
};
static_assert(sizeof(StructType) == 24 && offsetof(StructType, byteSize) == 8 &&
                  offsetof(StructType, memberCount) == 12 && offsetof(StructType, members) == 16,
              "struct type layout");

// Fields of the backed-built-in table, in the machine's order.
enum Backed : int { DepthRange, ClipPlane, TexMatrix, TexMatrixInv, TexMatrixT, TexMatrixIT, TexCoord, kBacked };

struct Program {
  std::uint16_t version;
  std::int16_t entryFunction;
  std::uint16_t functionCount;
  std::uint8_t pad0[2];
  const Function* const* functions;
  std::uint64_t codeSize;
  const StructType* const* structTypes;
  std::uint32_t structCount;
  std::uint8_t pad1[4];
  const std::uint8_t* code;
  std::uint16_t globalCount;
  std::uint8_t pad2[6];
  const Variable* globals;
  std::uint8_t pad3[8];
  std::int32_t backed[kBacked];
  std::int32_t colorOutput;
  std::int32_t depthOutput;
  std::int32_t frameData;
  std::int32_t textureDu;
  std::int32_t textureDv;
  std::uint8_t pad4[4];
  std::int32_t outputTableSize;
  std::int32_t resetCapacity;
  std::uint8_t pad5[4];
};
static_assert(sizeof(Program) == 136 && offsetof(Program, entryFunction) == 2 &&
                  offsetof(Program, functionCount) == 4 && offsetof(Program, functions) == 8 &&
                  offsetof(Program, codeSize) == 16 && offsetof(Program, structTypes) == 24 &&
                  offsetof(Program, structCount) == 32 && offsetof(Program, code) == 40 &&
                  offsetof(Program, globalCount) == 48 && offsetof(Program, globals) == 56 &&
                  offsetof(Program, backed) == 72 && offsetof(Program, colorOutput) == 100 &&
                  offsetof(Program, depthOutput) == 104 && offsetof(Program, frameData) == 108 &&
                  offsetof(Program, textureDu) == 112 && offsetof(Program, textureDv) == 116 &&
                  offsetof(Program, outputTableSize) == 124 && offsetof(Program, resetCapacity) == 128,
              "program record layout");

// Variable flag bits the generator sets: bit 3 with bits 0, 1 and 6 clear
// makes a global return to its initial data before every run.
enum : std::uint32_t { kResettable = 0x8, kKept = 0x40 };

}  // namespace KUtils::glslc::vm
