// The subsurface layer at a shading point and the radius sampling of its
// ray-traced estimate: the radii against their reported density, the
// profile's integral against quadrature and the closed-form reflectance,
// the simple single-scatter lobe over every view angle, anisotropy and
// index (never negative, never more than its share), the shadow
// transparency of the boundary and the GI path's plain lobe.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/irradiancemap.h"
#include "materials_testing.h"
#include "subsurface/fastsss2bsdf.h"
#include "subsurface/multiplescatter.h"

namespace {

using KUtils::Color;
using KUtils::FastSSS2BSDF;
using KUtils::FastSSS2Params;
using KUtils::SSSMultipleScatterSampler;
using KUtils::Vector;

constexpr double kPi = 3.141592653589793;

FastSSS2Params record(float eta, float g, int singleMode) {
  FastSSS2Params p;
  p.ior = eta;
  p.phaseG = g;
  p.singleScatterMode = singleMode;
  p.meanFreePath = Color(0.2f, 0.2f, 0.2f);
  KUtils::refreshDerived(p);
  return p;
}

TEST(SSSMultipleScatterRadius, RadiiFollowTheDensityTheyReport) {
  // Chi-square of 20000 radii in 24 bins; the expected counts integrate the
  // reported area density over each ring (2 pi r dr, midpoint rule).
  struct Case {
    float z, R;
  } cases[] = {{1e-4f, 0.4f}, {0.01f, 0.4f}, {0.3f, 0.4f}, {0.05f, 100.0f}, {2.0f, 0.1f}};
  for (const Case& c : cases) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u01(0.0f, 1.0f);
    // Bins even in log radius down to z / 100 (the near field), the rest
    // in the innermost bin.
    const int kBins = 24;
    const double lo = std::log(double(c.z) / 100.0), hi = std::log(double(c.R));
    std::vector<double> edges(kBins + 1);
    edges[0] = 0.0;
    for (int i = 1; i <= kBins; i++) edges[i] = std::exp(lo + (hi - lo) * i / kBins);
    std::vector<int> counts(kBins, 0);
    const int N = 20000;
    for (int i = 0; i < N; i++) {
      const float r = SSSMultipleScatterSampler::sampleRadius(c.z, c.R, u01(rng));
      ASSERT_GE(r, 0.0f);
      ASSERT_LE(r, c.R);
      int b = 0;
      while (b < kBins - 1 && r > edges[b + 1]) b++;
      counts[b]++;
    }
    double chi2 = 0.0, total = 0.0;
    for (int b = 0; b < kBins; b++) {
      double p = 0.0;
      const int steps = 400;
      for (int s = 0; s < steps; s++) {
        const double r = edges[b] + (edges[b + 1] - edges[b]) * (s + 0.5) / steps;
        p += SSSMultipleScatterSampler::areaDensity(c.z, c.R, float(r)) * 2.0 * kPi * r * (edges[b + 1] - edges[b]) /
             steps;
      }
      total += p;
      const double e = p * N;
      if (e > 5.0) chi2 += (counts[b] - e) * (counts[b] - e) / e;
    }
    EXPECT_NEAR(total, 1.0, 0.01) << "the density integrates to one, z " << c.z << ", R " << c.R;
    // 23 degrees of freedom at most: 49.7 is the 0.1 % point.
    EXPECT_LT(chi2, 49.7) << "z " << c.z << ", R " << c.R;
  }
}

TEST(SSSSingleScatterDistance, DistancesFollowTheDensityTheyReport) {
  struct Case {
    double sigma, tMax;
  } cases[] = {{5.0, 0.1}, {5.0, 10.0}, {1e-12, 3.0}, {200.0, 1e18}};
  for (const Case& c : cases) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    const double top = std::min(c.tMax, 12.0 / c.sigma);
    const int kBins = 20, N = 20000;
    std::vector<int> counts(kBins + 1, 0);
    for (int i = 0; i < N; i++) {
      const double t = KUtils::SSSSingleScatterSampler::sampleDistance(c.sigma, c.tMax, u01(rng));
      ASSERT_GE(t, 0.0);
      ASSERT_LE(t, c.tMax);
      counts[std::min(kBins, int(t / top * kBins))]++;
    }
    double chi2 = 0.0, total = 0.0;
    for (int b = 0; b < kBins; b++) {
      double p = 0.0;
      for (int s = 0; s < 200; s++) {
        const double t = top * (b + (s + 0.5) / 200.0) / kBins;
        p += KUtils::SSSSingleScatterSampler::distanceDensity(c.sigma, c.tMax, t) * top / kBins / 200.0;
      }
      total += p;
      const double e = p * N;
      if (e > 5.0) chi2 += (counts[b] - e) * (counts[b] - e) / e;
    }
    EXPECT_NEAR(total, 1.0, 0.01) << c.sigma;
    EXPECT_LT(chi2, 45.3) << "sigma " << c.sigma << ", cut " << c.tMax;  // 19 degrees of freedom, 0.1 %
  }
}

