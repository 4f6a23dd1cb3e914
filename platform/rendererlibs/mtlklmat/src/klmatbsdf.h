// The BSDF of a material of a material file at one shading point: the
// renderer's own Lambert lobe for the diffuse base, and this library's GGX
// reflection, mirror and glass lobes (mtlklmat/microfacet.h) for the rest.
#pragma once

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/lobeframe.h"
#include "klmat/klmatfile.h"
#include "mtlklmat/microfacet.h"

namespace KLmatShading {

using KUtils::BRDFSampler;
using KUtils::BSDFSampler;
using KUtils::BSDFSide;
using KUtils::Color;
using KUtils::KaloContext;
using KUtils::Vector;

// What the shading points of one material share, worked out when it is
// loaded: which lobes it has and their parameters.
struct MaterialLobes {
  bool diffuse = false;  // a Lambert base of `base`
  bool glossy = false;   // a reflection (the plastic's coat, metal, mirror)
  bool glass = false;    // a dielectric that reflects and refracts
  bool coated = false;   // the base lies under a dielectric coat
  Color base{0.0f, 0.0f, 0.0f};
  float coatTint = 0.0f;  // the coat's largest tint component
  float ior = 1.5f;
  KLmatLobes::GlossyReflection reflection;
  KLmatLobes::Dielectric dielectric;
  KLmatLobes::CoatReflectance coat;

  static MaterialLobes of(const KLmat::Material& m);
};

class KLmatBSDF : public BRDFSampler, public BSDFSampler {
 public:
  // Fills the BSDF for ctx's shading point.
  void init(const MaterialLobes& lobes, KaloContext& ctx);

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

  // The Lambert base's colour at this point: the material's, less what the
  // coat reflects for this view.
  const Color& baseColor() const { return base; }

 private:
  Vector toLocal(const Vector& w) const { return Vector(dot(w, frame.u), dot(w, frame.v), dot(w, frame.n)); }
  Vector toWorld(const Vector& w) const { return frame.u * w.x + frame.v * w.y + frame.n * w.z; }
  // The traced lobe's value and pdf per steradian for a local direction.
  Color tracedValue(const Vector& l) const;
  float tracedPdf(const Vector& l) const;
  bool tracedIsDelta() const;

  const MaterialLobes* lobes = nullptr;
  KUtils::diffuselobe::Frame frame;  // about the normal facing the ray
  Vector view{0, 0, 1};              // towards the viewer, local
  Vector facingGNormal{0, 0, 1};
  Color base{0.0f, 0.0f, 0.0f};
  KLmatLobes::Dielectric glass;  // its index as seen from this side
  int multipleImportance = 0;
};

}  // namespace KLmatShading
