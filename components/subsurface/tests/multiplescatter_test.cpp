// The multiple scattering a stored-sample estimate gives a semi-infinite
// slab under a distant light, against the closed-form reflectance.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kalo/core.h"
#include "kalo/flags.h"
#include "materials_testing.h"
#include "subsurface/fastsss2bsdf.h"
#include "subsurface/fastsss2params.h"
#include "subsurface/multiplescatter.h"

namespace {

using KUtils::Color;

// Written apart from the library: the dipole's total diffuse reflectance.
double rdRef(double albedo, double eta) {
  const double fdr = eta < 1.0 ? 0.7099 / eta - 0.4399 - 0.3319 / (eta * eta) + 0.0636 / (eta * eta * eta)
                               : -1.4399 / (eta * eta) + 0.6681 + 0.7099 / eta + 0.0636 * eta;
  const double A = (1 + fdr) / (1 - fdr);
  const double s = std::sqrt(3.0 * (1.0 - albedo));
  return 0.5 * albedo * (1.0 + std::exp(-4.0 / 3.0 * A * s)) * std::exp(-s);
}

// The slab's surface z = 0 sampled on a jittered grid, lit by a distant
// light at angle theta: irradiance cos(theta) everywhere. What leaves per
// unit of incident light is the diffuse reflectance of the albedo the
// colour-and-radius mode finds for each channel's colour.
TEST(MultipleScattering, SlabUnderADistantLightReflectsTheClosedFormRd) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> j(-0.5f, 0.5f);
  for (float theta : {0.0f, 1.0f, 1.5f}) {
    const float E = std::cos(theta);
    std::vector<KUtils::SSSSample> samples;
    const float step = 0.05f;
    for (int y = -60; y <= 60; y++)
      for (int x = -60; x <= 60; x++) {
        KUtils::SSSSample s{};
        s.position[0] = (x + j(rng)) * step;
        s.position[1] = (y + j(rng)) * step;
        s.irradiance[0] = s.irradiance[1] = s.irradiance[2] = E;
        samples.push_back(s);
      }
    KUtils::SSSSampleStore store;
    store.setSamples(samples, KUtils::SSSSampleStore::kGeometry);
    store.build();
    for (float ior : {1.0f, 1.3f, 1.5f}) {
      KUtils::FastSSS2Params p;
      p.ior = ior;
      p.singleScatterMode = 0;
      p.meanFreePath = Color(0.2f, 0.5f, 1.0f);
      KUtils::refreshDerived(p);
      KUtils::FastSSS2Coeffs k;
      const Color colour(0.9f, 0.5f, 0.05f);
      KUtils::computeScatterCoefficients(p, colour, Color(0.2f, 0.5f, 1.0f), 1.0f, 0.0f, 0, k);
      const float q[3] = {0.013f, -0.021f, 0.0f};
      const Color out = KUtils::estimateFromStore(&store, q, k);
      const float got[3] = {out.r, out.g, out.b};
      for (int c = 0; c < 3; c++) {
        const double want = rdRef(k.albedo[c], ior) * E;
        EXPECT_NEAR(got[c], want, 0.02 * want + 1e-7) << "theta " << theta << " ior " << ior << " ch " << c;
        EXPECT_LE(got[c], E) << "no more out than in";
        EXPECT_GE(got[c], 0.0f);
      }
      // The transform path leaves the reflectance to the caller.
      EXPECT_NEAR(KUtils::estimateFromStore(&store, q, k, true).g, E, 1e-4f * E + 1e-7f);
    }
  }
  KUtils::FastSSS2Coeffs k;
  const float q[3] = {0, 0, 0};
  EXPECT_EQ(KUtils::estimateFromStore(nullptr, q, k).r, 0.0f) << "an object without a store is black";
}

// The stores hold samples where they were made, the scene origin of their
// frame added; a shading point is looked up with the origin of the frame
// it renders in. Samples made in a frame whose origin is far from zero
// answer as those of a frame at zero, and a point looked up without its
// origin would find none of them.
TEST(MultipleScattering, StoresAndLookupsMeetInAbsoluteCoordinates) {
  struct OneStore : KUtils::SSSStoreSource {
    const KUtils::SSSSampleStore* store = nullptr;
    const KUtils::SSSSampleStore* storeFor(KUtils::KaloContext&) override { return store; }
    KUtils::IrradianceMap* prepassMap(KUtils::KaloContext&) override { return nullptr; }
  };
  std::vector<KUtils::SSSSample> samples;
  for (int y = -20; y <= 20; y++)
    for (int x = -20; x <= 20; x++) {
      KUtils::SSSSample s{};
      s.position[0] = x * 0.05f;
      s.position[1] = y * 0.05f;
      s.irradiance[0] = s.irradiance[1] = s.irradiance[2] = 1.0f + 0.5f * float(x > 0);
      samples.push_back(s);
    }
  const double origins[][3] = {{0.0, 0.0, 0.0}, {40.0, -25.0, 12.5}};
  Color got[2];
  for (int o = 0; o < 2; o++) {
    if (o == 1)
      for (KUtils::SSSSample& s : samples) {
        // The compact kind: 128 or 192 times 2^(128 - 135), 1 or 1.5.
        s.rgbe[0] = s.rgbe[1] = s.rgbe[2] = s.irradiance[0] > 1.25f ? 192 : 128;
        s.rgbe[3] = 128;
      }
    KUtils::SSSSampleStore store;
    store.setSamples(samples, o == 0 ? KUtils::SSSSampleStore::kGeometry : KUtils::SSSSampleStore::kCompact,
                     origins[o]);
    store.build();
    KUtils::KaloCore core;
    for (int i = 0; i < 3; i++) core.getFrameData()->sceneOffset[i] = origins[o][i];
    KaloMaterialsTesting::TestContext rc;
    rc.core = &core;
    rc.rayFlags = KUtils::rayflags::kCamera;
    rc.hitPoint[0] = 0.12;
    rc.hitPoint[1] = -0.07;
    KUtils::FastSSS2Params p;
    p.singleScatterMode = 0;
    p.multipleScatteringMode = o == 0 ? 1 : 0;
    p.meanFreePath = Color(0.1f);
    KUtils::refreshDerived(p);
    OneStore source;
    source.store = &store;
    KUtils::FastSSS2BSDF layer;
    layer.params = &p;
    layer.source = &source;
    KUtils::computeScatterCoefficients(p, Color(0.8f), Color(0.1f), 1.0f, 0.0f, 0, layer.coeffs);
    got[o] = KUtils::estimateMultipleScattering(layer, rc, 1);
    EXPECT_GT(got[o].r, 0.1f) << o;
  }
  for (int c = 0; c < 3; c++) EXPECT_NEAR(got[1][c], got[0][c], 1e-4f * got[0][c]) << c;
}

}  // namespace
