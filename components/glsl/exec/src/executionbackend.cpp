/*
 * Holds the compiled program that the backends share and feeds it parameter values. compile asks
 * the core's compiler for a program and setProgram swaps it in, releasing the one before. At frame
 * begin applyProgramParameters matches the values of a ValueIteratorInterface to the program's
 * uniforms by name, and readValues and readByType write them into uniform memory. The execution
 * budget is read from the environment here as well.
 */
#include "glslexec/executionbackend.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>

#include "glslexec/glslowner.h"
#include "glslexec/valueiterator.h"
#include "glvm/machine.h"

namespace KUtils {

// The compiler may be null; compile checks for that and reports it.
ExecutionBackend::ExecutionBackend(GlslOwner* o) : owner(o), compiler(queryGlslCore()) {}

// The program is released before the compiler that made it.
ExecutionBackend::~ExecutionBackend() {
  reset();
  if (compiler) compiler->release();
}

void ExecutionBackend::reset() {
  setProgram(nullptr);
  preparedThreads = 0;
}

// Takes over the caller's reference, so p is not to be released by the caller. Setting the program
// already held releases nothing, which would otherwise leave a dangling pointer.
void ExecutionBackend::setProgram(GlslProgram* p) {
  GlslProgram* old = program;
  program = p;
  if (old && old != p) old->release();
}

// A throw from the compiler leaves the previous program in place. A normal return replaces it even
// if p is still null, and a missing compiler drops it.
GlslResult ExecutionBackend::compile(const char* source, bool sourceIsText) {
  GlslResult result(0, nullptr);
  if (!compiler) {
    setProgram(nullptr);
    result.set(1, "the renderer core has no GLSL compiler");
    return result;
  }
  GlslCompileOptions options;
  options.backendKind = kind;
  options.nativeExtender = nullptr;
  options.nativePrefix = owner ? owner->nativePrefix() : nullptr;
  options.backendOption = 0;
  GlslProgram* p = nullptr;
  try {
    p = sourceIsText ? compiler->compileSource(source, options, result)
                     : compiler->compileFile(source, options, result);
  } catch (const std::exception& e) {
    result.set(1, e.what());
    return result;
  } catch (...) {
    result.set(1, "the compiler failed");
    return result;
  }
  setProgram(p);
  return result;
}

// A whole decimal number above zero is taken; "5000" gives 5000, while "0", "5000x" and a number
// too large for strtoull give the default.
std::uint64_t readExecutionBudget() {
  const char* v = std::getenv("KALO_GLSL_BUDGET");
  // strtoull would accept leading blanks and a sign, and would wrap "-1" to a huge budget, so the
  // first character must be a digit.
  if (!v || *v < '0' || *v > '9') return kDefaultExecutionBudget;
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(v, &end, 10);
  if (errno || *end || n == 0) return kDefaultExecutionBudget;
  return std::uint64_t(n);
}

const char* ExecutionBackend::backendName() const {
  switch (kind) {
    case backendkind::GLVM: return "GLVM";
    case backendkind::NativeCode: return "LLVM/x86";
    case backendkind::PtxText: return "LLVM/PTX";
    default: return "unknown backend";
  }
}

namespace {

// Reads `count` components into consecutive 32-bit slots; the source must
// be valid before each one.
template <class Read>
bool readComponents(ValueIteratorInterface& q, unsigned char* dst, int count, Read read) {
  for (int i = 0; i < count; ++i) {
    if (!q.isValid()) return false;
    read(dst + 4 * i);
  }
  return true;
}

// Writes one value of the given type to dst, four bytes per component or one pointer for a
// sampler. Returns false if the source is not valid or the type is unknown; components read before
// a failure stay written.
bool readByType(ValueIteratorInterface& q, int type, unsigned char* dst) {
  using namespace glsltype;
  if (!q.isValid()) return false;
  auto asInt = [&](unsigned char* p) {
    const std::int32_t v = q.nextInt();
    std::memcpy(p, &v, 4);
  };
  auto asFloat = [&](unsigned char* p) {
    const float v = q.nextFloat();
    std::memcpy(p, &v, 4);
  };
  switch (type) {
    case Bool:
      return readComponents(q, dst, 1, [&](unsigned char* p) {
        const std::int32_t v = q.nextInt() != 0 ? 1 : 0;
        std::memcpy(p, &v, 4);
      });
    case Int: return readComponents(q, dst, 1, asInt);
    case Float: return readComponents(q, dst, 1, asFloat);
    case Vec2:
    case Vec3:
    // Relies on consecutive type codes: Vec3 is Vec2 + 1 and so reads 2 + 1 = 3 components.
    case Vec4: return readComponents(q, dst, 2 + (type - Vec2), asFloat);
    case IVec2:
    case IVec3:
    case IVec4: return readComponents(q, dst, 2 + (type - IVec2), asInt);
    case BVec2:
    case BVec3:
    case BVec4: return readComponents(q, dst, 2 + (type - BVec2), asInt);
    case Mat2: return readComponents(q, dst, 4, asFloat);
    case Mat3: return readComponents(q, dst, 9, asFloat);
    case Mat4: return readComponents(q, dst, 16, asFloat);
    default: break;
  }
  if (type >= FirstSampler && type <= LastSampler) {
    bool special = false;
    // name is called for its flag: it tells whether the parameter holds a texture. If not, the
    // sampler is set to null and the read still succeeds.
    q.name(&special);
    void* tex = special ? q.nextTexture() : nullptr;
    std::memcpy(dst, &tex, sizeof tex);
    return true;
  }
  return false;
}

}  // namespace

bool readValues(ValueIteratorInterface& q, GlslUniformIterator& u) {
  const int n = u.arrayCount();
  auto* base = static_cast<unsigned char*>(u.data());
  if (!base) return false;
  if (n < 1) return readByType(q, u.typeCode(), base);
  // The stride comes from the uniform's size, so padding between elements is kept: three Vec3 in
  // 48 bytes lie 16 apart though each fills 12.
  const int stride = u.byteSize() / n;
  for (int i = 0; i < n; ++i) {
    if (!readByType(q, u.typeCode(), base + static_cast<std::ptrdiff_t>(stride) * i)) return false;
  }
  return true;
}

// The first pass maps names to handles, the second walks the source and selects each match by
// handle, so the two orders need not agree. Uniforms that the source does not name keep their
// values.
void applyProgramParameters(GlslProgram* program, ValueIteratorInterface* source) {
  if (!program || !source) return;
  GlslUniformIterator* it = program->uniforms();
  if (!it) return;
  std::unordered_map<std::string, std::uint64_t> byName;
  while (it->next()) {
    const std::uint32_t f = it->flags();
    if ((f & glslvarflags::Uniform) && (f & glslvarflags::HostParameter)) {
      std::uint64_t h = 0;
      it->handle(&h);
      const char* nm = it->name();
      // emplace keeps the first handle if a name comes up twice.
      byName.emplace(nm ? nm : "", h);
    }
  }
  while (source->hasMore()) {
    bool special = false;
    const char* nm = source->name(&special);
    const std::string name(nm ? nm : "");
    if (special) continue;
    const auto found = byName.find(name);
    if (found != byName.end()) {
      it->select(found->second);
      readValues(*source, *it);
    } else {
      // An unknown parameter has to be passed over, or its components would be taken for the next
      // one.
      source->skip();
    }
  }
  it->release();
}

void ExecutionBackend::reportTimeout() {
  if (owner) owner->logError("%s", glvmErrorText(glvmerr::TimedOut));
}

}  // namespace KUtils
