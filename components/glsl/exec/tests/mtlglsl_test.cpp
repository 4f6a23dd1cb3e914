// kalo-test: threads MtlGlslThreads
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "glsl_doubles.h"
#include "glslclosures/bsdflist.h"
#include "glslclosures/hairsamplingtables.h"
#include "materials_testing.h"

using namespace GlslTesting;
using KaloMaterialsTesting::TestContext;
using KColor = KUtils::Color;

namespace {

// A material with a recording backend, begun for `threads` render threads.
struct Rendering {
  RecordingMaterial m;
  // Owned by m once setBackend has taken the unique_ptr. This plain pointer is valid only while
  // the material keeps that backend.
  RecordingBackend* backend;
  TestRenderer renderer;

  // The backend needs the material's address, so m has to exist first. maxRayDepth is set before
  // beginFrame because the backend is prepared with it there: Rendering(3, 4) must show
  // preparedDepth 4.
  explicit Rendering(int threads, int maxDepth = 5, RecordingBackend::Run run = nullptr) : renderer(threads) {
    auto b = std::make_unique<RecordingBackend>(&m, std::move(run));
    // Taken before the move, since b is null afterwards.
    backend = b.get();
    m.setBackend(std::move(b));
    m.maxRayDepth = maxDepth;
    m.beginFrame(&renderer);
  }
};

std::array<float, 4> resultOf(KUtils::MtlGLSL& m, const TestContext& rc) {
  // The -9 filling makes a query that writes nothing visible, because no test here expects -9 as a
  // shaded value.
  std::array<float, 4> r{-9, -9, -9, -9};
  m.getThreadResult(rc, r.data());
  return r;
}

}  // namespace

TEST(MtlGlsl, BeginAndEndFrame) {
  Rendering r(3, 4);
  EXPECT_EQ(r.m.threadCount, 3);
  EXPECT_EQ(r.backend->getPreparedThreads(), 3);
  EXPECT_EQ(r.backend->preparedDepth, 4);
  EXPECT_EQ(r.m.getPools().threadCount(), 3);
  EXPECT_TRUE(KUtils::hairTableA.built() && KUtils::hairTableB.built() && KUtils::hairTableC.built());
  r.m.endFrame();
  EXPECT_EQ(r.m.threadCount, 0);
  EXPECT_FALSE(r.m.getPools().active());
  // Thread 0 was valid until endFrame. With threadCount at 0 the write, the reset and the query
  // must all leave everything as it was, so the -9 survives.
  TestContext rc(0);
  r.m.writeFragColor(rc, 5, 5, 5, 1);
  r.m.resetThreadResult(rc);
  EXPECT_EQ(resultOf(r.m, rc)[0], -9.0f) << "outside a render the thread results are left alone";
}

TEST(MtlGlsl, FragColorOutputAndClamp) {
  struct Case {
    bool clamp;
    float limit;
    float in[4];
    float out[4];
  };
  const float nan = std::nanf("");
  // Alpha is cut to 1 even with clamp off (1.5 becomes 1), while colours then pass unchanged. With
  // clamp on, colours are held between 0 and the limit, so 5 becomes 4 under a limit of 4, and NaN
  // becomes 0 in colour and alpha alike.
  const Case cases[] = {
      {false, 1.0f, {2, -1, 0.5f, 1.5f}, {2, -1, 0.5f, 1}},
      {true, 1.0f, {2, -1, 0.5f, 1.5f}, {1, 0, 0.5f, 1}},
      {true, 4.0f, {2, -1, 5, -0.5f}, {2, 0, 4, 0}},
      {true, 1.0f, {nan, 0.25f, nan, nan}, {0, 0.25f, 0, 0}},
  };
  for (const Case& c : cases) {
    Rendering r(2);
    r.m.clamp = c.clamp;
    r.m.clampLimit = c.limit;
    TestContext rc(1);
    r.m.writeFragColor(rc, c.in[0], c.in[1], c.in[2], c.in[3]);
    const auto got = resultOf(r.m, rc);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c.out[i]) << "component " << i << " limit " << c.limit;
    // Thread 0 belongs to this render, so the query does replace the -9, with the 0 its slot has
    // held since the frame began.
    TestContext other(0);
    EXPECT_EQ(resultOf(r.m, other)[0], 0.0f) << "only the calling thread's result is written";
  }
  // Thread indices outside the render's threads are ignored.
  Rendering r(2);
  // With two threads the valid indices are 0 and 1, so these are the nearest misses on either
  // side.
  TestContext far(2), negative(-1);
  r.m.writeFragColor(far, 7, 7, 7, 1);
  r.m.writeFragColor(negative, 7, 7, 7, 1);
  r.m.storeThreadResult(far);
  EXPECT_EQ(far.result.color, KColor(0.0f));
}

