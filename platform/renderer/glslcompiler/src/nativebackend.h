// The native code generator as the compiler reaches it. It lives in a module
// of its own, libkalo_glslnative.so, the one part of the core that links
// LLVM: a process loads it, and with it LLVM's hundred megabytes, only when
// a shader is first compiled for a native kind, never for the bytecode
// machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "glslcompiler/glslir.h"

namespace KUtils::glslc {

struct NativeUniform {
  int variable;         // index in the module's variables
  unsigned char* data;  // the program's storage of the uniform
};

// The host's lookup of a native by name (the core's GlslNativeResolver).
using NativeResolver = void* (*)(const char* name);

// Native code of one program (see the module's nativeprogram.h).
class NativeBackend {
 public:
  virtual ~NativeBackend() = default;
  // Checks that the module can be generated (done at compilation); false
  // with the reason.
  virtual bool check(std::string& why) = 0;
  virtual std::uint32_t stateSize() const = 0;
  // The compiled entry (compiled on first use) and what keeps it alive;
  // false with the reason.
  virtual bool machineEntry(std::shared_ptr<void>& keep, void*& entry, std::string& why) = 0;
  // The PTX text; false with the reason.
  virtual bool ptxText(std::string& text, std::string& why) = 0;
  virtual void preparePtx() = 0;
};

// The module's one entry, by this name: the code of a module whose
// uniforms' storage belongs to keep (what the code reads holds it).
using MakeNativeBackend = NativeBackend* (*)(const glslir::Module& m, std::vector<NativeUniform> uniforms,
                                             NativeResolver resolver, std::shared_ptr<void> keep);
inline constexpr const char* kNativeBackendEntry = "kaloGlslNativeBackend";
inline constexpr const char* kNativeBackendFile = "libkalo_glslnative.so";

// The module's entry, loaded on the first call (from the folder of the
// object that holds the compiler, then its ../lib, then the loader's search
// path); null with the reason, the same on every later call.
MakeNativeBackend loadNativeBackend(std::string& why);

}  // namespace KUtils::glslc