TEST(SSSMultipleScatterRadius, ProfileIntegralIsQuadratureAndOverThePlaneRdTimesPi) {
  for (float colour : {0.1f, 0.5f, 0.9f, 0.999f}) {
    const FastSSS2Params p = record(1.3f, 0.0f, 0);
    KUtils::FastSSS2Coeffs k;
    KUtils::computeScatterCoefficients(p, Color(colour), Color(0.2f), 1.0f, 0.0f, 0, k);
    const float sigma = k.sigmaTr[0];
    // Over the whole plane the two sources give pi Rd.
    EXPECT_NEAR(SSSMultipleScatterSampler::profileIntegral(k, 0, 1e6f / sigma) / kPi, k.Rd.r, 1e-4 * k.Rd.r + 1e-7)
        << colour;
    for (float R : {0.5f / sigma, 2.0f / sigma}) {
      for (float t : {0.0f, 0.5f / sigma, 3.0f / sigma}) {
        // Midpoints in u = log(r + eps) keep the near field resolved.
        double q = 0.0;
        const double eps = 1e-3 * std::min(double(k.zr[0]), double(R));
        const double a = std::log(eps), b = std::log(double(R) + eps);
        const int steps = 20000;
        for (int s = 0; s < steps; s++) {
          const double w = std::exp(a + (b - a) * (s + 0.5) / steps);
          const double r = w - eps;
          q += KUtils::dipoleProfile(k, 0, float(r * r + double(t) * t)) * 2.0 * kPi * r * w * (b - a) / steps;
        }
        const float closed = SSSMultipleScatterSampler::profileIntegral(k, 0, R, t);
        EXPECT_NEAR(closed, q, 2e-3 * q + 1e-9) << "colour " << colour << ", R " << R << ", t " << t;
      }
    }
  }
}

// The lobe of mode 1 as the light loop sees it: eval per unit light over
// a grid of light directions on the hemisphere.
double lobeAlbedoThroughEval(FastSSS2BSDF& layer, KaloMaterialsTesting::TestContext& rc, double* lowest) {
  const int kTheta = 48, kPhi = 96;
  double sum = 0.0;
  for (int i = 0; i < kTheta; i++) {
    const float u = (float(i) + 0.5f) / kTheta;
    const float s = std::sqrt(1.0f - u * u);
    for (int j = 0; j < kPhi; j++) {
      const float phi = (float(j) + 0.37f) * 6.2831855f / kPhi;
      const Vector L(s * std::cos(phi), s * std::sin(phi), u);
      Color light(1.0f), second(1.0f);
      const Color c = layer.eval(rc, L, light, second, 1.0f, KUtils::kEvalDiffuse);
      *lowest = std::min({*lowest, double(c.r), double(c.g), double(c.b)});
      EXPECT_EQ(light.r + light.g + light.b + second.r, 0.0f) << "the light is taken";
      sum += c.r;
    }
  }
  return sum * (1.0 / kTheta) * (2.0 * kPi / kPhi) / kPi;
}

TEST(FastSSS2Layer, SimpleSingleScatterIsNeverNegativeNorMoreThanItsShare) {
  for (float eta : {1.0f, 1.01f, 1.33f, 2.5f}) {
    for (float g : {-0.9999f, -0.5f, 0.0f, 0.5f, 0.9999f}) {
      const FastSSS2Params p = record(eta, g, 1);
      for (float cosO : {1.0f, 0.85f, 0.5f, 0.05f, 0.002f}) {
        KaloMaterialsTesting::TestContext rc;
        rc.rayFlags = KUtils::rayflags::kCamera;
        rc.normal = rc.gnormal = Vector(0.0f, 0.0f, 1.0f);
        rc.rayDir = Vector(std::sqrt(1.0f - cosO * cosO), 0.0f, -cosO);
        FastSSS2BSDF layer;
        // White: a single-scatter albedo of 1 where the phase allows it.
        layer.setup(rc, &p, Color(1.0f), Color(0.2f), 1.0f, 0, 1, nullptr);
        ASSERT_EQ(layer.giPath, 0);
        double lowest = 0.0;
        const double a = lobeAlbedoThroughEval(layer, rc, &lowest);
        const double share = double(layer.coeffs.singleAlbedo[0]) * p.singleScatterCoefficient;
        EXPECT_GE(lowest, 0.0) << "eta " << eta << ", g " << g << ", cos " << cosO;
        EXPECT_LE(a, share * 1.03 + 1e-4) << "eta " << eta << ", g " << g << ", cos " << cosO;
        if (eta == 1.33f && g == 0.0f && cosO == 1.0f) {
          EXPECT_GT(a, 0.7 * share) << "the lobe returns about its share";
        }
        // What eval gave went into the layer's light sum.
        EXPECT_NEAR(layer.lightSum.r / (48.0 * 96.0), a * kPi / (2.0 * kPi), 1e-3 + 0.01 * a);
      }
    }
  }
}

