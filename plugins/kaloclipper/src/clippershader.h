// The clipper's render-time judge of every ray hit: it keeps a hit for
// normal shading, removes it (the surface turns fully transparent and the
// ray goes on) or turns it into a cap, the cut face of a closed object,
// shaded with the clipper's own material or with the enclosing object's.
// It runs on every render thread at once; everything but the substitution
// stacks is written only at render and frame begin and end.
#pragma once

#include <cstdint>
#include <vector>

#include "kalo/context.h"
#include "kalo/intersectionshader.h"
#include "kalo/render.h"
#include "kalo/tritree.h"

namespace KaloClipperPlugin {

// The include/exclude test of the clipper's node list.
class ExclNodeCallback {
 public:
  virtual ~ExclNodeCallback() = default;
  virtual int isExcluded(int renderId) const = 0;
  // The render ID of the hit, then isExcluded.
  int isHitExcluded(const KUtils::KaloContext& rc) const { return isExcluded(rc.renderId); }
};

class ClipperShader final : public KUtils::KaloIntersectionShader2, public KUtils::KaloAfterShadeCallback {
 public:
  // The core's own shading, through the next shader of an old-way chain.
  void shade(KUtils::KaloContext& rc) override;
  int preShade(KUtils::KaloContext& rc) override { return filterHit(rc); }
  // Shadow rays must pass the cut side: they are asked too.
  int seesShadowRays() override { return 1; }
  void afterShade(KUtils::KaloContext& rc) override { restoreAfterShade(rc); }

  // 1: the hit stays for normal shading; 0: removed or already shaded.
  int filterHit(KUtils::KaloContext& rc);
  void restoreAfterShade(KUtils::KaloContext& rc);

  // Registration for a render: appended to the registry's lists once, or
  // pushed at the head of the old chain. Withdrawn at the render's end.
  void registerWith(KUtils::KaloSequenceData& seq);
  void withdraw();
  bool registered() const { return registry != nullptr || chained; }

  // Reserves one substitution stack per render thread, emptied.
  void prepareStacks(int threads);
  void freeStacks() { stacks.clear(); }

  // What the enclosing-object search found (for the tests).
  struct Enclosing {
    bool found = false;
    KUtils::Shadeable* shadeable = nullptr;
    int renderId = -1;
  };
  Enclosing findEnclosing(KUtils::KaloContext& rc) const;

  // ---- parameters, written at frame begin ----
  KUtils::Vector planeOrigin{0, 0, 0};
  KUtils::Vector planeNormal{0, 0, 1};
  int planeRenderId = -1;
  int onlyCameraRays = 0;
  int clipLights = 1;
  int useObjMtl = 0;
  int setMaterialID = 0;
  int materialID = 0;  // the parameter minus 1
  int affectLight = 1;
  int active = 0;
  const ExclNodeCallback* excl = nullptr;
  int depthLimit = 5;
  const KUtils::KaloTriangleTree* tree = nullptr;
  const KUtils::KaloTriMeshTables* tables = nullptr;
  int clipMeshRenderId = -1;
  int operation = 1;  // 0 intersection, 1 subtraction
  float bounds[6] = {0, 0, 0, 0, 0, 0};

 private:
  struct Substitution {
    int depth;
    KUtils::Shadeable* shadeable;
    int mtlId;
  };
  bool cameraRay(const KUtils::KaloContext& rc) const;
  int remove(KUtils::KaloContext& rc) const;
  int capTest(KUtils::KaloContext& rc);
  int applyObjectMaterial(KUtils::KaloContext& rc, KUtils::Shadeable* s);
  bool insideClipMesh(const KUtils::KaloContext& rc, const KUtils::Vector& p) const;
  bool isClipperGeometry(int renderId, KUtils::Shadeable* s) const;
  // The nearest hit along dir from the context's hit point, past clipper
  // geometry; false for none.
  bool probe(KUtils::KaloContext& child, const double from[3], const KUtils::Vector& dir, double start,
             std::int64_t skip, KUtils::KaloHitRecord& hit) const;

  KUtils::KaloIntersectionShaderRegistry* registry = nullptr;
  KUtils::KaloIntersectionShader* next = nullptr;
  KUtils::KaloSequenceData* chainedIn = nullptr;
  bool chained = false;
  std::vector<std::vector<Substitution>> stacks;
};

}  // namespace KaloClipperPlugin
