// The stereo camera rig's transform controller: block 0 with the two
// camera nodes (reference 0), its own placement (reference 1).
#include "max/scene/camerarig.h"

#include "blockobject.h"
#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"
#include "max/scene/inode.h"

namespace {

// Declared ahead because the constructor needs the descriptor while the descriptor's maker needs
// the complete class.
BlockObjectClassDesc& rigDesc();

// A transform controller that passes placement on to a second controller and keeps the two camera
// nodes in its block. Every forwarded call copes with `place` being null.
class CameraRigControl : public Control {
 public:
  // These are reference numbers, and SubAnim uses the same ones.
  enum { BLOCK = 0, PLACE = 1 };
  explicit CameraRigControl(BOOL loading) {
    // The block is made in either case; `loading` affects the placement alone.
    rigDesc().MakeAutoParamBlocks(this);
    // A loaded rig gets its placement from the scene file.
    if (!loading) ReplaceReference(PLACE, NewDefaultMatrix3Controller());
  }
  SClass_ID SuperClassID() override { return CTRL_MATRIX3_CLASS_ID; }
  Class_ID ClassID() override { return CAMERA_RIG_CONTROL_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"Camera Rig"; }
  BOOL IsLeaf() override { return FALSE; }

  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override {
    if (i == BLOCK) return block;
    return i == PLACE ? place : nullptr;
  }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == BLOCK) block = dynamic_cast<IParamBlock2*>(t);
    // Only a transform controller places the node.
    if (i == PLACE) {
      auto* c = dynamic_cast<Control*>(t);
      // A controller of another kind, such as a float one, is dropped to null, and the rig then
      // acts as if it had no placement.
      place = c && c->SuperClassID() == CTRL_MATRIX3_CLASS_ID ? c : nullptr;
    }
  }
  int NumSubs() override { return 2; }
  Animatable* SubAnim(int i) override { return GetReference(i); }
  MSTR SubAnimName(int i) override { return MSTR(i == BLOCK ? u"Cameras" : i == PLACE ? u"Transform" : u""); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? block : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return block && block->ID() == id ? block : nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }

  // The node's own placement; without one the parent's (relative) or the
  // identity.
  void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method) override {
    // In relative mode `val` arrives holding the parent's transform, so leaving it untouched is
    // the answer; in absolute mode it may hold anything and has to be written. `valid` is not
    // narrowed without a placement.
    if (place) {
      place->GetValue(t, val, valid, method);
    } else if (method != CTRL_RELATIVE) {
      *static_cast<Matrix3*>(val) = Matrix3();
    }
  }
  void SetValue(TimeValue t, void* val, int commit, GetSetMethod method) override {
    if (place) place->SetValue(t, val, commit, method);
  }
  Interval GetValidity(TimeValue t) override { return place ? place->GetValidity(t) : FOREVER; }
  int NumKeys() override { return place ? place->NumKeys() : 0; }
  TimeValue GetKeyTime(int k) override { return place ? place->GetKeyTime(k) : 0; }
  Control* GetPositionController() override { return place ? place->GetPositionController() : nullptr; }
  Control* GetRotationController() override { return place ? place->GetRotationController() : nullptr; }
  Control* GetScaleController() override { return place ? place->GetScaleController() : nullptr; }

  // A copy names the same cameras (a copy of the block would copy the
  // nodes it holds) and has a placement of its own.
  RefTargetHandle Clone(RemapDir& remap) override {
    // TRUE keeps the constructor from making a default placement that would be replaced a few
    // lines down. The block is still made, ready to take the camera nodes.
    auto* c = new CameraRigControl(TRUE);
    // Each camera sits at index 0 of its one-element tab.
    if (block && c->block)
      for (ParamID id : {ParamID(kCameraRigLeft), ParamID(kCameraRigRight)})
        c->block->SetValue(id, 0, block->GetINode(id, 0, 0), 0);
    // Remapped, so moving the copy leaves this rig where it is; a rig without a placement gives a
    // copy without one.
    c->ReplaceReference(PLACE, place ? remap.CloneRef(place) : nullptr);
    BaseClone(this, c, remap);
    remap.AddEntry(this, c);
    return c;
  }

  IParamBlock2* block = nullptr;
  Control* place = nullptr;
};

// A local static is built on the first call, so the block and registrar below can use it without
// depending on initialisation order.
BlockObjectClassDesc& rigDesc() {
  static BlockObjectClassDesc d(
      u"Camera Rig", CTRL_MATRIX3_CLASS_ID, CAMERA_RIG_CONTROL_CLASS_ID, u"",
      [](BlockObjectClassDesc*) -> void* { return static_cast<Animatable*>(new CameraRigControl(FALSE)); });
  return d;
}

ParamBlockDesc2 rigBlock(0, u"Camera Rig cameras", 0, &rigDesc(), P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& b) {
  // A tab of size 1 has its slot from the start, so index 0 can be set without inserting first.
  b.param<TYPE_INODE_TAB>(kCameraRigLeft, u"left_camera", 0, 0).tabSize(1);
  b.param<TYPE_INODE_TAB>(kCameraRigRight, u"right_camera", 0, 0).tabSize(1);
});

struct Registrar {
  Registrar() { ClassDirectory::GetInstance().AddClass(&rigDesc(), MSTR(u"host")); }
} registrar;

}  // namespace

// FALSE, so the new rig comes with a default placement and can be moved at once.
Control* CreateCameraRigControl() { return new CameraRigControl(FALSE); }
