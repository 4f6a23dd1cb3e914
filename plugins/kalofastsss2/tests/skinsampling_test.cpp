// The reflection lobes of the skin BSDF as the material sets them up, over
// view angles to grazing and glossiness to its ends: sampled directions
// against the density each lobe reports (chi-square), the mean sample
// weight against the lobe's eval under a uniform sky (the white furnace of
// the lobe), never above what comes in and never negative; the Fresnel
// weight of the primary lobe against the closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalotest/chisquare.h"
#include "materials_testing.h"
#include "max/params/iparamb2.h"
#include "skinmtl.h"

namespace {

using namespace KaloFastSSS2;
using KaloMaterialsTesting::TestContext;
using KUtils::Color;
using KUtils::Vector;

constexpr double kPi = 3.14159265358979;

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

// Bins over the sphere about the lobe's axis, t = (1 + c)/2 raised to k in
// equal steps (near equal probability for a lobe like c^(k-1)).
struct Bins {
  static constexpr int kT = 12, kPhi = 12, kSub = 48;
  Frame frame;
  double k;
  Bins(const Vector& axis, double power) : frame(axis), k(power) {}
  double tOf(double c) const { return std::pow(0.5 * (1.0 + c), k); }
  int index(const Vector& d) const {
    const double c = std::max(-1.0, std::min(1.0, double(KUtils::dot(d, frame.w))));
    double phi = std::atan2(KUtils::dot(d, frame.v), KUtils::dot(d, frame.u));
    if (phi < 0) phi += 2 * kPi;
    const int ti = std::min(kT - 1, int(tOf(c) * kT));
    const int pi = std::min(kPhi - 1, int(phi / (2 * kPi) * kPhi));
    return ti * kPhi + pi;
  }
  std::vector<double> integrate(const std::function<double(const Vector&)>& f) const {
    std::vector<double> out(kT * kPhi, 0.0);
    const double dt = 1.0 / kT / kSub, dphi = 2 * kPi / kPhi / kSub;
    for (int ti = 0; ti < kT; ti++)
      for (int a = 0; a < kSub; a++) {
        const double t = (ti * kSub + a + 0.5) * dt;
        const double c = 2.0 * std::pow(t, 1.0 / k) - 1.0;
        const double dc = 2.0 * std::pow(t, 1.0 / k) / (k * t) * dt;
        for (int pi = 0; pi < kPhi; pi++)
          for (int b = 0; b < kSub; b++)
            out[std::size_t(ti * kPhi + pi)] += f(frame.at(c, (pi * kSub + b + 0.5) * dphi)) * dc * dphi;
      }
    return out;
  }
};

class SkinLobes : public ::testing::Test {
 protected:
  void SetUp() override {
    m = static_cast<KaloSkinMtl*>(static_cast<Mtl*>(skinClassDesc()->Create(FALSE)));
    core.setNumThreads(1);
  }
  void TearDown() override {
    m->renderEnd(&core);
    core.endRender();
    m->DeleteMe();
  }
  SkinBSDF& build(float gloss1, float gloss2, float ior, TestContext& rc) {
    IParamBlock2* pb = m->GetParamBlock(0);
    pb->SetValue(kSkPrimaryGlossiness, 0, gloss1);
    pb->SetValue(kSkSecondaryGlossiness, 0, gloss2);
    pb->SetValue(kSkSecondaryAmount, 0, 1.0f);
    pb->SetValue(kSkPrimaryFresnelIOR, 0, ior);
    pb->SetValue(kSkSecondaryFresnel, 0, FALSE);
    pb->SetValue(kSkPrimaryColor, 0, ::Color(1.0f, 1.0f, 1.0f));
    pb->SetValue(kSkSecondaryColor, 0, ::Color(1.0f, 1.0f, 1.0f));
    Interval v = FOREVER;
    m->Update(0, v);
    m->renderBegin(0, &core);
    KUtils::BSDFSampler* b = m->getBSDF(rc, 0);
    EXPECT_NE(b, nullptr);
    handed = b;
    auto* bump = static_cast<KUtils::BumpBRDFSampler*>(b);
    return *static_cast<SkinBSDF*>(bump->wrappedBSDF);
  }
  void release(TestContext& rc) {
    m->releaseBSDF(rc, handed);
    EXPECT_EQ(m->pools().totalInUse(), 0);
  }
  KaloSkinMtl* m = nullptr;
  KUtils::KaloCore core;
  KUtils::BSDFSampler* handed = nullptr;
};

TEST_F(SkinLobes, SampledDirectionsFollowTheReportedDensityAndWeightsTheEval) {
  for (double deg : {0.0, 45.0, 80.0, 89.0}) {
    for (float gloss : {0.0f, 0.6f, 0.9f}) {
      SCOPED_TRACE(testing::Message() << deg << " deg, glossiness " << gloss);
      TestContext rc, nc;
      rc.normal = rc.gnormal = rc.origNormal = Vector(0.0f, 0.0f, 1.0f);
      const double th = deg * kPi / 180.0;
      rc.rayDir = KUtils::normalize(Vector(float(std::sin(th)), 0.2f * float(std::sin(th)), float(-std::cos(th))));
      rc.rayFlags = KUtils::rayflags::kCamera;
      SkinBSDF& b = build(gloss, gloss, 1.5f, rc);
      for (KUtils::PhongBSDF* lobe : {&b.primary, &b.secondary}) {
        ASSERT_GE(lobe->reflectionExponent, 0.0f);
        const double power = lobe->reflectionExponent + 1.0;
        Bins bins(lobe->frameW, power);
        std::vector<double> counts(Bins::kT * Bins::kPhi, 0.0);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        constexpr int kSamples = 100000;
        double sum = 0.0, sum2 = 0.0;
        nc.dmcKey = 0x5eed;
        int taken = 0;
        for (int i = 0; i < kSamples; i++) {
          nc.setSampleIndex(i, kSamples);
          const float w = lobe->setupContext(rc, nc, uni(rng), 1);
          ASSERT_GE(w, 0.0f);
          double weight = 0.0;
          if (w > 0.0f) {
            const Vector d = nc.rayDir;
            ASSERT_NEAR(d.length(), 1.0f, 1e-4f);
            ASSERT_NEAR(nc.sampleWeight, lobe->sampleDensity(d), 1e-3 * lobe->sampleDensity(d) + 1e-6);
            counts[std::size_t(bins.index(d))]++;
            taken++;
            weight = double(nc.rayWeight.g) * w;
            ASSERT_GE(weight, 0.0) << "no negative light";
          }
          sum += weight;
          sum2 += weight * weight;
        }
        // Samples are drawn by the reported density over the sphere (those
        // it sends under the surface come back with weight 0).
        std::vector<double> expected =
            bins.integrate([&](const Vector& l) { return double(lobe->sampleDensity(l)) / (4 * kPi); });
        double all = 0.0;
        for (double e : expected) all += e;
        for (double& e : expected) e *= taken / all;
        EXPECT_GT(kalotest::pooledChiSquare(counts, expected).pValue, kalotest::kPValueBeyondThreeAndAHalfSigma);
        const double mean = sum / kSamples;
        const double se = std::sqrt(std::max(0.0, sum2 / kSamples - mean * mean) / kSamples);
        // What the lobe passes on of a uniform sky never exceeds the layer's
        // weight (its colour): the white furnace of the lobe.
        const double colour = lobe->reflectColor.g;
        EXPECT_LE(mean, colour + 3.0 * se + 1e-3);
        EXPECT_GT(mean, deg < 85.0 ? 0.5 * colour : 0.0);
      }
      release(rc);
    }
  }
}

TEST_F(SkinLobes, GlossinessAtItsEndsAndTheFresnelWeight) {
  for (float gloss : {0.9999f, 0.99995f, 1.0f}) {
    TestContext rc, nc;
    rc.normal = rc.gnormal = rc.origNormal = Vector(0.0f, 0.0f, 1.0f);
    rc.rayDir = KUtils::normalize(Vector(0.6f, 0.0f, -0.8f));
    rc.rayFlags = KUtils::rayflags::kCamera;
    SkinBSDF& b = build(gloss, gloss, 1.33f, rc);
    const float exp = b.primary.reflectionExponent;
    if (gloss > 0.9999f) {
      EXPECT_EQ(exp, -1.0f) << "a perfect mirror";
    } else {
      EXPECT_GT(exp, 1e10f);
    }
    // Every sampled direction is at the mirror direction, weights finite.
    const Vector mirror = rc.rayDir - rc.normal * (2.0f * KUtils::dot(rc.rayDir, rc.normal));
    for (int i = 0; i < 64; i++) {
      nc.setSampleIndex(i, 64);
      const float w = b.primary.setupContext(rc, nc, (i + 0.5f) / 64.0f, 1);
      ASSERT_TRUE(std::isfinite(w));
      if (w > 0.0f) {
        EXPECT_GT(KUtils::dot(nc.rayDir, mirror), 0.9999f);
        EXPECT_TRUE(std::isfinite(nc.rayWeight.g));
        EXPECT_GE(nc.rayWeight.g, 0.0f);
      }
    }
    // The primary lobe's colour is its Fresnel weight at this view (the
    // secondary has Fresnel off: weight 1, both capped to the maximum 1),
    // halved by the energy cap with the default scattering amount of 1.
    const double c = 0.8, eta = 1.33, ct = std::sqrt(1.0 - (1.0 - c * c) / (eta * eta));
    const double rs = (c - eta * ct) / (c + eta * ct), rp = (eta * c - ct) / (eta * c + ct);
    const double F = 0.5 * (rs * rs + rp * rp);
    EXPECT_NEAR(b.primary.reflectColor.g, 0.5 * F / (F + 1.0), 1e-3);
    EXPECT_NEAR(b.secondary.reflectColor.g, 0.5 / (F + 1.0), 1e-3);
    release(rc);
  }
}

}  // namespace
