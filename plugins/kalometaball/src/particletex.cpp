/*
 * Registers the particle texture with the host and evaluates it from the renderer's context
 * instead of from parameters. EvalColor tries the hit's instance first, then the colour interface
 * of the shaded objects, and EvalMono reduces its result to one number. The class descriptor and
 * the block descriptor are static objects which the constructor and Reset rely on.
 */
#include "particletex.h"

#include "kalo/context.h"
#include "kalo/interface.h"
#include "kalo/particlecolor.h"
#include "krender/krenderobject.h"
#include "materialscaffold/dlgprocs.h"
#include "metaballinstance.h"

namespace KaloMetaballPlugin {
namespace {

class ParticleTexClassDesc : public KaloHostEntry::SkeletonClassDesc<KaloParticleTex> {};
ParticleTexClassDesc theClassDesc;

void declare(ParamBlockDesc2& d) { d.rollout(0, 0); }

ParamBlockDesc2 theBlock(0, u"KaloParticleTex parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

const AColor kNone(0.0f, 0.0f, 0.0f, 0.0f);

KUtils::ParticleColorInterface* particleColorOf(PluginBase* part) {
  if (!part) return nullptr;
  return dynamic_cast<KUtils::ParticleColorInterface*>(part->getInterface(KUtils::ids::kParticleColorInterface));
}

}  // namespace

ClassDesc2* particleTexClassDesc() { return &theClassDesc; }

KaloParticleTex::KaloParticleTex() {
  ivalid = NEVER;
  theClassDesc.MakeAutoParamBlocks(this);
}

void KaloParticleTex::Reset() { resetFrom(theClassDesc); }

void KaloParticleTex::Update(TimeValue t, Interval& valid) {
  // NEVER contains no time, so the first Update widens the interval to FOREVER, and the caller's
  // interval is then left unnarrowed.
  if (!ivalid.InInterval(t)) ivalid = FOREVER;
  valid &= ivalid;
}

ParamDlg* KaloParticleTex::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return new KaloMaterials::SkelMtlParamDlg(this, hwMtlEdit, imp, u"KaloParticleTex Parameters");
}

AColor KaloParticleTex::EvalColor(ShadeContext& sc) {
  KUtils::KaloInterface* rc = KaloMaps::rendererContext(sc);
  if (!rc || rc->hitState != 1) return kNone;
  // A metaball hit: the primitive the hit names, by its type number.
  if (rc->instance) {
    auto* inst = dynamic_cast<KaloMetaballInstanceBase*>(static_cast<KUtils::KRenderInstance*>(rc->instance));
    KUtils::Color c;
    // A failed cast or a false return falls through to the interface lookup below, so c is read
    // only after success.
    if (inst && inst->colorAtHit(*rc, c)) return AColor(c.r, c.g, c.b, 1.0f);
  }
  // Any other object that carries particle colours.
  KUtils::ParticleColorInterface* pc = particleColorOf(rc->shadeInstance);
  if (!pc) pc = particleColorOf(rc->shadeData);
  if (pc) {
    // Starts black, so a call that writes nothing gives opaque black, unlike the transparent
    // kNone.
    KUtils::Color c(0.0f, 0.0f, 0.0f);
    pc->getParticleColor(c, *rc);
    return AColor(c.r, c.g, c.b, 1.0f);
  }
  return kNone;
}

float KaloParticleTex::EvalMono(ShadeContext& sc) {
  const AColor c = EvalColor(sc);
  // Unweighted mean without alpha: (1, 0.5, 0) gives 0.5, and kNone gives 0.
  return (c.r + c.g + c.b) / 3.0f;
}

}  // namespace KaloMetaballPlugin
