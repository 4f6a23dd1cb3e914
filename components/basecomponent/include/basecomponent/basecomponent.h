// The component base: simple mesh objects (helpers, measuring planes) that
// keep their settings in one parameter block and share the host's creation
// by mouse, their boxes, their rollout and cloning. A derived class names
// its descriptor and its shape kind; the base does the rest.
#pragma once

#include "max/core/classdesc.h"
#include "max/core/tab.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/scene/simpleobject.h"
#include "max/ui/mouseproc.h"

class IObjParam;

namespace KaloComponents {

// Shape kinds: the low byte of getComponentType.
constexpr int kKindPoint = 0;
constexpr int kKindCube = 1;       // sized by `iconsize` (or `size`)
constexpr int kKindRectangle = 2;  // sized by `width` and `length`
constexpr int kKindBox = 3;        // and `height`
// The sizes live in the block's parameters.
constexpr unsigned short kSizesInBlock = 0x8000;

// A face as the base copies it: three vertex indices, the smoothing-group
// mask and the host's face flags.
struct MeshFace {
  DWORD v[3];
  DWORD smGroup;
  DWORD flags;
};

class CBaseComponent : public SimpleObject2 {
 public:
  // The rollout's procedure when the block's descriptor names none: the
  // owner's hooks.
  class DefaultDlgProc : public ParamMap2UserDlgProc {
   public:
    explicit DefaultDlgProc(CBaseComponent* owner) : owner(owner) {}
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    void DeleteThis() override {}
    CBaseComponent* owner;
  };

  // The creation by mouse shared by every component of a deliverable.
  class CMCB : public CreateMouseCallBack {
   public:
    int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
    int counter = 0;
    CBaseComponent* owner = nullptr;
  };

  // Keeps `min` not above `max`: a bound set past the other takes its
  // value.
  class MinMaxConstrain : public PBAccessor {
   public:
    MinMaxConstrain(ParamID lower, ParamID upper) : lower(lower), upper(upper) {}
    void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
    void Get(PB2Value&, ReferenceMaker*, ParamID, int, TimeValue, Interval&) override {}
    ParamID lower, upper;
  };

  CBaseComponent();
  ~CBaseComponent() override;

  DefaultDlgProc dlgProc{this};
  IParamMap2* paramMap = nullptr;

  // What a derived class adds.
  virtual ClassDesc2* getClassDesc() { return nullptr; }
  virtual unsigned short getComponentType() { return 0; }
  virtual void onCommand(int controlId) { (void)controlId; }
  virtual void onDialogMessage(TimeValue, IParamMap2*, HWND, UINT, WPARAM, LPARAM) {}
  virtual void reserved1() {}
  virtual void reserved2() {}

  // Host object.
  SClass_ID SuperClassID() override;
  Class_ID ClassID() override;
  void InitNodeName(MSTR& s) override;
  int IsRenderable() override { return FALSE; }
  Interval ObjectValidity(TimeValue t) override { return Interval(t, t + 1); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int) override { return pblock2; }
  IParamBlock2* GetParamBlockByID(BlockID) override { return pblock2; }
  void BuildMesh(TimeValue) override {}
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
  RefTargetHandle Clone(RemapDir& remap) override;
  void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  void GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  CreateMouseCallBack* GetCreateMouseCallBack() override;

  // Replaces the mesh with these vertices and faces, unchanged.
  void setMeshFromArrays(const Tab<Point3>& vertices, const Tab<MeshFace>& faces);

  // A float parameter of the block by internal name at time 0; false when
  // the block has none (or there is no block).
  bool blockFloat(const MCHAR* name, float& v);
  // Sets one when the block has it.
  void setBlockFloat(const MCHAR* name, float v);

 private:
  static CMCB theCreateCallback;
};

}  // namespace KaloComponents
