// The renderer core's GLSL compiler as plug-ins reach it: queryGlslCore
// hands out a compiler instance, which turns shader source (text or a file)
// into a program object. Every object handed out here is given back through
// its release operation, never deleted by the caller.
//
// The core's own compiler (kalo/glslcompiler.h) answers unless another is
// installed (setGlslCoreFactory; null: none). Tests install scripted doubles
// the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kalo/api.h"
#include "kutils/glsltypes.h"

namespace KUtils {

// Flag bits of a program variable: both set on the uniforms the host feeds
// from its parameters.
namespace glslvarflags {
enum : std::uint32_t { Uniform = 0x1, HostParameter = 0x8 };
}

// The outcome of a compilation: code 0 is success; the text says why it
// failed.
class KALO_API GlslResult {
 public:
  explicit GlslResult(int code = 0, const char* text = nullptr) : code_(code), text_(text ? text : "") {}
  explicit operator bool() const { return code_ == 0; }
  bool fail() const { return code_ != 0; }
  const char* what() const { return text_.c_str(); }
  int code() const { return code_; }
  void set(int code, const char* text) {
    code_ = code;
    text_ = text ? text : "";
  }

 private:
  int code_;
  std::string text_;
};

// What every compilation is handed. The layout is the core's.
struct GlslCompileOptions {
  std::int32_t backendKind = 0;
  void* nativeExtender = nullptr;      // always null here
  const char* nativePrefix = nullptr;  // prefix of the natives the code binds
  std::int32_t backendOption = 0;
};
static_assert(sizeof(GlslCompileOptions) == 32, "the core's options record is 32 bytes");
static_assert(offsetof(GlslCompileOptions, nativeExtender) == 8 && offsetof(GlslCompileOptions, nativePrefix) == 16 &&
                  offsetof(GlslCompileOptions, backendOption) == 24,
              "the core's options record layout");

// Walks a program's global variables. next() moves to the first variable on
// its first call and answers false past the last.
class KALO_API GlslUniformIterator {
 public:
  virtual void release() = 0;
  virtual bool next() = 0;
  virtual void select(std::uint64_t handle) = 0;
  virtual void handle(std::uint64_t* out) = 0;
  virtual const char* name() = 0;
  virtual int typeCode() = 0;
  virtual int byteSize() = 0;
  virtual int arrayCount() = 0;  // 0 or less: not an array
  virtual std::uint32_t flags() = 0;
  virtual void* data() = 0;

 protected:
  ~GlslUniformIterator() = default;
};

// A code object made from a program for the native backends: machine code
// with its entry (the native kinds) or the program's PTX text (the GPU
// kind). It owns what it hands out.
class KALO_API GlslCode {
 public:
  virtual void release() = 0;
  // The compiled entry, called with the invocation record; null when the
  // object holds no machine code.
  virtual void* entryAddress() { return nullptr; }
  // The generated PTX text; null when there is none.
  virtual const char* text() { return nullptr; }

 protected:
  ~GlslCode() = default;
};

// Bytes the core hands out; released through release().
class KALO_API GlslBlob {
 public:
  virtual void release() = 0;
  virtual const void* data() = 0;
  virtual std::size_t size() = 0;

 protected:
  ~GlslBlob() = default;
};

class KALO_API GlslProgram {
 public:
  virtual void release() = 0;
  // The compiled image; null when the program is unusable.
  virtual const void* image() = 0;
  virtual GlslCode* generateCode(int mode, GlslResult& result) = 0;
  virtual void preparePtx(int a, int b) = 0;
  // Owned by the caller; null when the program has no variables.
  virtual GlslUniformIterator* uniforms() = 0;
  virtual int shaderKind() = 0;  // 2: the shader builds closures
  virtual int stateSize() = 0;
  // The compiled program as bytes (flags: bit 0 asks for compression, which
  // this core does not do); null when none can be made.
  virtual GlslBlob* serialize(int flags) {
    (void)flags;
    return nullptr;
  }

 protected:
  ~GlslProgram() = default;
};

class KALO_API GlslCore {
 public:
  virtual void release() = 0;
  virtual GlslProgram* compileSource(const char* source, const GlslCompileOptions& options, GlslResult& result) = 0;
  virtual GlslProgram* compileFile(const char* path, const GlslCompileOptions& options, GlslResult& result) = 0;

 protected:
  ~GlslCore() = default;
};

using GlslCoreFactory = GlslCore* (*)();

// Finds a native the generated code calls, by its exported name
// ("max_callback_..."); null when there is none. The plug-in that holds the
// natives installs its own before it compiles; the core's compiler binds
// through the installed one.
using GlslNativeResolver = void* (*)(const char* name);
// Installs the resolver (null: none); answers the previous one.
KALO_API GlslNativeResolver setGlslNativeResolver(GlslNativeResolver resolver);
KALO_API GlslNativeResolver glslNativeResolver();

// A new compiler instance, or null when none is installed.
KALO_API GlslCore* queryGlslCore();
// Installs the maker of compiler instances (null: none); answers the
// previous one. Not for use while a render runs.
KALO_API GlslCoreFactory setGlslCoreFactory(GlslCoreFactory factory);

}  // namespace KUtils
