// A shader object for the store tests: a reference target holding its main
// block (reference 0) and its tweak blocks (references 1..n), compiling
// through a scripted compiler whose shaders are set up by the test.
#pragma once

#include <cstdarg>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "glsltweaks/glsltweakstore.h"
#include "kalo/glslcore.h"
#include "kutils/glsltypes.h"
#include "max/core/reference.h"
#include "tweak_fixtures.h"

namespace TweakTesting {

// A test writes the values as floats whatever the kind, and bytes() turns them into the 16-byte
// form that Iterator hands out. An IVec2 with {3, 7} gives the ints 3 and 7 followed by eight zero
// bytes. Values past the fourth are dropped.
struct Uniform {
  std::string name;
  int code;
  std::vector<float> values;  // as bytes: floats, or ints for the integer kinds
  std::uint32_t flags = KUtils::glslvarflags::Uniform | KUtils::glslvarflags::HostParameter;
  int arrayCount = 0;
  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> b(16, 0);
    // The range test treats each code from IVec2 to BVec4 as an integer kind, so it depends on the
    // order of those codes.
    const bool ints = code == KUtils::glsltype::Int || code == KUtils::glsltype::Bool ||
                      (code >= KUtils::glsltype::IVec2 && code <= KUtils::glsltype::BVec4);
    for (std::size_t i = 0; i < values.size() && i < 4; i++) {
      if (ints) {
        const int v = static_cast<int>(values[i]);
        std::memcpy(&b[4 * i], &v, 4);
      } else {
        std::memcpy(&b[4 * i], &values[i], 4);
      }
    }
    return b;
  }
};

// One scripted compile result. With compiles false the compiler reports error, and an empty image
// makes serialize return null.
struct Shader {
  bool compiles = true;
  std::string error;
  std::vector<Uniform> uniforms;
  std::string image = "compiled";
};

// One map shared by the whole test program, keyed by the exact string passed to the compiler.
inline std::map<std::string, Shader>& shaders() {
  static std::map<std::string, Shader> s;
  return s;
}

// release deletes the object, so a Blob must come from new, and the data pointer dies with it.
class Blob final : public KUtils::GlslBlob {
 public:
  explicit Blob(std::string b) : bytes(std::move(b)) {}
  void release() override { delete this; }
  const void* data() override { return bytes.data(); }
  std::size_t size() override { return bytes.size(); }
  std::string bytes;
};

// Works on its own copies of the shader and its bytes, so writes through data() do not reach the
// script. The position starts before the first uniform: next() or select() must come first, or
// at() throws. A handle is simply the position, which select() takes back.
class Iterator final : public KUtils::GlslUniformIterator {
 public:
  explicit Iterator(const Shader& s) : shader(s) {
    for (const Uniform& u : s.uniforms) buffers.push_back(u.bytes());
  }
  void release() override { delete this; }
  bool next() override { return ++pos < static_cast<int>(shader.uniforms.size()); }
  void select(std::uint64_t h) override { pos = static_cast<int>(h); }
  void handle(std::uint64_t* out) override { *out = static_cast<std::uint64_t>(pos); }
  const char* name() override { return cur().name.c_str(); }
  int typeCode() override { return cur().code; }
  int byteSize() override { return 16; }
  int arrayCount() override { return cur().arrayCount; }
  std::uint32_t flags() override { return cur().flags; }
  void* data() override { return data_at(); }

 private:
  const Uniform& cur() const { return shader.uniforms.at(static_cast<std::size_t>(pos)); }
  void* data_at() { return buffers.at(static_cast<std::size_t>(pos)).data(); }
  Shader shader;
  std::vector<std::vector<unsigned char>> buffers;
  int pos = -1;
};

// Holds a copy of the Shader, so later edits to the map do not affect a program already compiled.
class Program final : public KUtils::GlslProgram {
 public:
  explicit Program(Shader s) : shader(std::move(s)) {}
  void release() override { delete this; }
  // The address only serves as a non-null value; there is no image behind it.
  const void* image() override { return this; }
  KUtils::GlslCode* generateCode(int, KUtils::GlslResult&) override { return nullptr; }
  void preparePtx(int, int) override {}
  // Returns null when there are no uniforms. Otherwise the caller owns the iterator and must
  // release it.
  KUtils::GlslUniformIterator* uniforms() override { return shader.uniforms.empty() ? nullptr : new Iterator(shader); }
  int shaderKind() override { return 0; }
  int stateSize() override { return 0; }
  KUtils::GlslBlob* serialize(int flags) override {
    lastSerializeFlags() = flags;
    return shader.image.empty() ? nullptr : new Blob(shader.image);
  }
  // Shared by all programs and not reset by CoreScope, so a test sees the flags of the latest
  // serialize call, or -1 if there has been none.
  static int& lastSerializeFlags() {
    static int f = -1;
    return f;
  }
  Shader shader;
};

