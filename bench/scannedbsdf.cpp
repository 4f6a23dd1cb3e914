// The scanned BSDF: light-sample evaluations per second at one shading
// point of a synthesised woven sample (16 shots, two views, 64 x 64 images),
// deterministic (every listed shot and image blended) and stochastic (one
// shot and image per call), on one thread and on all, beside the plain
// diffuse lobe a user would pick instead.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "bsdfhelpers/diffusebrdf.h"
#include "controls/mtjobs.h"
#include "kalotest/tempfolder.h"
#include "kutils/sysinfo.h"
#include "kutils/threadmanager.h"
#include "materials_testing.h"
#include "scanned/scanfile.h"
#include "scanned/scanwriter.h"
#include "scannedmtl.h"

namespace {

using namespace KUtils;
using KColor = KUtils::Color;

// Holds what the scanned runs share: a temporary folder with the synthesised scan, and the
// material pointed at it. The constructor's order matters: the file is written and its path set
// before Update is called.
struct Material {
  Material() {
    setGlobalThreadManager(new WinThreadManager());
    MatScanned::SyntheticScan s;
    s.pattern = true;
    s.imageSize = 64;
    const auto bytes = MatScanned::writeSyntheticScan(s);
    const std::string path = dir.write("b.klscan", std::string(bytes.begin(), bytes.end()));
    mtl = new KaloScanned::ScannedMaterial();
    mtl->GetParamBlock(0)->SetValue(KaloScanned::kFilename, 0, MSTR::FromUTF8(path).data());
    Interval v = FOREVER;
    mtl->Update(0, v);
  }
  // A member rather than a local, so the folder lasts as long as the material that names a file in
  // it.
  KaloTest::TempFolder dir;
  KaloScanned::ScannedMaterial* mtl;
};

// Built on first use. When several benchmark threads arrive together, one constructs it and the
// others wait.
Material& material() {
  static Material m;
  return m;
}

// Advances the caller's seed twice and drops the weak low 8 bits each time, leaving 24 bits over
// 2^24. A shifted value of 8388608 gives angle pi, or z = 0.525 and r = 0.851. z starts at 0.05,
// so no light grazes or lies below the surface.
Vector lightDirection(std::uint32_t& s) {
  s = s * 1103515245u + 12345u;
  const float a = float(s >> 8) * (6.2831853f / 16777216.0f);
  s = s * 1103515245u + 12345u;
  const float z = 0.05f + 0.95f * float(s >> 8) / 16777216.0f;
  const float r = std::sqrt(1.0f - z * z);
  return Vector(std::cos(a) * r, std::sin(a) * r, z);
}

void BM_ScannedEval(benchmark::State& state) {
  Material& m = material();
  KaloMaterialsTesting::TestContext rc;
  rc.normal = rc.gnormal = Vector(0, 0, 1);
  rc.rayDir = normalize(Vector(0.3f, 0.1f, -1.0f));
  rc.hitState = 1;
  KaloScannedMtl::ScannedBSDF b;
  KaloScannedMtl::setupShadingPoint(b, rc, m.mtl->renderSettings());
  b.stochastic = state.range(0) != 0;
  // A seed per thread, so threads share no generator state and draw different directions.
  std::uint32_t seed = 17u + std::uint32_t(state.thread_index());
  for (auto _ : state) {
    KColor light(1.0f), orig(1.0f);
    benchmark::DoNotOptimize(b.eval(rc, lightDirection(seed), light, orig, 1.0f, 1));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScannedEval)->Arg(0)->Arg(1)->Threads(1)->ThreadPerCpu()->UseRealTime();

void BM_DiffuseEval(benchmark::State& state) {
  KaloMaterialsTesting::TestContext rc;
  rc.normal = rc.gnormal = Vector(0, 0, 1);
  MyDiffuseBRDF d;
  d.diffuseColor = KColor(0.5f, 0.4f, 0.3f);
  d.colorComplete = 1;
  d.evalNormal = Vector(0, 0, 1);
  // Same seeds as the scanned run, so both lobes meet the same directions.
  std::uint32_t seed = 17u + std::uint32_t(state.thread_index());
  for (auto _ : state) {
    KColor light(1.0f), orig(1.0f);
    benchmark::DoNotOptimize(d.eval(rc, lightDirection(seed), light, orig, 1.0f, 1));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiffuseEval)->Threads(1)->ThreadPerCpu()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
