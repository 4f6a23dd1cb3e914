// Ray queries against another node's triangle mesh: a kd-tree over the
// mesh's faces that lives as a dependent of the node, so every user of the
// node shares one tree, rebuilt only when the node changed or the time
// asked for leaves the copied mesh's validity.
#pragma once

#include "controls/kdtree.h"
#include "max/core/interval.h"
#include "max/core/reference.h"
#include "max/params/iparamb2.h"
#include "max/scene/mesh.h"

class INode;

namespace KaloVolumeGridPlugin {

constexpr Class_ID kMeshTreeClassId(0x18071679, 0x145247eb);

class MeshTree : public iKDTree, public ReferenceTarget {
 public:
  static constexpr unsigned char kRendering = 0x01, kDirty = 0x02;

  MeshTree() = default;
  ~MeshTree() override;

  Class_ID ClassID() override { return kMeshTreeClassId; }
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                             BOOL propagate) override;

  // 1 when rebuilt; 0 when still valid or when the rebuild failed.
  int Update(TimeValue t);
  void markDirty();
  void renderBegin() { flags |= kRendering; }
  void renderEnd() { flags &= static_cast<unsigned char>(~kRendering); }

  // The kd-tree's items are the faces.
  void getItemBox(int item, KUtils::Box& box) const override;
  int intersectItem(int item, Ray& ray, void* data) const override;
  // The render normal at a hit of `face` at distance t along the ray
  // (weighted by the hit's barycentric coordinates, not normalised);
  // (1, 0, 0) without faces.
  Point3 normalAt(const Point3& origin, const Point3& dir, double t, int face);
  // The nearest face the ray hits in (tMin, tMax), -1 for none; t the hit.
  int intersect(const Point3& origin, const Point3& dir, double& t) const;
  // The orientation word of a face: each shared edge runs the same way for
  // both faces.
  static int orientation(const Face& f);

  INode* node = nullptr;
  unsigned char flags = kDirty;
  Interval validity = NEVER;
  Mesh mesh;
  int stamp = -1;
  int rebuilds = 0;

  // Node parameters that feed trees: empty, or a node whose object can
  // become a triangle mesh at the scene's time.
  class Validator : public PBValidator {
   public:
    BOOL Validate(PB2Value& v) override;
  };
};

// The node's tree (made and bound to the node with `create`, else null).
MeshTree* findMeshTree(INode* node, bool create);

}  // namespace KaloVolumeGridPlugin
