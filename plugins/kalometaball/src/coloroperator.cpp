/*
 * Ties the particle colour to the host: the class descriptors, the parameter block with its
 * rollout, and the operator and channel objects. The host asks the operator for its
 * PFOPERATOR_INTERFACE part, whose Proceed calls back into the operator; that reads the colour
 * from the block and lets a PFOperatorAColor do the work on the container. When the rollout opens,
 * its procedure sends a message through the block, which comes back to the operator in
 * NotifyRefChanged. The block pointer and the open rollout's map are the state these calls share.
 */
#include "coloroperator.h"

#include <cstdint>

#include "hostentry/classdesc.h"
#include "hostentry/module.h"
#include "max/core/interface.h"
#include "win32/resources.h"

namespace KaloMetaballPlugin {
namespace {

constexpr ResID kRolloutDialog = 102;
constexpr StringResID kStrParameters = 117;
constexpr StringResID kStrParticleColor = 128;
constexpr int kSwatchControl = 1498;
constexpr UINT kInitDialog = 0x0110;  // WM_INITDIALOG

// Has to stay above theOperatorBlock, which is built with this descriptor's address: statics of
// one source file are constructed in the order they are defined.
KaloHostEntry::SkeletonClassDesc<KaloParticleColorOperator> theOperatorDesc;
KaloHostEntry::SkeletonClassDesc<KaloParticleChannelAColor> theChannelDesc;

// The rollout's procedure: as the rollout opens, the block tells its
// dependents (the operator among them) to refresh what they show.
class OperatorDlgProc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM, LPARAM) override {
    if (msg == kInitDialog && map)
      if (IParamBlock2* b = map->GetParamBlock())
        b->NotifyDependents(FOREVER, PartID(reinterpret_cast<std::uintptr_t>(map)),
                            KaloParticleColorOperator::kRefreshUiMessage, NOTIFY_ALL, TRUE);
    return 0;
  }
  // The procedure is a static object, so there is nothing to free when a rollout lets go of it.
  void DeleteThis() override {}
} theOperatorDlgProc;

// The 0 after the flags is the reference slot in which the automatically made block is kept; it
// has to match index 0 in the operator's GetReference and SetReference.
ParamBlockDesc2 theOperatorBlock(0, u"Parameters", kStrParameters, &theOperatorDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                                 [](ParamBlockDesc2& d) {
                                   d.rollout(kRolloutDialog, kStrParameters, 0, 0, &theOperatorDlgProc);
                                   d.param<TYPE_FRGBA>(KaloParticleColorOperator::kColor, u"Color", P_RESET_DEFAULT,
                                                       kStrParticleColor)
                                       .def(AColor(0.0f, 0.0f, 0.0f, 1.0f))
                                       .ui(TYPE_COLORSWATCH, {kSwatchControl});
                                 });

// The depot icon in Particle View and its mask (bitmap resources).
constexpr int kDepotIcon = 106, kDepotMask = 107;

// Each bitmap loaded this way has to be released with DeleteObject, which the descriptor's
// destructor does.
HBITMAP depotBitmap(int id) { return LoadBitmapW(KaloHostEntry::moduleHandle(), MAKEINTRESOURCEW(std::uintptr_t(id))); }

}  // namespace

ColorOperatorDescParts::~ColorOperatorDescParts() {
  if (depotIcon) DeleteObject(depotIcon);
  if (depotMask) DeleteObject(depotMask);
}

// The arguments are addresses for the answers: 1 means the answer was written, 0 that the command
// is unknown, an address is null or an icon did not load.
INT_PTR ColorOperatorDescParts::Execute(int cmd, ULONG_PTR arg1, ULONG_PTR arg2, ULONG_PTR) {
  switch (cmd) {
    case kPF_GetActionDescription:
      if (!arg1) return 0;
      *reinterpret_cast<MSTR*>(arg1) = u"Assigns RGB + Alpha color to a particle";
      return 1;
    case kPF_GetActionTypeName:
      if (!arg1) return 0;
      *reinterpret_cast<MSTR*>(arg1) = u"Operator";
      return 1;
    case kPF_GetDepotIcons:
      if (!arg1 || !arg2) return 0;
      // Each bitmap is loaded at the first request and kept. One that failed to load is still null
      // and is tried again at the next request.
      if (!depotIcon) depotIcon = depotBitmap(kDepotIcon);
      if (!depotMask) depotMask = depotBitmap(kDepotMask);
      // Both handles are written or neither, so the caller never gets an icon without its mask.
      if (!depotIcon || !depotMask) return 0;
      *reinterpret_cast<HBITMAP*>(arg1) = depotIcon;
      *reinterpret_cast<HBITMAP*>(arg2) = depotMask;
      return 1;
    default: return 0;
  }
}

