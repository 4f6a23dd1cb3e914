#include "glvmtest/assembler.h"

#include <cstring>
#include <stdexcept>

#include "glvm/opcodes.h"

namespace glvmtest {

using namespace KUtils;

namespace {

void putLE(Bytes& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void checkRange(std::int64_t v, GlvmOperand k) {
  bool ok = true;
  switch (k) {
    case GlvmOperand::U8: ok = v >= 0 && v <= 0xff; break;
    case GlvmOperand::U16: ok = v >= 0 && v <= 0xffff; break;
    case GlvmOperand::I16: ok = v >= -32768 && v <= 32767; break;
    case GlvmOperand::I32: ok = v >= INT32_MIN && v <= INT32_MAX; break;
    case GlvmOperand::U32:
    case GlvmOperand::Word: ok = v >= INT32_MIN && v <= 0xffffffffll; break;
  }
  if (!ok) throw std::logic_error("operand out of range");
}

}  // namespace

Assembler& Assembler::op(int opcode, std::initializer_list<std::int64_t> operands,
                         std::initializer_list<std::int64_t> tail) {
  return op(opcode, operands, std::vector<std::int64_t>(tail));
}

Assembler& Assembler::raw(const Bytes& bytes) {
  code_.insert(code_.end(), bytes.begin(), bytes.end());
  return *this;
}

Assembler& Assembler::op(int opcode, std::initializer_list<std::int64_t> operands,
                         const std::vector<std::int64_t>& tail) {
  const GlvmOpcodeInfo* info = glvmOpcodeInfo(opcode);
  if (!info) throw std::logic_error("no such opcode");
  if (operands.size() != info->operandCount) throw std::logic_error(std::string("operand count of ") + info->name);
  code_.push_back(std::uint8_t(opcode));
  int i = 0;
  std::int64_t fixed[3] = {0, 0, 0};
  for (std::int64_t v : operands) {
    checkRange(v, info->operands[i]);
    fixed[i] = v;
    putLE(code_, std::uint64_t(v), glvmOperandSize(info->operands[i]));
    ++i;
  }
  std::size_t want = 0;
  if (info->tail == GlvmTail::I16PerStep) want = std::size_t(fixed[1]);
  if (info->tail == GlvmTail::U8PerArg) want = std::size_t(fixed[0]);
  if (tail.size() != want) throw std::logic_error(std::string("tail length of ") + info->name);
  for (std::int64_t v : tail) {
    checkRange(v, info->tail == GlvmTail::I16PerStep ? GlvmOperand::I16 : GlvmOperand::U8);
    putLE(code_, std::uint64_t(v), info->tail == GlvmTail::I16PerStep ? 2 : 1);
  }
  return *this;
}

Assembler& Assembler::pushFloat(float v) {
  std::uint32_t w;
  std::memcpy(&w, &v, 4);
  return op(glvmop::PUSH_WORD_A, {std::int64_t(w)});
}

Assembler& Assembler::pushInt(std::int32_t v) { return op(glvmop::PUSH_WORD_A, {v}); }

Assembler::Label Assembler::label() {
  labels_.push_back(-1);
  return Label{int(labels_.size()) - 1};
}

Assembler& Assembler::bind(Label l) {
  labels_.at(l.id) = std::int64_t(code_.size());
  return *this;
}

Assembler& Assembler::jump(int opcode, Label to) {
  op(opcode, {0});
  fixups_.push_back({code_.size() - 4, to.id});
  return *this;
}

Bytes Assembler::bytes() const {
  Bytes out = code_;
  for (const auto& [at, id] : fixups_) {
    const std::int64_t target = labels_.at(id);
    if (target < 0) throw std::logic_error("unbound label");
    const std::int32_t d = std::int32_t(target - std::int64_t(at + 4));
    std::memcpy(out.data() + at, &d, 4);
  }
  return out;
}

Bytes floats(std::initializer_list<float> v) {
  Bytes out(v.size() * 4);
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}

Bytes ints(std::initializer_list<std::int32_t> v) {
  Bytes out(v.size() * 4);
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}

}  // namespace glvmtest
