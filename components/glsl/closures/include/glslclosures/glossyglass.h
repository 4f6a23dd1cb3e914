// The glass closure: a refraction lobe that traces one refracted ray per
// sample, sharp or glossy. It returns no light in eval: all its colour comes
// from the traced rays, and direct light passes through it filtered.
//
// The index of refraction is the closure's own, made relative to the media
// on both sides when the surface that was hit has a medium behind it (the
// context's volume stack). Beyond the critical angle the sharp ray reflects
// instead. A glossy sample tilts the surface normal by a Phong-like lobe
// and refracts about the tilted normal; glass of index 1 bends nothing and
// spreads its samples about the ray direction.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"

namespace KUtils {

// What refracting closures share beyond the core's bases: the kind of the
// rays they spawn (a 21st operation of the BRDF part).
class GlassBRDFBase : public BRDFSampler, public BSDFSampler {
 public:
  virtual int getSpawnKind() { return 1; }  // slot 20

 protected:
  GlassBRDFBase() = default;
  ~GlassBRDFBase() = default;
  GlassBRDFBase(const GlassBRDFBase&) = default;
  GlassBRDFBase& operator=(const GlassBRDFBase&) = default;
};

class GlossyGlassBRDF : public GlassBRDFBase {
 public:
  // The part of the set-up the context decides: the shadow-filter flag, the
  // inherited density, the side, the maximum depth (-1 or the settings'
  // override take the settings' value), the render-channels flag, the
  // exponent, and the refraction itself (relative index, sharp direction
  // and differentials, total internal reflection, frames). refractColor,
  // transparency, glossiness, ior and sampleCount must be set before.
  void setupFromContext(const KaloContext& rc, int maxDepthArg);

  // The density (kalo/units.h) with which setupContext draws direction L at
  // the point it was set up for; kDeltaDensity for L on a sharp ray, 0 for
  // directions it never draws.
  float sampleDensity(const Vector& L) const;
  // How samples are drawn at this point.
  enum Lobe {
    lobeSharp = 0,    // one direction: refractDir
    lobeTilted = 1,   // refracted about a normal tilted by the lobe
    lobeAboutRay = 2  // index 1: spread about the ray direction, unbent
  };
  bool isSharp() const { return lobe == lobeSharp; }

  Color getDiffuseColor(Color& lightMult) override;
  Color getLightMult(Color& lightMult) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  int getUseIrradianceMap() override { return 0; }
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext& rc, int doDiffuse) override;
  Color getTransparency(const KaloContext& rc) override;
  Color getAlpha(const KaloContext& rc, const Color& alpha) override;
  KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) override;
  float setupContext(const KaloContext& rc, KaloContext& newContext, float uc, int doDiffuse) override;
  RenderChannelsInfo* getRenderChannels() override;
  BRDFSampler* getBRDF(BSDFSide side) override { return side == 0 ? this : nullptr; }
  KaloVolume* getVolume(const KaloContext&) override { return volume; }

  Color refractColor{0.0f, 0.0f, 0.0f};
  Color transparency{0.0f, 0.0f, 0.0f};
  Color exitColor[2] = {Color(0.0f), Color(0.0f)};
  float ior = 1.5f;          // the closure's index
  float relativeIOR = 1.5f;  // the index refraction uses at this point
  float cutoff = 0.001f;
  Vector refractDir{0.0f, 0.0f, -1.0f};
  Vector refractDiffs[2] = {Vector(0.0f, 0.0f, 0.0f), Vector(0.0f, 0.0f, 0.0f)};
  int shadowFilter = 0;
  int alphaMode = 0;
  float inheritedDensity = 1e18f;
  int backSide = 0;
  int refractionOn = 1;
  int tir = 0;
  int lobe = lobeSharp;
  int maxDepth = 5;
  int renderChannelsOn = 1;
  int sampleCount = 1;
  float glossiness = 1.0f;
  float exponent = -1.0f;
  Vector normalU{1, 0, 0}, normalV{0, 1, 0}, normalW{0, 0, 1};  // about the shading normal
  Vector dirU{1, 0, 0}, dirV{0, 1, 0}, dirW{0, 0, 1};           // about the ray direction
  Vector rayDir{0.0f, 0.0f, -1.0f};                             // the incoming ray at set-up
  KaloVolume* volume = nullptr;
};

}  // namespace KUtils