// Source text and file paths go through the same lookup, so a test registers a shader under
// whichever string the code under test will pass.
class Core : public KUtils::GlslCore {
 public:
  // Does nothing because make() hands out a static object that must not be deleted.
  void release() override {}
  KUtils::GlslProgram* compileSource(const char* s, const KUtils::GlslCompileOptions&, KUtils::GlslResult& r) override {
    return compile(s, r);
  }
  KUtils::GlslProgram* compileFile(const char* s, const KUtils::GlslCompileOptions&, KUtils::GlslResult& r) override {
    return compile(s, r);
  }
  static KUtils::GlslCore* make() {
    static Core c;
    return &c;
  }

 private:
  // An unknown key gives code 3, and a shader scripted to fail gives code 2 with its own message.
  // On success the caller owns the new Program.
  KUtils::GlslProgram* compile(const char* s, KUtils::GlslResult& r) {
    const auto it = shaders().find(s);
    if (it == shaders().end()) {
      r.set(3, "no such shader");
      return nullptr;
    }
    if (!it->second.compiles) {
      r.set(2, it->second.error.c_str());
      return nullptr;
    }
    return new Program(it->second);
  }
};

// Installs the scripted compiler (GLVM backend) for a test.
class CoreScope {
 public:
  // Clears the map, so shaders must be registered after the scope is created.
  CoreScope() {
    shaders().clear();
    previous = KUtils::setGlslCoreFactory(&Core::make);
  }
  // Puts the earlier factory back, but the registered shaders stay until the next scope clears
  // them.
  ~CoreScope() { KUtils::setGlslCoreFactory(previous); }

 private:
  KUtils::GlslCoreFactory previous;
};

class GlslObject : public ReferenceTarget, public KUtils::MtlGLSL, public KaloTweaks::GlslTweakStore {
 public:
  // MtlGLSL stands before GlslTweakStore in the base list, so it is already constructed when the
  // store receives the reference to it.
  GlslObject() : GlslTweakStore(static_cast<KUtils::MtlGLSL&>(*this)) {
    chooseBackend(0, 0);
    ReplaceReference(0, CreateParameterBlock2(&mainDesc(), this));
  }
  // The references must go while this class still exists, because dropping them relies on its
  // GetReference and SetReference overrides.
  ~GlslObject() override { DeleteAllRefsFromMe(); }
  Class_ID ClassID() override { return Class_ID(0x7e57, 0x1); }
  void GetClassName(MSTR& s) override { s = u"GlslObject"; }
  int NumRefs() override { return 1 + static_cast<int>(tweakBlocks.size()); }
  // Reference 0 is the main block and reference i is tweakBlocks[i - 1], so reference 3 is the
  // third tweak block. An index past the end gives null.
  RefTargetHandle GetReference(int i) override {
    if (i == 0) return pblock;
    return i - 1 < static_cast<int>(tweakBlocks.size()) ? tweakBlocks[static_cast<std::size_t>(i - 1)] : nullptr;
  }
  // An index past the end is ignored, so tweakBlocks must be grown before a new block is set as a
  // reference.
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) pblock = static_cast<IParamBlock2*>(t);
    if (i >= 1 && i - 1 < static_cast<int>(tweakBlocks.size()))
      tweakBlocks[static_cast<std::size_t>(i - 1)] = static_cast<IParamBlock2*>(t);
  }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  ReferenceMaker* tweakBlockOwner() override { return this; }
  ParamBlockDesc2* tweakBlockDesc() override { return &tweakDesc(); }
  void shaderLoaded(const char* path) override { onShaderLoaded(path); }
  void log(const char* format, ...) override {
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    // vsnprintf cuts a message to 2047 characters plus the terminator, so tests cannot match text
    // beyond that.
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    lines.emplace_back(buf);
  }
  void logError(const char* format, ...) override {
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    errors.emplace_back(buf);
  }
  std::vector<std::string> lines;
  // What went to the log's error level.
  std::vector<std::string> errors;
};

}  // namespace TweakTesting
