#pragma once
// Scene nodes: a named place in the scene's hierarchy with a transform
// (its controller, relative to the parent), an object with its offset, a
// material, display and render properties and user properties.
//
// References: 0 transform controller, 1 object, 2 material, 3 visibility
// controller. Children are not references; a parent keeps its children
// alive and the scene file stores the tree on its own. World-space
// modifiers sit in a world-space derived object, the node's object.
#include <vector>

#include "max/core/quat.h"
#include "max/core/reference.h"

class Control;
class Mtl;
class Object;
class ObjectState;

// Render flags of a node.
constexpr DWORD NODE_RENDER_PRIMARY_VISIBILITY = 0x0001;
constexpr DWORD NODE_RENDER_SECONDARY_VISIBILITY = 0x0002;
constexpr DWORD NODE_RENDER_CAST_SHADOWS = 0x0004;
constexpr DWORD NODE_RENDER_RECEIVE_SHADOWS = 0x0008;
constexpr DWORD NODE_RENDER_MOTION_BLUR = 0x0010;
constexpr DWORD NODE_RENDER_DEFAULT = 0x000F;

class KMAX_API INode : public ReferenceTarget {
 public:
  enum { TM_REF = 0, OBJ_REF = 1, MTL_REF = 2, VIS_REF = 3, NUM_NODE_REFS = 4 };
  INode();
  ~INode() override;
  SClass_ID SuperClassID() override { return BASENODE_CLASS_ID; }
  Class_ID ClassID() override;
  void GetClassName(MSTR& s) override { s = u"Node"; }

  const MCHAR* GetName() const { return name_.data(); }
  void SetName(const MCHAR* n) { name_ = n ? n : u""; }
  // Unique among the nodes of the session; later nodes have greater ones.
  ULONG GetHandle() const { return handle_; }
  // The renderer's 16-bit node index (0xFFFF until one is given).
  USHORT GetRenderID() const { return renderID_; }
  void SetRenderID(USHORT id) { renderID_ = id; }
  // The object channel of the G-buffer.
  ULONG GetGBufID() const { return gbufID_; }
  void SetGBufID(ULONG id) { gbufID_ = id; }

  // The object the node shows (null for none).
  Object* GetObjectRef();
  void SetObjectRef(Object* obj);
  // Through any derived objects, the object at the bottom of the stack.
  Object* FindBaseObject();
  // The object with every modifier and world-space modifier applied.
  ObjectState EvalWorldState(TimeValue t, BOOL evalHidden = TRUE);

