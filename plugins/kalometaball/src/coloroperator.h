// The host classes of the Particle Flow colour: the operator
// "KaloParticleColor" (a helper whose block holds the colour, run by
// Particle Flow on each event's container) and the channel it adds
// ("KaloParticleChannelAColor", saved with the scene).
#pragma once

#include "colorchannel.h"
#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/scene/object.h"
#include "max/scene/particleflow.h"
#include "win32/gdi.h"

namespace KaloMetaballPlugin {

constexpr Class_ID kColorOperatorClassId(0x5C9A2EFC, 0x6DE8105E);
constexpr Class_ID kOperatorSubclassId(0x74F93A02, 0x1EB34000);
constexpr Class_ID kChannelSubclassId(0x74F93A01, 0x1EB34001);

// The operator's descriptor: it answers Particle Flow's depot commands
// (the description, the type name, the depot icon and its mask, loaded
// once from the module's bitmaps and kept until the descriptor goes).
class ColorOperatorDescParts : public ClassDesc2 {
 public:
  ~ColorOperatorDescParts() override;
  INT_PTR Execute(int cmd, ULONG_PTR arg1 = 0, ULONG_PTR arg2 = 0, ULONG_PTR arg3 = 0) override;

 private:
  HBITMAP depotIcon = nullptr, depotMask = nullptr;
};

class KaloParticleColorOperator;

// What Particle Flow asks of the operator on an event.
class ColorOperatorPart final : public IPFOperator {
 public:
  explicit ColorOperatorPart(KaloParticleColorOperator* o) : owner(o) {}
  bool Proceed(IObject* container, TimeValue timeStart, TimeValue timeEnd, Object* particleSystem,
               INode* particleSystemNode, INode* actionNode, void* integrator) override;
  const ParticleChannelMask& ChannelsUsed(const Interval& time) const override;
  KaloParticleColorOperator* owner;
};

class KaloParticleColorOperator : public HelperObject {
 public:
  using ClassDescParts = ColorOperatorDescParts;
  static constexpr const MCHAR* kClassName = u"KaloParticleColor";
  static constexpr Class_ID kClassID = kColorOperatorClassId;
  static constexpr SClass_ID kSuperClassID = HELPER_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Particle Flow";
  static constexpr int kIsPublic = 0;
  static constexpr ParamID kColor = 0;
  // What the rollout's block sends its dependents as the rollout opens:
  // the operator then refreshes what it shows.
  static constexpr RefMessage kRefreshUiMessage = 78815;

  KaloParticleColorOperator();
  ~KaloParticleColorOperator() override;
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return kColorOperatorClassId; }
  void GetClassName(MSTR& s) override { s = kClassName; }
  const MCHAR* GetObjectName() override { return kClassName; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) pblock = dynamic_cast<IParamBlock2*>(t);
  }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int) override { return pblock; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }
  RefTargetHandle Clone(RemapDir& remap) override;
  // Only the block's own messages count: a change keeps the parameter it
  // names for the Particle View item; the rollout's refresh message
  // refreshes the open rollout and goes no further.
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  // The rollout "Parameters" (dialog 102: the "group color" swatch).
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

  // Particle Flow's call on an event's container: the block's "Color" at
  // time 0 for every particle, in the render state only.
  bool Proceed(IObject* container, TimeValue start, TimeValue end, Object* pSystem);
  // The channels it reads (0x1003B) and writes (0x10020), whatever the
  // interval: one mask for the life of the plug-in.
  static const ParticleChannelMask& ChannelsUsed(const Interval& time);
  // The operator part under PFOPERATOR_INTERFACE.
  BaseInterface* GetInterface(Interface_ID id) override;
  using HelperObject::GetInterface;

  IParamBlock2* pblock = nullptr;
  ColorOperatorPart operatorPart{this};
  IParamMap2* map = nullptr;  // the rollout, while it is open
  // The parameter the block last reported changed (-1 before any), and
  // how many refreshes the rollout asked for.
  ParamID lastChanged = -1;
  int uiRefreshes = 0;
};

// The channel as a host object of its own class, so that scenes save it.
class KaloParticleChannelAColor : public ReferenceTarget, public ParticleChannelAColor {
 public:
  static constexpr const MCHAR* kClassName = u"";
  static constexpr const MCHAR* kInternalName = u"KaloParticleChannelAColor";
  static constexpr Class_ID kClassID = kColorChannelClassId;
  static constexpr SClass_ID kSuperClassID = REF_TARGET_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"";
  static constexpr int kIsPublic = 0;
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return kColorChannelClassId; }
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u""; }
  IOResult Save(ISave* isave) override { return ParticleChannelAColor::Save(isave); }
  IOResult Load(ILoad* iload) override { return ParticleChannelAColor::Load(iload); }
  RefTargetHandle Clone(RemapDir&) override;
};

ClassDesc2* colorOperatorClassDesc();
ClassDesc2* colorChannelClassDesc();

}  // namespace KaloMetaballPlugin
