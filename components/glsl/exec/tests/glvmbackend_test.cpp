// kalo-test: threads GlvmBackendThreads
// Shaders compiled by the core's compiler, run through the bytecode
// machine's backend: the machine rows per thread and ray depth, nested
// shading of traced rays, and many render threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "glsl_doubles.h"
#include "glslexec/glvmbackend.h"
#include "glslexec/tracebuiltins.h"
#include "glvm/machine.h"
#include "kalotest/scopedenv.h"
#include "materials_testing.h"

using namespace GlslTesting;
using KaloMaterialsTesting::TestContext;
using KColor = KUtils::Color;

namespace {

// The bytecode backend for the material's first compile.
struct GlvmChoice : KaloTest::ScopedEnv {
  GlvmChoice() : KaloTest::ScopedEnv("KALO_GLSL_BACKEND", "0") {}
};

// The members are built in declaration order, so choice sets the environment before m exists and
// before the constructor body compiles the shader. Moving choice below m would let the material be
// built without the setting.
struct Material {
  GlvmChoice choice;
  RecordingMaterial m;
  TestRenderer renderer;
  KUtils::GLVMBackend* backend = nullptr;

  // maxRayDepth is set before beginFrame because the rows are sized there: a maxDepth of 3 gives
  // machines for depths 0 to 3, four per thread. The identity matrices leave normals unchanged
  // between camera and world space.
  Material(const char* source, int threads, int maxDepth) : renderer(threads) {
    const KUtils::GlslResult r = m.loadQuickShader(source);
    EXPECT_TRUE(bool(r)) << r.what();
    backend = dynamic_cast<KUtils::GLVMBackend*>(m.getBackend());
    EXPECT_NE(backend, nullptr);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(identity, identity + 9, m.camToWorldNormalMatrix);
    std::copy(identity, identity + 9, m.worldToCamNormalMatrix);
    m.maxRayDepth = maxDepth;
    m.beginFrame(&renderer);
  }
  // Runs the material at rc's depth on rc's thread and copies that thread's result out at once.
  // The array is local, so several threads may call this together as long as each context has its
  // own thread index.
  std::array<float, 4> shade(TestContext& rc) {
    m.runShader(rc, nullptr);
    std::array<float, 4> out{};
    m.getThreadResult(rc, out.data());
    return out;
  }
};

// Red carries the ray depth and green the uniform's default. Green matters at depth 0, where red
// is 0 just as in the black initial colour: only 0.5 in green shows that the shader ran.
const char* const kDepthShader =
    "#version 120\nuniform float tag = 0.5;\n"
    "void main() { gl_FragColor = vec4(float(kl_TotalRayDepth), tag, 0.0, 1.0); }\n";

}  // namespace

