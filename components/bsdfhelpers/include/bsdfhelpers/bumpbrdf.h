// A BSDF wrapper that bends the shading normal (and in one mode shifts the
// hit point) while the wrapped BSDF traces its secondary rays. Light
// evaluation and sampling set-up are forwarded with the normal untouched.
// The bump material wraps its base material with one, the car-paint
// material its base and coat layers.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"

namespace KUtils {

class BumpBRDFSampler : public BRDFSampler, public BSDFSampler {
 public:
  // What traceForward and getDiffuseNormal do with the normal.
  enum Mode {
    kPerturbAndShift = 0,  // N + N x v scaled to |N|; the hit point moves by the offset
    kReplaceNormal = 6,    // the bump vector is the normal
    kKeepNormal = 7,       // nothing changes
    kAddToNormal = 5,      // any other value: N + v, normalised
  };

  BumpBRDFSampler() = default;

  // The normal `n` after this sampler's change, with `flipped` the
  // context's flipped-normal flag.
  Vector changeNormal(const Vector& n, int flipped) const;

  Color getDiffuseColor(Color& lightMult) override;
  Vector getDiffuseNormal(const KaloContext& rc) override;
  Color getLightMult(Color& lightMult) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  void multiplyLight(float factor) override;
  void lightFinished(int flag) override;
  int getUseIrradianceMap() override;
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext& rc, int doDiffuse) override;
  Color getTransparency(const KaloContext& rc) override;
  Color getColor(const KaloContext& rc, const Color& traced) override;
  Color getAlpha(const KaloContext& rc, const Color& alpha) override;
  KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) override;
  float setupContext(const KaloContext& rc, KaloContext& newContext, float uc, int doDiffuse) override;
  RenderChannelsInfo* getRenderChannels() override;
  int getNumSubBRDFs() override;
  BRDFSampler* getSubBRDF(int index, Color& weight) override;
  Color getSelfIllumination(const KaloContext& rc) override;
  Color getUntracedSelfIllumination(const KaloContext& rc) override;

  BRDFSampler* getBRDF(BSDFSide side) override;
  KaloVolume* getVolume(const KaloContext& rc) override;

  // Filled by the creator for every shading point.
  Vector bumpVector{0.0f, 0.0f, 0.0f};   // replacement normal or perturbation, by mode
  Vector pointOffset{0.0f, 0.0f, 0.0f};  // hit-point shift of mode 0
  int setupSide = 0;                     // the context's back-side flag at set-up
  int mode = kAddToNormal;
  BRDFSampler* wrappedBRDF = nullptr;  // set by getBRDF; not owned
  BSDFSampler* wrappedBSDF = nullptr;  // not owned

 private:
  void writeBumpChannels(const KaloContext& rc, const Vector& original, const Vector& changed) const;
};

}  // namespace KUtils
