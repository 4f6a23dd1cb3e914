/*
 * Keeps the material's parameters, its rollout and its lobe pools. Update copies the block's
 * values into plain members, which the render code reads, and validity tells for which times those
 * copies hold. A change message empties validity, so the next Update reads the block again. The
 * pools are set up by beginPools and released by endPools.
 */
#include "pointparticlemtl.h"

#include "krender/pb2template.h"
#include "materialscaffold/module.h"
#include "max/params/iparamm2.h"

namespace KaloPointParticle {

PointParticleMtl::PointParticleMtl() {
  // The generated rollout needs the descriptor prepared once per process.
  static const int prepared = KUtils::initPBlockDesc(&particleParamBlockDesc());
  (void)prepared;
  makeParamBlocks();
}

// Releases the pools even if no endPools came before; after one, freeMem runs a second time.
PointParticleMtl::~PointParticleMtl() {
  point.freeMem();
  surface.freeMem();
}

ClassDesc2* PointParticleMtl::classDesc() { return &particleClassDesc(); }

RefTargetHandle PointParticleMtl::Clone(RemapDir& remap) {
  auto* fresh = new PointParticleMtl();
  cloneBaseInto(*fresh, remap);
  return fresh;
}

RefResult PointParticleMtl::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                                             BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  validity.SetEmpty();
  if (!target || target != pblock) return REF_SUCCEED;
  // Only the control of the parameter that changed is redrawn.
  const ParamID changed = pblock->LastNotifyParamID();
  particleParamBlockDesc().InvalidateUI(changed);
  if (changed == kUseParticleColor) applyParticleColourRule();
  return REF_SUCCEED;
}

// The material's own colour and map can be edited only while use_particle_color is 0. With no
// rollout open there is no map and nothing to do.
void PointParticleMtl::applyParticleColourRule() {
  IParamMap2* map = pblock ? pblock->GetMap(0) : nullptr;
  if (!map) return;
  const BOOL own = pblock->GetInt(kUseParticleColor) == 0;
  map->Enable(kDiffuseColor, own);
  map->Enable(kDiffuseMap, own);
}

Texmap* PointParticleMtl::GetSubTexmap(int i) { return pblock && i == 0 ? pblock->GetTexmap(kDiffuseMap, 0) : nullptr; }

void PointParticleMtl::SetSubTexmap(int i, Texmap* m) {
  if (pblock && i == 0) pblock->SetValue(kDiffuseMap, 0, m);
}

void PointParticleMtl::Update(TimeValue t, Interval& valid) {
  if (pblock && !validity.InInterval(t)) {
    // Starts unlimited and is narrowed by each GetValue. If the colour is animated and holds only
    // at frame 10, validity shrinks to that frame and an Update at frame 11 reads everything
    // again.
    validity = FOREVER;
    pblock->GetValue(kDiffuseColor, t, diffuseColor, validity);
    pblock->GetValue(kDiffuseMap, t, diffuseMap, validity);
    pblock->GetValue(kUseParticleColor, t, useParticleColor, validity);
    pblock->GetValue(kPhaseFunction, t, phaseFunction, validity);
    if (diffuseMap) diffuseMap->Update(t, valid);
  }
  valid &= validity;
}

void PointParticleMtl::clearCaches() {
  diffuseColor = Color(0.5f, 0.5f, 0.5f);
  // The map is only borrowed from the block, so it is forgotten here and not deleted.
  diffuseMap = nullptr;
  useParticleColor = 0;
  phaseFunction = 0.0f;
}

void PointParticleMtl::beginPools(int threads) {
  point.init(threads);
  surface.init(threads);
}

void PointParticleMtl::endPools() {
  point.freeMem();
  surface.freeMem();
}

namespace {

class PartPointMtlParamDlg : public KaloMaterials::SkelMtlParamDlg {
 public:
  PartPointMtlParamDlg(PointParticleMtl* mtl, HWND hwMtlEdit, IMtlParams* imp)
      : SkelMtlParamDlg(nullptr, hwMtlEdit, imp, u"KaloPointParticleMtl Parameters") {
    thing = mtl;
    particleDlgProc().SetThing(mtl);
    IParamBlock2* pb = mtl->GetParamBlock(0);
    DLGTEMPLATE* tmpl =
        KUtils::Pb2TemplateGenerator::GenerateTemplate(pb, u"KaloPointParticleMtl Parameters", kRolloutWidth);
    // Without a template the dialog exists but has no rollout.
    if (!tmpl) return;
    IParamMap2* m = CreateMParamMap2(0, pb, imp, KaloHostEntry::moduleHandle(), hwMtlEdit, nullptr, nullptr, tmpl,
                                     u"KaloPointParticleMtl Parameters", 0, &particleDlgProc(), nullptr, 4000);
    // The template is needed only while the map is being created, and is released whether or not
    // that succeeded.
    KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
    if (m) maps.push_back(m);
  }
};

}  // namespace

ParamDlg* PointParticleMtl::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  // Must come before the colour rule, which looks for the map this constructor creates.
  auto* dlg = new PartPointMtlParamDlg(this, hwMtlEdit, imp);
  // The rollout opens with the colour controls as the flag leaves them.
  applyParticleColourRule();
  return dlg;
}

}  // namespace KaloPointParticle