bool ColorOperatorPart::Proceed(IObject* container, TimeValue timeStart, TimeValue timeEnd, Object* particleSystem,
                                INode*, INode*, void*) {
  return owner && owner->Proceed(container, timeStart, timeEnd, particleSystem);
}

const ParticleChannelMask& ColorOperatorPart::ChannelsUsed(const Interval& time) const {
  return KaloParticleColorOperator::ChannelsUsed(time);
}

const ParticleChannelMask& KaloParticleColorOperator::ChannelsUsed(const Interval&) {
  // Callers receive a reference, so the mask has to outlive the call.
  static const ParticleChannelMask mask(0x1003B, 0x10020);
  return mask;
}

BaseInterface* KaloParticleColorOperator::GetInterface(Interface_ID id) {
  // The part is a member of the operator, so this pointer is good only as long as the operator
  // lives.
  if (id == PFOPERATOR_INTERFACE) return &operatorPart;
  return HelperObject::GetInterface(id);
}

// The descriptor makes the block and stores it through SetReference, which fills pblock.
KaloParticleColorOperator::KaloParticleColorOperator() { theOperatorDesc.MakeAutoParamBlocks(this); }

KaloParticleColorOperator::~KaloParticleColorOperator() {
  // The operator can be deleted while its rollout is still open.
  if (map) DestroyCPParamMap2(map);
}

RefResult KaloParticleColorOperator::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                                      RefMessage message, BOOL) {
  if (!target || target != pblock) return REF_SUCCEED;
  if (message == REFMSG_CHANGE) lastChanged = pblock->LastNotifyParamID();
  if (message == kRefreshUiMessage) {
    uiRefreshes++;
    // A refresh that arrives while BeginEditParams is still creating the rollout finds map null
    // and is only counted.
    if (map) map->Invalidate();
    return REF_STOP;
  }
  return REF_SUCCEED;
}

void KaloParticleColorOperator::BeginEditParams(IObjParam* ip, ULONG, Animatable*) {
  // A second call while the rollout is open does nothing, so the first map is not lost.
  if (!pblock || map) return;
  const win32::DialogResource* r = win32::FindDialogResource(KaloHostEntry::moduleHandle(), kRolloutDialog);
  if (!r) return;
  map = CreateCPParamMap2(0, pblock, ip, KaloHostEntry::moduleHandle(), reinterpret_cast<const DLGTEMPLATE*>(r->bytes),
                          theOperatorDesc.GetRsrcString(kStrParameters), 0, &theOperatorDlgProc, nullptr, 4000);
}

void KaloParticleColorOperator::EndEditParams(IObjParam*, ULONG, Animatable*) {
  if (map) DestroyCPParamMap2(map);
  // Cleared so that the destructor does not destroy the map again and the rollout can be opened
  // anew.
  map = nullptr;
}

RefTargetHandle KaloParticleColorOperator::Clone(RemapDir& remap) {
  auto* made = new KaloParticleColorOperator();
  // The constructor already gave the copy a block with default values; this puts a clone of the
  // present one in its place, so the two operators do not share a colour.
  made->ReplaceReference(0, remap.CloneRef(pblock));
  BaseClone(this, made, remap);
  return made;
}

bool KaloParticleColorOperator::Proceed(IObject* container, TimeValue start, TimeValue end, Object* pSystem) {
  if (!pblock) return false;
  PFOperatorAColor op;
  // Read at time 0 whatever the event's times are, so an animated colour counts with its value
  // there.
  op.color = pblock->GetAColor(kColor, 0);
  return op.Proceed(container, start, end, pSystem);
}

RefTargetHandle KaloParticleChannelAColor::Clone(RemapDir& remap) {
  auto* made = new KaloParticleChannelAColor();
  // Assigns the channel part alone: count, colour, ids, flags and creator handle. The host's part
  // of the object is left to BaseClone.
  static_cast<ParticleChannelAColor&>(*made) = *this;
  BaseClone(this, made, remap);
  return made;
}

ClassDesc2* colorOperatorClassDesc() { return &theOperatorDesc; }
ClassDesc2* colorChannelClassDesc() { return &theChannelDesc; }

}  // namespace KaloMetaballPlugin
