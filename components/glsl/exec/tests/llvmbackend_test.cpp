/*
 * Runs LLVMBackend on scripted programs, so that state blocks, linking and PTX slicing are tested
 * without a compiler. The order is prepareThreads, which sizes each thread's state and scratch,
 * then frameBegin, which generates and links the code, then run, which calls the linked entry. The
 * entries note their invocation in the shared list seen, which a test clears before a run and
 * reads after it. That list and reentered are plain globals, so the entries must run on one thread
 * at a time. With the PTX kind, frameBegin hands text to a provider and links no thread.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "glsl_doubles.h"
#include "glslexec/llvmbackend.h"
#include "kalo/context.h"
#include "kalo/ptxprovider.h"
#include "kutils/messagesink.h"
#include "materials_testing.h"

using namespace GlslTesting;
using KUtils::LLVMBackend;
using KUtils::NativeInvocation;

namespace {

// What an entry saw of its invocation.
struct Seen {
  KUtils::ShaderCallRecord* record;
  unsigned char* state;
  int nesting;
  void* natives;
  unsigned char* scratch;
  std::uint64_t budget;
};
// The pointers in here are for comparing addresses only. The record of a nested run is a local of
// tracingEntry and is gone when the test reads the list.
std::vector<Seen> seen;
// Null turns the nesting in tracingEntry off; a test sets it just for the run that should nest.
LLVMBackend* reentered = nullptr;

int recordingEntry(NativeInvocation* call) {
  seen.push_back({call->record, call->state, call->nesting, call->natives, call->scratch, call->budget});
  return 0;
}
// Shades a deeper point on the same thread from inside the run, as a
// tracing shader does.
int tracingEntry(NativeInvocation* call) {
  recordingEntry(call);
  // The depth test ends the recursion: the nested run arrives here with depth 1 and only records.
  // Without it each run would start another.
  if (call->record->context->rayDepth == 0 && reentered) {
    KUtils::KaloContext* outer = call->record->context;
    const int depth = outer->rayDepth;
    outer->rayDepth = 1;
    KUtils::ShaderCallRecord inner;
    inner.context = outer;
    const float init[4] = {0, 0, 0, 1};
    reentered->run(0, inner, init);
    // The nested run borrowed the outer point's context, so its depth has to be put back before
    // the outer run goes on.
    outer->rayDepth = depth;
  }
  return 0;
}

// Generated code that counts its own release. The counter is a reference into the program that
// made it, so the program must outlive its code objects.
class Code final : public KUtils::GlslCode {
 public:
  Code(void* entry, const char* ptx, int& released) : entry(entry), ptx(ptx), released(released) {}
  void release() override {
    // Counts first, since no member may be touched after delete this.
    ++released;
    delete this;
  }
  void* entryAddress() override { return entry; }
  const char* text() override { return ptx; }
  void* entry;
  const char* ptx;
  int& released;
};

// A program whose code generation a test scripts.
class NativeProgram final : public KUtils::GlslProgram {
 public:
  // The program deletes itself, so the tests create it with new and leave its release to the
  // backend.
  void release() override { delete this; }
  const void* image() override { return this; }
  KUtils::GlslCode* generateCode(int, KUtils::GlslResult& r) override {
    // Counted before the failure check, so generated is the number of attempts, not of successes.
    ++generated;
    if (fails) {
      r.set(1, "no code today");
      return nullptr;
    }
    return new Code(reinterpret_cast<void*>(entry), ptx, released);
  }
  void preparePtx(int a, int b) override { ptxPrepared.push_back({a, b}); }
  KUtils::GlslUniformIterator* uniforms() override { return nullptr; }
  int shaderKind() override { return 1; }
  // Read from a plain field, so a test can change the program's needs between two frames.
  int stateSize() override { return size; }

  int size = 0;
  bool fails = false;
  int (*entry)(NativeInvocation*) = &recordingEntry;
  const char* ptx = nullptr;
  int generated = 0;
  int released = 0;
  std::vector<std::pair<int, int>> ptxPrepared;
};

class TestBackend : public LLVMBackend {
 public:
  // Puts the program in place directly, without a compile. The backend owns p from here on, and a
  // test may use it only while the backend lives.
  TestBackend(int kind, NativeProgram* p) : LLVMBackend(nullptr, kind, 0) { program = p; }
};

class Errors : public KUtils::MessageSink {
 public:
  ~Errors() = default;
  void error(const KUtils::ErrorCode& e) override {
    codes.push_back(e.getCode());
    // An error without a head entry adds an empty text, which keeps codes and texts the same
    // length.
    texts.push_back(e.getHead() ? e.getHead()->message : "");
  }
  void received(int, const std::string&) override {}
  std::vector<int> codes;
  std::vector<std::string> texts;
};

// One shading point with its call record. The record points at the context beside it, so a Point
// must not be copied or moved.
struct Point {
  KaloMaterialsTesting::TestContext context;
  KUtils::ShaderCallRecord record;
  explicit Point(int depth) {
    context.rayDepth = depth;
    record.context = &context;
  }
};

}  // namespace

TEST(LlvmBackendState, BlocksGrowOnlyWhenDepthTimesSizeExceedsThem) {
  auto* p = new NativeProgram;
  TestBackend b(KUtils::backendkind::NativeCode, p);
  struct Step {
    int maxDepth, size;
    std::size_t bytes;
    bool reallocated;
  };
  // The need is (maxDepth + 1) * size: 3 * 100 = 300 is allocated, 2 * 120 = 240 fits into it, and
  // 3 * 120 = 360 forces a new block.
  const Step steps[] = {{2, 100, 300, true}, {1, 120, 300, false}, {2, 120, 360, true}};
  unsigned char* before = nullptr;
  for (const Step& s : steps) {
    p->size = s.size;
    b.prepareThreads(2, s.maxDepth);
    for (int t = 0; t < 2; ++t) {
      KUtils::llvm_detail::ThreadData* d = b.threadData(t);
      ASSERT_NE(d, nullptr);
      // This is the size allocated, not the size needed, so it stays 300 in the second step, while
      // depthCount and stateSize follow the request.
      EXPECT_EQ(d->stateBlockBytes, s.bytes) << "depth " << s.maxDepth << " size " << s.size;
      EXPECT_EQ(d->depthCount, s.maxDepth + 1);
      EXPECT_EQ(d->stateSize, s.size);
      ASSERT_NE(d->scratch, nullptr);
      if (t == 0 && before) {
        EXPECT_EQ(d->stateBlocks != before, s.reallocated);
      }
      if (t == 0) before = d->stateBlocks;
    }
  }
  // The scratch area covers its 5 MiB (under the sanitizers an overrun
  // shows here).
  unsigned char* scratch = b.threadData(0)->scratch;
  // Touches the first and the last byte of the area, 5 * 1048576 = 5242880 bytes long.
  scratch[0] = 1;
  scratch[KUtils::llvm_detail::kScratchBytes - 1] = 1;
  EXPECT_EQ(KUtils::llvm_detail::kScratchBytes, 5u << 20);
}

TEST(LlvmBackendRun, TheEntrySeesItsDepthsBlockNestingAndScratch) {
  auto* p = new NativeProgram;
  p->size = 64;
  p->entry = &tracingEntry;
  TestBackend b(KUtils::backendkind::NativeCode, p);
  b.prepareThreads(1, 2);
  b.frameBegin(nullptr, nullptr);
  KUtils::llvm_detail::ThreadData* d = b.threadData(0);
  ASSERT_NE(d->code, nullptr);
  seen.clear();
  reentered = &b;
  Point pt(0);
  // Set beforehand so that the run can be seen to clear it.
  pt.record.sampleStateReady = 1;
  const float init[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  b.run(0, pt.record, init);
  reentered = nullptr;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].record, &pt.record);
  // The outer run at depth 0 gets the first block and the nested one at depth 1 gets the block 1 *
  // 64 bytes further on, so neither overwrites the other's state. The scratch area, in contrast,
  // is the same for both.
  EXPECT_EQ(seen[0].state, d->stateBlocks);
  EXPECT_EQ(seen[0].nesting, 0);
  EXPECT_EQ(seen[1].state, d->stateBlocks + 64);
  EXPECT_EQ(seen[1].nesting, 1);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.scratch, d->scratch);
    EXPECT_EQ(s.natives, nullptr);
    EXPECT_EQ(s.budget, b.getExecutionBudget());
  }
  // Each run takes back its own nesting step, so the count is 0 again once the outermost run
  // returns.
  EXPECT_EQ(d->nesting, 0);
  EXPECT_EQ(pt.record.sampleStateReady, 0);

  // Depths outside the prepared ones and threads outside the render run
  // nothing.
  seen.clear();
  // The two depths lie just outside the prepared range of 0 to 2.
  for (int depth : {-1, 3}) {
    Point out(depth);
    b.run(0, out.record, init);
    EXPECT_EQ(std::memcmp(b.threadResult(0), init, sizeof init), 0) << "the result is the initial one";
  }
  Point in(0);
  // Only thread 0 was prepared, so thread 1 has no result to point at.
  b.run(1, in.record, init);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(b.threadResult(1), nullptr);
}

TEST(LlvmBackendLink, EveryFrameRelinksAndAFailureLeavesTheThreadDark) {
  for (int kind : {int(KUtils::backendkind::NativeCode), 7}) {
    auto* p = new NativeProgram;
    p->size = 16;
    TestBackend b(kind, p);
    b.prepareThreads(3, 1);
    b.frameBegin(nullptr, nullptr);
    b.frameBegin(nullptr, nullptr);
    // Three threads times two frames makes six objects; the second frame released the three of the
    // first.
    EXPECT_EQ(p->generated, 6) << kind;
    EXPECT_EQ(p->released, 3) << "the first frame's objects go";
    p->fails = true;
    b.frameBegin(nullptr, nullptr);
    // A failing frame still gives up the three objects that were linked, so nothing from an
    // earlier frame can run.
    EXPECT_EQ(p->released, 6);
    KUtils::llvm_detail::ThreadData* d = b.threadData(0);
    EXPECT_EQ(d->depthCount, 0);
    EXPECT_EQ(d->stateBlocks, nullptr);
    EXPECT_EQ(d->scratch, nullptr);
    // A thread that failed to link has no depths, no blocks and an entry that does nothing, so run
    // leaves the list empty.
    EXPECT_EQ(d->entry, &KUtils::llvm_detail::ThreadData::doNothing);
    seen.clear();
    Point pt(0);
    const float init[4] = {0, 0, 0, 1};
    b.run(0, pt.record, init);
    EXPECT_TRUE(seen.empty());
    // The next render prepares the thread again.
    p->fails = false;
    // The failure dropped the state blocks, so prepareThreads must come before frameBegin to
    // allocate them again.
    b.prepareThreads(3, 1);
    b.frameBegin(nullptr, nullptr);
    b.run(0, pt.record, init);
    EXPECT_EQ(seen.size(), 1u);
    // A program that needs more state than the render prepared is not
    // linked (its code would write past the blocks).
    p->size = 17;
    // The state size of 17 is compared with the 16 prepared before any code is asked for, so the
    // count of attempts does not move.
    const int before = p->generated;
    b.frameBegin(nullptr, nullptr);
    EXPECT_EQ(p->generated, before);
    EXPECT_EQ(b.threadData(0)->depthCount, 0);
    seen.clear();
    b.run(0, pt.record, init);
    EXPECT_TRUE(seen.empty());
  }
}

TEST(LlvmBackendPtx, SliceStartsPastTheExternsOrAtTheConstantsAndStopsBeforeTheLastBrace) {
  struct Case {
    const char* name;
    const char* text;
    const char* slice;
  };
  // The slice starts at the first .func or .const after the last extern's semicolon and ends just
  // before the last closing brace. In the first case this drops the header, both externs and the
  // word .visible. It is empty when there is no start, no closing brace after the start, or an
  // extern that is not ended.
  const Case cases[] = {
      {"two externs then a function",
       ".version 7.0\n.extern .func (.param .b32 r) max_callback_a(.param .b64 p);\n"
       ".extern .func max_callback_b(.param .b64 p);\n.visible .func main(.param .b64 c)\n{\n ret;\n}\n",
       ".func main(.param .b64 c)\n{\n ret;\n"},
      {"an extern names .func before its ';'", ".extern .func f;\n.func g()\n{\n}\n", ".func g()\n{\n"},
      {"constants before the first function",
       ".version 7.0\n.const .align 4 .b8 k[4] = {1,2,3,4};\n.func main()\n{\n ret;\n}\n",
       ".const .align 4 .b8 k[4] = {1,2,3,4};\n.func main()\n{\n ret;\n"},
      {"constants after the externs", ".extern .func e;\n.const .b32 c = 1;\n.func m()\n{}\n",
       ".const .b32 c = 1;\n.func m()\n{"},
      {"no function, no constants", ".version 7.0\n.target sm_50\n{ }\n", ""},
      {"no closing brace", ".func m()\n{\n ret;\n", ""},
      {"the last brace before the start", "{ } .extern .func e;\n.func m()", ""},
      {"an extern without its ';'", ".func early() {}\n.extern .func e\n", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(KUtils::ptxShaderSlice(c.text)), c.slice) << c.name;
}

TEST(LlvmBackendPtx, FrameBeginHandsTheSliceToTheProviderAndReportsFailures) {
  auto* p = new NativeProgram;
  p->ptx = ".extern .func x;\n.extern .func y;\n.func main()\n{\n ret;\n}\n";
  TestBackend b(KUtils::backendkind::PtxText, p);
  b.prepareThreads(2, 1);
  TestRenderer renderer(2);
  KUtils::SequenceDataPTXProvider provider;
  // Text left from an earlier frame: the slice must replace it, not follow it.
  provider.append("stale");
  renderer.seq.ptxProvider = &provider;
  Errors errors;
  renderer.seq.log = &errors;
  b.frameBegin(nullptr, &renderer);
  EXPECT_EQ(provider.text(), ".func main()\n{\n ret;\n");
  // Two threads are prepared, yet the program is asked once, for one object, which is released as
  // soon as its text has been passed on.
  ASSERT_EQ(p->ptxPrepared.size(), 1u);
  EXPECT_EQ(p->ptxPrepared[0], std::make_pair(0, 0));
  EXPECT_EQ(p->generated, 1) << "the GPU kind links no thread";
  EXPECT_EQ(p->released, 1);
  EXPECT_EQ(b.threadData(0)->code, nullptr);
  // Runs on the render threads leave the initial colour.
  seen.clear();
  Point pt(0);
  const float init[4] = {0, 0, 0, 1};
  b.run(0, pt.record, init);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(std::memcmp(b.threadResult(0), init, sizeof init), 0);

  p->fails = true;
  b.frameBegin(nullptr, &renderer);
  ASSERT_EQ(errors.codes.size(), 1u);
  // The reported code is -1, not the 1 that generateCode set; the message is the one it gave.
  EXPECT_EQ(errors.codes[0], -1);
  EXPECT_EQ(errors.texts[0], "no code today");
  // Without a provider or a progress callback nothing happens.
  renderer.seq.log = nullptr;
  // The first frame below fails with no log to report to, and the second succeeds with no provider
  // to take the text. Neither adds an error.
  renderer.seq.ptxProvider = nullptr;
  b.frameBegin(nullptr, &renderer);
  p->fails = false;
  b.frameBegin(nullptr, &renderer);
  EXPECT_EQ(errors.codes.size(), 1u);
}
