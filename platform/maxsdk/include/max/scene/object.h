#pragma once
// Scene objects: what a node refers to and evaluates at a time. An object's
// evaluation is an ObjectState: the object that results (itself, or the end
// of a modifier pipeline) and, after a world-space modifier, a transform.
#include "max/core/constants.h"
#include "max/core/interval.h"
#include "max/core/maths.h"
#include "max/core/reference.h"

class INode;
class Mesh;
class Object;
class ViewExp;
class IObjParam;
class CreateMouseCallBack;
class GraphicsWindow;

// The class ids of the host's own object classes that callers convert to.
constexpr Class_ID triObjectClassID(0x00000009, 0x00000000);
// "Any object": the input type of a modifier that takes whatever it is given.
constexpr Class_ID defObjectClassID(0x00000010, 0x00000000);
constexpr Class_ID DERIVOB_CLASS_ID(0x00000002, 0x00000000);
constexpr Class_ID WSMDERIVOB_CLASS_ID(0x00000003, 0x00000000);

// A view of the renderer: what GetRenderMesh may adapt the mesh to.
class KMAX_API View : public MaxHeapOperators {
 public:
  virtual ~View() = default;
  // Screen position of a point in camera space.
  virtual Point2 ViewToScreen(Point3 p) { return Point2(p.x, p.y); }
  Matrix3 worldToView;
  Matrix3 affineTM;
  int projType = 0;  // 0 perspective, 1 parallel
  float fov = 0.7853982f;
  float pixelSize = 1.0f;
  float screenW = 640.0f, screenH = 480.0f;
};

// The result of evaluating an object at a time. `obj` belongs to the object
// that was evaluated (or to its pipeline): the caller never deletes it.
class KMAX_API ObjectState : public MaxHeapOperators {
 public:
  ObjectState() = default;
  explicit ObjectState(Object* o) : obj(o) {}
  ObjectState(const ObjectState& o) = default;
  ObjectState& operator=(const ObjectState& o) = default;

  Object* obj = nullptr;

  // The interval over which obj's evaluation holds (NEVER without an
  // object), narrowed by the transform's when there is one.
  Interval Validity(TimeValue t) const;
  Interval obValid(TimeValue t) const;
  // A transform that world-space modifiers put on the object (absent: the
  // node's object transform stands alone).
  bool TMIsIdentity() const { return !hasTM_; }
  const Matrix3* GetTM() const { return hasTM_ ? &tm_ : nullptr; }
  void SetTM(const Matrix3* tm, const Interval& valid);
  Interval tmValid() const { return hasTM_ ? tmValid_ : FOREVER; }
  void ApplyTM(const Matrix3& tm, const Interval& valid);

 private:
  bool hasTM_ = false;
  Matrix3 tm_;
  Interval tmValid_ = FOREVER;
};

// Display, picking and editing: what every object and modifier answers.
class KMAX_API BaseObject : public ReferenceTarget {
 public:
  BaseObject();
  ~BaseObject() override;
  virtual int Display(TimeValue, INode*, ViewExp*, int) { return 0; }
  virtual int HitTest(TimeValue, INode*, int, int, int, IPoint2*, ViewExp*) { return 0; }
  virtual void Snap(TimeValue, INode*, void*, IPoint2*, ViewExp*) {}
  virtual void SetExtendedDisplay(int flags) { extDisplay_ = flags; }
  int GetExtendedDisplay() const { return extDisplay_; }
  virtual CreateMouseCallBack* GetCreateMouseCallBack() { return nullptr; }
  // The name the command panel shows for the object.
  virtual const MCHAR* GetObjectName() { return u"Object"; }
  // flags bit 0: the object is being created.
  virtual void BeginEditParams(IObjParam*, ULONG, Animatable*) {}
  virtual void EndEditParams(IObjParam*, ULONG, Animatable*) {}
  // Boxes in object space and in world space (the local box through the
  // node's object transform).
  virtual void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box);
  virtual void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box);
  // Whether the object draws its own selection highlight.
  virtual BOOL HasOwnSelectionHighlight() { return FALSE; }

 private:
  int extDisplay_ = 0;
};

// An object at the bottom of (or inside) a node's pipeline.
class KMAX_API Object : public BaseObject {
 public:
  Object();
  ~Object() override;

  // The object at time t: itself for a plain object, the result of the
  // modifiers for a derived one.
  virtual ObjectState Eval(TimeValue t) = 0;
  virtual Interval ObjectValidity(TimeValue t);
  virtual void InitNodeName(MSTR& s) { s = GetObjectName(); }

  // Conversion: CanConvertToType answers non-zero when ConvertToType can
  // give an object of `obtype`. ConvertToType answers this object itself
  // or a new one that the caller deletes (when it differs from this).
  virtual int CanConvertToType(Class_ID obtype);
  virtual Object* ConvertToType(TimeValue t, Class_ID obtype);

  virtual int IsRenderable() { return FALSE; }
  virtual int IsParticleSystem() { return FALSE; }
  virtual int IsShapeObject() { return FALSE; }
  virtual int IsWorldSpaceObject() { return FALSE; }
  // The mesh a renderer draws; needDelete says whether the caller deletes
  // it. Objects without one answer null.
  virtual Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete);
  // The box of the deformable points, through `tm` when given.
  virtual void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE);

  // The object below every modifier (this object unless it is derived).
  virtual Object* FindBaseObject() { return this; }

  // Pipeline branches (compound objects): none by default.
  virtual int NumPipeBranches(bool selected = true) {
    (void)selected;
    return 0;
  }
  virtual Object* GetPipeBranch(int, bool selected = true) {
    (void)selected;
    return nullptr;
  }
  virtual INode* GetBranchINode(TimeValue, INode*, int, bool selected = true) {
    (void)selected;
    return nullptr;
  }

  // Shallow copies share what the channels leave out; here every copy is a
  // full copy (MakeShallowCopy clones the object with its channels).
  virtual Object* MakeShallowCopy(ChannelMask channels);
  virtual void ShallowCopy(Object* fromOb, ChannelMask channels);
  // The suite's "slot 267": a copy of the object for a temporary pipeline.
  virtual Object* MakeShallowCopyObject() { return MakeShallowCopy(ALL_CHANNELS); }
  // The suite's "slot 228": the name shown where the object is listed.
  virtual void GetObjectDisplayName(MSTR& s) { s = GetObjectName(); }

  // Validity of each pipeline channel (FOREVER until told otherwise).
  virtual Interval ChannelValidity(TimeValue t, int nchan);
  virtual void SetChannelValidity(int nchan, const Interval& v);
  virtual void InvalidateChannels(ChannelMask channels);
  // Narrows the validity of channel `nchan` (a modifier's local validity).
  void UpdateValidity(int nchan, const Interval& v);
  // Validity of the channels of `mask` together.
  Interval ChannelMaskValidity(TimeValue t, ChannelMask mask);

  SClass_ID SuperClassID() override = 0;

 private:
  Interval chanValid_[NUM_OBJ_CHANNELS];
};

// The channel number of a channel bit (-1 for none or several).
KMAX_API int ChannelIndex(ChannelMask bit);

// Objects with geometry (meshes and everything that converts to one).
class KMAX_API GeomObject : public Object {
 public:
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  int IsRenderable() override { return TRUE; }
  void InitNodeName(MSTR& s) override { s = u"Object"; }
};

// Objects that help build a scene and render nothing.
class KMAX_API HelperObject : public Object {
 public:
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  int IsRenderable() override { return FALSE; }
  void InitNodeName(MSTR& s) override { s = u"Helper"; }
};
