// The Phong closure: a normalised Phong lobe about the mirror direction,
// sampled in proportion to itself, with an optional diffuse part for GI rays
// that turn reflections into diffuse light. The subsurface and skin
// materials use it as a layer too.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/irradiancesampling.h"

namespace KUtils {

class PhongBSDF : public BRDFSampler, public BSDFSampler {
 public:
  PhongBSDF() = default;

  // -1 (a perfect mirror) above 0.9999, else 1/(1 - g)^3.5 - 1.
  static float glossinessToExponent(float glossiness);
  // The ray direction reflected about the shading normal, or about the
  // geometric normal when the first would leave below the geometric surface.
  static Vector mirrorDirection(const Vector& rayDir, const Vector& normal, const Vector& gnormal);

  // The per-point part of the set-up that the context decides: the normals
  // (turned on a back-side hit), the mirror direction, the maximum depth
  // (maxDepth -1 or the settings' override take the settings' value), the
  // reflection-off flag and the GI diffuse part. reflectColor, transparency,
  // doubleSided and the exponents must be set before.
  void setupFromContext(const KaloContext& rc, int maxDepthArg);

  // The density with which setupContext produces direction L (the folding of
  // directions below the surface taken into account), in the core's units.
  float sampleDensity(const Vector& L) const;

  Color getDiffuseColor(Color& lightMult) override;
  Color getLightMult(Color& lightMult) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  int getUseIrradianceMap() override;
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext& rc, int doDiffuse) override;
  Color getTransparency(const KaloContext& rc) override;
  Color getColor(const KaloContext& rc, const Color& traced) override;
  Color getAlpha(const KaloContext& rc, const Color& alpha) override;
  KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) override;
  float setupContext(const KaloContext& rc, KaloContext& newContext, float uc, int doDiffuse) override;
  RenderChannelsInfo* getRenderChannels() override;

  BRDFSampler* getBRDF(BSDFSide side) override;

  Color reflectColor{0.0f, 0.0f, 0.0f};
  Color transparency{0.0f, 0.0f, 0.0f};
  Color exitColor{0.0f, 0.0f, 0.0f};  // returned when the depth is exhausted
  float highlightGlossiness = 0.0f;
  float reflectionGlossiness = 0.0f;
  float highlightExponent = 0.0f;  // -1: mirror
  float reflectionExponent = 0.0f;
  int sampleCount = 1;
  float softTerminator = 0.0f;  // cosine below which lights fade out
  float cutoff = 0.001f;
  Vector normal{0.0f, 0.0f, 1.0f};
  Vector gnormal{0.0f, 0.0f, 1.0f};
  Vector frameU{1.0f, 0.0f, 0.0f}, frameV{0.0f, 1.0f, 0.0f}, frameW{0.0f, 0.0f, 1.0f};
  Vector mirrorDir{0.0f, 0.0f, 1.0f};
  int reflectionOff = 0;
  int backSide = 0;
  int doubleSided = 0;
  int traceMode = 1;  // 1 traces reflections; 0 and 2 let all light pass on
  int maxDepth = 5;
  int alphaMode = 0;
  int spawnKind = 1;
  int giMode = 1;
  Color diffuseColor{0.0f, 0.0f, 0.0f};
  int diffuseOn = 0;
  int diffuseMIS = 0;
  int maxDistOn = 0;
  float maxDist = 1e18f;
  float falloff = 0.0f;
  KaloContext* spawned = nullptr;  // valid while one shading point is traced
  // A renderer irradiance-sampling object the reflection is integrated
  // through instead of traced (null: traced); set by the layered materials.
  KaloIrradianceIntegrator* irradianceIntegrator = nullptr;
  Color* channelFilter = nullptr;  // the filter slot of the reflection channel, or null

  // Builds U, V, W about the mirror direction.
  void buildFrame();
};

}  // namespace KUtils
