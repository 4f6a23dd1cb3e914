#include <cstring>
#include <deque>
#include <stdexcept>

#include "glvmtest/assembler.h"

namespace glvmtest {

using namespace KUtils;

struct ProgramBuilder::Impl {
  GlvmProgram p{};
  std::deque<std::string> names;
  std::deque<Bytes> data;
  std::deque<std::vector<GlvmVariable>> vars;
  std::deque<GlvmFunction> functions;
  std::vector<const GlvmFunction*> functionTable;
  std::deque<GlvmStructType> structs;
  std::vector<const GlvmStructType*> structTable;
  std::vector<GlvmVariable> globals;
  Bytes code;
  bool resetSet = false;

  GlvmVariable make(const Var& v) {
    GlvmVariable d;
    std::memset(static_cast<void*>(&d), 0, sizeof d);
    d.typeCode = v.type;
    d.flags = v.flags;
    d.arrayCount = v.arrayCount;
    std::uint32_t size = v.byteSize;
    if (!size) {
      const int basic = glvmBasicTypeSize(v.type);
      const std::uint32_t one =
          basic ? std::uint32_t(basic)
                : (v.type >= 0 && std::size_t(v.type) < structs.size() ? structs[v.type].byteSize : 0);
      size = one * (v.arrayCount ? v.arrayCount : 1);
    }
    d.byteSize = size;
    d.memberOffset = v.memberOffset;
    if (!v.name.empty()) {
      names.push_back(v.name);
      d.name = names.back().c_str();
    }
    if (!v.initial.empty()) {
      Bytes b = v.initial;
      b.resize(size);
      data.push_back(std::move(b));
      d.initialData = data.back().data();
    }
    d.outputIndex = v.outputIndex;
    if (v.defaultValue.size() > sizeof d.defaultValue) throw std::logic_error("default value too long");
    if (!v.defaultValue.empty()) std::memcpy(d.defaultValue, v.defaultValue.data(), v.defaultValue.size());
    return d;
  }
};

ProgramBuilder::ProgramBuilder() : impl_(new Impl) {
  GlvmProgram& p = impl_->p;
  p.version = 4;
  p.entryFunction = 0;
  for (auto& b : p.backed) b = -1;
  p.colorOutput = p.depthOutput = p.frameData = p.textureDu = p.textureDv = -1;
}
ProgramBuilder::~ProgramBuilder() = default;
ProgramBuilder::ProgramBuilder(ProgramBuilder&&) noexcept = default;
ProgramBuilder& ProgramBuilder::operator=(ProgramBuilder&&) noexcept = default;

int ProgramBuilder::addGlobal(const Var& v) {
  impl_->globals.push_back(impl_->make(v));
  return int(impl_->globals.size()) - 1;
}

int ProgramBuilder::addStruct(std::uint32_t byteSize, const std::vector<Var>& members) {
  Impl& I = *impl_;
  I.vars.emplace_back();
  for (const Var& m : members) I.vars.back().push_back(I.make(m));
  GlvmStructType s;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  s.byteSize = byteSize;
  s.memberCount = std::uint16_t(members.size());
  s.members = I.vars.back().empty() ? nullptr : I.vars.back().data();
  I.structs.push_back(s);
  I.structTable.push_back(&I.structs.back());
  return int(I.structs.size()) - 1;
}

int ProgramBuilder::addFunction(int paramCount, const std::vector<Var>& locals, const Bytes& code) {
  Impl& I = *impl_;
  I.vars.emplace_back();
  for (const Var& v : locals) I.vars.back().push_back(I.make(v));
  GlvmFunction f;
  std::memset(static_cast<void*>(&f), 0, sizeof f);
  f.paramCount = std::uint16_t(paramCount);
  f.localCount = std::uint16_t(locals.size());
  f.locals = I.vars.back().empty() ? nullptr : I.vars.back().data();
  f.codeOffset = std::uint32_t(I.code.size());
  f.codeLength = std::uint32_t(code.size());
  f.nativeIndex = -1;
  f.nativeResultType = -1;
  I.code.insert(I.code.end(), code.begin(), code.end());
  I.functions.push_back(f);
  I.functionTable.push_back(&I.functions.back());
  return int(I.functionTable.size()) - 1;
}

int ProgramBuilder::addNative(int paramCount, std::int16_t nativeIndex, std::int16_t resultType) {
  Impl& I = *impl_;
  GlvmFunction f;
  std::memset(static_cast<void*>(&f), 0, sizeof f);
  f.paramCount = std::uint16_t(paramCount);
  f.localCount = std::uint16_t(paramCount);
  I.vars.emplace_back(std::size_t(paramCount));
  for (GlvmVariable& v : I.vars.back()) v = I.make(Var{});
  f.locals = paramCount ? I.vars.back().data() : nullptr;
  f.nativeIndex = nativeIndex;
  f.nativeResultType = resultType;
  I.functions.push_back(f);
  I.functionTable.push_back(&I.functions.back());
  return int(I.functionTable.size()) - 1;
}

int ProgramBuilder::addNullFunction() {
  impl_->functionTable.push_back(nullptr);
  return int(impl_->functionTable.size()) - 1;
}

ProgramBuilder& ProgramBuilder::entry(int f) {
  impl_->p.entryFunction = std::int16_t(f);
  return *this;
}
ProgramBuilder& ProgramBuilder::version(std::uint16_t w) {
  impl_->p.version = w;
  return *this;
}
ProgramBuilder& ProgramBuilder::colorOutput(int g) {
  impl_->p.colorOutput = g;
  return *this;
}
ProgramBuilder& ProgramBuilder::depthOutput(int g) {
  impl_->p.depthOutput = g;
  return *this;
}
ProgramBuilder& ProgramBuilder::frameData(int g) {
  impl_->p.frameData = g;
  return *this;
}
ProgramBuilder& ProgramBuilder::textureDu(int g) {
  impl_->p.textureDu = g;
  return *this;
}
ProgramBuilder& ProgramBuilder::backed(int which, int g) {
  impl_->p.backed[which] = g;
  return *this;
}
ProgramBuilder& ProgramBuilder::outputTableSize(int n) {
  impl_->p.outputTableSize = n;
  return *this;
}
ProgramBuilder& ProgramBuilder::resetCapacity(int n) {
  impl_->p.resetCapacity = n;
  impl_->resetSet = true;
  return *this;
}

Bytes ProgramBuilder::image() const {
  Impl& I = *impl_;
  GlvmProgram p = I.p;
  p.functionCount = std::uint16_t(I.functionTable.size());
  p.functions = I.functionTable.data();
  static const GlvmFunction* const none[1] = {nullptr};
  if (!p.functions) p.functions = none;
  p.structCount = std::uint32_t(I.structTable.size());
  p.structTypes = I.structTable.empty() ? nullptr : I.structTable.data();
  p.code = I.code.empty() ? nullptr : I.code.data();
  p.codeSize = I.code.size();
  p.globalCount = std::uint16_t(I.globals.size());
  p.globals = I.globals.empty() ? nullptr : I.globals.data();
  if (!I.resetSet) p.resetCapacity = p.globalCount;
  Bytes out;
  if (!glvmSaveImage(p, out)) throw std::logic_error("program not whole");
  return out;
}

Loaded ProgramBuilder::load() const {
  const Bytes b = image();
  Loaded l;
  GlvmImage* img = nullptr;
  l.code = glvmLoadImage(b.data(), b.size(), &img);
  l.image.reset(img);
  return l;
}

int run(GlvmMachine* m, const GlvmProgram* p, void* user) {
  GlvmStartupInfo s{};
  s.userData = user;
  s.unused = -1;
  return glvmRun(m, p, &s);
}

}  // namespace glvmtest
