// The render mesh's motion blur: the vertices of a meshed cache frame moved
// along the cache's velocity for each sub-frame time the renderer asks
// for, stopped where they would pass through the mesh itself or leave the
// gizmo, and kept per time so that a time asked for again costs a copy.
#pragma once

#include <cstdint>
#include <vector>

#include "component.h"
#include "controls/kdtree.h"
#include "controls/mtjobs.h"
#include "kutils/vector.h"
#include "max/scene/mesh.h"
#include "volumegrid/mesher/meshercamera.h"

namespace KaloVolumeGridPlugin {

class MeshTree;
class MesherParamsMax;

class RendComponentMax::MeshCache : public MTJobs {
 public:
  // The render mesh's triangles over the base vertices (grid space).
  class TREE : public iKDTree {
   public:
    // The empty box (+1e20 minimum, -1e20 maximum) grown by the corners.
    void getItemBox(int item, KUtils::Box& box) const override;
    // The shared ray-triangle test on the three corners: 0 miss, 1 or 2 the
    // side crossed; a hit shortens ray.tMax.
    int intersectItem(int item, Ray& ray, void* data) const override;
    const Face* faces = nullptr;
    int faceCount = 0;
    const KUtils::Vector* vertices = nullptr;
    int vertexCount = 0;
  };
  enum Pass { kAfterBuild = 2, kRestore = 3, kBase = 4, kNewTime = 5 };

  explicit MeshCache(RendComponentMax* owner);
  ~MeshCache() override;
  void execute(Job* job) override;
  const char* getName() override { return "MT MeshCache"; }

  // One pass over the vertices for t; fullBuild right after a full mesh
  // build.
  void update(TimeValue t, bool fullBuild);
  // Empties the stored times, their vertices, the base vertices and the
  // tree.
  void clear();
  // The kd-tree over the owner's mesh faces and the base vertices; false
  // (and an empty tree) when it cannot be built.
  bool buildTree();
  // The part of the step dt (seconds; negative before the load time) that
  // a point p moving with v (grid space) may take.
  float limitMotion(const KUtils::Vector& p, const KUtils::Vector& v, float dt) const;
  // The cache's velocity at a grid point, in grid cells per second: the
  // velocity channels inside the grid, the frame's linear field outside.
  KUtils::Vector velocityAt(const KUtils::Vector& p) const;

  TREE tree;
  // Offset of the time being built from the load time, in seconds.
  float mbTime = 0.0f;
  int currentEntry = -1;
  float velocityScale = 1.0f;
  // The running build's mesher parameters (valid only during it).
  MesherParamsMax* params = nullptr;
  // Grid space into the gizmo tree's space.
  MesherTransform gizmoToLocal = MesherTransform::identity();
  MeshTree* gizmoTree = nullptr;
  // The mesh vertices in grid space before displacement, and after it
  // (empty when the mesh is not displaced).
  std::vector<KUtils::Vector> baseVertices;
  std::vector<KUtils::Vector> displacedVertices;
  TimeValue baseTime = 0;
  std::vector<TimeValue> times;
  std::vector<std::vector<Point3>> entries;
  RendComponentMax* owner = nullptr;
  // Jobs per pass (-1: one per worker), and the last pass run (for tests).
  int threads = -1;
  int lastPass = 0;

 private:
  void runPass(int pass);
  int pass_ = 0;
};

}  // namespace KaloVolumeGridPlugin
