// The library's other classes: the subsurface render element's host class
// with its block, and the scatter-volume and skin materials, registered
// here with their identities (their own behaviour is not built yet).
#pragma once

#include "elementchannel.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/skeletonmtl.h"
#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"

namespace KaloFastSSS2 {

enum ElementParam : ParamID {
  kElemEnabled = 0,
  kElemFilterOn = 1,
  kElemAtmosphereOn = 2,
  kElemShadowOn = 3,
  kElemName = 4,
  kElemBitmap = 5,
  kElemColorMapping = 8,
  kElemKaloKFB = 9,
  kElemMultiplier = 21,
};

class KaloFastSSS2Element : public ReferenceTarget {
 public:
  static constexpr const MCHAR* kClassName = u"KaloSSS2";
  static constexpr Class_ID kClassID{0x627e5ae7, 0x6cc059e7};
  static constexpr SClass_ID kSuperClassID = RENDER_ELEMENT_CLASS_ID;
  // The renderer's channel the element collects.
  static constexpr int kChannel = 133;

  // A new element of the library's class.
  KaloFastSSS2Element();
  KaloFastSSS2Element(ClassDesc2* cd, const MCHAR* blockName);
  Class_ID ClassID() override { return kClassID; }
  SClass_ID SuperClassID() override { return RENDER_ELEMENT_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"KaloSSS2"; }
  void DeleteThis() override { delete this; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle t) override;
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int) override { return MSTR(u"Params"); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int) override { return pblock; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }
  RefTargetHandle Clone(RemapDir& remap) override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  // The renderer's element interface: the channel of the subsurface light.
  void* GetInterface(ULONG id) override;
  using ReferenceTarget::GetInterface;
  SSS2ElementRenderPart& renderPart() { return rendererPart; }

 private:
  IParamBlock2* pblock = nullptr;
  SSS2ElementRenderPart rendererPart;
};

// Its rollups start open.
class KaloFastSSS2Element_ClassDesc : public KaloHostEntry::SkeletonClassDesc<KaloFastSSS2Element> {
 public:
  DWORD InitialRollupPageState() override { return 0x7fffffff; }
};

ClassDesc2* elementClassDesc();
int elementFirstControlId();
ParamBlockDesc2& elementParamBlockDesc();

}  // namespace KaloFastSSS2
