// Test doubles of the GLSL execution tests: a scripted compiler (programs
// and their uniforms set up by the test), a parameter source fed from a
// table, an owner that records its log, and a backend that records its runs.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "glslexec/executionbackend.h"
#include "glslexec/mtlglsl.h"
#include "glslexec/valueiterator.h"
#include "kalo/glslcore.h"
#include "kalo/render.h"

namespace GlslTesting {

struct Variable {
  std::string name;
  int type = KUtils::glsltype::Float;
  int byteSize = 4;
  int arrayCount = 0;
  std::uint32_t flags = KUtils::glslvarflags::Uniform | KUtils::glslvarflags::HostParameter;
  std::vector<unsigned char> storage;  // byteSize bytes

  Variable(std::string n, int t, int size, int count = 0)
      : name(std::move(n)), type(t), byteSize(size), arrayCount(count) {
    storage.assign(size, 0);
  }
  template <class T>
  T at(int byteOffset) const {
    T v;
    std::memcpy(&v, storage.data() + byteOffset, sizeof v);
    return v;
  }
  template <class T>
  void fill(T v) {
    for (std::size_t o = 0; o + sizeof v <= storage.size(); o += sizeof v)
      std::memcpy(storage.data() + o, &v, sizeof v);
  }
};

// What a script makes of a compilation.
struct Script {
  bool succeeds = true;
  std::string error;
  bool usable = true;  // image() non-null
  int kind = 0;
  std::vector<Variable> variables;
  // A compiler that throws instead of answering: 1 std::length_error, 2
  // std::bad_alloc, 3 something that is no std::exception.
  int throws = 0;
};

struct CoreLog {
  int programsReleased = 0;
  int coresReleased = 0;
  int iteratorsReleased = 0;
  std::vector<KUtils::GlslCompileOptions> options;
  std::vector<std::string> prefixes;
  std::vector<std::string> sources;
  std::vector<bool> asText;
};

class ScriptedProgram final : public KUtils::GlslProgram {
 public:
  ScriptedProgram(Script s, CoreLog& l) : script(std::move(s)), log(l) {}
  void release() override {
    log.programsReleased++;
    delete this;
  }
  const void* image() override { return script.usable ? this : nullptr; }
  KUtils::GlslCode* generateCode(int, KUtils::GlslResult&) override { return nullptr; }
  void preparePtx(int, int) override {}
  KUtils::GlslUniformIterator* uniforms() override;
  int shaderKind() override { return script.kind; }
  int stateSize() override { return 0; }

  Variable* find(const std::string& n) {
    for (auto& v : script.variables)
      if (v.name == n) return &v;
    return nullptr;
  }
  Script script;
  CoreLog& log;
};

class ScriptedIterator final : public KUtils::GlslUniformIterator {
 public:
  ScriptedIterator(ScriptedProgram& p) : program(p) {}
  void release() override {
    program.log.iteratorsReleased++;
    delete this;
  }
  bool next() override { return ++pos < static_cast<int>(program.script.variables.size()); }
  void select(std::uint64_t h) override { pos = static_cast<int>(h); }
  void handle(std::uint64_t* out) override { *out = static_cast<std::uint64_t>(pos); }
  const char* name() override { return cur().name.c_str(); }
  int typeCode() override { return cur().type; }
  int byteSize() override { return cur().byteSize; }
  int arrayCount() override { return cur().arrayCount; }
  std::uint32_t flags() override { return cur().flags; }
  void* data() override { return cur().storage.data(); }

 private:
  Variable& cur() { return program.script.variables.at(pos); }
  ScriptedProgram& program;
  int pos = -1;
};

inline KUtils::GlslUniformIterator* ScriptedProgram::uniforms() {
  if (script.variables.empty()) return nullptr;
  return new ScriptedIterator(*this);
}

// The compiler instances handed out compile by the scripts of this object,
// keyed by source (text or path); an unknown source fails.
class ScriptedCore : public KUtils::GlslCore {
 public:
  void release() override { log().coresReleased++; }
  KUtils::GlslProgram* compileSource(const char* s, const KUtils::GlslCompileOptions& o,
                                     KUtils::GlslResult& r) override {
    return compile(s, o, r, true);
  }
  KUtils::GlslProgram* compileFile(const char* s, const KUtils::GlslCompileOptions& o, KUtils::GlslResult& r) override {
    return compile(s, o, r, false);
  }

  static std::map<std::string, Script>& scripts() {
    static std::map<std::string, Script> s;
    return s;
  }
  static CoreLog& log() {
    static CoreLog l;
    return l;
  }
  static ScriptedProgram*& lastProgram() {
    static ScriptedProgram* p = nullptr;
    return p;
  }
  static KUtils::GlslCore* make() {
    static ScriptedCore core;
    return &core;
  }

