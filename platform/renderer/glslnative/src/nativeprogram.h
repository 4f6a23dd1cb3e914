// Native code of one program: the generated module optimised and compiled
// in process (ORC JIT) once, shared by the code objects handed to the
// render threads; and the same module as PTX text for the GPU kind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nativebackend.h"
#include "nativegen.h"

namespace KUtils::glslc {

class NativeProgram final : public NativeBackend {
 public:
  // keep: what the uniforms' storage belongs to; code objects hold it.
  NativeProgram(const glslir::Module& m, std::vector<NativeUniform> uniforms, NativeResolver resolver,
                std::shared_ptr<void> keep);
  ~NativeProgram() override;

  // Checks that the module can be generated (done at compilation); false
  // with the reason.
  bool check(std::string& why) override;
  std::uint32_t stateSize() const override { return shape_.stateSize; }

  bool machineEntry(std::shared_ptr<void>& keep, void*& entry, std::string& why) override;
  bool ptxText(std::string& text, std::string& why) override;
  void preparePtx() override;

 private:
  struct Compiled;
  void* resolve(const std::string& name) const;

  const glslir::Module& module_;
  std::vector<NativeUniform> uniforms_;
  NativeResolver resolver_;
  std::shared_ptr<void> keep_;
  NativeShape shape_;
  std::shared_ptr<Compiled> compiled_;
  std::string failure_;
  bool ptxDone_ = false;
  std::string ptx_;
  std::string ptxFailure_;
};

}  // namespace KUtils::glslc
