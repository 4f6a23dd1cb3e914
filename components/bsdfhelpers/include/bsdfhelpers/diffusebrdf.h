// The diffuse lobe: Lambert or Oren-Nayar evaluation, cosine-weighted
// hemisphere sampling (uniform sphere sampling for translucent contexts),
// a colour completed lazily from a texture at first use, and the diffuse
// render channels. What it shares with plain Lambert (sampling, frame, ray
// set-up, weights, channels, side rule) is the core's lobe,
// kalo/diffuselobe.h.
#pragma once

#include <cstdint>

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/diffuselobe.h"

namespace KUtils {

class RenderChannelSink;
class TextureInterface;

class MyDiffuseBRDF : public BRDFSampler, public BSDFSampler {
 public:
  MyDiffuseBRDF() = default;

  // Finishes the colour once per use (texture, colour exponent, the share
  // the transparency leaves); later calls do nothing (and cost no call: the
  // light loop asks at every sample).
  void completeColor() {
    if (!colorComplete) finishColor();
  }

  Color getDiffuseColor(Color& lightMult) override;
  Color getLightMult(Color& lightMult) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  int getUseIrradianceMap() override;
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext& rc, int doDiffuse) override;
  Color getTransparency(const KaloContext& rc) override;
  KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) override;
  float setupContext(const KaloContext& rc, KaloContext& newContext, float uc, int doDiffuse) override;

  BRDFSampler* getBRDF(BSDFSide side) override;

  // Filled by the creator for every shading point.
  Color diffuseColor{0.0f, 0.0f, 0.0f};
  Color transparency{0.0f, 0.0f, 0.0f};
  TextureInterface* colorTexture = nullptr;  // not owned; may be null
  float textureAmount = 0.0f;
  KaloContext* context = nullptr;  // where the texture is evaluated
  int multipleImportance = 0;
  int doubleSided = 0;
  diffuselobe::Frame frame;  // the sampling frame, built at the first sample
  int frameBuilt = 0;
  int colorComplete = 0;
  int setupSide = 0;
  float orenNayarA = 1.0f, orenNayarB = 0.0f;
  std::uint8_t roughnessOn = 0;
  int useIrradianceMap = 1;
  Vector evalNormal{0, 0, 1};    // set by getBRDF
  Vector storedNormal{0, 0, 1};  // set by the creator

 private:
  void finishColor();
  void finishColorBody();
  // finishColorBody short of the way that calls out: false, with the colour
  // still to alter, where it needs that way.
  bool finishColorPlainly();
  // finishColor's way with a texture or an exponent (the context's gamma,
  // 1 when off), and its last step: the share the transparency leaves,
  // clamped to [0, 1].
  [[gnu::noinline]] void alterColor();
  static float gammaOf(const KaloContext& rc);
  void keepOpaqueShare();
  // eval's ways out of line, taking its arguments in the same places: the
  // light passed on alone (no diffuse asked), and the diffuse term where it
  // may call out (Oren-Nayar, or the colour to complete). Plain Lambert
  // with its colour complete stays in eval, which then needs no frame.
  [[gnu::noinline]] Color passOnly(const KaloContext& rc, const Vector& direction, Color& lightColor,
                                   Color& secondLightColor) const;
  [[gnu::noinline]] Color evalGeneral(const KaloContext& rc, const Vector& direction, Color& lightColor,
                                      Color& secondLightColor, float lightProbability);
  // A light sample's term with its weight: coloured, and the light passed
  // on.
  // The Oren-Nayar factor for the light direction at clamped cosine c to
  // evalNormal, the view the context's ray (eval and the sampled ray's
  // weight alike).
  float orenNayarFactor(const KaloContext& rc, const Vector& direction, double c) const;
  Color weightedLight(float weight, Color& lightColor, Color& secondLightColor) const;
  Color lightMultBody(Color& lightMult);
  [[gnu::noinline]] Color lightMultFinishing(Color& lightMult);
  [[gnu::noinline]] Color lightMultAltering(Color& lightMult);
  // traceForward's channel writes (camera hits only), out of line so that
  // the GI hits' way keeps fewer registers.
  [[gnu::noinline]] void writeChannels(const RenderChannelSink& sink, Color irradiance, const Color& color) const;
};

}  // namespace KUtils