TEST(MtlGlsl, StoredResultIsPremultiplied) {
  Rendering r(1);
  TestContext rc(0);
  // Colours are multiplied by alpha: 0.8 * 0.25 = 0.2 and 2.0 * 0.25 = 0.5, so 2.0 is not cut to 1
  // first. Both transparencies are 1 - 0.25 = 0.75.
  r.m.writeFragColor(rc, 0.8f, 0.4f, 2.0f, 0.25f);
  r.m.storeThreadResult(rc);
  EXPECT_EQ(rc.result.color, KColor(0.2f, 0.1f, 0.5f));
  EXPECT_EQ(rc.result.transparency, KColor(0.75f));
  EXPECT_EQ(rc.result.alpha, KColor(0.25f));
  EXPECT_EQ(rc.result.alphaTransparency, KColor(0.75f));
  r.m.resetThreadResult(rc);
  EXPECT_EQ(resultOf(r.m, rc), (std::array<float, 4>{0, 0, 0, 1}));
}

TEST(MtlGlsl, RunShaderHandsTheRecordAndRespectsDepthAndReadiness) {
  // Declared before the Rendering because its callback captures them by reference. The record is
  // copied so that it can be examined after runShader has returned.
  KUtils::ShaderCallRecord seen;
  int seenThread = -1;
  Rendering r(4, 2, [&](int t, KUtils::ShaderCallRecord& rec) {
    seen = rec;
    seenThread = t;
  });
  TestContext rc(3);
  int target = 0;
  // A depth equal to the maximum of 2 is still shaded; the first one refused is 3.
  rc.rayDepth = 2;
  r.m.runShader(rc, &target);
  EXPECT_EQ(r.backend->runs, 1);
  EXPECT_EQ(seenThread, 3);
  EXPECT_EQ(seen.context, &rc);
  EXPECT_EQ(seen.material, &r.m);
  EXPECT_EQ(seen.target, &target);
  EXPECT_EQ(seen.sampleStateReady, 0);
  EXPECT_EQ(resultOf(r.m, rc), (std::array<float, 4>{0, 0, 0, 1})) << "runs start from opaque black";

  rc.rayDepth = 3;
  r.m.runShader(rc, nullptr);
  EXPECT_EQ(r.backend->runs, 1) << "deeper than the maximum: not shaded";

  // Back to an allowed depth, so only the backend's missing program can stop the run.
  rc.rayDepth = 0;
  r.backend->reset();  // no program: not ready
  r.m.runShader(rc, nullptr);
  EXPECT_EQ(r.backend->runs, 1);
}

