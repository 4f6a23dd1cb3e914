// Samples and settings the metaball tests build their systems from.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kmetaball/container.h"
#include "kmetaball/kernels.h"
#include "kmetaball/metaballbase.h"
#include "kmetaball/records.h"

namespace mbtest {

using KMetaball::MetaballData;
using KMetaball::MetaballSource;
using KMetaball::MetaballSourceList;
using KMetaball::MetaballSystemParams;
using KUtils::Color;
using KUtils::Vector;

struct Particle {
  Vector p;
  float r;
  Color c{1.0f, 1.0f, 1.0f};
  Vector v{0.0f, 0.0f, 0.0f};
  int id = 0;
};

// A sample of one source holding the particles, with the identity
// transform; ids and velocities only when asked.
struct Sample {
  MetaballSourceList sources{100};
  MetaballData data;

  Sample(const std::vector<Particle>& ps, MetaballSystemParams* params, bool withIds = false, bool withVel = true,
         int sourcesCount = 1) {
    const int n = static_cast<int>(ps.size());
    Vector* p = data.positions.create(n);
    float* r = data.radii.create(n);
    Color* c = data.colors.create(n);
    Vector* v = withVel ? data.velocities.create(n) : nullptr;
    int* id = withIds ? data.ids.create(n) : nullptr;
    for (int i = 0; i < n; i++) {
      p[i] = ps[static_cast<size_t>(i)].p;
      r[i] = ps[static_cast<size_t>(i)].r;
      c[i] = ps[static_cast<size_t>(i)].c;
      if (v) v[i] = ps[static_cast<size_t>(i)].v;
      if (id) id[i] = ps[static_cast<size_t>(i)].id;
    }
    for (int s = 0; s < sourcesCount; s++) {
      MetaballSource& src = sources.newElement();
      src.positive = 1;
      src.numSamples = 1;
      src.transforms.append(KUtils::PreciseTransform(1));
      src.times.append(0.0);
      data.sourceCounts.append(s + 1 < sourcesCount ? n / sourcesCount : n - (sourcesCount - 1) * (n / sourcesCount));
    }
    data.sources = &sources;
    data.params = params;
  }
};

inline MetaballSystemParams defaultParams(int kernel = 0, float threshold = 0.5f) {
  MetaballSystemParams p;
  p.distanceFunction = kernel;
  p.threshold = threshold;
  p.thresholdOverExpansion = threshold;
  p.stepLength = 0.05f;
  p.useCache = 0;
  p.numThreads = 1;
  return p;
}

// The same settings with the voxel cache on, of cells `size` and run blocks
// `block`.
inline MetaballSystemParams withCache(MetaballSystemParams p, int size, int block) {
  p.useCache = 1;
  p.cacheSize = size;
  p.blockSize = block;
  return p;
}

// Random particles in a cube, radii in [rmin, rmax].
inline std::vector<Particle> randomParticles(int n, unsigned seed, float extent, float rmin, float rmax) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-extent, extent);
  std::uniform_real_distribution<float> rad(rmin, rmax);
  std::uniform_real_distribution<float> col(0.0f, 1.0f);
  std::vector<Particle> ps(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    Particle& q = ps[static_cast<size_t>(i)];
    q.p = Vector(pos(rng), pos(rng), pos(rng));
    q.r = rad(rng);
    q.c = Color(col(rng), col(rng), col(rng));
    q.v = Vector(pos(rng) * 0.01f, pos(rng) * 0.01f, pos(rng) * 0.01f);
    q.id = i;
  }
  return ps;
}

// The field of a static container at a point.
inline float fieldAt(KMetaball::MTInterface& c, const Vector& p, int kernel, double time = 0.0) {
  if (c.isMoving()) {
    KMetaball::FieldValueMoving f(c.getPositions(0), c.getPositions(1), c.getRadii(0), c.getRadii(1), p, kernel);
    c.evalField(f, time);
    return f.value;
  }
  KMetaball::FieldValue f(c.getPositions(0), c.getRadii(0), p, kernel);
  c.evalField(f, time);
  return f.value;
}

// The distance from a lone particle's centre of radius R at which kernel k
// equals the threshold: s solves K(s) = threshold, found by bisection over
// the kernel in double precision.
inline double isoRadius(int kernel, double threshold, double R) {
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 200; i++) {
    const double mid = 0.5 * (lo + hi);
    if (KMetaball::kernelValue(kernel, static_cast<float>(mid)) > threshold)
      lo = mid;
    else
      hi = mid;
  }
  return R * std::sqrt(0.5 * (lo + hi));
}

}  // namespace mbtest

#include <mutex>
#include <string>

#include "kalo/core.h"
#include "kutils/messagesink.h"
#include "kutils/threadmanager.h"

namespace mbtest {

// The render's log as a list of (level, text).
class LogSink final : public KUtils::MessageSink {
 public:
  std::vector<std::pair<int, std::string>> lines() {
    std::lock_guard<std::mutex> hold(lock);
    return got;
  }
  int count(int level, const std::string& text) {
    int n = 0;
    for (auto& l : lines())
      if (l.first == level && l.second == text) n++;
    return n;
  }

 protected:
  void received(int level, const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock);
    got.emplace_back(level, text);
  }

 private:
  std::mutex lock;
  std::vector<std::pair<int, std::string>> got;
};

// A renderer core whose log the tests read.
struct LoggingCore {
  KUtils::KaloCore core;
  LogSink sink;
  LoggingCore() { core.setProgressCallback(&sink); }
  ~LoggingCore() { core.setProgressCallback(nullptr); }
};

// A worker pool that refuses every job, as one stopped by the user does.
class RefusingManager final : public KUtils::ThreadManager {
 public:
  void terminateThreads(int) override {}
  int setupThreads(int, KUtils::MultiThreaded*, KUtils::ProgressCallback*, int) override { return 1; }
  void setLowThreadPriority(int) override {}
  int runThread(KUtils::ThreadProcedure*, void*) override { return -1; }
  void setThreadOption(int) override {}
  int getThreadIndex() override { return -1; }
};

// A pool of the library's own, deleted with the scope.
struct Pool {
  KUtils::ThreadManager* manager = KUtils::newThreadManager();
  ~Pool() { KUtils::deleteThreadManager(manager); }
};

// Counts the leaves that reach a visitor.
class CountingVisitor final : public KMetaball::FieldBase {
 public:
  explicit CountingVisitor(const Vector& p) : FieldBase(0, p) {}
  void accumulate(const int* items, int count, double) override {
    calls++;
    for (int i = 0; i < count; i++) seen.push_back(items[i]);
  }
  int calls = 0;
  std::vector<int> seen;
};

}  // namespace mbtest
