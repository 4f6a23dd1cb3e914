// Layered and two-sided BSDFs of the core. Both are BRDFSampler (first base)
// and BSDFSampler (second base) objects that materials pool and fill per
// shading point.
//
// Layered rule (normal mode). Layer i (0 = top) has a BSDF and a
// transparency T_i; the stack has a transparency T_s. Of the light that
// reaches layer i, the share 1 - T_i meets the layer's BRDF and the share T_i
// passes untouched; what the BRDF lets through (its own transparency)
// continues downwards too. A layer's weight in traced light is therefore
// A_i = (1 - T_i) W_i with W_0 = 1 and W_{i+1} = W_i (T_i + (1 - T_i) tau_i),
// tau_i being the layer's own transparency. The stack's transparency is
// T_s W_n. Null layers let everything through, so where they sit in the
// stack does not matter. In additive mode every layer sees all the light
// (A_i = 1 - T_i) and the contributions add up: energy may exceed 1.
#pragma once

#include "kalo/api.h"
#include "kalo/brdf.h"
#include "kutils/table.h"

namespace KUtils {

class KALO_API LayeredBSDF : public BRDFSampler, public BSDFSampler {
 public:
  static constexpr int kMaxLayers = 16;

  LayeredBSDF();

  // Prepares n layers (at most kMaxLayers) in normal (additive = 0) or
  // additive mode, forgetting everything of the previous use.
  void setNumBSDFs(KaloContext& ctx, int n, int additive);
  int getNumBSDFs() const { return numLayers; }
  // The owner's list of render-channel indices: after traceForward each
  // receives the stack's colour with alpha 1 - mean(transparency).
  void setRenderChannels(Table<int>* channels);
  // Transparency of the whole stack (black = opaque).
  void setTransparency(const Color& t);
  void setBSDF(int index, BSDFSampler* bsdf, const Color& transparency, int flags);
  BSDFSampler* getBSDF(int index) const;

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
  KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) override;
  float setupContext(const KaloContext& rc, KaloContext& newContext, float uc, int doDiffuse) override;
  int getNumSubBRDFs() override;
  BRDFSampler* getSubBRDF(int index, Color& weight) override;
  Color getSelfIllumination(const KaloContext& rc) override;
  Color getUntracedSelfIllumination(const KaloContext& rc) override;

  BRDFSampler* getBRDF(BSDFSide side) override;
  KaloVolume* getVolume(const KaloContext& rc) override;

 protected:
  // True where every layer's lobes only write channels and read none but the
  // reflection filter's slot: where the render's fragments keep no channel
  // data, such layers trace without the scratch fragments that would hold
  // nothing (the same result, without making, clearing and adding them).
  virtual bool layersOnlyWriteChannels() const { return false; }
  // Layer weights A_i from the layers' own transparencies; returns W_n.
  Color layerWeights(const KaloContext& rc, Color* weights);
  Color weightedSelfIllumination(const KaloContext& rc, bool untracedOnly);

  struct Layer {
    BSDFSampler* bsdf;
    BRDFSampler* brdf;  // the side's BRDF, after getBRDF
    Color transparency;
    Color opacity;  // the share of the light reaching the layer that meets it: 1 - transparency
    int flipped;    // built facing the other side: called with the context's normal flipped
  };
  Layer layers[kMaxLayers];
  int numLayers;
  int additive;
  Color stackTransparency;
  Table<int>* channelList;
  // Layer chosen by getNewContext for setupContext, and its probability
  // and weight.
  int chosenLayer;
  float chosenProb;
  Color chosenWeight;
};

// Two BSDFs of one thin sheet, as a two-layer additive stack: the first
// (the side that was hit, built with the normal facing the viewer) and the
// second (built with the opposite normal), each asked for its front: its
// material was shown that face as a front hit. With translucency
// t = clamp01(colour) the first gets the share 1 - t of the light and the
// second t (times the first's diffuse colour with multByFrontDiffuse). Calls
// into the second BSDF run with the context's normal flipped, and flipped
// back afterwards bit for bit. The result is opaque; the extra colour is
// self-illumination.
class KALO_API TwoSidedBSDF : public LayeredBSDF {
 public:
  TwoSidedBSDF();

  void init(KaloContext& ctx, const Color& translucency, BSDFSampler* first, BSDFSampler* second,
            int multByFrontDiffuse, const Color& extra);
  BSDFSampler* getFirst() const { return getBSDF(0); }
  BSDFSampler* getSecond() const { return getBSDF(1); }

  Color getSelfIllumination(const KaloContext& rc) override;
  Color getUntracedSelfIllumination(const KaloContext& rc) override;
  BRDFSampler* getBRDF(BSDFSide side) override;
  KaloVolume* getVolume(const KaloContext& rc) override;

 protected:
  Color translucency;
  int multByFrontDiffuse;
  Color extraColor;
};

}  // namespace KUtils
