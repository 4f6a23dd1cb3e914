// The glossy reflection lobes of the car paint: BlinnBSDF (the clear coat)
// and WardBSDF (the base layer's glossy reflection). Both share every field
// and every core operation; they differ only in the microfacet distribution
// (sampleDirection, value, pdf, exponentOf).
//
// Densities are the core's (kalo/units.h): 2 pi times the density per
// steradian. A lobe's value is the density of its own sampling, so that a
// light-sampled and a lobe-sampled estimate weigh the same reflection, and
// the lobe reflects at most its colour.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"

namespace KUtils {

class KaloGlossyIrradianceCache;

// What a lobe is filled with for one shading point, in the order the
// material gives it.
struct GlossyFillParams {
  Color color{0.0f, 0.0f, 0.0f};
  Color transparency{0.0f, 0.0f, 0.0f};
  Color exitColor{0.0f, 0.0f, 0.0f};
  float highlightGlossiness = 1.0f;
  float reflectionGlossiness = 1.0f;
  int subdivs = 8;
  float cutoff = 0.001f;
  int backSideDisables = 0;
  float anisotropy = 0.0f;
  Vector anisotropyAxis{0.0f, 0.0f, 0.0f};
  float rotation = 0.0f;
  int doubleSided = 1;
  int tracingMode = 1;  // 0 no traced reflections, 1 traced, 2 as 0 for the transparency
  int samplerId = 0;
  float soften = 0.0f;
  int rayFlagMode = 1;
  int maxDepth = -1;                   // -1: the render settings' maximum depth
  const float* dimDistance = nullptr;  // (distance, falloff) or null
  int fixBelow = 1;
  int cacheId = -1;  // negative: no glossy irradiance cache
  int alphaMode = 0;
};

class GlossyBSDFBase : public BRDFSampler, public BSDFSampler {
 public:
  // Fills the lobe for the context's shading point; answers the glossy
  // irradiance cache the lobe uses (null without one).
  KaloGlossyIrradianceCache* fill(KaloContext& ctx, const GlossyFillParams& p);

