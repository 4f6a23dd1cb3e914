// The fast SSS demo scene (scenes/fastsss.json: wax, jade and a leaf on a
// floor before a wall, a dome and two point lights, GI with 8 rays) at
// 480 x 270, 4 samples per pixel, on every processor: the same materials
// shaded from prepass light maps and by scatter rays at every point. The
// counters split the frame into its prepass and its image.
#include <benchmark/benchmark.h>

#include <thread>

#include "fastsssmtl.h"
#include "kalo/core.h"
#include "materials_testing.h"
#include "max/params/iparamm2.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace {

using namespace KaloFastSSS;
using KaloMaterialsTesting::TestRender;
using KUtils::Color;
using KUtils::Vector;

// Builds one of the demo's materials by writing every value into parameter block 0 at time 0. The
// caller owns the returned pointer and must release it with DeleteMe().
KaloFastSSSMtl* material(int algorithm, float shallowRadius, float deepRadius, ::Color shallow, ::Color deep,
                         ::Color back, float backRadius, float depth) {
  auto* m = new KaloFastSSSMtl();
  IParamBlock2* pb = m->GetParamBlock(0);
  pb->SetValue(kAlgorithm, 0, algorithm);
  pb->SetValue(kShallowRadius, 0, shallowRadius);
  pb->SetValue(kDeepRadius, 0, deepRadius);
  pb->SetValue(kShallowColor, 0, shallow);
  pb->SetValue(kDeepColor, 0, deep);
  pb->SetValue(kBackColor, 0, back);
  pb->SetValue(kBackRadius, 0, backRadius);
  pb->SetValue(kBackscatterDepth, 0, depth);
  // These two are the same for all three materials and both algorithms, so the runs compared
  // differ only in kAlgorithm.
  pb->SetValue(kSubdivs, 0, 4);
  pb->SetValue(kInterpolationSamples, 0, 64);
  return m;
}

void BM_FastSSSDemo(benchmark::State& state) {
  const int algorithm = int(state.range(0));
  KaloFastSSSMtl* wax = material(algorithm, 0.12f, 0.45f, ::Color(0.55f, 0.45f, 0.32f), ::Color(0.7f, 0.25f, 0.06f),
                                 ::Color(1.0f, 0.55f, 0.25f), 0.4f, 2.5f);
  KaloFastSSSMtl* jade = material(algorithm, 0.1f, 0.35f, ::Color(0.35f, 0.7f, 0.45f), ::Color(0.1f, 0.6f, 0.3f),
                                  ::Color(1.0f, 0.0f, 0.0f), 10.0f, 0.0f);
  KaloFastSSSMtl* leaf = material(algorithm, 0.05f, 0.2f, ::Color(0.15f, 0.35f, 0.08f), ::Color(0.3f, 0.6f, 0.1f),
                                  ::Color(0.6f, 0.9f, 0.2f), 0.3f, 0.5f);
  double prepass = 0.0, frame = 0.0;
  for (auto _ : state) {
    // The renderer and its scene are built anew inside the timed loop, so wall time includes scene
    // set-up, while the three materials are made once and shared by all the frames.
    TestRender r(int(std::thread::hardware_concurrency()));
    r.width = 480;
    r.height = 270;
    KUtils::KaloRenderSettings& s = r.core.getSettings();
    // Squared per pixel: 2 x 2 gives the 4 samples.
    s.pixelSubdivs = 2;
    s.lightSubdivs = 3;
    s.giOn = 1;
    s.giDepth = 1;
    s.giRays = 8;
    r.light.position = Vector(0.0f, 2.6f, 3.2f);
    r.light.color = Color(1.0f, 0.9f, 0.75f);
    r.light.intensity = 45.0f;
    // The scene is given this light's address, so it has to stay alive until render() returns; the
    // same goes for the floor and wall materials below.
    KUtils::KaloPointLight key;
    key.position = Vector(-5, -6, 6);
    key.color = Color(1.0f, 0.97f, 0.92f);
    key.intensity = 30.0f;
    r.scene.addLight(&key);
    r.dome.color = Color(0.8f, 0.85f, 1.0f);
    r.dome.intensity = 0.25f;
    r.scene.addLight(&r.dome, &r.dome);
    KUtils::testing::TestLambertMtl floor, wall;
    floor.color = Color(0.55f, 0.55f, 0.52f);
    wall.color = Color(0.35f, 0.38f, 0.45f);
    r.addMesh(KUtils::testing::makeQuad(Vector(-20, -20, 0), Vector(40, 0, 0), Vector(0, 40, 0)), &floor);
    r.addMesh(KUtils::testing::makeQuad(Vector(-10, 6, 0), Vector(20, 0, 0), Vector(0, 0, 8)), &wall);
    // A centre height of 1 with radius 1 rests both spheres on the floor at z = 0.
    r.addSphere(-2.4, 0, 1.0, 1.0, KUtils::getKRenderMtl(wax), wax);
    r.addSphere(0.3, 0.2, 1.0, 1.0, KUtils::getKRenderMtl(jade), jade);
    // The leaf is a thin upright slab, 1.6 wide, 0.2 thick and 2.2 high. It goes straight to the
    // scene, so its shadeable is set by hand.
    KUtils::KaloMeshDesc box = KUtils::testing::makeBox(Vector(2.0f, -0.1f, 0.0f), Vector(3.6f, 0.1f, 2.2f), false);
    box.shadeable = r.shadeable(leaf);
    r.scene.addMesh(box);
    // From (0, -9, 2.4) the view direction passes through (0, 0, 1), the height of the sphere
    // centres. The last two arguments repeat r.width and r.height and must change with them.
    r.scene.camera.setup(Vector(0, -9, 2.4), Vector(0, 9, -1.4), Vector(0, 0, 1), 40.0f * 3.14159265f / 180.0f, 480,
                         270);
    benchmark::DoNotOptimize(r.render());
    // Overwritten on each pass, so the counters report the last frame, not a mean over the
    // iterations.
    prepass = r.core.getPrepassSeconds();
    frame = r.core.getStats().seconds;
  }
  state.counters["prepass s"] = prepass;
  state.counters["image s"] = frame - prepass;
  state.counters["threads"] = double(std::thread::hardware_concurrency());
  // Released only after the loop, because each iteration's scene refers to them.
  wax->DeleteMe();
  jade->DeleteMe();
  leaf->DeleteMe();
}
// 1: light maps, 0: naive.
BENCHMARK(BM_FastSSSDemo)
    ->ArgName("lightmaps")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
