// Test doubles of the closure tests: a context that spawns child contexts
// (so that getNewContext answers), a closure with fixed answers, and the
// statistics the sampling tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kalo/brdf.h"
#include "materials_testing.h"

namespace ClosuresTesting {

using KUtils::Color;
using KUtils::Vector;

// What every test context gives the child it spawns: the ray's kind,
// weight, flags and direction, one level deeper than the parent.
inline void startChild(KUtils::KaloContext& child, const KUtils::KaloContext& parent, int kind, const Color& weight,
                       std::uint32_t flags, const Vector& dir) {
  child.rayKind = kind;
  child.rayWeight = weight;
  child.rayFlags = flags;
  child.rayDir = dir;
  child.rayDepth = parent.rayDepth + 1;
}

class SpawningContext : public KaloMaterialsTesting::TestContext {
 public:
  explicit SpawningContext(int thread = 0) : TestContext(thread) {}
  KUtils::KaloContext* newSpawnContext(int kind, const Color& weight, std::uint32_t flags, const Vector& dir) override {
    spawns++;
    startChild(child, *this, kind, weight, flags, dir);
    child.normal = normal;
    child.gnormal = gnormal;
    return &child;
  }
  KaloMaterialsTesting::TestContext child;
  int spawns = 0;
};

// A colour equal to (r, g, b) to within float rounding.
inline void expectColor(const Color& c, float r, float g, float b, const char* what) {
  EXPECT_NEAR(c.r, r, 1e-6f) << what;
  EXPECT_NEAR(c.g, g, 1e-6f) << what;
  EXPECT_NEAR(c.b, b, 1e-6f) << what;
}

// A BSDF that adds no light of its own and passes on what arrives scaled by
// `passes`: eval, getLightMult and getDiffuseColor answer black and scale
// the light colours handed to them.
inline void expectOnlyPassesLight(KUtils::BRDFSampler& b, const KUtils::KaloContext& rc, const Color& passes) {
  Color l(1.0f), l2(2.0f);
  EXPECT_EQ(b.eval(rc, Vector(0, 0, 1), l, l2, 1.0f, 3), Color(0.0f));
  EXPECT_EQ(l, passes);
  EXPECT_EQ(l2, Color(2.0f) * passes);
  l = Color(1.0f);
  EXPECT_EQ(b.getLightMult(l), Color(0.0f));
  EXPECT_EQ(l, passes);
  l = Color(1.0f);
  EXPECT_EQ(b.getDiffuseColor(l), Color(0.0f));
  EXPECT_EQ(l, passes);
}

// An orthonormal frame about an axis w; at(c, phi) is the direction at
// cosine c to w and azimuth phi.
struct Frame {
  Vector u, v, w;
  explicit Frame(const Vector& axis) : w(axis) {
    u = std::fabs(w.x) < 0.9f ? KUtils::normalize(KUtils::cross(w, Vector(1, 0, 0)))
                              : KUtils::normalize(KUtils::cross(w, Vector(0, 1, 0)));
    v = KUtils::cross(w, u);
  }
  Vector at(double c, double phi) const {
    const double s = std::sqrt(std::max(0.0, 1.0 - c * c));
    return u * float(s * std::cos(phi)) + v * float(s * std::sin(phi)) + w * float(c);
  }
};

// A closure whose every answer is set by the test.
class FixedClosure : public KUtils::BRDFSampler, public KUtils::BSDFSampler {
 public:
  Color value{0.0f, 0.0f, 0.0f};   // what the colour operations return
  Color passes{1.0f, 1.0f, 1.0f};  // what they multiply the light by
  Color transparency{0.0f, 0.0f, 0.0f};
  Color traced{0.0f, 0.0f, 0.0f};  // traceForward's colour
  Color selfIllum{0.0f, 0.0f, 0.0f};
  bool front = true, back = false;  // sides it answers for
  float accept = 1.0f;              // setupContext's answer
  int setups = 0;
  float lastU = -1.0f;
  KUtils::KaloContext* spawn = nullptr;

  Color getDiffuseColor(Color& l) override { return take(l); }
  Color getLightMult(Color& l) override { return take(l); }
  Color eval(const KUtils::KaloContext&, const Vector&, Color& l, Color& l2, float, int) override {
    l2 *= passes;
    return take(l);
  }
  void traceForward(KUtils::KaloContext& rc, int) override {
    rc.result.color = traced;
    rc.result.transparency = transparency;
  }
  int getNumSamples(const KUtils::KaloContext&, int) override { return 1; }
  Color getTransparency(const KUtils::KaloContext&) override { return transparency; }
  KUtils::KaloContext* getNewContext(const KUtils::KaloContext&, int&, int) override { return spawn; }
  float setupContext(const KUtils::KaloContext&, KUtils::KaloContext& nc, float u, int) override {
    setups++;
    lastU = u;
    if (accept != 0.0f) nc.rayWeight = Color(1.0f);
    return accept;
  }
  Color getSelfIllumination(const KUtils::KaloContext&) override { return selfIllum; }
  KUtils::BRDFSampler* getBRDF(KUtils::BSDFSide side) override { return (side == 0 ? front : back) ? this : nullptr; }

 private:
  Color take(Color& l) {
    const Color r = value * l;
    l *= passes;
    return r;
  }
};

// The mean of n sampled weights (their sum and sum of squares given)
// against the same albedo integrated from eval: the two agree to three
// standard errors, and neither passes on more light than arrives.
inline void expectSampledAlbedo(double sum, double sum2, double n, double integrated) {
  const double mean = sum / n;
  const double sigma = std::sqrt(std::max(0.0, sum2 / n - mean * mean) / n);
  EXPECT_NEAR(mean, integrated, 3.0 * sigma + 2e-3) << "sampled against integrated";
  EXPECT_LE(integrated, 1.0 + 2e-3) << "albedo";
  EXPECT_LE(mean, 1.0 + 3.0 * sigma) << "albedo of the samples";
}

}  // namespace ClosuresTesting