 private:
  KUtils::GlslProgram* compile(const char* s, const KUtils::GlslCompileOptions& o, KUtils::GlslResult& r, bool text) {
    log().options.push_back(o);
    log().prefixes.push_back(o.nativePrefix ? o.nativePrefix : "(null)");
    log().sources.push_back(s);
    log().asText.push_back(text);
    const auto it = scripts().find(s);
    if (it == scripts().end()) {
      r.set(3, "no such shader");
      return nullptr;
    }
    if (it->second.throws == 1) throw std::length_error("cannot create std::vector larger than max_size()");
    if (it->second.throws == 2) throw std::bad_alloc();
    if (it->second.throws == 3) throw 42;
    if (!it->second.succeeds) {
      r.set(2, it->second.error.c_str());
      return nullptr;
    }
    auto* p = new ScriptedProgram(it->second, log());
    lastProgram() = p;
    return p;
  }
};

// Installs the scripted compiler for one test and clears its scripts and
// log.
class ScriptedCoreScope {
 public:
  ScriptedCoreScope() {
    ScriptedCore::scripts().clear();
    ScriptedCore::log() = CoreLog{};
    ScriptedCore::lastProgram() = nullptr;
    previous = KUtils::setGlslCoreFactory(&ScriptedCore::make);
  }
  ~ScriptedCoreScope() { KUtils::setGlslCoreFactory(previous); }

 private:
  KUtils::GlslCoreFactory previous;
};

// One parameter of a scripted source.
struct Param {
  std::string name;
  std::vector<double> values;  // read as ints or floats as asked
  bool header = false;         // a special entry: the name query sets the flag
  bool isTexture = false;
  void* texture = nullptr;
};

class TableSource : public KUtils::ValueIteratorInterface {
 public:
  explicit TableSource(std::vector<Param> p) : params(std::move(p)) {}
  int nextInt() override { return static_cast<int>(take()); }
  float nextFloat() override { return static_cast<float>(take()); }
  const char* name(bool* special) override {
    const Param& p = params.at(cur);
    if (named) textureAsked = true;
    *special = named ? (p.isTexture && p.texture) : p.header;
    named = true;
    return p.name.c_str();
  }
  void* nextTexture() override {
    textureTaken = true;
    return params.at(cur).texture;
  }
  bool hasMore() override {
    while (cur < params.size() && finished()) {
      ++cur;
      pos = 0;
      named = skipped = textureTaken = textureAsked = false;
    }
    return cur < params.size();
  }
  bool isValid() override {
    if (cur >= params.size()) return false;
    const Param& p = params[cur];
    return pos < p.values.size() || (p.isTexture && !textureAsked);
  }
  void skip() override {
    skips++;
    skipped = true;
  }
  int skips = 0;

 private:
  // Every step of the loop names its parameter first: the next step is
  // the next parameter, whatever the step read of this one.
  bool finished() const { return named; }
  double take() {
    const Param& p = params.at(cur);
    return pos < p.values.size() ? p.values[pos++] : 0.0;
  }
  std::vector<Param> params;
  std::size_t cur = 0, pos = 0;
  bool named = false, skipped = false, textureTaken = false, textureAsked = false;
};

// An owner whose log and shaderLoaded calls are kept.
class RecordingMaterial : public KUtils::MtlGLSL {
 public:
  void log(const char* format, ...) override {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    lines.emplace_back(buf);
  }
  void shaderLoaded(const char* path) override { loaded.emplace_back(path ? path : "(none)"); }
  std::vector<std::string> lines;
  std::vector<std::string> loaded;
};

// A backend that runs a test's function in place of a shader.
struct RecordingThread {
  float result[4] = {0, 0, 0, 1};
};
class RecordingBackend : public KUtils::ExecutionBackendImpl<RecordingThread> {
 public:
  using Run = std::function<void(int thread, KUtils::ShaderCallRecord&)>;
  RecordingBackend(KUtils::GlslOwner* owner, Run r) : ExecutionBackendImpl(owner, 0, 0), onRun(std::move(r)) {
    program = new ScriptedProgram(Script{}, ownLog);
  }
  void prepareThreads(int n, int depth) override {
    ensureThreads(n);
    preparedDepth = depth;
  }
  void run(int t, KUtils::ShaderCallRecord& rec, const float init[4]) override {
    runs++;
    if (RecordingThread* d = thread(t)) std::memcpy(d->result, init, sizeof d->result);
    if (onRun) onRun(t, rec);
  }
  float* threadResult(int t) override {
    RecordingThread* d = thread(t);
    return d ? d->result : nullptr;
  }
  void frameBegin(KUtils::ValueIteratorInterface* s, KUtils::KaloRenderer*) override { applyParameters(s); }
  Run onRun;
  CoreLog ownLog;
  int preparedDepth = -2;
  std::atomic<int> runs{0};
};

// The render's records as a material sees them.
class TestRenderer : public KUtils::KaloRenderer {
 public:
  explicit TestRenderer(int threads) { seq.numThreads = threads; }
  KUtils::KaloSequenceData* getSequenceData() override { return &seq; }
  KUtils::KaloFrameData* getFrameData() override { return &frame; }
  KUtils::KaloSequenceData seq;
  KUtils::KaloFrameData frame;
};

}  // namespace GlslTesting