TEST(FastSSS2Layer, TheGIPathIsAPlainLobeOfTheSimpleColour) {
  const FastSSS2Params p = record(1.33f, 0.3f, 1);
  KaloMaterialsTesting::TestContext rc;
  rc.rayFlags = KUtils::rayflags::kGI;
  rc.diffuseDepth = 1;
  rc.normal = rc.gnormal = Vector(0.0f, 0.0f, 1.0f);
  rc.rayDir = Vector(0.0f, 0.0f, -1.0f);
  FastSSS2BSDF layer;
  layer.setup(rc, &p, Color(0.7f, 0.4f, 0.2f), Color(0.2f), 1.0f, 0, 0, nullptr);
  ASSERT_EQ(layer.giPath, 1);
  EXPECT_EQ(layer.filterColor.r, 0.7f);
  EXPECT_EQ(layer.filterColor.b, 0.2f);
  for (float c : {1.0f, 0.5f, 0.01f, -0.3f}) {
    const Vector L(std::sqrt(1.0f - c * c), 0.0f, c);
    Color light(2.0f), second(1.0f);
    const Color out = layer.eval(rc, L, light, second, 1.0f, KUtils::kEvalDiffuse);
    EXPECT_FLOAT_EQ(out.g, 2.0f * 0.4f * std::max(0.0f, c));
  }
  Color light(1.0f), second(1.0f);
  EXPECT_EQ(layer.eval(rc, Vector(0, 0, 1), light, second, 1.0f, 0).r, 0.0f) << "no diffuse asked: black";
}

TEST(FastSSS2Layer, ShadowRaysSeeTheBoundaryAsItsModeSays) {
  struct Case {
    const char* name;
    int singleMode;
    bool shadow, back, volume;
    int expect;  // 0 black, 1 white, 2 the refracted path's attenuation
  } cases[] = {
      {"not a shadow ray", 1, false, true, false, 0},
      {"no single scattering", 0, true, true, false, 0},
      {"front, simple", 1, true, false, false, 0},
      {"front, ray traced, no volume", 2, true, false, false, 0},
      {"front, ray traced, volume", 2, true, false, true, 1},
      {"back, volume", 2, true, true, true, 1},
      {"back, no volume", 1, true, true, false, 2},
  };
  KUtils::HomogeneousVolume medium;
  for (const Case& c : cases) {
    const FastSSS2Params p = record(1.4f, 0.0f, c.singleMode);
    KaloMaterialsTesting::TestContext rc;
    rc.rayFlags = c.shadow ? KUtils::rayflags::kShadow : KUtils::rayflags::kCamera;
    rc.backSide = c.back ? 1 : 0;
    rc.normal = rc.gnormal = Vector(0.0f, 0.0f, 1.0f);
    const float m = 0.6f;
    rc.rayDir = Vector(std::sqrt(1.0f - m * m), 0.0f, m);
    rc.rayOrigin[2] = -0.05;
    rc.hitPoint[0] = 0.04;
    FastSSS2BSDF layer;
    layer.setup(rc, &p, Color(0.8f, 0.5f, 0.2f), Color(0.2f), 1.0f, 0, 0, c.volume ? &medium : nullptr);
    const Color t = layer.getTransparency(rc);
    if (c.expect == 0) {
      EXPECT_EQ(t.r + t.g + t.b, 0.0f) << c.name;
    } else if (c.expect == 1) {
      EXPECT_EQ(t.r + t.g + t.b, 3.0f) << c.name;
    }
    if (c.expect == 2) {
      const double w = std::sqrt(0.04 * 0.04 + 0.05 * 0.05);
      const double slant = m / std::sqrt(1.0 - (1.0 - m * m) / (1.4 * 1.4));
      for (int ch = 0; ch < 3; ch++) {
        const float got = ch == 0 ? t.r : (ch == 1 ? t.g : t.b);
        EXPECT_NEAR(got, std::exp(-layer.coeffs.sigmaT[ch] * w * slant) * m, 1e-5) << c.name << " " << ch;
        EXPECT_GT(got, 0.0f);
        EXPECT_LT(got, m);
      }
    }
  }
}

