// The user textures: the value text of an attribute of the shaded node,
// read through the renderer host plug-in's node-attribute cache and parsed
// into a colour (KaloUserColor) or a number (KaloUserScalar). Without the
// attribute, and in the material editor, a default blended with a default
// map.
#pragma once

#include <string>

#include "krender/nodeattrcache.h"
#include "materialscaffold/classdesc.h"
#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/shading/imtl.h"

namespace KaloUserTex {

enum Param : ParamID {
  kDefault = 0,
  kDefaultTexmap = 1,
  kDefaultTexmapOn = 2,
  kDefaultTexmapMultiplier = 3,
  kAttributeName = 4
};

// The rollout's help text with `name` in place of every %s.
std::u16string helpText(bool scalar, const std::u16string& name);

class UserTexBase : public Texmap {
 public:
  // Its descriptor answers the browser's category, and no renderer
  // compatibility: every renderer may use the maps.
  using ClassDescParts = KaloMaterials::BrowserEntryClassDescBase;
  static constexpr SClass_ID kSuperClassID = TEXMAP_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";
  explicit UserTexBase(bool scalar);
  ~UserTexBase() override;

  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle t) override;
  int NumSubs() override { return 2; }
  Animatable* SubAnim(int i) override { return GetReference(i); }
  MSTR SubAnimName(int i) override;
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int) override { return pblock; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }
  int NumSubTexmaps() override { return 1; }
  Texmap* GetSubTexmap(int i) override { return i == 0 ? defaultMap : nullptr; }
  void SetSubTexmap(int i, Texmap* m) override {
    if (i == 0) ReplaceReference(1, m);
  }
  MSTR GetSubTexmapSlotName(int) override { return MSTR(u"Default texmap"); }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override;
  void Reset() override { ivalid.SetEmpty(); }
  // Always empty: the host updates the texture before every use.
  Interval Validity(TimeValue) override { return ivalid; }
  void Update(TimeValue t, Interval& valid) override;
  int RenderBegin(TimeValue, ULONG = 0) override { return 1; }
  int RenderEnd(TimeValue) override {
    cache.freeMem();
    return 1;
  }
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

  IParamBlock2* pblock = nullptr;
  Texmap* defaultMap = nullptr;
  Interval ivalid;
  std::u16string attributeName;
  AColor defaultColor{0.5f, 0.5f, 0.5f, 1.0f};
  float defaultValue = 0.5f;
  int defaultOn = 1;
  float multiplier = 100.0f;
  KUtils::NodeAttrCache cache;
  const bool scalar;
};

// What both classes share but their type: identity, clone, no bump.
template <class Self>
class UserTexOf : public UserTexBase {
 public:
  using UserTexBase::UserTexBase;
  Class_ID ClassID() override { return Self::kClassID; }
  void GetClassName(MSTR& s) override { s = Self::kClassName; }
  // The block cloned through remap into reference 0 and the default map,
  // which the block keeps as this object's reference 1, into reference 1.
  RefTargetHandle Clone(RemapDir& remap) override {
    auto* c = new Self();
    c->ReplaceReference(0, remap.CloneRef(pblock));
    if (defaultMap) c->ReplaceReference(1, remap.CloneRef(defaultMap));
    BaseClone(this, c, remap);
    return c;
  }
  Point3 EvalNormalPerturb(ShadeContext&) override { return Point3(0.0f, 0.0f, 0.0f); }
};

class KaloUserColor : public UserTexOf<KaloUserColor> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloUserColor";
  static constexpr Class_ID kClassID{0x8bb0f5d4, 0x2fcbf0c7};
  KaloUserColor();
  AColor EvalColor(ShadeContext& sc) override;
};

class KaloUserScalar : public UserTexOf<KaloUserScalar> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloUserScalar";
  static constexpr Class_ID kClassID{0x3c94424b, 0x07c17efb};
  KaloUserScalar();
  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
};

// The dialog procedure of one class: rewrites the help text with the
// current attribute name on the first message after it is marked.
class UserTexDlgProc : public ParamMap2UserDlgProc {
 public:
  explicit UserTexDlgProc(bool s, int id) : scalar(s), helpId(id) {}
  INT_PTR DlgProc(TimeValue, IParamMap2*, HWND hWnd, UINT, WPARAM, LPARAM) override;
  void DeleteThis() override {}
  void SetThing(ReferenceTarget* m) override { tex = dynamic_cast<UserTexBase*>(m); }
  UserTexBase* tex = nullptr;
  bool refresh = true;
  const bool scalar;
  const int helpId;
};

ClassDesc2* userColorClassDesc();
ClassDesc2* userScalarClassDesc();
UserTexDlgProc& dlgProcOf(bool scalar);
int helpControlId(bool scalar);

}  // namespace KaloUserTex
