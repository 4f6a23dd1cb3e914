// Native code of one program, through the generator module (loaded on
// first use): what the compiler's programs hold for the native kinds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kalo/glslcore.h"
#include "nativebackend.h"

namespace KUtils::glslc {

class NativeProgramCode {
 public:
  // keep: what the uniforms' storage belongs to; code objects hold it.
  NativeProgramCode(const glslir::Module& m, std::vector<NativeUniform> uniforms, GlslNativeResolver resolver,
                    std::shared_ptr<void> keep);

  // Checks that the module can be generated (done at compilation); false
  // with the reason (also when the generator module cannot be loaded).
  bool check(std::string& why);
  std::uint32_t stateSize() const { return backend_ ? backend_->stateSize() : 0; }
  GlslCode* machineCode(GlslResult& result);
  GlslCode* ptxCode(GlslResult& result);
  void preparePtx();

 private:
  std::unique_ptr<NativeBackend> backend_;
  std::string failure_;
};

}  // namespace KUtils::glslc