TEST(FastSSS2Layer, AShadowRayOrAWeightlessPathTracesBlack) {
  const FastSSS2Params p = record(1.33f, 0.0f, 1);
  for (int which = 0; which < 2; which++) {
    KaloMaterialsTesting::TestContext rc;
    rc.rayFlags = which == 0 ? KUtils::rayflags::kShadow : KUtils::rayflags::kCamera;
    if (which == 1) rc.pathWeight = Color(1e-7f);
    FastSSS2BSDF layer;
    layer.setup(rc, &p, Color(0.8f), Color(0.2f), 1.0f, 0, 0, nullptr);
    layer.lightTotal = Color(5.0f);
    rc.result.color = Color(3.0f);
    layer.traceForward(rc, 1);
    EXPECT_EQ(rc.result.color.r + rc.result.color.g + rc.result.color.b, 0.0f) << which;
    EXPECT_EQ(rc.result.alpha.r, 1.0f) << "opaque";
  }
}

// The back of a subsurface surface gathers no scattered light of its own:
// a camera hit there never asks the material's map for the multiple
// scattering (the light under the front does that), and in the ray-traced
// mode it is a plain lobe of the simple colour. The front asks, in every
// mode that reads a map.
TEST(FastSSS2Layer, TheBackSideNeverGathersMultipleScattering) {
  struct CountingSource : KUtils::SSSStoreSource {
    int stores = 0, maps = 0;
    const KUtils::SSSSampleStore* storeFor(KUtils::KaloContext&) override {
      stores++;
      return nullptr;
    }
    KUtils::IrradianceMap* prepassMap(KUtils::KaloContext&) override {
      maps++;
      return nullptr;
    }
  };
  const struct {
    int mode;
    bool back;
    int giPath, stores;
  } cases[] = {{0, false, 0, 1}, {0, true, 0, 0}, {1, false, 0, 1}, {1, true, 0, 0}, {2, true, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.back ? " back" : " front"));
    FastSSS2Params p = record(1.3f, 0.0f, 0);
    p.multipleScatteringMode = c.mode;
    p.frontLighting = 1;
    KaloMaterialsTesting::TestContext rc;
    rc.rayFlags = KUtils::rayflags::kCamera;
    rc.backSide = c.back ? 1 : 0;
    rc.normal = rc.gnormal = Vector(0.0f, 0.0f, 1.0f);
    rc.rayDir = Vector(0.0f, 0.0f, -1.0f);
    CountingSource source;
    FastSSS2BSDF layer;
    layer.source = &source;
    layer.setup(rc, &p, Color(0.7f, 0.4f, 0.2f), Color(0.2f), 1.0f, 0, 0, nullptr);
    EXPECT_EQ(layer.giPath, c.giPath);
    layer.traceForward(rc, 1);
    EXPECT_EQ(source.stores, c.stores);
  }
  // Mode 2's front is the camera's own estimate, not the plain lobe.
  FastSSS2Params p = record(1.3f, 0.0f, 0);
  p.multipleScatteringMode = 2;
  KaloMaterialsTesting::TestContext rc;
  rc.rayFlags = KUtils::rayflags::kCamera;
  FastSSS2BSDF layer;
  layer.setup(rc, &p, Color(0.7f, 0.4f, 0.2f), Color(0.2f), 1.0f, 0, 0, nullptr);
  EXPECT_EQ(layer.giPath, 0);
}

