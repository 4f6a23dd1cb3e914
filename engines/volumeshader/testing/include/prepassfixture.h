// What the pre-pass tests share: a worker pool made the process-wide one
// for a test's life, a hand-built self-illumination job over a small
// reduced grid with one worker's scratch, and a shader that records its
// progress captions and can answer an aborting progress object.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "kutils/messagesink.h"
#include "kutils/threadmanager.h"
#include "shaderfixture.h"
#include "volumeshader/prepass.h"

namespace PrepassTest {

class Pool {
 public:
  Pool() : manager(KUtils::newThreadManager()) { setGlobalThreadManager(manager); }
  ~Pool() {
    releaseGlobalThreadManager();
    KUtils::deleteThreadManager(manager);
  }
  KUtils::ThreadManager* manager;
};

// A progress object that answers an abort once asked to, and keeps the
// warnings it receives.
class Progress : public KUtils::MessageSink {
 public:
  std::atomic<int> abortAfter{-1};  // -1: never; n: after n abort queries
  std::atomic<int> queries{0};
  int total = 0;
  std::vector<std::string> warnings;
  int getAbort() override {
    const int n = queries.fetch_add(1);
    const int a = abortAfter.load();
    return a >= 0 && n >= a ? 1 : 0;
  }
  void setTotal(int t) override { total = t; }

 protected:
  void received(int level, const std::string& text) override {
    (void)level;
    warnings.push_back(text);
  }
};

class RecordingShader : public VolumeShader {
 public:
  std::vector<std::string> captions;
  Progress* progress = nullptr;
  int ends = 0;
  void progressText(const char* text) override { captions.push_back(text); }
  KUtils::ProgressCallback* progressBegin() override { return progress; }
  void progressEnd() override { ends++; }
  bool saw(const std::string& caption) const {
    for (const auto& c : captions)
      if (c == caption) return true;
    return false;
  }
};

// A self-illumination job over an n[0] x n[1] x n[2] reduced grid, the whole
// grid as its box, no extinction, no runs, falloff 0, threshold 0.
struct KernelRig {
  MTCalcSelfIllumMap job;
  std::vector<float> logTransp;
  iArray<unsigned short, unsigned long long, 1> runs[6];
  std::vector<KUtils::Color> out;
  MTCalcSelfIllumMap::Scratch scratch;
  bool ok = false;

  KernelRig(int nx, int ny, int nz, bool table) {
    const int n[3] = {nx, ny, nz};
    job.cellCount = (unsigned long long)nx * ny * nz;
    for (int a = 0; a < 3; a++) {
      job.size[a] = n[a];
      job.lower[a] = 0;
      job.upper[a] = n[a] - 1;
    }
    logTransp.assign(job.cellCount, 0.0f);
    out.assign(job.cellCount, KUtils::Color(0, 0, 0));
    for (auto& r : runs) r.setCount(job.cellCount, nullptr, true);
    job.logTransp = logTransp.data();
    job.emptyRuns = runs;
    job.output = out.data();
    job.scattering = table;
    job.tableScale = 1;
    job.falloff = 0;
    job.threshold = 0;
    fillStepTable(KUtils::Color(0.5f, 0.7f, 0.9f), job.stepTable, job.stepDiff);
    job.sliceLocks.setCount(nx, nullptr, true);
    job.prepare();
    ok = job.allocScratch(scratch);
  }
  long long at(int x, int y, int z) const { return x + (long long)job.size[0] * (y + (long long)job.size[1] * z); }
  void shine(int x, int y, int z, const KUtils::Color& c, unsigned directions = 0x3Fu) {
    const IntPoint p{{x, y, z}};
    sampleSelfIllumCell(job, scratch.cache, scratch.reach, scratch.fill, c, p, directions);
  }
  // Every line-cache entry the sentinel, every face entry 0; the first
  // offender described otherwise.
  std::string dirt() const {
    const float sentinel = job.scattering ? -1.0f : 0.0f;
    for (unsigned long long i = 0; i < job.cellCount; i++)
      if (scratch.cache[i] != sentinel)
        return "line cache entry " + std::to_string(i) + " holds " + std::to_string(scratch.cache[i]);
    for (int d = 0; d < 6; d++)
      for (unsigned long long i = 0; i < scratch.reach[d].count; i++)
        if (scratch.reach[d][i] != 0 || scratch.fill[d][i] != 0)
          return "face entry " + std::to_string(i) + " of direction " + std::to_string(d);
    return "";
  }
};

// A fire ball: fire argument 1 inside radius r of the centre, 0 outside;
// smoke opacity beside it. The fire gradient is one colour.
struct FireBall {
  ShaderTest::Grid g;
  std::vector<KUtils::Color> gradient;
  std::vector<float> opacity;
  FireBall(int n, float radius, float smoke) : g(n, n, n) {
    const float c = 0.5f * float(n - 1);
    g.fill(0, [=](int x, int y, int z) {
      const float dx = float(x) - c, dy = float(y) - c, dz = float(z) - c;
      const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
      return d < radius ? 1.0f - 0.5f * d / radius : 0.0f;
    });
    g.fill(2, [=](int x, int y, int z) {
      const float dx = float(x) - c, dy = float(y) - c, dz = float(z) - c;
      return std::sqrt(dx * dx + dy * dy + dz * dz) < 1.4f * radius ? smoke : 0.0f;
    });
    gradient.resize(kCurveEntries);
    for (int i = 0; i < kCurveEntries; i++) {
      const float t = float(i) / float(kCurveEntries - 1);
      gradient[size_t(i)] = KUtils::Color(4.0f * t, 2.0f * t * t, 0.5f * t * t * t);
    }
  }
  void attach(VolumeShader& s) {
    s.setMode(0, 0, true);  // fire
    s.setMode(0, 1, true);  // smoke
    s.fireGradient = gradient.data();
    s.smokeExtinction = -1.0f;
    s.skipTransparency = 0.01f;
    s.stopTransparency = 0.001f;
    s.meanSmokeColour = KUtils::Color(0.6f, 0.6f, 0.6f);
    s.scatteringMode = 0;
    s.lightDecay = 2;
    s.selfIllumMapMinPow = 0.0f;
    g.attach(s);
  }
};

}  // namespace PrepassTest