TEST(GlvmBackend, MachineRowsFollowThreadsAndDepth) {
  Material mat(kDepthShader, 8, 3);
  KUtils::GLVMBackend& b = *mat.backend;
  ASSERT_NE(b.threadData(0), nullptr);
  for (int t = 0; t < 8; ++t) {
    const auto* d = b.threadData(t);
    ASSERT_NE(d->machines, nullptr);
    EXPECT_EQ(d->machines->count, 4);
    EXPECT_EQ(d->machineCount, 4);
  }
  // Both addresses are kept so that the later comparisons can tell a reused allocation from a new
  // one.
  const auto* array8 = b.threadData(0);
  KUtils::GlvmMachineSet* set0 = b.threadData(0)->machines;

  // Fewer threads keep the array; more make a new one.
  b.prepareThreads(4, 3);
  // The prepared count drops to 4 while the capacity stays 8. threadData answers by the prepared
  // count, so index 4 is null although the array still has room for it.
  EXPECT_EQ(b.getPreparedThreads(), 4);
  EXPECT_EQ(b.getThreadCapacity(), 8);
  EXPECT_EQ(b.threadData(0), array8);
  EXPECT_EQ(b.threadData(4), nullptr);
  EXPECT_EQ(b.threadData(0)->machines, set0);

  // A deeper maximum makes every row anew; a shallower one keeps it.
  b.prepareThreads(8, 5);
  // A maximum depth of 5 needs 5 + 1 = 6 machines and the row holds 4, so thread 0's set is
  // replaced.
  EXPECT_NE(b.threadData(0)->machines, set0);
  KUtils::GlvmMachineSet* set6 = b.threadData(0)->machines;
  for (int t = 0; t < 8; ++t) EXPECT_EQ(b.threadData(t)->machines->count, 6);
  b.prepareThreads(8, 2);
  EXPECT_EQ(b.threadData(0)->machines, set6);
  // A maximum of 2 uses 2 + 1 = 3 machines of the 6 held. Only machineCount shrinks;
  // machineCapacity keeps the size of the allocation.
  EXPECT_EQ(b.threadData(0)->machineCount, 3);
  EXPECT_EQ(b.threadData(0)->machineCapacity, 6);
  // The kept machines beyond the row are not used.
  for (int d : {2, 3}) {
    // Depth 2 is the last of the three in use and shades red 2. Depth 3 has a machine in the kept
    // set but lies past machineCount, so the result stays the black passed to run.
    TestContext rc(0);
    rc.rayDepth = d;
    KUtils::ShaderCallRecord rec;
    rec.context = &rc;
    rec.material = &mat.m;
    const float black[4] = {0, 0, 0, 1};
    b.run(0, rec, black);
    EXPECT_EQ(b.threadResult(0)[0], d == 2 ? 2.0f : 0.0f) << "depth " << d;
  }

  // Depth -1 (a material not configured) asks for no machines.
  KUtils::glvm_detail::ThreadData fresh;
  const KUtils::GlvmCallbacks* none = nullptr;
  // The row size is the depth plus one, so -1 arrives here as a count of 0: the call returns false
  // and leaves the set null.
  EXPECT_FALSE(fresh.ensureMachines(0, &none));
  EXPECT_EQ(fresh.machines, nullptr);
  EXPECT_EQ(fresh.machineCount, 0);

  // Twelve threads exceed the capacity of 8, so the array itself moves. A ThreadData pointer taken
  // before such a call must be fetched again.
  b.prepareThreads(12, 2);
  EXPECT_NE(b.threadData(0), array8);
  EXPECT_EQ(b.getThreadCapacity(), 12);
}

TEST(GlvmBackend, EachDepthRunsOnItsOwnMachine) {
  Material mat(kDepthShader, 2, 3);
  const void* image = mat.m.getBackend()->getProgram()->image();
  // The loop goes one past the maximum of 3, so that depth 4 tests the bound of the row.
  for (int d = 0; d <= 4; ++d) {
    TestContext rc(1);
    rc.rayDepth = d;
    mat.m.resetThreadResult(rc);
    // The backend directly: the material stops deeper points itself.
    KUtils::ShaderCallRecord rec;
    rec.context = &rc;
    rec.material = &mat.m;
    const float black[4] = {0, 0, 0, 1};
    mat.backend->run(1, rec, black);
    const float* r = mat.backend->threadResult(1);
    const std::array<float, 4> got{r[0], r[1], r[2], r[3]};
    if (d <= 3) {
      EXPECT_EQ(got, (std::array<float, 4>{float(d), 0.5f, 0, 1})) << "depth " << d;
      // After a run the machine at index d holds the program's image, which shows that the ray
      // depth chose the machine.
      EXPECT_EQ(mat.backend->threadData(1)->machines->machines[d]->program, image) << "depth " << d;
    } else {
      EXPECT_EQ(got, (std::array<float, 4>{0, 0, 0, 1})) << "deeper than the row: not shaded";
    }
  }
  // Thread 0 ran nothing.
  for (int d = 0; d <= 3; ++d) EXPECT_EQ(mat.backend->threadData(0)->machines->machines[d]->program, nullptr);
}

