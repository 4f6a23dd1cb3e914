// The DarkTree material: camera samples shaded per second by a constant
// DarkTree shader (every channel asked of the engine stand-in, the layered
// BSDF filled) beside a plain diffuse test material on the same sphere
// under the same lights, one render thread; printed as a ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "materials_testing.h"
#include "ratios.h"
#include "simbiont.h"
#include "spheresamples.h"
#include "test_materials.h"

namespace {

// The engine library beside the deliverables: <build>/plugins, the build's
// benchmarks being in <build>/bench.
std::string pluginFolder() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path = n > 0 ? std::string(exe, std::size_t(n)) : std::string();
  path = path.substr(0, path.find_last_of('/'));
  return path.substr(0, path.find_last_of('/')) + "/plugins";
}

void BM_ShadeDarkTreeConstant(benchmark::State& state) {
  KaloSimbiont::setEngineFolder(pluginFolder());
  char name[] = "/tmp/kalo_bench_darktreeXXXXXX";
  const int fd = mkstemp(name);
  const char text[] = "Tweaker\nChannel 0 constant 0.3 0.4 0.5\n";
  if (fd < 0 || write(fd, text, sizeof text - 1) != ssize_t(sizeof text - 1)) {
    state.SkipWithError("no temporary shader file");
    return;
  }
  close(fd);
  auto* m = new KaloSimbiont::SkeletonMaterial();
  m->GetParamBlock(0)->SetValue(KaloSimbiont::kShaderFile, 0, MSTR::FromUTF8(name));
  renderSphereSamples(
      state, [&](KaloMaterialsTesting::TestRender& r) { r.addSphere(0, 0, 0, 1.0, KUtils::getKRenderMtl(m), m); });
  if (m->instance.shaderType != 4) state.SkipWithError("the engine did not load the shader");
  m->DeleteMe();
  unlink(name);
}
BENCHMARK(BM_ShadeDarkTreeConstant)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShadeDiffuseTestMaterial(benchmark::State& state) {
  KUtils::testing::TestLambertMtl lambert;
  lambert.color = KUtils::Color(0.3f, 0.4f, 0.5f);
  renderSphereSamples(state, [&](KaloMaterialsTesting::TestRender& r) { r.addSphere(0, 0, 0, 1.0, &lambert); });
}
BENCHMARK(BM_ShadeDiffuseTestMaterial)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(argc, argv,
                                  {{"BM_ShadeDarkTreeConstant/real_time", "BM_ShadeDiffuseTestMaterial/real_time",
                                    "DarkTree constant shader / plain diffuse, time a frame", true}});
}
