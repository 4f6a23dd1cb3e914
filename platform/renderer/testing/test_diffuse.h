// The renderer tests' diffuse BSDF: the core's Lambert lobe
// (kalo/diffuselobe.h) with a colour already final, so that the tests stand
// on the renderer's floor. No textures and no roughness: the renderer's
// seams are what these tests look at.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/diffuselobe.h"

namespace KUtils {
namespace testing {

class TestDiffuseBRDF : public BRDFSampler, public BSDFSampler {
 public:
  Color getDiffuseColor(Color& lightMult) override;
  Color getLightMult(Color& lightMult) override;
  Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
             float lightProbability, int flags) override;
  void traceForward(KaloContext& rc, int doDiffuse) override;
  int getNumSamples(const KaloContext& rc, int doDiffuse) override;
  Color getTransparency(const KaloContext& rc) override;
  KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) override;
  float setupContext(const KaloContext& rc, KaloContext& newContext, float uc, int doDiffuse) override;
  BRDFSampler* getBRDF(BSDFSide side) override;

  // Filled for every shading point (fillDiffuse): the colour already
  // scaled by the opacity and clamped to [0, 1].
  Color diffuseColor{0.0f, 0.0f, 0.0f};
  Color transparency{0.0f, 0.0f, 0.0f};
  int multipleImportance = 0;
  int doubleSided = 0;
  int setupSide = 0;               // the side the point was hit from
  KaloContext* context = nullptr;  // the point's context
  Vector storedNormal{0, 0, 1};
  Vector evalNormal{0, 0, 1};  // set by getBRDF
  int frameBuilt = 0;

 private:
  diffuselobe::Frame frame;
};

// Fills the lobe for a context, as a material does.
void fillDiffuse(TestDiffuseBRDF& b, KaloContext& ctx, const Color& color, const Color& transparency, int doubleSided);

}  // namespace testing
}  // namespace KUtils
