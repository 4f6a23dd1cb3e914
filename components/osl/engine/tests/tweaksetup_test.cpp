// kalo-test: threads ExecuteThreads
// The tweak records' reader driving the set-up, and render threads running
// one group at once, each on its own context.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "glsltweaks/tweakinfo.h"
#include "materials_testing.h"
#include "oslengine/oslintegrator.h"
#include "oslengine/rendererservice.h"
#include "oslengine/uvwgenerator.h"

namespace {

// Writes the shader source to a folder named after the process and builds it. The output names are
// left as the engine has them, which the shaders here match with Cout and A.
struct Fixture {
  std::string dir = "/tmp/kalo_osltweaks_" + std::to_string(getpid());
  KaloOSL::OSLIntegrator e;
  KaloOSL::KaloRendererService services{16};
  Fixture(const std::string& source, KUtils::ValueIteratorInterface* tweaks, int threads) {
    std::system(("mkdir -p " + dir).c_str());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the engine reads it.
    std::ofstream(dir + "/s.osl") << source;
    e.services = &services;
    e.includePath = dir;
    e.setShaderFile(dir + "/s.osl");
    e.createShadingSystem(threads);
    // Has to be set before buildShaderGroup, which reads the parameter values from it. Null leaves
    // the shader's own defaults.
    e.parameterSource = tweaks;
    e.buildShaderGroup();
  }
  ~Fixture() { std::system(("rm -rf " + dir).c_str()); }
};

KaloTweaks::TweakInfo record(const char* name, int type) {
  KaloTweaks::TweakInfo t;
  t.name = name;
  t.type = type;
  return t;
}

TEST(TweakSetup, RecordValuesReachTheShaderInParameterOrder) {
  std::vector<KaloTweaks::TweakSet> groups(1);
  groups[0].name = "Shader parameters";
  auto on = record("on", KaloTweaks::kBool);
  on.value.i[0] = 1;
  auto n = record("n", KaloTweaks::kInt);
  n.value.i[0] = 3;
  auto c = record("c", KaloTweaks::kColor);
  c.value.f[0] = 1, c.value.f[1] = 0.5f, c.value.f[2] = 0;
  auto p = record("p", KaloTweaks::kFloat3);
  p.value.f[0] = 1, p.value.f[1] = 2, p.value.f[2] = 3;
  // The records stand in the order of the shader's parameters: on, n, c, p.
  groups[0].tweaks = {on, n, c, p};
  KaloTweaks::TweakInfoIterator it(groups);
  Fixture f(
      "surface t(int on = 0, int n = 1, color c = 0, point p = 0, output color Cout = 0, output float A = 0)\n"
      "{ if (on) Cout = c * n; A = p[0] + p[1] * p[2]; }",
      &it, 1);
  ASSERT_TRUE(f.e.shaderValid());
  // Building the group has used up the four records, with none left over.
  EXPECT_FALSE(it.hasMore());
  KUtils::Color col, alpha;
  f.e.executeAtUV(0, 0, 0, 0, 0, col, alpha, nullptr);
  // c * n is (1, 0.5, 0) * 3, and A is 1 + 2 * 3 = 7.
  EXPECT_EQ(col, KUtils::Color(3, 1.5f, 0));
  EXPECT_EQ(alpha, KUtils::Color(7.0f));
}

TEST(ExecuteThreads, EachRenderThreadShadesOnItsOwnContext) {
  constexpr int kThreads = 8;
  Fixture f(
      "surface t(output color Cout = 0, output float A = 0) {\n"
      "  float s = 0; for (int i = 0; i < 20; i++) s += u; Cout = color(s, v, P[0]); A = u * v; }",
      nullptr, kThreads);
  ASSERT_TRUE(f.e.shaderValid());
  KaloOSL::MaxUVWGenerator uvw;
  uvw.setThreadCount(kThreads);
  f.e.uvwGenerator = &uvw;
  // Shared by the workers, hence atomic.
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; t++)
    workers.emplace_back([&, t] {
      KaloMaterialsTesting::TestContext ctx(t);
      for (int k = 0; k < 300; k++) {
        // No two threads share a u or v: thread 1 starts at u = 0.3, where thread 0 has ended at
        // 0.299. A value taken from another thread's slot therefore gives a wrong colour.
        const float u = 0.001f * static_cast<float>(t * 300 + k), v = static_cast<float>(t);
        uvw.setThreadUVW({u, v, 0, 0}, t);
        ctx.hitPoint[0] = k;
        KUtils::Color c, a;
        f.e.execute(ctx, c, a);
        float s = 0;
        // Repeats the shader's twenty float additions instead of multiplying by 20, so that the
        // rounding agrees and the exact comparison holds.
        for (int i = 0; i < 20; i++) s += u;
        if (c != KUtils::Color(s, v, static_cast<float>(k)) || a != KUtils::Color(u * v)) wrong++;
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