  // Transforms. The node's own frame (pivot) in world space; the object's
  // frame is the object offset (scale, rotation, position) in the node's.
  Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr);
  // Sets the controller so the node's world transform becomes `tm`.
  void SetNodeTM(TimeValue t, const Matrix3& tm);
  Matrix3 GetParentTM(TimeValue t);
  Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr);
  // Object to world before the world-space modifiers; after them the
  // object's points are already in world space, and the transform is the
  // identity when the node's object carries any.
  Matrix3 GetObjTMBeforeWSM(TimeValue t, Interval* valid = nullptr);
  Matrix3 GetObjTMAfterWSM(TimeValue t, Interval* valid = nullptr);
  Point3 GetObjOffsetPos() const { return offsetPos_; }
  void SetObjOffsetPos(const Point3& p);
  Quat GetObjOffsetRot() const { return offsetRot_; }
  void SetObjOffsetRot(const Quat& q);
  Point3 GetObjOffsetScale() const { return offsetScale_; }
  void SetObjOffsetScale(const Point3& s);
  Control* GetTMController();
  void SetTMController(Control* c);

  // Whether the node's object is a world-space derived object with at
  // least one modifier.
  BOOL HasWSMs();

  // Hierarchy. keepPos keeps the world transform (the local one changes).
  INode* GetParentNode() const { return parent_; }
  BOOL IsRootNode() const { return isRoot_; }
  void SetIsRootNode(BOOL r) { isRoot_ = r != FALSE; }
  // False when `child` is this node or one of its ancestors.
  BOOL AttachChild(INode* child, int keepPos = 1);
  // Back to the root of the node's tree (unlinked when it has none).
  void Detach(TimeValue t, int keepPos = 1);
  int NumberOfChildren() const { return static_cast<int>(children_.size()); }
  INode* GetChildNode(int i) const;
  // Deletes the node; its children go to its parent.
  void Delete(TimeValue t, int keepChildPosition = 1);

  // Groups: a head node with its members as children.
  BOOL IsGroupHead() const { return groupHead_; }
  BOOL IsGroupMember() const { return groupMember_; }
  void SetGroupHead(BOOL b) { groupHead_ = b != FALSE; }
  void SetGroupMember(BOOL b) { groupMember_ = b != FALSE; }
  BOOL IsOpenGroupHead() const { return groupHead_ && groupOpen_; }
  void SetGroupHeadOpen(BOOL b) { groupOpen_ = b != FALSE; }

  // Targets: the node this one looks at (through its look-at transform),
  // and whether this node is a target.
  INode* GetTarget();
  BOOL IsTarget() const { return isTarget_; }
  void SetIsTarget(BOOL b) { isTarget_ = b != FALSE; }
  // Makes `target` a target node looked at by this node (a look-at
  // transform is made when the node has none).
  void SetTargetNodePair(INode* target);
  // Picking: whether the last hit test hit the line between this node and
  // its target (set by the object that drew it).
  void SetTargetNodePair(int onOff) { targetPairHit_ = onOff != 0; }
  int GetTargetNodePair() const { return targetPairHit_ ? 1 : 0; }

  Mtl* GetMtl();
  void SetMtl(Mtl* m);
  // 0x00BBGGRR.
  DWORD GetWireColor() const { return wireColor_; }
  void SetWireColor(DWORD c) { wireColor_ = c; }

  // Marks the node's place on screen for the next redraw of the views
  // (counted; nothing is drawn). oldPos: where it was before a move.
  void InvalidateRect(TimeValue t, bool oldPos = false) {
    (void)t;
    (void)oldPos;
    rectInvalidations_++;
  }
  int RectInvalidations() const { return rectInvalidations_; }

  int Selected() const { return selected_; }
  void SetSelected(BOOL b) { selected_ = b != FALSE; }
  int IsFrozen() const { return frozen_; }
  void Freeze(BOOL b) { frozen_ = b != FALSE; }
  int IsHidden(DWORD hflags = 0, BOOL forRenderer = FALSE) const;
  void Hide(BOOL b) { hidden_ = b != FALSE; }
  // Visibility 0..1 (1 without a controller); animatable.
  float GetVisibility(TimeValue t, Interval* valid = nullptr);
  void SetVisibility(TimeValue t, float vis);
  Control* GetVisController();
  void SetVisController(Control* c);

  int Renderable() const { return renderable_; }
  void SetRenderable(BOOL b) { renderable_ = b != FALSE; }
  DWORD GetRenderFlags() const { return renderFlags_; }
  void SetRenderFlags(DWORD f) { renderFlags_ = f; }
  BOOL GetPrimaryVisibility() const { return (renderFlags_ & NODE_RENDER_PRIMARY_VISIBILITY) != 0; }
  void SetPrimaryVisibility(BOOL b) { setFlag(NODE_RENDER_PRIMARY_VISIBILITY, b); }
  BOOL GetSecondaryVisibility() const { return (renderFlags_ & NODE_RENDER_SECONDARY_VISIBILITY) != 0; }
  void SetSecondaryVisibility(BOOL b) { setFlag(NODE_RENDER_SECONDARY_VISIBILITY, b); }
  BOOL CastShadows() const { return (renderFlags_ & NODE_RENDER_CAST_SHADOWS) != 0; }
  void SetCastShadows(BOOL b) { setFlag(NODE_RENDER_CAST_SHADOWS, b); }
  BOOL RcvShadows() const { return (renderFlags_ & NODE_RENDER_RECEIVE_SHADOWS) != 0; }
  void SetRcvShadows(BOOL b) { setFlag(NODE_RENDER_RECEIVE_SHADOWS, b); }
  BOOL GetMotBlurOnOff() const { return (renderFlags_ & NODE_RENDER_MOTION_BLUR) != 0; }
  void SetMotBlurOnOff(BOOL b) { setFlag(NODE_RENDER_MOTION_BLUR, b); }

  // User properties: lines "key = value" in one buffer; keys compare
  // without regard to case.
  void GetUserPropBuffer(MSTR& buf) const { buf = userProps_; }
  void SetUserPropBuffer(const MSTR& buf) { userProps_ = buf; }
  BOOL UserPropExists(const MSTR& key) const;
  BOOL GetUserPropString(const MSTR& key, MSTR& val) const;
  BOOL GetUserPropInt(const MSTR& key, int& val) const;
  BOOL GetUserPropFloat(const MSTR& key, float& val) const;
  BOOL GetUserPropBool(const MSTR& key, BOOL& val) const;
  void SetUserPropString(const MSTR& key, const MSTR& val);
  void SetUserPropInt(const MSTR& key, int val);
  void SetUserPropFloat(const MSTR& key, float val);
  void SetUserPropBool(const MSTR& key, BOOL val);

  // Render and display properties, G-buffer id and user properties of
  // `from` (not its name, transform, object, material or place).
  void CopyProperties(INode* from);

  // NODE_BAKE_PROPERTIES_INTERFACE (max/render/bake.h): the node's bake
  // properties, made on first request and kept for the node's life.
  using ReferenceTarget::GetInterface;
  BaseInterface* GetInterface(Interface_ID id) override;

  int NumRefs() override { return NUM_NODE_REFS; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle t) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  RefTargetHandle Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

  // Host: links `child` under this node without touching transforms (the
  // scene loader rebuilding the tree).
  void HostLinkChild(INode* child);
  // Host: takes the node out of its parent's children, transforms as they
  // are (a failed load taking its objects apart).
  void HostUnlink() { unlinkFromParent(); }
  // Host: the held deletion of Interface::DeleteNode (inside a hold only).
  void HostDeleteHeld(TimeValue t);

 private:
  void setFlag(DWORD f, BOOL on) { renderFlags_ = on ? (renderFlags_ | f) : (renderFlags_ & ~f); }
  Matrix3 offsetTM() const;
  void unlinkFromParent();
  void linkTo(INode* parent, size_t at);
  bool isAncestorOf(const INode* n) const;
  void releaseBakeProperties();
  friend class NodeLinkRestore;
  friend class NodeDeleteRestore;

  MSTR name_;
  ULONG handle_ = 0;
  USHORT renderID_ = 0xFFFF;
  ULONG gbufID_ = 0;
  Control* tm_ = nullptr;
  ReferenceTarget* obj_ = nullptr;
  ReferenceTarget* mtl_ = nullptr;
  Control* vis_ = nullptr;
  INode* parent_ = nullptr;
  std::vector<INode*> children_;
  Point3 offsetPos_;
  Quat offsetRot_;
  Point3 offsetScale_{1.0f, 1.0f, 1.0f};
  bool isRoot_ = false;
  bool groupHead_ = false, groupMember_ = false, groupOpen_ = false;
  bool isTarget_ = false;
  bool targetPairHit_ = false;
  bool selected_ = false, frozen_ = false, hidden_ = false, renderable_ = true;
  int rectInvalidations_ = 0;
  DWORD wireColor_ = 0x00808080;
  DWORD renderFlags_ = NODE_RENDER_DEFAULT;
  MSTR userProps_;
  BaseInterface* bake_ = nullptr;
};
constexpr Class_ID NODE_CLASS_ID(0x00000001, 0x00000000);

// The live node of the handle, or null (never made, or deleted since).
KMAX_API INode* GetINodeByHandle(ULONG handle);
