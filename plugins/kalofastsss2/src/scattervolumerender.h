// The render side of the scatter-volume material. The surface is a
// see-through BSDF that hands the renderer the medium with the two inputs
// evaluated where the ray entered; for each segment inside, the medium
// lets exp(-sigma_t L) through and adds the light scattered towards the
// ray: free-flight distances drawn per channel on the segment, combined
// over the channels by the power heuristic when the extinction differs
// between them, each lit through a Henyey-Greenstein phase function whose
// scattered rays go on through the medium up to the bounce limit.
#pragma once

#include <cstdint>
#include <vector>

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/sampling.h"
#include "kalo/volume.h"
#include "subsurface/fastsss2params.h"
#include "subsurface/pointparticlebsdf.h"
#include "subsurface/scattercoefficients.h"

namespace KaloFastSSS2 {

// Sampler id of the medium's scattering samples.
constexpr int kScatterVolumeSamplerId = 0xFA6542;

// What the medium reads of its material while it renders: the parameter
// record, the scatter-volume values and one table per render thread of the
// path serials seen at each ray depth.
struct ScatterVolumeData {
  KUtils::FastSSS2Params params;
  float scatterRadius = 1.0f;  // centimetres
  float phaseG = 0.0f;
  float cmPerUnit = 1.0f;
  float masterScale = 0.01f;  // metres per scene unit
  int bounces = 5;
  int subdivs = 1;
  int colorMode = 0;
  struct Visit {
    std::uint64_t serial = 0;
    int flag = 0;
  };
  std::vector<std::vector<Visit>> visits;  // per render thread, by ray depth

  ScatterVolumeData() { params.singleScatterMode = 2; }
};

// The record a see-through point stores in its thread's volume data: the
// two inputs of the medium there.
struct ScatterVolumeInputs {
  float surface[3];
  float scatter[3];
};
static_assert(sizeof(ScatterVolumeInputs) == 24, "the medium's record is 24 bytes");

class ScatterVolume : public KUtils::KaloVolume {
 public:
  void sample(KUtils::KaloContext& rc) override;
  float getIOR() override { return 1.0f; }
  float getUnitTransmittance() override { return 0.0f; }

  ScatterVolumeData* data = nullptr;  // set at render begin
};

// The see-through surface: no BRDF; its volume is the material's medium,
// with the inputs of its shading point.
class TranspBSDF : public KUtils::BSDFSampler {
 public:
  KUtils::BRDFSampler* getBRDF(KUtils::BSDFSide) override { return nullptr; }
  KUtils::KaloVolume* getVolume(const KUtils::KaloContext& rc) override;

  ScatterVolume* volume = nullptr;
  KUtils::Color surface{0.0f, 0.0f, 0.0f};
  KUtils::Color scatter{0.0f, 0.0f, 0.0f};
};

// A particle of the medium: the phase-function BSDF, whose forward trace
// follows one phase-sampled ray on through the medium (the light the point
// receives from everything but the lights).
class ScatterParticleBSDF : public KUtils::PointParticleBSDF {
 public:
  // The light through the medium: what reaches the point from a light is
  // dimmed by exp(-sigma_t d) over the distance d to where its ray leaves
  // the object (the nearest surface along it).
  KUtils::Color eval(const KUtils::KaloContext& rc, const KUtils::Vector& direction, KUtils::Color& lightColor,
                     KUtils::Color& secondLightColor, float lightProbability, int flags) override;
  void traceForward(KUtils::KaloContext& rc, int doDiffuse) override;
  KUtils::KaloContext* getNewContext(const KUtils::KaloContext& rc, int& samplerId, int flag) override;
  float setupContext(const KUtils::KaloContext& rc, KUtils::KaloContext& nrc, float u, int flag) override;

  // The scattering frame about the incoming direction, built once.
  KUtils::Vector frameA{1.0f, 0.0f, 0.0f}, frameB{0.0f, 1.0f, 0.0f}, axis{0.0f, 0.0f, 1.0f};
  int frameBuilt = 0;
  const float* sigmaT = nullptr;  // the medium's extinction, or null for none
};

// One scattering sample of a segment.
class KaloScatterVolumeSampler : public KUtils::AdaptiveColorSampler {
 public:
  KUtils::Color sample(KUtils::KaloContext& rc, KUtils::KaloContext& nrc, float u) override;

  const KUtils::FastSSS2Coeffs* coeffs = nullptr;
  const ScatterVolumeData* data = nullptr;
  double L = 0.0;
  double start[3] = {};
  KUtils::Vector dir{0.0f, 0.0f, 1.0f};
  float sigmaT[3] = {};
  float T[3] = {};  // over the whole segment, or 0 for unbounded flights
  int spectral = 0;
  float cdf[3] = {};
  float P[3] = {};
};

// Draws the channel of a sample: in spectral mode by the cumulative
// probabilities (u rescaled into the chosen channel's share), else the
// channel of the largest path weight with probability 1. Answers -1 when
// every probability is zero.
int chooseChannel(int spectral, const float cdf[3], const float P[3], const KUtils::Color& pathWeight, float& u,
                  float& prob);

}  // namespace KaloFastSSS2
