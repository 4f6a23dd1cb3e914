// The sky model record: everything the per-ray evaluation of the sky, the
// sun's samplers and the aerial perspective read, computed once per update
// by setupSunSkyModel from a SkyParams record. Render threads only read it.
#pragma once

#include <memory>

#include "kutils/color.h"
#include "kutils/vector.h"
#include "skymodel/skyparams.h"

namespace KUtils {
class BRDFSampler;
class KaloContext;
class LightSampler;
}  // namespace KUtils

namespace KaloSky {

class SunSamplerPools;
class SunSetupContextProc;
struct SunChannelSums;

// A 3x3 transform with an offset in the host's row convention: a point p
// goes to p.x row[0] + p.y row[1] + p.z row[2] + offset.
struct SunTransform {
  KUtils::Vector row[3];
  KUtils::Vector offset;
  KUtils::Vector applyVector(const KUtils::Vector& p) const { return row[0] * p.x + row[1] * p.y + row[2] * p.z; }
  KUtils::Vector apply(const KUtils::Vector& p) const { return applyVector(p) + offset; }
};

class SunSkyModel {
 public:
  SunSkyModel();
  ~SunSkyModel();
  SunSkyModel(const SunSkyModel&) = delete;
  SunSkyModel& operator=(const SunSkyModel&) = delete;

  // Flags of evalSky.
  static constexpr int kNoSunDisc = 1;
  static constexpr int kGround = 2;

  KUtils::Color evalSky(const KUtils::Vector& direction, float rayDensity, int flags) const;
  KUtils::Color getSunColor(int lightColor) const { return lightColor ? sunLightColor : sunDiscColor; }
  float getSunCosRadius() const { return sunCosRadius; }
  KUtils::Vector getSunDirection() const { return params.sunDir; }
  float getCieZenithLuminance() const { return cieZenithLuminance; }

  // The sun as a light (skymodel/sunsamplers.h): pooled samplers of the
  // render threads, the direct light on a BRDF, light rays and their
  // densities.
  KUtils::LightSampler* newLightSampler(KUtils::KaloContext& rc, SunSetupContextProc* proc);
  void releaseLightSampler(KUtils::KaloContext& rc, KUtils::LightSampler* sampler);
  // With sums, also the raw light and the diffuse and specular parts; the
  // parts are evaluated apart (and scaled by their contributions) when a
  // contribution is not 1 or sums are asked for.
  KUtils::Color illuminate(KUtils::KaloContext& rc, KUtils::BRDFSampler& brdf, int traceShadows,
                           SunSetupContextProc* proc, float lightScale, SunChannelSums* sums = nullptr);
  int emitLightRay(KUtils::KaloContext& rc, float power) const;
  void getEmitDensities(const KUtils::KaloContext& rc, float& lightDensity, float& areaDensity) const;
  void getEmitAreaDensity(const KUtils::KaloContext& rc, float& density) const;
  // The density (core units) with which the sun samples its disc.
  float sunSampleDensity() const;

  // Aerial perspective: the coefficients and in-scatter tables (after a
  // set-up), one table entry, and one segment's transmittance and light.
  void computeAerialTables();
  void computeInscatter(const KUtils::Vector& direction, KUtils::Color& mie, KUtils::Color& rayleigh) const;
  void evalAerial(const KUtils::Vector& start, const KUtils::Vector& end, float unitScale, float visibility,
                  float atmosphereHeight, bool noInscatter, KUtils::Color& transmittance,
                  KUtils::Color& inscatter) const;

  float sunZenith = 0, sunZenithSq = 0, sunZenithCube = 0;
  float turbidity = 0, turbiditySq = 0;
  float zenithChi = 0;
  float zenithLuminance = 0, zenithX = 0, zenithY = 0;
  float perezLuminance[5] = {}, perezX[5] = {}, perezY[5] = {};
  float cieZenithLuminance = 0;
  KUtils::Color sunDiscColor{0.0f}, sunLightColor{0.0f};
  float sunCosRadius = 1;
  float sunSizeScale = 1;
  float hosekSpectralConfig[11][9] = {};
  float hosekSpectralRadiance[11] = {};
  float hosekSpectralAlbedo[11] = {};

  KUtils::Color rayleighExtinction{0.0f}, mieExtinction{0.0f};
  KUtils::Color rayleighScatterColor{0.0f}, mieScatterColor{0.0f};
  float visibilityScale = 0;
  KUtils::Color mieInscatterTable[21][21];
  KUtils::Color rayleighInscatterTable[21][21];

  SunTransform sunToWorld{}, worldToSun{};
  SkyParams params;
  std::unique_ptr<SunSamplerPools> samplerPools;
  double hosekXYZConfig[11][9] = {};
  double hosekXYZRadiance[11] = {};
  KUtils::Color groundIrradiance{0.0f};
  float blendScale = 0;
  KUtils::Color groundColor{0.0f};
  float skyMult = 1;
  float horizonOffset = 0;
};

// Creates the record when the holder is empty, then recomputes it from
// params; poolCount per-thread sampler pools are made (0: none).
void setupSunSkyModel(std::unique_ptr<SunSkyModel>& holder, const SkyParams& params, int poolCount);

// Hosek-Wilkie cooking of one channel from a dataset of the published
// layout (albedo 0 then 1, ten turbidity rows; a configuration row six
// groups of nine, a radiance row six values).
void cookHosekConfiguration(const double* dataset, double turbidity, double albedo, double elevation, double config[9]);
double cookHosekRadiance(const double* dataset, double turbidity, double albedo, double elevation);

// The sun's disc radiance (result) and light colour.
KUtils::Color computeSunColors(float sunZenith, float turbidity, float ozone, double sunRadiusKm, float waterVapour,
                               int colorMode, int skyModel, int colorSpace, KUtils::Color* sunLightColor);

// The Mie phase colour at a scattering angle in radians (black before the
// first aerial set-up of the process).
KUtils::Color mieTableLookup(float angle);

}  // namespace KaloSky