TEST(MtlGlsl, ClosureListTransparencyCombinesWithAlpha) {
  struct Case {
    KColor listTransparency;
    float alpha;
    KColor expected;
  };
  // The expected value is (1 - alpha) + alpha * T, with T held within [0, 1]. For T = 0.2 and
  // alpha 0.5 that is 0.5 + 0.1 = 0.6. Alpha 0 gives full transparency whatever T is, and the last
  // row shows -1 and 3 counting as 0 and 1.
  const Case cases[] = {
      {KColor(0.2f, 0.5f, 1.0f), 0.5f, KColor(0.6f, 0.75f, 1.0f)},
      {KColor(0.2f, 0.5f, 1.0f), 0.0f, KColor(1.0f, 1.0f, 1.0f)},
      {KColor(0.0f, -1.0f, 3.0f), 1.0f, KColor(0.0f, 0.0f, 1.0f)},
  };
  for (const Case& c : cases) {
    // The callback plays the shader: it sets the list's transparency through the record's target
    // and alpha through the thread result. buildBSDFList then has to combine the two.
    Rendering r(2, 5, [&](int, KUtils::ShaderCallRecord& rec) {
      auto* list = static_cast<KUtils::GLSLBSDFList*>(rec.target);
      list->setTransparency(c.listTransparency);
      rec.material->writeFragColor(*rec.context, 1, 1, 1, c.alpha);
    });
    TestContext rc(1);
    KUtils::BSDFSampler* b = r.m.buildBSDFList(rc, 0);
    ASSERT_NE(b, nullptr);
    auto* list = static_cast<KUtils::GLSLBSDFList*>(b);
    const KColor t = list->getListTransparency();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t[i], c.expected[i], 1e-6f) << "alpha " << c.alpha << " channel " << i;
    // The list stays counted against thread 1 until freeBSDF returns it.
    EXPECT_EQ(r.m.getPools().inUse(-1, 1), 1);
    r.m.freeBSDF(rc, b);
    EXPECT_EQ(r.m.getPools().inUse(-1, 1), 0);
    // Null has to be accepted, since buildBSDFList returns null outside a render.
    r.m.freeBSDF(rc, nullptr);
  }
}