namespace {

// A traced ray shades its hit with the same material on the same thread,
// one ray depth deeper, as the renderer does.
class NestingContext : public TestContext {
 public:
  // Keeps a reference to the material, which must outlive the whole chain of contexts. depth is
  // also the index of the machine that shades this point.
  NestingContext(Material& mat, int thread, int depth) : TestContext(thread), mat_(mat) {
    rayDepth = depth;
    normal = gnormal = KUtils::Vector(0, 0, 1);
    rayDir = KUtils::Vector(0, 0, -1);
  }
  // The parent owns the child and returns a bare pointer, valid until the next spawn or the
  // parent's end. This is called from inside the parent's run, so the state read from the machine
  // at the parent's own depth is the state it has while it waits.
  KUtils::KaloContext* newSpawnContext(int, const KColor&, std::uint32_t, const KUtils::Vector&) override {
    child_ = std::make_unique<NestingContext>(mat_, getThreadIndex(), rayDepth + 1);
    child_->rayWeight = rayWeight;
    child_->pathWeight = pathWeight;
    child_->parentMachineRunning = mat_.backend->threadData(getThreadIndex())->machines->machines[rayDepth]->state;
    return child_.get();
  }
  // Shades this context within the parent's unfinished run, on the same thread. The result is
  // copied into result.color straight away, before the parent's shader goes on and writes its own
  // output for that thread.
  int traceAndShade() override {
    mat_.m.runShader(*this, nullptr);
    float r[4];
    mat_.m.getThreadResult(*this, r);
    result.color = KColor(r[0], r[1], r[2]);
    return 1;
  }
  std::unique_ptr<NestingContext> child_;
  // Stays -1 in the outermost context, since only a spawning parent fills it in.
  int parentMachineRunning = -1;

 private:
  Material& mat_;
};

}  // namespace

TEST(GlvmBackend, ATracedRayIsShadedOnTheNextMachine) {
  Material mat(
      "#version 120\n"
      "void main() {\n"
      "  if (kl_TotalRayDepth < 2) gl_FragColor = kl_trace(13, kl_Normal) + vec4(10.0, 0.0, 0.0, 0.0);\n"
      "  else gl_FragColor = vec4(float(kl_TotalRayDepth), 0.0, 0.0, 1.0);\n"
      "}\n",
      1, 3);
  NestingContext rc(mat, 0, 0);
  rc.rayWeight = KColor(1.0f);
  const auto got = mat.shade(rc);
  // Depth 2 answers 2; depth 1 adds 10 to what it traced; depth 0 again.
  EXPECT_EQ(got[0], 22.0f);
  // The chain of child_ pointers keeps the spawned contexts alive after shading, so what they
  // noted can be read here.
  ASSERT_NE(rc.child_, nullptr);
  ASSERT_NE(rc.child_->child_, nullptr);
  EXPECT_EQ(rc.child_->parentMachineRunning, KUtils::GlvmRunning) << "depth 0's machine waits in its trace";
  EXPECT_EQ(rc.child_->child_->parentMachineRunning, KUtils::GlvmRunning);
  const auto* row = mat.backend->threadData(0)->machines;
  for (int d = 0; d <= 2; ++d) EXPECT_EQ(row->machines[d]->state, KUtils::GlvmIdle) << "every run ends idle";
  EXPECT_EQ(row->machines[3]->program, nullptr) << "no shading below depth 2";
}

TEST(GlvmBackendThreads, EightThreadsShadeEveryDepthAtOnce) {
  Material mat(kDepthShader, 8, 3);
  // All eight threads may add to this count, so it has to be atomic.
  std::atomic<int> wrong{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t)
    pool.emplace_back([&, t] {
      for (int k = 0; k < 400; ++k) {
        TestContext rc(t);
        // k % 4 walks through depths 0 to 3, so each thread uses each of its four machines 100
        // times in 400 runs.
        rc.rayDepth = k % 4;
        const auto got = mat.shade(rc);
        if (got[0] != float(k % 4) || got[1] != 0.5f) wrong++;
      }
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // The threads share one program image but not their machines: 8 threads times 4 depths gives 32
  // machines, each holding the same image.
  const void* image = mat.m.getBackend()->getProgram()->image();
  for (int t = 0; t < 8; ++t)
    for (int d = 0; d <= 3; ++d) EXPECT_EQ(mat.backend->threadData(t)->machines->machines[d]->program, image);
}
