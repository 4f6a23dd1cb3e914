// The static objects of the library: the class descriptor, the dialog
// procedure and the parameter-block descriptor with its fixed control ids.
#include "materialscaffold/module.h"
#include "pointparticlemtl.h"

namespace KaloPointParticle {
namespace {

// Comes before theBlockDesc, whose constructor takes its address.
PointParticleMtlClassDesc theClassDesc;
PartPointMtlDlgProc theDlgProc;

void declare(ParamBlockDesc2& d) {
  d.rollout(0, 0);
  d.param<TYPE_RGBA>(kDiffuseColor, u"diffuse_color", P_ANIMATABLE, 0)
      .def(Color(0.5f, 0.5f, 0.5f))
      .ui(TYPE_COLORSWATCH, {kColorSwatchId});
  // Sub-texture 0 is the same slot that GetSubTexmap and SetSubTexmap serve.
  d.param<TYPE_TEXMAP>(kDiffuseMap, u"diffuse_map", 0, 0).subTexNo(0).ui(TYPE_TEXMAPBUTTON, {kMapButtonId});
  // Off by default, so a new material shows its own colour or map.
  d.param<TYPE_BOOL>(kUseParticleColor, u"use_particle_color", 0, 0)
      .def(FALSE)
      .ui(TYPE_SINGLECHEKBOX, {kParticleColorCheckId});
  // Both ends of the range can be set here; getBSDF pulls them in to -0.99999 and 0.99999 before
  // they reach the lobe.
  d.param<TYPE_FLOAT>(kPhaseFunction, u"phase_function", P_ANIMATABLE, 0)
      .def(0.0)
      .range(-1.0, 1.0)
      .ui(TYPE_SPINNER, {kPhaseEditId, kPhaseSpinnerId})
      .spinner(EDITTYPE_FLOAT, 0.1f);
}

ParamBlockDesc2 theBlockDesc(0, u"PointParticleMtl parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                             declare);

}  // namespace

// Every material and dialog shares these objects, so the accessors return references and nobody
// may delete them.
PointParticleMtlClassDesc& particleClassDesc() { return theClassDesc; }
ParamBlockDesc2& particleParamBlockDesc() { return theBlockDesc; }
PartPointMtlDlgProc& particleDlgProc() { return theDlgProc; }

}  // namespace KaloPointParticle

KALO_HOST_LIBRARY(u"KaloPointParticleMtl material", &KaloPointParticle::particleClassDesc())