TEST(MtlGlsl, MaximumDepthBelowZeroShadesNothingButStillGivesAList) {
  // Depth 0 is already deeper than -1, so the callback must not run at all.
  Rendering r(1, -1, [](int, KUtils::ShaderCallRecord&) { FAIL() << "no point is shaded"; });
  TestContext rc(0);
  r.m.runShader(rc, nullptr);
  KUtils::BSDFSampler* b = r.m.buildBSDFList(rc, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(static_cast<KUtils::GLSLBSDFList*>(b)->getClosureCount(), 0);
  EXPECT_EQ(r.backend->runs, 0);
  // Freed before endFrame, because the pools the list came from are no longer active after it.
  r.m.freeBSDF(rc, b);
  r.m.endFrame();
  EXPECT_EQ(r.m.buildBSDFList(rc, 0), nullptr) << "no pools outside a render";
}

TEST(MtlGlsl, NormalMatrices) {
  struct Case {
    const char* what;
    float m[9];
    float expected[9];
  };
  // Columns a, b, c. A rotation and a mirror are their own normal matrix
  // (the mirror's cofactors negated); scales give their cofactors.
  const Case cases[] = {
      {"rotation", {0, 1, 0, -1, 0, 0, 0, 0, 1}, {0, 1, 0, -1, 0, 0, 0, 0, 1}},
      {"mirror", {-1, 0, 0, 0, 1, 0, 0, 0, 1}, {-1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"scale", {2, 0, 0, 0, 3, 0, 0, 0, 4}, {12, 0, 0, 0, 8, 0, 0, 0, 6}},
      {"mirrored scale", {2, 0, 0, 0, -3, 0, 0, 0, 4}, {12, 0, 0, 0, -8, 0, 0, 0, 6}},
      {"shear", {1, 0, 0, 1, 1, 0, 0, 0, 1}, {1, -1, 0, 0, 1, 0, 0, 0, 1}},
  };
  // For the scale, the cofactors are 3 * 4 = 12, 2 * 4 = 8 and 2 * 3 = 6. Making the second factor
  // -3 turns the determinant negative: the cofactors -12, 8, -6 are negated to 12, -8, 6, which
  // keeps normals on the proper side.
  for (const Case& c : cases) {
    float out[9];
    KUtils::normalMatrixOf(c.m, out);
    // EXPECT_EQ takes -0 and 0 as equal, so negated zero cofactors still match.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], c.expected[i]) << c.what << " element " << i;
  }
}

TEST(MtlGlsl, BuiltinMatricesFromTheFrame) {
  Rendering r(1);
  KUtils::KaloFrameData& f = r.renderer.frame;
  f.worldToCam.m = KUtils::Matrix(KUtils::Vector(0, 1, 0), KUtils::Vector(-1, 0, 0), KUtils::Vector(0, 0, 1));
  f.worldToCam.offs[0] = 1.0;
  f.worldToCam.offs[1] = 2.0;
  // Floats near 1e9 are 64 apart, so the 0.25 is lost when the offset becomes a float; the
  // expected array makes the same conversion.
  f.worldToCam.offs[2] = 1e9 + 0.25;
  f.camToWorld.m = KUtils::Matrix(KUtils::Vector(-1, 0, 0), KUtils::Vector(0, 2, 0), KUtils::Vector(0, 0, 1));
  f.camToWorld.offs[2] = -3.0;
  // The constructor has already begun the frame, so matrices changed since then need this explicit
  // update.
  r.m.updateBuiltinMatrices(&r.renderer);
  // Column by column: three axes, each padded with 0, then the offset closed with 1.
  const float w2c[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, float(1e9 + 0.25), 1};
  const float c2w[16] = {-1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, -3, 1};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(r.m.worldToCamMatrix[i], w2c[i]) << i;
    EXPECT_EQ(r.m.camToWorldMatrix[i], c2w[i]) << i;
  }
  // The camera-to-world one is mirrored: minus its cofactors.
  const float c2wNormal[9] = {-2, 0, 0, 0, 1, 0, 0, 0, 2};
  // The linear part is a pure rotation, so it is its own normal matrix.
  const float w2cNormal[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(r.m.camToWorldNormalMatrix[i], c2wNormal[i]) << i;
    EXPECT_EQ(r.m.worldToCamNormalMatrix[i], w2cNormal[i]) << i;
  }
}

TEST(MtlGlslThreads, SixteenThreadsShadeTheirOwnResultsAndLists) {
  constexpr int kThreads = 16;
  // Called from all threads at once, so it touches nothing but its arguments. The target is null
  // when runShader is called directly and a list when buildBSDFList makes the call. Red carries
  // the thread index, so a result from another thread's slot shows up.
  Rendering r(kThreads, 5, [](int t, KUtils::ShaderCallRecord& rec) {
    if (auto* list = static_cast<KUtils::GLSLBSDFList*>(rec.target)) list->setTransparency(KColor(0.5f));
    rec.material->writeFragColor(*rec.context, float(t), 0, 0, 0.5f);
  });
  std::vector<std::thread> pool;
  // One counter per thread needs no lock, and the counters are read only after the joins.
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      TestContext rc(t);
      for (int i = 0; i < 2000; ++i) {
        r.m.resetThreadResult(rc);
        r.m.runShader(rc, nullptr);
        float got[4];
        r.m.getThreadResult(rc, got);
        bad[t] += got[0] != float(t) || got[3] != 0.5f;
        KUtils::BSDFSampler* b = r.m.buildBSDFList(rc, 0);
        // Transparency 0.5 with alpha 0.5 gives 0.5 + 0.5 * 0.5 = 0.75, which floats hold exactly,
        // so comparing with != is sound.
        bad[t] += !b || static_cast<KUtils::GLSLBSDFList*>(b)->getListTransparency() != KColor(0.75f);
        r.m.freeBSDF(rc, b);
      }
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(bad[t], 0) << "thread " << t;
    EXPECT_EQ(r.m.getPools().inUse(-1, t), 0);
  }
}
