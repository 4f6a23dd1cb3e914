// The shading bases of the renderer core. A BSDF object has two parts, each
// with its own virtual table: the BRDF part (BRDFSampler, 20 operations) and
// the BSDF part (BSDFSampler, 4 operations). The order of the virtual
// operations below is the binary contract with the deliverables: never
// reorder, insert or remove one. Each carries its slot number.
//
// Neither base has a virtual destructor (it would take a slot): BSDF objects
// live in pools that destroy them through their own type.
#pragma once

#include "kalo/api.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloContext;
class KaloVolume;
class BRDFSampler;

// Side of a surface: 0 front, non-zero back.
typedef int BSDFSide;

// Channel ids a reflecting or refracting BRDF writes after tracing: result,
// filter and raw, -1 when the render has no such channel.
struct RenderChannelsInfo {
  int reflectChannels[3];
  int refractChannels[3];
};

// Flags of BRDFSampler::eval: which parts of the lobe a light affects.
constexpr int kEvalDiffuse = 1;
constexpr int kEvalSpecular = 2;

class KALO_API BRDFSampler {
 public:
  // First data member: a 32-bit flags word that pools clear. With bit 2 set
  // (kHasTransparency) the base stores a transparency colour after it.
  static constexpr int kHasTransparency = 4;
  int brdfFlags;
  Color baseTransparency;

  // Sets the virtual tables and clears the flags word, nothing else; pools
  // construct their objects this way.
  BRDFSampler() : brdfFlags(0) {}

  virtual Color getDiffuseColor(Color& lightMult) = 0;     // slot 0
  virtual Vector getDiffuseNormal(const KaloContext& rc);  // slot 1
  virtual Color getLightMult(Color& lightMult) = 0;        // slot 2
  virtual Color eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
                     float lightProbability, int flags) = 0;                                     // slot 3
  KALO_API virtual void multiplyLight(float) {}                                                  // slot 4
  KALO_API virtual void lightFinished(int) {}                                                    // slot 5
  virtual int getUseIrradianceMap();                                                             // slot 6
  virtual void traceForward(KaloContext& rc, int doDiffuse);                                     // slot 7
  virtual int getNumSamples(const KaloContext& rc, int doDiffuse) = 0;                           // slot 8
  virtual Color getTransparency(const KaloContext& rc) = 0;                                      // slot 9
  virtual Color getColor(const KaloContext& rc, const Color& traced);                            // slot 10
  virtual Color getAlpha(const KaloContext& rc, const Color& alpha);                             // slot 11
  virtual KaloContext* getNewContext(const KaloContext& rc, int& samplerId, int doDiffuse) = 0;  // slot 12
  virtual float setupContext(const KaloContext& rc, KaloContext& newContext, float uc,
                             int doDiffuse) = 0;                                              // slot 13
  virtual RenderChannelsInfo* getRenderChannels();                                            // slot 14
  virtual int getNumSubBRDFs();                                                               // slot 15
  virtual BRDFSampler* getSubBRDF(int index, Color& weight);                                  // slot 16
  KALO_API virtual Color getSelfIllumination(const KaloContext&) { return Color(0.0f); }      // slot 17
  virtual void evalPdfs(const Vector& direction, float& forward, float& reverse, int flags);  // slot 18
  virtual BRDFSampler* chooseRandomSubBRDF(float& u, float& pdf, Color& weight, int flags);   // slot 19

  // The self-illumination the core still adds to the shaded result: a
  // shader that already puts its emission into traceForward's colour (and
  // answers it through getSelfIllumination for the GI engines) would
  // otherwise be seen twice. Defaults to getSelfIllumination. (This default,
  // multiplyLight's, lightFinished's and getSelfIllumination's are inline, so that the core's
  // shading skips their calls for a BRDF that keeps them; exported, so that
  // every module's tables hold the one copy the core compares against.)
  KALO_API virtual Color getUntracedSelfIllumination(const KaloContext& rc) { return getSelfIllumination(rc); }

  // The quasi-random value of dimension dim for nc's current sample, in
  // [0, 1). It depends on the pixel, the camera sample, nc's sampler id, its
  // sample index, its path and dim; never on the thread.
  static float getDMCParam(const KaloContext& nc, int dim);

 protected:
  ~BRDFSampler() = default;
  BRDFSampler(const BRDFSampler&) = default;
  BRDFSampler& operator=(const BRDFSampler&) = default;
};

class KALO_API BSDFSampler {
 public:
  BSDFSampler() = default;

  virtual BRDFSampler* getBRDF(BSDFSide side) = 0;                // slot 0
  virtual void traceBSDFForward(KaloContext& rc, int doDiffuse);  // slot 1
  virtual Color getBSDFTransparency(const KaloContext& rc);       // slot 2
  virtual KaloVolume* getVolume(const KaloContext& rc);           // slot 3

 protected:
  ~BSDFSampler() = default;
  BSDFSampler(const BSDFSampler&) = default;
  BSDFSampler& operator=(const BSDFSampler&) = default;
};

// Slot numbers, for code that checks the tables.
namespace brdfslot {
enum {
  getDiffuseColor,
  getDiffuseNormal,
  getLightMult,
  eval,
  multiplyLight,
  lightFinished,
  getUseIrradianceMap,
  traceForward,
  getNumSamples,
  getTransparency,
  getColor,
  getAlpha,
  getNewContext,
  setupContext,
  getRenderChannels,
  getNumSubBRDFs,
  getSubBRDF,
  getSelfIllumination,
  evalPdfs,
  chooseRandomSubBRDF,
  count
};
}
namespace bsdfslot {
enum { getBRDF, traceBSDFForward, getBSDFTransparency, getVolume, count };
}

}  // namespace KUtils
