// Test-only tools: an assembler that turns opcodes and operands into
// bytecode by the machine's own opcode table, and a builder of program
// images (the bytes a compiler would hand over).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "glvm/image.h"
#include "glvm/machine.h"

namespace glvmtest {

using Bytes = std::vector<std::uint8_t>;

class Assembler {
 public:
  struct Label {
    int id;
  };
  // One instruction: its fixed operands in the order and kinds of the
  // opcode table (checked: a wrong count or a value that does not fit
  // throws), then the run of steps or argument bytes it carries.
  Assembler& op(int opcode, std::initializer_list<std::int64_t> operands = {},
                std::initializer_list<std::int64_t> tail = {});
  Assembler& op(int opcode, std::initializer_list<std::int64_t> operands, const std::vector<std::int64_t>& tail);
  // Bytes as they stand (malformed code for the tests of its checks).
  Assembler& raw(const Bytes& bytes);
  // PUSH_WORD_A with the bits of a float / of an int.
  Assembler& pushFloat(float v);
  Assembler& pushInt(std::int32_t v);
  Label label();
  Assembler& bind(Label l);
  // JUMP / JUMP_IF_FALSE to a label (resolved by bytes()).
  Assembler& jump(int opcode, Label to);
  Bytes bytes() const;
  std::size_t size() const { return code_.size(); }

 private:
  Bytes code_;
  std::vector<std::int64_t> labels_;
  std::vector<std::pair<std::size_t, int>> fixups_;  // displacement position, label
};

struct Var {
  std::int16_t type = KUtils::glvmtype::Float;
  std::uint32_t flags = 0;
  std::uint32_t arrayCount = 0;
  std::uint32_t byteSize = 0;  // 0: the type's size times the array count
  std::string name;
  Bytes initial;  // empty: none
  std::int16_t outputIndex = -1;
  Bytes defaultValue;  // at most 68 bytes
  std::uint32_t memberOffset = 0;
};

Bytes floats(std::initializer_list<float> v);
Bytes ints(std::initializer_list<std::int32_t> v);

// An image loaded for running; frees itself.
struct Loaded {
  std::unique_ptr<KUtils::GlvmImage, void (*)(KUtils::GlvmImage*)> image{nullptr, KUtils::glvmFreeImage};
  int code = -1;
  const KUtils::GlvmProgram* program() const { return KUtils::glvmImageProgram(image.get()); }
};

class ProgramBuilder {
 public:
  ProgramBuilder();
  ~ProgramBuilder();
  ProgramBuilder(ProgramBuilder&&) noexcept;
  ProgramBuilder& operator=(ProgramBuilder&&) noexcept;
  int addGlobal(const Var& v);
  int addStruct(std::uint32_t byteSize, const std::vector<Var>& members);
  // A bytecode function: parameters are its first locals.
  int addFunction(int paramCount, const std::vector<Var>& locals, const Bytes& code);
  // A native function (index into the run's native table).
  int addNative(int paramCount, std::int16_t nativeIndex, std::int16_t resultType);
  // A hole in the function table.
  int addNullFunction();
  ProgramBuilder& entry(int function);
  ProgramBuilder& version(std::uint16_t word);
  ProgramBuilder& colorOutput(int global);
  ProgramBuilder& depthOutput(int global);
  ProgramBuilder& frameData(int global);
  ProgramBuilder& textureDu(int global);
  ProgramBuilder& backed(int which, int global);
  ProgramBuilder& outputTableSize(int n);
  ProgramBuilder& resetCapacity(int n);  // default: the global count
  Bytes image() const;
  Loaded load() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs a program with a default startup record.
int run(KUtils::GlvmMachine* m, const KUtils::GlvmProgram* p, void* user = nullptr);

}  // namespace glvmtest
