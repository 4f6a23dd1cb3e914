// The ray-caster settings helper: a scene helper whose presence tells the
// renderer to intersect with the external ray caster, whether it handles
// motion blur and which tree it builds. It has no geometry in the render.
#pragma once

#include "hostentry/oneblock.h"
#include "kalo/render.h"
#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/scene/object.h"
#include "max/ui/mouseproc.h"

namespace KaloEmbreePlugin {

constexpr Class_ID kEmbreeClassId(0x5cda75df, 0x1eee84bd);

enum EmbreeParam : ParamID { optimize_for = 0, enabled = 1, motion_blur = 2, high_precision = 3 };

class KaloEmbree final : public KaloHostEntry::OneBlock<HelperObject>, public KUtils::KRenderSettings {
 public:
  static constexpr const MCHAR* kClassName = u"KaloEmbree";
  static constexpr Class_ID kClassID = kEmbreeClassId;
  static constexpr SClass_ID kSuperClassID = HELPER_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";
  static constexpr int kIsPublic = 0;

  KaloEmbree();
  ~KaloEmbree() override;
  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return kEmbreeClassId; }
  void GetClassName(MSTR& s) override { s = kClassName; }
  const MCHAR* GetObjectName() override { return kClassName; }
  void InitNodeName(MSTR& s) override { s = kClassName; }
  void* GetInterface(ULONG id) override;
  using HelperObject::GetInterface;

  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int i) override { return i == 0 ? MSTR(u"parameters") : MSTR(); }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  RefTargetHandle Clone(RemapDir& remap) override;
  CreateMouseCallBack* GetCreateMouseCallBack() override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
  int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
  int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) override;
  void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
  void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;

  // The settings delivery: the four values, only while the helper is
  // present (its node hangs directly under the scene's root).
  void setupSequence(KUtils::KaloSequenceData& seq) override;
  void adjustFrameSize(KUtils::KaloFrameData&) override {}
  bool present();
};

// The icon: a box and a frustum over it, 16 vertices and 24 triangles.
const Mesh& embreeIconMesh();
ClassDesc2* embreeClassDesc();

}  // namespace KaloEmbreePlugin
