// Native code of one program: the generated module optimised and compiled
// in process (ORC JIT) once, shared by the code objects handed to the
// render threads; and the same module as PTX text for the GPU kind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kalo/glslcore.h"
#include "nativegen.h"

namespace KUtils::glslc {

class NativeProgramCode {
 public:
  // keep: what the uniforms' storage belongs to; code objects hold it.
  NativeProgramCode(const glslir::Module& m, std::vector<NativeUniform> uniforms, GlslNativeResolver resolver,
                    std::shared_ptr<void> keep);
  ~NativeProgramCode();

  // Checks that the module can be generated (done at compilation); false
  // with the reason.
  bool check(std::string& why);
  std::uint32_t stateSize() const { return shape_.stateSize; }

  // A code object over the compiled entry (compiled on first use); null
  // with the reason in result.
  GlslCode* machineCode(GlslResult& result);
  // A code object holding the PTX text; null with the reason.
  GlslCode* ptxCode(GlslResult& result);
  void preparePtx();

 private:
  struct Compiled;
  void* resolve(const std::string& name) const;

  const glslir::Module& module_;
  std::vector<NativeUniform> uniforms_;
  GlslNativeResolver resolver_;
  std::shared_ptr<void> keep_;
  NativeShape shape_;
  std::shared_ptr<Compiled> compiled_;
  std::string failure_;
  bool ptxDone_ = false;
  std::string ptx_;
  std::string ptxFailure_;
};

}  // namespace KUtils::glslc