// The layer's lighting channels: with diffuse light asked for and a sink,
// the light manager's irradiance goes into the raw GI channels (110, 130),
// that times the layer's filter into 108 and 129, and the filter into 101,
// so that the renderer's quotients 108 / 101 and 129 / 101 give back the
// irradiance. Nothing without diffuse light, nor for a back-side sample of
// a prepass lookup (sampling mode 2); a front one in mode 2 writes.
TEST(FastSSS2Layer, TheLightingChannelsCarryTheIrradianceAndTheFilter) {
  const struct {
    int doDiffuse, mode, back;
    bool writes;
  } cases[] = {{1, 0, 0, true}, {0, 0, 0, false}, {1, 2, 1, false}, {1, 2, 0, true}, {1, 0, 1, true}};
  const Color E(0.3f, 0.6f, 0.9f);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "d " << c.doDiffuse << " mode " << c.mode << " back " << c.back);
    FastSSS2Params p = record(1.3f, 0.0f, 1);
    p.multipleScatteringMode = 1;
    KaloMaterialsTesting::FixedIrradiance lights(E);
    KaloMaterialsTesting::TestContext rc;
    rc.lightManager = &lights;
    rc.rayFlags = KUtils::rayflags::kCamera;
    rc.normal = rc.gnormal = Vector(0.0f, 0.0f, 1.0f);
    rc.rayDir = Vector(0.0f, 0.0f, -1.0f);
    KaloMaterialsTesting::RecordingFragment frag(
        {{101, 3}, {108, 3}, {110, 3}, {129, 3}, {130, 3}, {133, 3}, {107, 3}});
    KUtils::RenderChannelTypes types;
    for (int a : {101, 108, 110, 129, 130, 133, 107}) types.byAlias[a] = 2;
    KUtils::RenderChannelSink sink(&frag);
    sink.setTypes(&types);
    rc.channels = &sink;
    FastSSS2BSDF layer;
    layer.setup(rc, &p, Color(0.7f, 0.4f, 0.2f), Color(0.2f), 1.0f, 0, 0, nullptr);
    rc.backSide = c.back;
    rc.setSamplingMode(c.mode);
    layer.traceForward(rc, c.doDiffuse);
    const float* filter = frag.values(101);
    for (int k = 0; k < 3; k++) {
      if (!c.writes) {
        for (int a : {101, 108, 110, 129, 130}) EXPECT_EQ(frag.values(a)[k], 0.0f) << a;
        continue;
      }
      EXPECT_GT(filter[k], 0.0f) << k;
      EXPECT_EQ(frag.values(110)[k], E[k]) << k;
      EXPECT_EQ(frag.values(130)[k], E[k]) << k;
      EXPECT_FLOAT_EQ(frag.values(108)[k] / filter[k], E[k]) << k;
      EXPECT_FLOAT_EQ(frag.values(129)[k] / filter[k], E[k]) << k;
    }
  }
}

// A context whose direct light is a fixed colour.
class FixedLightContext : public KaloMaterialsTesting::TestContext {
 public:
  Color light{0.0f, 0.0f, 0.0f};
  Color evalLight(KUtils::BRDFSampler&) override { return light; }
};

// The prepass map's sampler of the subsurface and skin materials stores the
// light it answers in the map's record as the shared-exponent bytes (three
// mantissas truncated from E * f * 128 / m, then e - 128 with (f, e) = frexp
// of the largest magnitude m), overwriting what the record held; below
// 1e-32 the four bytes are 0.
TEST(SSSLightMapSampler, StoresTheLightInTheRecordsSharedExponentBytes) {
  const struct {
    Color light;
    unsigned char bytes[4];
  } cases[] = {
      {Color(1.0f, 0.5f, 0.0f), {64, 32, 0, 129}},  {Color(0.0f, 6.0f, 0.75f), {0, 96, 12, 131}},
      {Color(0.3f, 0.2f, 0.1f), {76, 51, 25, 127}}, {Color(0.0f, 0.0f, 0.0f), {0, 0, 0, 0}},
      {Color(0.0f, 5e-33f, 0.0f), {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    FixedLightContext ctx;
    ctx.normal = Vector(0, 0, 1);
    ctx.rayDir = Vector(0, 0, -1);
    ctx.light = c.light;
    KUtils::SSSLightMapSampler s;
    KUtils::IrradianceMapSample record{};
    for (unsigned char& b : record.color) b = 0xab;
    EXPECT_EQ(s.sample(ctx, 0, 0, &record), c.light);
    for (int k = 0; k < 4; k++) EXPECT_EQ(int(record.color[k]), int(c.bytes[k])) << c.light.g << " byte " << k;
    const Color back = KUtils::unpackRGBE(record.color);
    // Within one step of the mantissa of the largest channel.
    const float step = std::fmax(c.light.r, std::fmax(c.light.g, c.light.b)) / 64.0f + 1e-6f;
    EXPECT_NEAR(back.r, c.light.r, step);
    EXPECT_NEAR(back.g, c.light.g, step);
    EXPECT_NEAR(back.b, c.light.b, step);
  }
}

}  // namespace
