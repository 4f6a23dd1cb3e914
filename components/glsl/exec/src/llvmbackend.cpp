/*
 * Runs compiled GLSL programs on the render threads, or hands their PTX text to the renderer when
 * the backend is of that kind. prepareThreads gives the threads one state block per ray depth,
 * frameBegin then links the program into them, and run calls the linked entry for one point. The
 * blocks must be prepared before linking, because link refuses a program that needs more state
 * than was set up. A thread whose set-up or link failed has a depth count of zero, which makes run
 * return before it reaches any code.
 */
#include "glslexec/llvmbackend.h"

#include <cstdlib>
#include <cstring>

#include "glslexec/mtlglsl.h"
#include "kalo/context.h"
#include "kalo/ptxprovider.h"
#include "kalo/render.h"
#include "kutils/progress.h"

namespace KUtils {

namespace llvm_detail {

// Stands in as the entry after a reset, so the entry pointer stays callable when no code is
// linked.
int ThreadData::doNothing(NativeInvocation*) { return 0; }

// Makes room for n state blocks of s bytes, n being the number of ray depths: 8 depths of 1000
// bytes need 8000. The block only grows, so a later frame with smaller needs reuses it.
void ThreadData::setup(int n, int s) {
  if (n < 0) n = 0;
  if (s < 0) s = 0;
  const std::size_t bytes = std::size_t(n) * std::size_t(s);
  if (bytes > stateBlockBytes) {
    // Not cleared: the generated code initialises what it reads.
    auto* grown = static_cast<unsigned char*>(std::malloc(bytes));
    if (!grown) {
      // Without its state the thread shades nothing.
      depthCount = 0;
      return;
    }
    // The old block goes only once the new one exists. Its contents are not carried over.
    std::free(stateBlocks);
    stateBlocks = grown;
    stateBlockBytes = bytes;
  }
  if (!scratch) {
    scratch = static_cast<unsigned char*>(std::malloc(kScratchBytes));
    if (!scratch) {
      depthCount = 0;
      return;
    }
  }
  // Set after both allocations have succeeded, since run takes a nonzero depth count as leave to
  // use the blocks.
  depthCount = n;
  stateSize = s;
  nativeCount = 0;
}

// Gives this thread its own code object and keeps it until the next successful link or a reset. On
// failure the whole thread is reset, state blocks included, so setup has to run again before the
// thread can shade.
ErrorCode ThreadData::link(GlslProgram* program) {
  GlslResult result(0, nullptr);
  // Code that needs more state than the preparation made would write past
  // the blocks (a program compiled after the render began).
  const bool fits = program && program->stateSize() <= stateSize;
  GlslCode* made = fits ? program->generateCode(0, result) : nullptr;
  if (!program)
    result.set(1, "no program");
  else if (!fits)
    result.set(1, "the program needs more state than the render prepared");
  void* address = made ? made->entryAddress() : nullptr;
  if (result.fail() || !address) {
    if (made) made->release();
    reset();
    return ErrorCode(nullptr, -1, "%s", result.fail() ? result.what() : "the code object has no entry");
  }
  // The previous code is let go only when its replacement has a usable entry. It must not be
  // running at this point.
  if (code) code->release();
  code = made;
  entry = reinterpret_cast<NativeEntry>(address);
  return ErrorCode();
}

// Frees what the thread holds and can be repeated, as the pointers are cleared. The entry has to
// leave the released code, hence the return to doNothing.
void ThreadData::reset() {
  std::free(stateBlocks);
  stateBlocks = nullptr;
  stateBlockBytes = 0;
  std::free(nativeTable);
  nativeTable = nullptr;
  std::free(scratch);
  scratch = nullptr;
  if (code) code->release();
  code = nullptr;
  depthCount = 0;
  stateSize = 0;
  nativeCount = 0;
  nesting = 0;
  entry = &doNothing;
}

}  // namespace llvm_detail

// The natives are installed on construction so that they can be resolved by the time a program is
// compiled.
LLVMBackend::LLVMBackend(GlslOwner* o, std::int32_t k, std::int32_t opt) : ExecutionBackendImpl(o, k, opt) {
  installGlslNatives();
}

void LLVMBackend::prepareThreads(int threadCount, int maxRayDepth) {
  if (threadCount < 0) threadCount = 0;
  const int size = program ? program->stateSize() : 0;
  llvm_detail::ThreadData* t = ensureThreads(threadCount);
  // Depths run from 0 to maxRayDepth inclusive, so a limit of 3 needs four blocks.
  for (int i = 0; i < threadCount; ++i) t[i].setup(maxRayDepth + 1, size);
}

void LLVMBackend::run(int threadIndex, ShaderCallRecord& record, const float initialResult[4]) {
  llvm_detail::ThreadData* t = thread(threadIndex);
  if (!t) return;
  // Written before the depth check, so a point that is turned away still reads back the initial
  // result. There is one result per thread, not per depth: a nested run on the same thread
  // overwrites it.
  for (int i = 0; i < 4; ++i) t->result[i] = initialResult[i];
  const int d = record.context ? record.context->rayDepth : -1;
  if (d < 0 || d >= t->depthCount) return;
  NativeInvocation call;
  std::memset(&call, 0, sizeof call);
  call.record = &record;
  // Depth 2 with a state size of 512 starts at byte 1024. A shader reached through a traced ray
  // thus works in another block than the one that traced it.
  call.state = t->stateBlocks + std::size_t(d) * std::size_t(t->stateSize);
  call.nesting = t->nesting;
  call.natives = t->nativeTable;
  call.scratch = t->scratch;
  call.budget = executionBudget;
  // The call carries the level from before this step: 0 for an outer run, 1 for one started inside
  // it.
  ++t->nesting;
  const int code = t->entry(&call);
  --t->nesting;
  t->lastCode = code;
  noteRunCode(code);
  if (record.sampleStateReady) record.sampleStateReady = 0;
}

float* LLVMBackend::threadResult(int threadIndex) {
  llvm_detail::ThreadData* t = thread(threadIndex);
  return t ? t->result : nullptr;
}

namespace {

ProgressCallback* progressOf(KaloRenderer* context) {
  KaloSequenceData* seq = context ? context->getSequenceData() : nullptr;
  return seq ? seq->log : nullptr;
}

}  // namespace

void LLVMBackend::frameBegin(ValueIteratorInterface* source, KaloRenderer* renderContext) {
  if (!program) return;
  applyParameters(source);
  // Native code is linked once per thread, whereas the PTX text is generated once for the whole
  // frame.
  if (kind != backendkind::PtxText) {
    for (int i = 0; i < preparedThreads; ++i) threads[i].link(program);
    return;
  }
  program->preparePtx(0, 0);
  GlslResult result(0, nullptr);
  GlslCode* code = program->generateCode(0, result);
  if (!code) {
    if (ProgressCallback* log = progressOf(renderContext)) log->error(ErrorCode(nullptr, -1, "%s", result.what()));
    return;
  }
  // The text comes from the code object, so it is passed on before the release.
  if (const char* text = code->text()) emitPtx(text, renderContext);
  code->release();
}

// Cuts the shader's own part out of a PTX module: from the first constant or the first function
// after the external declarations, whichever comes earlier, up to but not including the last
// closing brace. From ".extern .func f; .const X; .func g { a }" it keeps ".const X; .func g { a
// ".
std::string_view ptxShaderSlice(std::string_view t) {
  constexpr std::size_t none = std::string_view::npos;
  std::size_t p = 0;
  for (std::size_t ext = t.find(".extern", p); ext != none; ext = t.find(".extern", p)) {
    const std::size_t semi = t.find(';', ext);
    // A declaration without its ";" reaches to the end of the text.
    p = semi == none ? t.size() : semi;
  }
  const std::size_t f = t.find(".func", p);
  const std::size_t k = t.find(".const");
  // npos is the largest value of its type, so a missing keyword loses this comparison to one that
  // was found.
  const std::size_t start = f < k ? f : k;
  const std::size_t e = t.rfind('}');
  // No function, no constants or no closing brace after them: nothing
  // that could be the shader's.
  if (start == none || e == none || e <= start) return std::string_view();
  return t.substr(start, e - start);
}

void LLVMBackend::emitPtx(const char* text, KaloRenderer* renderContext) {
  const std::string_view slice = ptxShaderSlice(text ? std::string_view(text) : std::string_view());
  KaloSequenceData* seq = renderContext ? renderContext->getSequenceData() : nullptr;
  auto* provider = seq ? static_cast<SequenceDataPTXProvider*>(seq->getInterface(kPtxProviderInterface)) : nullptr;
  if (!provider) return;
  provider->setDefaults();
  // A slice has no terminating zero of its own, and append takes a C string.
  const std::string part(slice);
  provider->append(part.c_str());
}

}  // namespace KUtils
