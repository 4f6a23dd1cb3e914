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
class INode;
class ViewExp;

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
  // A parameter of the object's blocks changed.
  virtual void onParamChanged() {}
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

// A duration as the statistics texts show it: "1d 1h", "1h 1m", "1m 5s" or
// "0.5s" (the largest unit and the next one down; seconds alone as given).
// Writes at most `size` bytes, the terminating zero included.
void formatDuration(char* buffer, size_t size, double seconds);

// A length in the host's display units.
MSTR formatUnitValue(float length);

// The box of the eight corners of `box` after `tm` (an empty box stays
// empty).
Box3 transformBox(const Matrix3& tm, const Box3& box);

// The first parameter block of `object` whose descriptor has `id`.
bool findBlockWithParam(ParamID id, ReferenceMaker* object, IParamBlock2*& block);

// Which nodes a collection keeps: everything (no filter); objects that
// answer an interface (first part 0x4567fca5, the interface id second);
// objects of a super class (first part 0x00ABA5ED, the super class
// second); else objects of exactly that class.
constexpr ULONG kFilterByInterface = 0x4567fca5;
constexpr ULONG kFilterBySuperClass = 0x00ABA5ED;
bool nodePassesFilter(INode* node, const Class_ID* filter);
// Appends `node` when it passes, then its children depth first, in order.
// Walks with a stack of its own: a deep hierarchy cannot exhaust the call
// stack.
void collectNodes(INode* node, Tab<INode*>& out, const Class_ID* filter);

// The view of the host's active viewport.
ViewExp* activeView();

// What drawParticleSubset draws from: a particle count and each particle's
// position and velocity.
class ParticleSet {
 public:
  virtual ~ParticleSet() = default;
  virtual int count() = 0;
  virtual Point3 position(int i) = 0;
  virtual Point3 velocity(int i) = 0;
};

// Where particles are drawn: a marker buffer when the window offers one
// (positions with 8-bit colours, flushed when full and at the end), lines
// otherwise.
class ParticleDrawTarget {
 public:
  virtual ~ParticleDrawTarget() = default;
  // Room in the marker buffer; 0 when there is no buffer.
  virtual int markerCapacity() = 0;
  // One marker: colour bytes in the buffer's order (blue, green, red,
  // alpha).
  virtual void addMarker(const Point3& p, const unsigned char bgra[4]) = 0;
  virtual void flushMarkers() = 0;
  virtual void line(const Point3& a, const Point3& b, const Point3& colour) = 0;
};

// A line segment particles are kept to (by their projection on it).
struct ParticleSegment {
  Point3 origin;
  Point3 direction;
};

// Draws round(n x fraction) of the set's n particles, spread evenly
// (indexes round(i x n / m)): the given colour, or blended towards white
// by speed / speedScale when speedScale is above 1e-12.
void drawParticleSubset(ParticleSet& set, const Point3& colour, float fraction, ParticleDrawTarget& target,
                        const ParticleSegment* segment, float speedScale);

}  // namespace KaloComponents
