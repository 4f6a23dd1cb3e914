// The mirror closure: a perfect mirror that traces one reflected ray. It
// adds nothing to direct light, which passes through it filtered by its
// transparency.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"

namespace KUtils {

class MirrorBRDF : public BRDFSampler, public BSDFSampler {
 public:
  // The part of the set-up the context decides: the normals it reflects
  // about (the context's, turned on a back-side hit), the maximum depth (-1
  // or the settings' override take the settings' value) and the
  // reflection-off flag. reflectColor, transparency and doubleSided must be
  // set before.
  void setupFromContext(const KaloContext& rc, int maxDepthArg);

  Color getDiffuseColor(Color& lightMult) override;
  Color getLightMult(Color& lightMult) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  int getUseIrradianceMap() override { return 0; }
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext&, int) override { return 1; }
  Color getTransparency(const KaloContext&) override { return transparency; }
  Color getColor(const KaloContext&, const Color& traced) override { return traced; }
  Color getAlpha(const KaloContext& rc, const Color& alpha) override;
  KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) override;
  float setupContext(const KaloContext& rc, KaloContext& newContext, float uc, int doDiffuse) override;
  RenderChannelsInfo* getRenderChannels() override;
  BRDFSampler* getBRDF(BSDFSide side) override;

  Color reflectColor{0.0f, 0.0f, 0.0f};
  Color exitColor{0.0f, 0.0f, 0.0f};
  Color transparency{0.0f, 0.0f, 0.0f};
  int reflectionOff = 0;
  int backSide = 0;
  int doubleSided = 0;
  int reflectionOn = 1;
  int alphaMode = 0;
  int maxDepth = 5;
  Vector normal{0.0f, 0.0f, 1.0f};
  Vector gnormal{0.0f, 0.0f, 1.0f};
  KaloContext* spawned = nullptr;
};

}  // namespace KUtils
