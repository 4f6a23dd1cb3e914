// The hair BSDF: a diffuse component, two highlight lobes (primary and
// secondary) and a transmission lobe about a strand. Each lobe is a
// normalised Gaussian in the longitudinal half angle over the square of the
// cosine of the longitudinal difference angle, times the cosine of the
// light's longitudinal angle; the highlights spread in azimuth as
// cos(phi / 2), the transmission as a Gaussian about the forward direction.
// Directions are sampled from the tabulated distributions of
// glslclosures/hairsamplingtables.h.
#pragma once

#include <vector>

#include "glslclosures/hairsamplingtables.h"
#include "kalo/brdf.h"
#include "kalo/context.h"

namespace KUtils {

// What the shading point gives: the diffuse colour, the transparency and the
// strand direction.
struct GLSLHairColors {
  Color diffuse{0.0f, 0.0f, 0.0f};
  Color transparency{0.0f, 0.0f, 0.0f};
  Vector tangent{0.0f, 0.0f, 1.0f};
};

// The lobes' colours and glossinesses and how the BSDF is to behave.
struct GLSLHairParams {
  Color colorMult{1.0f, 1.0f, 1.0f};  // scales the opacity of every component
  Color primary{0.0f, 0.0f, 0.0f};
  Color secondary{0.0f, 0.0f, 0.0f};
  Color transmission{0.0f, 0.0f, 0.0f};
  // Primary, secondary, transmission along the strand and transmission in
  // azimuth, each at most 0.999.
  float glossiness[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int simplify = 0;       // fold the lobes into the diffuse colour on GI bounces
  int useIrradiance = 0;  // what getUseIrradianceMap reports
  // The secondary colour was not given: it is the transmission colour
  // squared.
  int secondaryFromTransmission = 0;
  float lightMult = 1.0f;
  // Highlight, transmission and diffuse tables.
  HairSamplingTable* tables[3] = {&hairTableA, &hairTableB, &hairTableC};
  // Render channels that receive the total colour (null for none).
  const std::vector<int>* extraChannels = nullptr;
};

class MaxHairBSDF : public BRDFSampler, public BSDFSampler {
 public:
  enum Component { diffuseComponent = 0, primaryComponent = 1, secondaryComponent = 2, transmissionComponent = 3 };

  // The per-point set-up from the two records (the closure constructor swaps
  // the context's normal around it). rc's ray direction and flags decide the
  // frame, the widths and the colours; shadow rays keep only the
  // transparency.
  void setup(const KaloContext& rc, const GLSLHairColors& colors, const GLSLHairParams& params);

  // The value of a lobe (before its colour and without the 0.5 of eval) for
  // the light direction L, normalised to an albedo of 1.
  float lobeValue(int component, const Vector& L);
  // The density (kalo/units.h) with which setupContext draws L once it has
  // chosen the component.
  float componentDensity(int component, const Vector& L) const;

  Color getDiffuseColor(Color& lightMult) override;
  Color getLightMult(Color& lightMult) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  void multiplyLight(float factor) override;
  void lightFinished(int final) override;
  int getUseIrradianceMap() override { return 10 + (useIrradiance ? 1 : 0); }
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext& rc, int doDiffuse) override;
  Color getTransparency(const KaloContext&) override { return lightPass; }
  KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) override;
  float setupContext(const KaloContext& rc, KaloContext& newContext, float uc, int doDiffuse) override;
  RenderChannelsInfo* getRenderChannels() override;

  BRDFSampler* getBRDF(BSDFSide side) override;
  Color getBSDFTransparency(const KaloContext&) override { return transparency; }

  Color diffuseColor{0.0f, 0.0f, 0.0f};
  Color transparency{0.0f, 0.0f, 0.0f};
  Vector tangent{0.0f, 0.0f, 1.0f};
  Color primaryColor{0.0f, 0.0f, 0.0f};
  Color secondaryColor{0.0f, 0.0f, 0.0f};
  Color transmissionColor{0.0f, 0.0f, 0.0f};
  Color totalColor{0.0f, 0.0f, 0.0f};
  // Longitudinal widths of the primary, secondary and transmission lobes and
  // the transmission's azimuthal width.
  float width[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  double azimuthMass = 1.0;  // erf(pi / (sqrt(2) b4)): the transmission's share of the circle
  int simplify = 0;
  int useIrradiance = 0;
  // Chance of each component (indexed by Component); all 0 when every
  // colour is black.
  float probability[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  Vector axisA1{1.0f, 0.0f, 0.0f}, axisA2{0.0f, 1.0f, 0.0f}, axisT{0.0f, 0.0f, 1.0f};
  float viewA1 = 0.0f, viewA2 = 0.0f, viewT = 0.0f;  // the ray direction in the frame
  Color lightPass{0.0f, 0.0f, 0.0f};                 // what light passing the hair keeps
  HairSamplingTable* highlightTable = &hairTableA;
  HairSamplingTable* transmissionTable = &hairTableB;
  HairSamplingTable* diffuseTable = &hairTableC;
  int misOn = 0;
  float lightMult = 1.0f;
  int channelsOn = 0;
  // The current light's share per component, and over all lights.
  Color rawLighting{0.0f}, rawShadow{0.0f}, specularLighting{0.0f}, transmissionLighting{0.0f};
  Color totalRawLighting{0.0f}, totalRawShadow{0.0f}, totalSpecularLighting{0.0f}, totalTransmissionLighting{0.0f};
  Color lightTotal{0.0f}, allLightsTotal{0.0f};  // for the extra channels
  const std::vector<int>* extraChannels = nullptr;
  const KaloContext* context = nullptr;

 private:
  float norm[4] = {-1.0f, -1.0f, -1.0f, -1.0f};  // this point's lobe normalisations, -1 until looked up
  // The normalisation of a lobe at its widths and this point's view.
  float normalisationOf(int component);
  void lobeValues(const Vector& L, int wanted, float v[4]);
  float longitudinalDensity(int component, float sinTheta) const;
  float sampleLongitudinal(int component, float u, float& density) const;
  const HairSamplingTable& tableOf(int component) const;
  float widthOf(int component) const;
};

}  // namespace KUtils
