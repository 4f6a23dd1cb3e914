// The bidirectional path tracer where light paths matter, beside the
// unidirectional one: two rooms joined by a narrow doorway, the light on
// the ceiling of the far room, the camera in the near one, which the light
// reaches only through the doorway. Shadow rays from the near room to the
// light nearly all meet the wall, so next-event estimation finds little
// and eye paths must find the doorway by bouncing; light paths pass the
// doorway and light the near room's floor, and joining them to the eye's
// vertices there carries the light. Both render the same scene with the
// same engine, thread count and path length; each is given the passes it
// needs to bring its image within a fixed RMSE of a long reference (made
// once, from passes none of the measured runs shares), found before the
// clock starts, so the ratio of their times is the ratio of their times to
// that error.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bptcore/engine.h"
#include "ratios.h"

namespace {

using namespace bpt;

constexpr int kW = 48, kH = 32, kThreads = 4, kMaxVertices = 10;

Scene rooms() {
  Scene s;
  Material wall;
  wall.color = Vec3(0.75f, 0.75f, 0.75f);
  const int m = s.addMaterial(wall);
  // x in [-2, 2], y (up) in [0, 2.4], z in [-3, 3]; the partition at z = 0.
  s.addQuad(Vec3(-2, 0, -3), Vec3(4, 0, 0), Vec3(0, 0, 6), m);     // floor
  s.addQuad(Vec3(-2, 2.4f, -3), Vec3(0, 0, 6), Vec3(4, 0, 0), m);  // ceiling
  s.addQuad(Vec3(-2, 0, -3), Vec3(0, 0, 6), Vec3(0, 2.4f, 0), m);  // left
  s.addQuad(Vec3(2, 0, -3), Vec3(0, 2.4f, 0), Vec3(0, 0, 6), m);   // right
  s.addQuad(Vec3(-2, 0, -3), Vec3(0, 2.4f, 0), Vec3(4, 0, 0), m);  // far end
  s.addQuad(Vec3(-2, 0, 3), Vec3(4, 0, 0), Vec3(0, 2.4f, 0), m);   // near end
  // The partition, with a doorway 0.4 wide and 1.2 high.
  s.addQuad(Vec3(-2, 0, 0), Vec3(1.8f, 0, 0), Vec3(0, 2.4f, 0), m);
  s.addQuad(Vec3(0.2f, 0, 0), Vec3(1.8f, 0, 0), Vec3(0, 2.4f, 0), m);
  s.addQuad(Vec3(-0.2f, 1.2f, 0), Vec3(0.4f, 0, 0), Vec3(0, 1.2f, 0), m);
  // Facing down from the far room's ceiling.
  s.addAreaLight(Vec3(-0.4f, 2.39f, -2.2f), Vec3(0.8f, 0, 0), Vec3(0, 0, 0.8f), Vec3(60, 60, 60));
  s.camera.position = Vec3(1.4f, 1.5f, 2.8f);
  s.camera.forward = normalize(Vec3(-1.3f, -1.1f, -2.8f));
  s.camera.up = Vec3(0, 1, 0);
  s.camera.fovRadians = 1.3f;
  s.camera.width = kW;
  s.camera.height = kH;
  s.prepare();
  return s;
}

std::vector<float> render(int algorithm, int passes, int firstPass) {
  Scene s = rooms();
  BPTFrameBuffer fb(kW, kH);
  const int c = fb.addChannel(kChannelColor);
  KUtils::LocalDRLayer layer;
  KUtils::ThreadManager* tm = KUtils::newThreadManager();
  BPTRenderer e;
  e.settings.algorithm = algorithm;
  e.settings.mergeMode = 0;
  e.settings.iterationCount = passes;
  e.settings.firstIteration = firstPass;
  e.settings.maxPathVertices = kMaxVertices;
  e.frameBuffer = &fb;
  RenderSetup setup;
  setup.layer = &layer;
  setup.threadManager = tm;
  setup.threads = kThreads;
  e.renderBegin(setup);
  e.renderImage(s, Region{0, 0, kW, kH}, 1);
  e.renderEnd();
  KUtils::deleteThreadManager(tm);
  const float* p = fb.pixels(c);
  return std::vector<float>(p, p + kW * kH * 3);
}

const std::vector<float>& reference() {
  static const std::vector<float> r = render(kBidirectional, 8192, 100000);
  return r;
}

double mean(const std::vector<float>& a) {
  double s = 0;
  for (float v : a) s += v;
  return s / double(a.size());
}

// RMSE over the reference's mean: the error both are brought within.
double relativeError(const std::vector<float>& a) {
  const std::vector<float>& r = reference();
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - r[i]) * double(a[i] - r[i]);
  return std::sqrt(s / double(a.size())) / mean(r);
}

constexpr double kTargetError = 0.08;

// The fewest passes (of a ladder growing by about 1.19 a step) that bring
// the image within the error.
int passesFor(int algorithm) {
  static int found[3] = {0, 0, 0};
  if (found[algorithm]) return found[algorithm];
  double p = 1.0;
  for (int i = 0; i < 80; i++, p *= 1.1892) {
    const int n = int(std::lround(p));
    if (n < int(std::lround(p / 1.1892)) + 1 && i > 0) continue;
    if (relativeError(render(algorithm, n, 0)) <= kTargetError || n >= 65536) return found[algorithm] = n;
  }
  return found[algorithm] = 65536;
}

void timed(benchmark::State& state, int algorithm) {
  const int passes = passesFor(algorithm);
  double err = 0;
  for (auto _ : state) err = relativeError(render(algorithm, passes, 0));
  state.counters["passes"] = passes;
  state.counters["error"] = err;
}

void BM_Rooms_Unidirectional(benchmark::State& state) { timed(state, kEyePathsOnly); }
BENCHMARK(BM_Rooms_Unidirectional)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rooms_Bidirectional(benchmark::State& state) { timed(state, kBidirectional); }
BENCHMARK(BM_Rooms_Bidirectional)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_Rooms_Bidirectional/real_time", "BM_Rooms_Unidirectional/real_time",
        "bidirectional / unidirectional, time to 8 % RMSE, two rooms and a doorway", true, 1.0}});
}
