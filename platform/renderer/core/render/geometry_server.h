// The scene's geometry server: box primitives and ids go to the scene; hair
// trees are built here; the global hair tree is one primitive of the scene
// whose hits are routed to the objects of their owners.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "hairtree/globalhairtree.h"
#include "kalo/geometry.h"
#include "kalo/geometryserver.h"
#include "kalo/scene.h"

namespace KUtils {

// The global hair tree as the scene and its owners trace it. The hit the
// scene last found on a thread is kept, so that the owners' look-ups of it
// (normals, shading) get that very record rather than one traced again
// about its distance.
class GlobalHairPrimitive final : public GenericPrimitive {
 public:
  explicit GlobalHairPrimitive(const GlobalHairTree& t) : tree(t) {}
  int intersectRay(RayRecord& ray) override;
  void getBounds(KaloBBox& box) override { tree.bounds(box); }
  int primitiveTypeFlags() override { return 4912; }
  // The scene's trace: the nearest hit, kept for the thread.
  int traceForScene(RayRecord& ray);
  // A new build: the kept hits are stale.
  void rebuilt();
  const GlobalHairTree& tree;

 private:
  std::uint64_t build = 0;
};

class SceneGeometryServer final : public GeometryServer {
 public:
  explicit SceneGeometryServer(KaloScene& scene);
  ~SceneGeometryServer();

  int addStaticPrimitive(GenericPrimitive* prim, const KaloObjectDesc* desc, int id) override;
  int addMovingPrimitive(GenericPrimitive* prim, const KaloObjectDesc* desc, int id) override;
  int newPrimitiveId(int count) override;
  int addStaticHairTree(GenericPrimitive* treePrim, GenericPrimitive* owner, int id,
                        const StrandSample* sample) override;
  int addMovingHairTree(GenericPrimitive* treePrim, GenericPrimitive* owner, int id, const StrandSample* start,
                        const StrandSample* end, int flags) override;
  StaticHairTree* buildStaticHairTree(const StrandSample* sample, int leafSetting, GenericPrimitive* owner) override;
  MovingHairTree* buildMovingHairTree(const StrandSample* samples, float t0, float t1, int leafSetting) override;
  int addHairTreeOwner(GenericPrimitive* face, GenericPrimitive* treePrim, const KaloObjectDesc& desc) override;
  GenericPrimitive* globalHairTree() override { return &global; }
  int getUseGlobalHairTree() override { return useGlobal; }
  void setUseGlobalHairTree(int on) override { useGlobal = on ? 1 : 0; }

  // Before the scene is committed: when entries came or went, the global
  // tree built again and put in the scene in place of the last one.
  void prepareFrame();
  // An object left the scene: an owner's entries leave the tree with it.
  void objectRemoved(int index);
  // The owner object of a tree primitive's hits; -1 for none. Read by
  // render threads; changed only between frames.
  int ownerObject(const GenericPrimitive* treePrim) const {
    auto it = owners.find(treePrim);
    return it == owners.end() ? -1 : it->second;
  }

  const GlobalHairTree& tree() const { return hair; }
  KaloScene& scene;

 private:
  GlobalHairTree hair;
  GlobalHairPrimitive global{hair};
  int globalObject = -1;
  int useGlobal = 0;
  std::unordered_map<const GenericPrimitive*, int> owners;
};

}  // namespace KUtils
