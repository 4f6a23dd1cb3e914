// The backend of every non-zero backend kind. Native kinds call machine
// code the core compiled from the program: each render thread links its own
// code object at every frame begin and runs it with an invocation record
// that points at the thread's state memory for the point's ray depth. The
// GPU kind runs nothing on the render threads; at frame begin it hands the
// shader's part of the program's PTX text to the renderer's PTX provider.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "glslexec/executionbackend.h"
#include "kutils/errorcode.h"

namespace KUtils {

// What the compiled entry receives; the layout is the contract with the
// code the core generates.
struct NativeInvocation {
  ShaderCallRecord* record;
  unsigned char* state;  // the block of the run's ray depth
  std::int32_t nesting;  // the thread's runs in progress before this one
  void* natives;         // address table: none in this system
  unsigned char* scratch;
  // Loop turns the run may take; the code counts it down and ends the run
  // as timed out when none are left.
  std::uint64_t budget;
};
static_assert(sizeof(NativeInvocation) == 48, "the invocation record is 48 bytes");
static_assert(offsetof(NativeInvocation, state) == 8 && offsetof(NativeInvocation, nesting) == 16 &&
                  offsetof(NativeInvocation, natives) == 24 && offsetof(NativeInvocation, scratch) == 32 &&
                  offsetof(NativeInvocation, budget) == 40,
              "the invocation record's layout");

// Answers how the run ended (runcode: 0, 11, 12 or 13).
using NativeEntry = int (*)(NativeInvocation*);

namespace llvm_detail {

constexpr std::size_t kScratchBytes = 5242880;

struct ThreadData {
  ThreadData() = default;
  ThreadData(const ThreadData&) = delete;
  ThreadData& operator=(const ThreadData&) = delete;
  ~ThreadData() { reset(); }

  // Grows the state blocks to n blocks of s bytes (they never shrink) and
  // makes the scratch area when there is none.
  void setup(int n, int s);
  // Replaces the code object with one generated from the program; a
  // failure resets the record and is answered.
  ErrorCode link(GlslProgram* program);
  void reset();

  std::int32_t depthCount = 0;
  float result[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  unsigned char* stateBlocks = nullptr;
  std::size_t stateBlockBytes = 0;
  std::int32_t stateSize = 0;
  void* nativeTable = nullptr;
  std::int32_t nativeCount = 0;
  std::int32_t nesting = 0;
  unsigned char* scratch = nullptr;
  NativeEntry entry = &doNothing;
  GlslCode* code = nullptr;
  // How the thread's last run ended.
  int lastCode = 0;

  static int doNothing(NativeInvocation*);
};

}  // namespace llvm_detail

class LLVMBackend : public ExecutionBackendImpl<llvm_detail::ThreadData> {
 public:
  LLVMBackend(GlslOwner* owner, std::int32_t kind, std::int32_t option);

  void prepareThreads(int threadCount, int maxRayDepth) override;
  void run(int threadIndex, ShaderCallRecord& record, const float initialResult[4]) override;
  float* threadResult(int threadIndex) override;
  void frameBegin(ValueIteratorInterface* source, KaloRenderer* renderContext) override;

  // Hands the shader's part of the PTX text to the render's provider.
  void emitPtx(const char* text, KaloRenderer* renderContext);

  // The record of a prepared thread (null outside them); for tests.
  llvm_detail::ThreadData* threadData(int threadIndex) { return thread(threadIndex); }
};

// The part of a PTX text that belongs to the shader: from its first
// function past the external declarations (or its first constant section,
// when that comes first) up to, not including, the text's last "}". Empty
// when the text has no such range.
std::string_view ptxShaderSlice(std::string_view text);

// The address of the native of that exported name ("max_callback_..."),
// null when there is none: the resolver this plug-in gives the compiler.
void* findGlslNative(const char* name);
// Makes findGlslNative the core's resolver (the native backend does so when
// it is made, before its first compilation).
void installGlslNatives();

}  // namespace KUtils