  Color getDiffuseColor(Color& lightMult) override;
  Color getLightMult(Color& lightMult) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  int getUseIrradianceMap() override { return 0; }
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext& rc, int doDiffuse) override;
  Color getTransparency(const KaloContext&) override { return transparency; }
  Color getColor(const KaloContext& rc, const Color& traced) override;
  Color getAlpha(const KaloContext& rc, const Color& alpha) override;
  KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) override;
  float setupContext(const KaloContext& rc, KaloContext& newContext, float uc, int doDiffuse) override;
  RenderChannelsInfo* getRenderChannels() override;

  BRDFSampler* getBRDF(BSDFSide side) override;

  // The distribution. sampleDirection draws a reflected direction for the
  // incoming direction V (towards the surface) with its density; value
  // answers the density of L for the highlight exponent (and the softened
  // value); pdf the density for the reflection exponent.
  virtual Vector sampleDirection(float uc, float uphi, const Vector& V, float& density) const = 0;
  virtual float value(const Vector& L, const Vector& V, float& soft) const = 0;
  virtual float pdf(const Vector& L, const Vector& V) const = 0;
  virtual float exponentOf(float glossiness) const = 0;
  // As sampleDirection, with the sample's weight (value times cosine over
  // density) for lobes whose value is not their density; the reflected ray
  // carries the colour times a weight that differs from 1. weight comes in
  // as 1, which the car-paint lobes keep.
  virtual Vector sampleWeighted(float uc, float uphi, const Vector& V, float& density, float& weight) const {
    (void)weight;
    return sampleDirection(uc, uphi, V, density);
  }
  // What a sampled ray towards L carries before its density divides it
  // (weight times density): the lobe's density for Blinn and Ward.
  virtual float sampledValue(const Vector& L, const Vector& V) const { return pdf(L, V); }
  // Whether pdf is also the lobe's value at equal exponents, the density
  // sampleDirection reports and sampledValue (Blinn and Ward): a density
  // already found at a direction then need not be found again.
  virtual bool densityIsPdf() const { return false; }
  // The density with which setupContext ends at L: with fixBelow a draw
  // below the geometric surface is folded up to its mirror image there, so
  // that image is reached twice.
  float samplingDensity(const Vector& L, const Vector& V) const;
  // The same with pdf(L, V) at hand.
  float samplingDensity(const Vector& L, const Vector& V, float direct) const;
  // For a lobe whose value is its density at equal exponents (densityIsPdf)
  // and a fold below the geometric surface: value(L, V, soft), and in
  // density what eval weighs the value against, the value itself where it
  // is not above 0, else samplingDensity(L, V, value). A lobe may find the
  // two together.
  virtual float valueAndFoldDensity(const Vector& L, const Vector& V, float& soft, float& density) const;
  // sampleWeighted for setupContext's fold below the geometric surface: R
  // and its density. Where the draw is not folded a lobe may also find the
  // density samplingDensity would add for the twin of R below the surface:
  // true, with it in twin.
  virtual bool sampleBesideTwin(float uc, float uphi, const Vector& V, Vector& R, float& density, float& weight,
                                float& twin) const {
    (void)twin;
    R = sampleWeighted(uc, uphi, V, density, weight);
    return false;
  }

  // Fields, filled by fill().
  Color reflectionColor{0.0f, 0.0f, 0.0f};
  Color transparency{1.0f, 1.0f, 1.0f};
  Color exitColor{0.0f, 0.0f, 0.0f};
  float highlightGlossiness = 1.0f, reflectionGlossiness = 1.0f;
  float highlightExponent = -1.0f, reflectionExponent = -1.0f;
  int samples = 0;
  float soften = 0.0f;
  float cutoff = 0.0f;
  int rayFlagMode = 0;
  Color giColor{0.0f, 0.0f, 0.0f};
  int giFlag = 0;
  int giWeighting = 0;
  Vector normal{0, 0, 1}, gnormal{0, 0, 1};
  Vector frameU{1, 0, 0}, frameV{0, 1, 0}, frameN{0, 0, 1};
  float inverseFrame[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  int reflectionDisabled = 1;
  int setupSide = 0;
  int doubleSided = 0;
  int maxDepth = 5;
  int tracingMode = 0;
  int alphaMode = 0;
  float anisotropy = 0.0f;
  float rotation = 0.0f;
  Vector anisotropyAxis{0, 0, 0};
  int samplerId = 0;
  float softenLimit = 0.0f;
  int fixBelow = 0;
  int dimOn = 0;
  float dimDistance = 0.0f, dimFalloff = 0.0f;
  KaloContext* lastSpawned = nullptr;
  KaloGlossyIrradianceCache* irradianceCache = nullptr;
  Color* filterChannel = nullptr;

 protected:
  GlossyBSDFBase() = default;
  ~GlossyBSDFBase() = default;
  // The coordinates of a world vector in the lobe's (u, v, n) frame.
  Vector toFrame(const Vector& w) const;

 private:
  // While traceForward runs the core's sampling loop, a mirror lobe asks
  // for its one reflected ray.
  int tracingMirror = 0;
};

class BlinnBSDF : public GlossyBSDFBase {
 public:
  bool densityIsPdf() const override { return true; }
  Vector sampleDirection(float uc, float uphi, const Vector& V, float& density) const override;
  float value(const Vector& L, const Vector& V, float& soft) const override;
  float pdf(const Vector& L, const Vector& V) const override;
  float exponentOf(float glossiness) const override;
};

class WardBSDF : public GlossyBSDFBase {
 public:
  bool densityIsPdf() const override { return true; }
  Vector sampleDirection(float uc, float uphi, const Vector& V, float& density) const override;
  float value(const Vector& L, const Vector& V, float& soft) const override;
  float pdf(const Vector& L, const Vector& V) const override;
  float exponentOf(float glossiness) const override;
  // The densities at a direction and at its twin in two lanes of one pass,
  // each lane the same operations as value, pdf and sampleDirection alone.
  float valueAndFoldDensity(const Vector& L, const Vector& V, float& soft, float& density) const override;
  bool sampleBesideTwin(float uc, float uphi, const Vector& V, Vector& R, float& density, float& weight,
                        float& twin) const override;
  // Off, the lobe finds its densities one at a time (for the tests that
  // hold the lanes to it).
  static bool pairedDensities;

 private:
  // The reflected direction of a draw, and V.H of its half vector.
  Vector draw(float uc, float uphi, const Vector& V, float& vh) const;
};

// The isotropic tangent of a unit normal (the frame every car-paint lobe
// builds about its normal).
Vector isotropicTangent(const Vector& n);

}  // namespace KUtils
