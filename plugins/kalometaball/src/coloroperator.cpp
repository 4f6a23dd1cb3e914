#include "coloroperator.h"

#include "hostentry/classdesc.h"

namespace KaloMetaballPlugin {
namespace {

KaloHostEntry::SkeletonClassDesc<KaloParticleColorOperator> theOperatorDesc;
KaloHostEntry::SkeletonClassDesc<KaloParticleChannelAColor> theChannelDesc;

ParamBlockDesc2 theOperatorBlock(0, u"Parameters", 0, &theOperatorDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& d) {
  d.param<TYPE_FRGBA>(KaloParticleColorOperator::kColor, u"Color", P_RESET_DEFAULT, 0)
      .def(AColor(0.0f, 0.0f, 0.0f, 1.0f));
});

}  // namespace

KaloParticleColorOperator::KaloParticleColorOperator() { theOperatorDesc.MakeAutoParamBlocks(this); }

RefTargetHandle KaloParticleColorOperator::Clone(RemapDir& remap) {
  auto* made = new KaloParticleColorOperator();
  made->ReplaceReference(0, remap.CloneRef(pblock));
  BaseClone(this, made, remap);
  return made;
}

bool KaloParticleColorOperator::Proceed(IObject* container, TimeValue start, TimeValue end, Object* pSystem) {
  if (!pblock) return false;
  PFOperatorAColor op;
  op.color = pblock->GetAColor(kColor, 0);
  return op.Proceed(container, start, end, pSystem);
}

RefTargetHandle KaloParticleChannelAColor::Clone(RemapDir& remap) {
  auto* made = new KaloParticleChannelAColor();
  static_cast<ParticleChannelAColor&>(*made) = *this;
  BaseClone(this, made, remap);
  return made;
}

ClassDesc2* colorOperatorClassDesc() { return &theOperatorDesc; }
ClassDesc2* colorChannelClassDesc() { return &theChannelDesc; }

}  // namespace KaloMetaballPlugin
