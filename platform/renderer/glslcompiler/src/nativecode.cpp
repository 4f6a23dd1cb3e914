/*
 * Puts the generator module's backend behind the compiler's code objects. The constructor obtains
 * the backend or keeps the reason it could not; later calls then either forward to it or hand that
 * reason out. Results are heap objects that the caller ends with release().
 */
#include "nativecode.h"

namespace KUtils::glslc {

namespace {

// One render thread's handle on the shared machine code.
class MachineCode final : public GlslCode {
 public:
  MachineCode(std::shared_ptr<void> keep, void* entry) : keep_(std::move(keep)), entry_(entry) {}
  // Deletes the object itself, so it must come from new and must not be touched afterwards.
  void release() override { delete this; }
  void* entryAddress() override { return entry_; }

 private:
  std::shared_ptr<void> keep_;
  void* entry_;
};

class PtxCode final : public GlslCode {
 public:
  explicit PtxCode(std::string t) : text_(std::move(t)) {}
  void release() override { delete this; }
  // The pointer is into text_ and dies with release().
  const char* text() override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace

NativeProgramCode::NativeProgramCode(const glslir::Module& m, std::vector<NativeUniform> uniforms,
                                     GlslNativeResolver resolver, std::shared_ptr<void> keep) {
  if (MakeNativeBackend make = loadNativeBackend(failure_))
    backend_.reset(make(m, std::move(uniforms), resolver, std::move(keep)));
}

bool NativeProgramCode::check(std::string& why) {
  if (!backend_) {
    why = failure_;
    return false;
  }
  return backend_->check(why);
}

GlslCode* NativeProgramCode::machineCode(GlslResult& result) {
  std::shared_ptr<void> keep;
  void* entry = nullptr;
  // Starts as the load failure, so that the short circuit below reports it when there is no
  // backend to give a reason.
  std::string why = failure_;
  if (!backend_ || !backend_->machineEntry(keep, entry, why)) {
    result.set(1, why.c_str());
    return nullptr;
  }
  return new MachineCode(std::move(keep), entry);
}

GlslCode* NativeProgramCode::ptxCode(GlslResult& result) {
  std::string text, why = failure_;
  if (!backend_ || !backend_->ptxText(text, why)) {
    result.set(1, why.c_str());
    return nullptr;
  }
  return new PtxCode(std::move(text));
}

void NativeProgramCode::preparePtx() {
  if (backend_) backend_->preparePtx();
}

}  // namespace KUtils::glslc
