// The distance texture: a shading point coloured by its distance to the
// surfaces of the objects in `objects` (gathered into a triangle tree), a
// near colour at the surfaces blending into a far colour at `distance`,
// with separate or solid colours for points inside and outside.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "hostentry/classdesc.h"
#include "kalo/tritree.h"
#include "kgeom/sdtree.h"
#include "mapscaffold/mapbase.h"

namespace KaloDistanceTex {

enum Param : ParamID {
  kFarColor = 0,
  kTexFar = 1,
  kTexFarOn = 2,
  kTexFarMult = 3,
  kDistance = 4,
  kNearColor = 5,
  kTexNear = 6,
  kTexNearOn = 7,
  kTexNearMult = 8,
  kInsideColor = 9,
  kTexInside = 10,
  kTexInsideOn = 11,
  kTexInsideMult = 12,
  kObjects = 13,
  kTexDistance = 14,
  kTexDistanceOn = 15,
  kTexDistanceMult = 16,
  kInsideSolid = 17,
  kOutsideSolid = 18,
  kOutsideColor = 19,
  kTexOutside = 20,
  kTexOutsideOn = 21,
  kTexOutsideMult = 22,
  kInsideSeparate = 23,
  kOutsideSeparate = 24,
  kFarShortmap = 25,
  kNearShortmap = 26,
  kInsideShortmap = 27,
  kOutsideShortmap = 28,
  kDistanceShortmap = 29,
};

// One gathered face: first corner, two edges, the face's index plus one.
struct DistFace {
  KUtils::Vector p0, e1, e2;
  int index = 0;
  KUtils::Vector firstVertex(void*) const { return p0; }
  KUtils::Vector edge1(void*) const { return e1; }
  KUtils::Vector edge2(void*) const { return e2; }
  void clipToPlane(void*, int axis, float pos, KUtils::Box& lo, KUtils::Box& hi) const {
    KUtils::clipTriangleToPlane(p0, e1, e2, axis, pos, lo, hi);
  }
};
using DistTree = KUtils::SDTree<DistFace, 20000, 20000>;

struct TreeHolder {
  DistTree tree;
  std::atomic<int> built{0};
  Interval valid;
  // The same faces in the renderer's own tree, for its inside test (which
  // counts crossings, so the faces' winding does not matter): made on the
  // first evaluation that asks for a side, with the tables it reads.
  KUtils::KaloTriangleTree* insideTree = nullptr;
  std::vector<float> insideVertices;
  std::vector<std::int32_t> insideFaces;
  KUtils::KaloTriMeshTables insideTables;
  std::atomic<int> insideBuilt{0};
  TreeHolder() { valid.SetEmpty(); }
  TreeHolder(const TreeHolder&) = delete;
  TreeHolder& operator=(const TreeHolder&) = delete;
  ~TreeHolder() { dropInsideTree(); }
  void clear() {
    tree.clear();
    built.store(0);
    dropInsideTree();
    valid = FOREVER;
  }
  // Stores the triangle unless its area is not finite or below 1e-12.
  bool add(const KUtils::Vector& a, const KUtils::Vector& b, const KUtils::Vector& c, int index);
  // The renderer's tree over the faces stored (the lock held).
  void buildInsideTree();
  void dropInsideTree();
};

class KaloDistanceTexMap : public KaloMaps::MapOf<KaloDistanceTexMap> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloDistanceTex";
  static constexpr const MCHAR* kInternalName = u"SkeletonTexmap";
  static constexpr Class_ID kClassID{0x0b9e201e, 0x16a87d9b};
  static constexpr bool kAnyRenderer = false;

  KaloDistanceTexMap();
  int NumRefs() override { return editorRender ? 0 : 1; }
  RefTargetHandle GetReference(int) override { return editorRender ? nullptr : pblock; }
  void SetReference(int, RefTargetHandle t) override { pblock = dynamic_cast<IParamBlock2*>(t); }
  int NumSubs() override { return 6; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int NumSubTexmaps() override { return 5; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  int SubTexmapOn(int i) override;
  MSTR GetSubTexmapSlotName(int i) override;
  void Reset() override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override;
  void Update(TimeValue t, Interval& valid) override;
  int RenderBegin(TimeValue t, ULONG flags = 0) override;
  int RenderEnd(TimeValue t) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  IOResult Save(ISave* isave) override;

  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;

  // The shared evaluation: colour and bump as asked (either may be null).
  void evaluate(ShadeContext& sc, Point3* color, Point3* bump);
  // Enables the controls by the two separate flags.
  void applyEnableRules();

  enum Slot { kFar, kNear, kInside, kOutside, kDist, kSlots };
  struct SlotCache {
    Texmap* map = nullptr;
    bool on = true;
    float mult = 1.0f;
  };
  SlotCache slots[kSlots];
  int insideSolid = 0, outsideSolid = 0, insideSeparate = 0, outsideSeparate = 0;
  float distance = 10.0f;
  Point3 colors[4];

  TreeHolder sceneTree, previewTree;
  TreeHolder* current = &sceneTree;
  int editorRender = 0, kaloRenderer = 0;

 private:
  void gather(TimeValue t);
  void addParticles(INode* node, TimeValue t);
  void gatherPreview(TimeValue t);
  void lazyBuild();
  void lazyInsideBuild();
  // The index of the render thread evaluating, -1 outside the renderer's
  // render threads.
  int renderThreadIndex(ShadeContext& sc) const;
  Point3 slotColor(int s, ShadeContext& sc);
  Point3 slotBump(int s, ShadeContext& sc);
  std::mutex buildLock;
};

ClassDesc2* distanceClassDesc();

}  // namespace KaloDistanceTex
