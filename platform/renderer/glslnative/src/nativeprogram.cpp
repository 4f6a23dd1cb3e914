/*
 * Turns one shader module into code, either compiled into this process with LLVM's ORC JIT or
 * written out as PTX text. Both paths call generateNative afresh, run the same optimiser pipeline
 * and keep their result, or the reason they failed, so that later calls only read it. A
 * process-wide lock covers both paths. check generates as well, but keeps only the shape, from
 * which stateSize answers, so it has to run before that size is read. Names of host functions go
 * through the caller's resolver, or through dlsym when there is none.
 */
#include "nativeprogram.h"

#include <dlfcn.h>
#include <llvm/ExecutionEngine/Orc/Core.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Passes/OptimizationLevel.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Target/TargetOptions.h>

#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
void LLVMInitializeNVPTXTargetInfo();
void LLVMInitializeNVPTXTarget();
void LLVMInitializeNVPTXTargetMC();
void LLVMInitializeNVPTXAsmPrinter();
}

namespace KUtils::glslc {

namespace {

// One lock for every program in the process, so only one compilation runs at a time. It also
// guards compiled_, failure_ and the PTX fields. It is not recursive: a method that holds it must
// not call another that takes it.
std::mutex& jitLock() {
  static std::mutex m;
  return m;
}

// Target registration writes LLVM's global registry, so it happens once per process whichever
// thread comes first. The NVPTX calls are needed besides the native ones, or the lookup in
// preparePtx would not find its target.
void initialiseTargets() {
  static std::once_flag once;
  std::call_once(once, [] {
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
    LLVMInitializeNVPTXTargetInfo();
    LLVMInitializeNVPTXTarget();
    LLVMInitializeNVPTXTargetMC();
    LLVMInitializeNVPTXAsmPrinter();
  });
}

std::string textOf(llvm::Error e) {
  std::string s;
  llvm::raw_string_ostream os(s);
  os << e;
  return os.str();
}

// The C library's functions the generated code calls under names of its
// own (so the optimiser does not treat them as the library's and replace
// them by other computations).
struct MathFunction {
  const char* name;
  void* address;
};
// std::sin and the others are overloaded, so their addresses cannot be taken without naming a
// type. These wrappers pick the float overload and give each function one address for the table.
float callSin(float x) { return std::sin(x); }
float callCos(float x) { return std::cos(x); }
float callTan(float x) { return std::tan(x); }
float callAsin(float x) { return std::asin(x); }
float callAcos(float x) { return std::acos(x); }
float callAtan(float x) { return std::atan(x); }
float callSinh(float x) { return std::sinh(x); }
float callCosh(float x) { return std::cosh(x); }
float callTanh(float x) { return std::tanh(x); }
float callExp(float x) { return std::exp(x); }
float callLog(float x) { return std::log(x); }
float callExp2(float x) { return std::exp2(x); }
float callLog2(float x) { return std::log2(x); }
float callAtan2(float y, float x) { return std::atan2(y, x); }
float callPow(float x, float y) { return std::pow(x, y); }
const MathFunction kMath[] = {
    {"sinf", reinterpret_cast<void*>(&callSin)},   {"cosf", reinterpret_cast<void*>(&callCos)},
    {"tanf", reinterpret_cast<void*>(&callTan)},   {"asinf", reinterpret_cast<void*>(&callAsin)},
    {"acosf", reinterpret_cast<void*>(&callAcos)}, {"atanf", reinterpret_cast<void*>(&callAtan)},
    {"sinhf", reinterpret_cast<void*>(&callSinh)}, {"coshf", reinterpret_cast<void*>(&callCosh)},
    {"tanhf", reinterpret_cast<void*>(&callTanh)}, {"expf", reinterpret_cast<void*>(&callExp)},
    {"logf", reinterpret_cast<void*>(&callLog)},   {"exp2f", reinterpret_cast<void*>(&callExp2)},
    {"log2f", reinterpret_cast<void*>(&callLog2)}, {"atan2f", reinterpret_cast<void*>(&callAtan2)},
    {"powf", reinterpret_cast<void*>(&callPow)},
};

// The target machine lets the passes use the target's own costs; it is borrowed and must outlive
// the call. The four analysis managers refer to each other, so the proxies have to be registered
// before the pipeline runs.
void optimise(llvm::Module& m, llvm::TargetMachine* tm) {
  llvm::LoopAnalysisManager lam;
  llvm::FunctionAnalysisManager fam;
  llvm::CGSCCAnalysisManager cgam;
  llvm::ModuleAnalysisManager mam;
  llvm::PassBuilder pb(tm);
  pb.registerModuleAnalyses(mam);
  pb.registerCGSCCAnalyses(cgam);
  pb.registerFunctionAnalyses(fam);
  pb.registerLoopAnalyses(lam);
  pb.crossRegisterProxies(lam, fam, cgam, mam);
  llvm::ModulePassManager mpm = pb.buildPerModuleDefaultPipeline(llvm::OptimizationLevel::O2);
  mpm.run(m, mam);
}

}  // namespace

// What a caller's keep pointer holds alive. Members are destroyed in reverse order, so the JIT and
// its code go before the uniform storage that the code reads.
struct NativeProgram::Compiled {
  std::shared_ptr<void> uniforms;  // read by the code
  std::unique_ptr<llvm::orc::LLJIT> jit;
  void* entry = nullptr;
};

// The module is held by reference and must outlive this object's generating calls. Nothing is
// generated here.
NativeProgram::NativeProgram(const glslir::Module& m, std::vector<NativeUniform> uniforms, NativeResolver resolver,
                             std::shared_ptr<void> keep)
    : module_(m), uniforms_(std::move(uniforms)), resolver_(resolver), keep_(std::move(keep)) {}

NativeProgram::~NativeProgram() = default;

// A given resolver is the only source: a name it does not know yields null, without falling back
// to dlsym.
void* NativeProgram::resolve(const std::string& name) const {
  if (resolver_) return resolver_(name.c_str());
  return ::dlsym(RTLD_DEFAULT, name.c_str());
}

namespace {
// NativeExists is a plain function pointer with no room for context, so the resolver reaches
// existsNative through this variable. It is set just before each generateNative call and cleared
// after it; being per thread, it leaves generations on other threads alone.
thread_local NativeResolver checkingResolver = nullptr;
// Follows the same rule as resolve, so a name accepted during generation is looked up the same way
// when the JIT binds it.
bool existsNative(const char* name) {
  if (checkingResolver) return checkingResolver(name) != nullptr;
  return ::dlsym(RTLD_DEFAULT, name) != nullptr;
}
}  // namespace

bool NativeProgram::check(std::string& why) {
  initialiseTargets();
  // Declared before the module so that it is destroyed after it; a module must not outlive its
  // context.
  llvm::LLVMContext context;
  std::unique_ptr<llvm::Module> m;
  checkingResolver = resolver_;
  const bool ok = generateNative(module_, uniforms_, &existsNative, context, m, shape_, why);
  checkingResolver = nullptr;
  return ok;
}

bool NativeProgram::machineEntry(std::shared_ptr<void>& keep, void*& entry, std::string& why) {
  std::lock_guard<std::mutex> lock(jitLock());
  // A stored failure counts as an answer too: later calls return the same reason without compiling
  // again.
  if (!compiled_ && failure_.empty()) {
    initialiseTargets();
    auto context = std::make_unique<llvm::LLVMContext>();
    std::unique_ptr<llvm::Module> m;
    std::string why;
    checkingResolver = resolver_;
    NativeShape shape;
    const bool made = generateNative(module_, uniforms_, &existsNative, *context, m, shape, why);
    checkingResolver = nullptr;
    auto builder = llvm::orc::JITTargetMachineBuilder::detectHost();
    if (!made) {
      failure_ = why;
    } else if (!builder) {
      failure_ = "native code: " + textOf(builder.takeError());
    } else {
      // Results are fixed to the bit: no fused multiply-add.
      builder->getOptions().AllowFPOpFusion = llvm::FPOpFusion::Strict;
      builder->setCodeGenOptLevel(llvm::CodeGenOpt::Default);
      auto tm = builder->createTargetMachine();
      auto jit = llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(*builder).create();
      if (!tm) {
        failure_ = "native code: " + textOf(tm.takeError());
      } else if (!jit) {
        failure_ = "native code: " + textOf(jit.takeError());
      } else {
        // The layout must be set before optimising, because passes fold sizes and offsets from it,
        // and the JIT refuses a module whose layout differs from its own.
        m->setDataLayout((*jit)->getDataLayout());
        m->setTargetTriple((*jit)->getTargetTriple().str());
        // Done by hand because LLJIT by default only lowers the IR it is given.
        optimise(*m, tm->get());
        llvm::orc::SymbolMap symbols;
        auto add = [&](const std::string& name, void* address) {
          symbols[(*jit)->mangleAndIntern(name)] =
              llvm::JITEvaluatedSymbol(llvm::pointerToJITTargetAddress(address),
                                       llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable);
        };
        // A missing native ends the loop with failure_ set, and each later stage is skipped
        // because it first tests that failure_ is empty.
        for (const std::string& n : shape.natives) {
          void* address = resolve(n);
          if (!address) {
            failure_ = "native code: no native named " + n;
            break;
          }
          add(n, address);
        }
        // The generated code uses prefixed names: the entry "sinf" is defined as "kalo_sinf" and
        // leads to callSin.
        for (const MathFunction& f : kMath) add(std::string("kalo_") + f.name, f.address);
        // LLVM may lower block fills and copies to calls of these two, even where the generator
        // named neither.
        add("memset", reinterpret_cast<void*>(&std::memset));
        add("memcpy", reinterpret_cast<void*>(&std::memcpy));
        if (failure_.empty()) {
          if (llvm::Error e = (*jit)->getMainJITDylib().define(llvm::orc::absoluteSymbols(symbols)))
            failure_ = "native code: " + textOf(std::move(e));
        }
        if (failure_.empty()) {
          // The context moves in with its module, since the JIT compiles later and needs both.
          if (llvm::Error e = (*jit)->addIRModule(llvm::orc::ThreadSafeModule(std::move(m), std::move(context))))
            failure_ = "native code: " + textOf(std::move(e));
        }
        if (failure_.empty()) {
          // Compilation happens on this lookup, so unresolved symbols and code generation errors
          // surface here.
          auto entry = (*jit)->lookup(kNativeEntryName);
          if (!entry) {
            failure_ = "native code: " + textOf(entry.takeError());
          } else {
            // compiled_ is assigned only once the entry is found, so a non-null compiled_ is
            // always complete.
            auto c = std::make_shared<Compiled>();
            c->entry = reinterpret_cast<void*>(entry->getAddress());
            c->uniforms = keep_;
            c->jit = std::move(*jit);
            compiled_ = std::move(c);
          }
        }
      }
    }
  }
  if (!compiled_) {
    why = failure_;
    return false;
  }
  // Shares ownership, so the code stays mapped while the caller holds keep, even after this
  // program is destroyed.
  keep = compiled_;
  entry = compiled_->entry;
  return true;
}

void NativeProgram::preparePtx() {
  std::lock_guard<std::mutex> lock(jitLock());
  if (ptxDone_) return;
  // Set before the work, so a failed attempt is not repeated; its reason stays in ptxFailure_.
  ptxDone_ = true;
  initialiseTargets();
  llvm::LLVMContext context;
  std::unique_ptr<llvm::Module> m;
  std::string why;
  NativeShape shape;
  checkingResolver = resolver_;
  const bool made = generateNative(module_, uniforms_, &existsNative, context, m, shape, why);
  checkingResolver = nullptr;
  if (!made) {
    ptxFailure_ = why;
    return;
  }
  const std::string triple = "nvptx64-nvidia-cuda";
  std::string err;
  const llvm::Target* target = llvm::TargetRegistry::lookupTarget(triple, err);
  if (!target) {
    ptxFailure_ = "PTX: " + err;
    return;
  }
  std::unique_ptr<llvm::TargetMachine> tm(
      target->createTargetMachine(triple, "sm_50", "", llvm::TargetOptions(), llvm::None));
  if (!tm) {
    ptxFailure_ = "PTX: no target machine";
    return;
  }
  m->setDataLayout(tm->createDataLayout());
  m->setTargetTriple(triple);
  optimise(*m, tm.get());
  llvm::SmallString<0> text;
  // This stream is unbuffered and writes straight into text, so no flush is needed before the text
  // is read.
  llvm::raw_svector_ostream os(text);
  llvm::legacy::PassManager pm;
  // Returns true when the target cannot emit this kind of file.
  if (tm->addPassesToEmitFile(pm, os, nullptr, llvm::CGFT_AssemblyFile)) {
    ptxFailure_ = "PTX: the target cannot write text";
    return;
  }
  pm.run(*m);
  ptx_ = std::string(text.str());
}

bool NativeProgram::ptxText(std::string& text, std::string& why) {
  // Takes and releases the lock itself, so it must be called before the lock below; the other
  // order would deadlock.
  preparePtx();
  std::lock_guard<std::mutex> lock(jitLock());
  if (ptx_.empty()) {
    why = ptxFailure_.empty() ? "PTX: no text" : ptxFailure_;
    return false;
  }
  text = ptx_;
  return true;
}

}  // namespace KUtils::glslc

// The module's entry (kNativeBackendEntry), the one name it exports.
extern "C" __attribute__((visibility("default"))) KUtils::glslc::NativeBackend* kaloGlslNativeBackend(
    const KUtils::glslir::Module& m, std::vector<KUtils::glslc::NativeUniform> uniforms,
    KUtils::glslc::NativeResolver resolver, std::shared_ptr<void> keep) {
  return new KUtils::glslc::NativeProgram(m, std::move(uniforms), resolver, std::move(keep));
}

namespace {
// The entry's type is the one the compiler loads it as.
[[maybe_unused]] constexpr KUtils::glslc::MakeNativeBackend kEntryType = &kaloGlslNativeBackend;
}  // namespace
