// Rays through a grid as the renderer sees them through the bridge
// (intersect, shade and continue behind every step, the ray's record kept
// between the calls) beside the volume shader's own colour form over the
// same rays: the bridge's overhead as a ratio of one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "blank_context.h"
#include "ratios.h"
#include "volumebridge/kalobridge.h"

namespace {

constexpr int kN = 64;

struct Scene {
  // The bridge is handed raw pointers into these vectors, so they must not be resized or moved
  // once the constructor has run. Declaration order matters too: fire takes its length from smoke,
  // which therefore has to be built first.
  std::vector<float> smoke, fire;
  std::vector<KUtils::Color> ramp;
  CKaloBridge bridge;
  Scene() : smoke(size_t(kN) * kN * kN), fire(smoke.size()), ramp(8000) {
    for (int z = 0; z < kN; z++)
      for (int y = 0; y < kN; y++)
        for (int x = 0; x < kN; x++) {
          // x runs fastest, then y, then z: cell (1, 2, 3) is 1 + 64 * (2 + 64 * 3) = 12417.
          const size_t i = size_t(x + kN * (y + size_t(kN) * z));
          smoke[i] = 0.5f + 0.5f * std::sin(float(x) * 0.2f) * std::cos(float(y) * 0.15f);
          fire[i] = float(x) / float(kN - 1);
        }
    for (int i = 0; i < 8000; i++) ramp[size_t(i)] = KUtils::Color(float(i) / 8000.0f, 0.5f, 0.25f);
    VolumeShader& s = bridge;
    s.setMode(0, 0, true);
    s.setMode(0, 1, true);
    s.setMode(0, 4, true);
    s.setMode(1, 2, false);
    s.setMode(1, 3, false);
    s.smokeExtinction = -0.05f;
    s.stopTransparency = 0.0f;
    s.fireGradient = ramp.data();
    s.shadedRequestBits = 1;
    s.channels[0] = fire.data();
    s.channels[2] = smoke.data();
    const int dims[3] = {kN, kN, kN};
    s.InitVolume(dims);
    bridge.computeBBox();
    bridge.onRenderEvent(CKaloBridge::kRenderBegin, 1);
    bridge.onRenderEvent(CKaloBridge::kFrameBegin, 1);
  }
};

Scene& scene() {
  // Built on the first call, which both benchmarks make before their timed loop, and then shared,
  // so both march the same grid with the same settings.
  static Scene s;
  return s;
}

struct Ray {
  KUtils::Vector a, dir;
};

const std::vector<Ray>& rays() {
  static const std::vector<Ray> r = [] {
    // The fixed seed gives both benchmarks the same 256 rays on every run.
    std::mt19937 rng(3);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::uniform_real_distribution<float> u(-0.25f * kN, 0.25f * kN);
    std::vector<Ray> out(256);
    for (Ray& x : out) {
      float d[3] = {n(rng), n(rng), n(rng)};
      const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const KUtils::Vector dir(d[0] / l, d[1] / l, d[2] / l);
      // Each coordinate falls in 16 to 48, the middle half of the grid, so no ray misses it.
      const KUtils::Vector mid(0.5f * kN + u(rng), 0.5f * kN + u(rng), 0.5f * kN + u(rng));
      x = {mid - dir * float(kN), dir};
    }
    return out;
  }();
  return r;
}

struct Context : KUtils::testing::BlankInterface {};

void BM_BridgeRays(benchmark::State& state) {
  Scene& s = scene();
  std::uint64_t serial = 1;
  long long n = 0;
  for (auto _ : state) {
    float sum = 0;
    for (const Ray& r : rays()) {
      Context c;
      c.pathSerial = serial++;
      c.rayFlags = 1;
      KUtils::Color colour(0, 0, 0), T(1, 1, 1);
      double tmin = 0;
      for (;;) {
        KUtils::RayRecord rr;
        rr.origin[0] = r.a.x;
        rr.origin[1] = r.a.y;
        rr.origin[2] = r.a.z;
        rr.dir = r.dir;
        rr.tmin = tmin;
        rr.ctx = &c;
        // Only a return of 2 gives a step to shade; any other value ends the ray.
        if (s.bridge.intersectRay(rr) != 2) break;
        s.bridge.shade(c);
        for (int k = 0; k < 3; k++) {
          // Front to back: the step's colour is weighted by T before T takes in the step's own
          // transparency. Two steps of colour 0.4 and transparency 0.5 add 0.4, then 0.2, and
          // leave T at 0.25.
          colour[k] += T[k] * c.result.color[k];
          T[k] *= c.result.transparency[k];
        }
        // The origin stays put and only tmin moves up to the last hit, which is what carries the
        // loop forward along the ray.
        tmin = rr.hitDist;
      }
      sum += colour.r + T.g;
      n++;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["rays/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BridgeRays)->Unit(benchmark::kMillisecond);

void BM_SegmentListShade(benchmark::State& state) {
  Scene& s = scene();
  VolumeShader* list[1] = {&s.bridge};
  long long n = 0;
  for (auto _ : state) {
    float sum = 0;
    for (const Ray& r : rays()) {
      IlluminatorKalo il;
      SegmentList segs(&il, true, false);
      // The end point is 192 cells from the origin: mid lies at 64 and no grid corner is more than
      // about 83 beyond it, so the segment spans the rest of the grid.
      if (BuildSegments(segs, list, 1, r.a, r.a + r.dir * float(3 * kN), 0) == 0) {
        KUtils::Color colour, opacity(0, 0, 0);
        segs.Shade(colour, opacity, il, 0);
        sum += colour.r + opacity.g;
      }
      // Counted even when nothing was shaded, as the bridge loop counts rays and not steps, so the
      // two rates compare.
      n++;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["rays/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SegmentListShade)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(
      argc, argv, {{"BM_BridgeRays", "BM_SegmentListShade", "rays through 64^3, through the bridge against alone"}});
}
