// Contexts for the emitted lights without a renderer: a shading point whose
// shadow children record their rays and answer a transmission the test
// chooses, and a BRDF that reflects the light it is given unweighted.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "blank_context.h"
#include "kalo/brdf.h"
#include "kalo/settings.h"
#include "volumelights/emlights.h"

namespace lightstest {

struct ThreadData : KUtils::KaloThreadData {
  explicit ThreadData(int i) { threadIndex = i; }
};

struct Ctx : KUtils::testing::BlankInterface {
  // The light left after occluders for a shadow ray (origin, direction,
  // far distance); everything passes by default.
  std::function<KUtils::Color(const Ctx&)> transmission;
  std::vector<std::unique_ptr<Ctx>> children;
  int traced = 0;
  int released = 0;
  Ctx* parentCtx = nullptr;

  KUtils::KaloContext* newSpawnContext(int, const KUtils::Color&, std::uint32_t flags,
                                       const KUtils::Vector& n) override {
    auto c = std::make_unique<Ctx>();
    c->settings = settings;
    c->threadData = threadData;
    c->rayFlags = flags;
    c->normal = n;
    c->dmcKey = dmcKey + 17;
    c->transmission = transmission;
    c->parentCtx = this;
    children.push_back(std::move(c));
    return children.back().get();
  }
  void releaseContext() override {
    if (parentCtx) parentCtx->released++;
  }
  KUtils::Color traceShadow() override {
    traced++;
    shadowTransmission = transmission ? transmission(*this) : KUtils::Color(1.0f);
    return shadowTransmission;
  }
};

// Reflects the shadowed light as it comes, and counts its calls.
struct PassBRDF : KUtils::BRDFSampler {
  int evals = 0;
  float lastProbability = 0;
  int lastFlags = 0;
  KUtils::Color lastUnshadowed{0, 0, 0};
  float multiplied = 1;
  KUtils::Color getDiffuseColor(KUtils::Color&) override { return KUtils::Color(1.0f); }
  KUtils::Color getLightMult(KUtils::Color&) override { return KUtils::Color(1.0f); }
  KUtils::Color eval(const KUtils::KaloContext&, const KUtils::Vector&, KUtils::Color& light, KUtils::Color& unshadowed,
                     float probability, int flags) override {
    evals++;
    lastProbability = probability;
    lastFlags = flags;
    lastUnshadowed = unshadowed;
    return light;
  }
  void multiplyLight(float f) override { multiplied *= f; }
  int getNumSamples(const KUtils::KaloContext&, int) override { return 1; }
  KUtils::Color getTransparency(const KUtils::KaloContext&) override { return KUtils::Color(0.0f); }
  KUtils::KaloContext* getNewContext(const KUtils::KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KUtils::KaloContext&, KUtils::KaloContext&, float, int) override { return 0; }
};

inline ALight light(float x, float y, float z, float c, float radius = 1.0f) {
  ALight l;
  l.color = KUtils::Color(c, c, c);
  l.position = KUtils::Vector(x, y, z);
  l.radius = radius;
  return l;
}

// A shading point at p facing +z (the culling normal), on thread `thread`.
struct Point {
  KUtils::KaloRenderSettings settings;
  ThreadData thread;
  Ctx ctx;
  explicit Point(double x = 0, double y = 0, double z = 0, int threadIndex = 0) : thread(threadIndex) {
    ctx.settings = &settings;
    ctx.threadData = &thread;
    ctx.hitPoint[0] = x;
    ctx.hitPoint[1] = y;
    ctx.hitPoint[2] = z;
    ctx.normal = KUtils::Vector(0, 0, 1);
    ctx.gnormal = KUtils::Vector(0, 0, 1);
  }
};

}  // namespace lightstest
