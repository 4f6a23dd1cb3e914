// The instancer's render instance: once per frame it reads the particles of
// its systems, chooses a source object for each and has that source's own
// render object make an ordinary render instance of it, placed at the
// particle through the instancer's parent transform; the instances shade,
// intersect and blur like the source's own and go again at frame end.
#pragma once

#include <vector>

#include "kalo/bsdfinterface.h"
#include "kalo/objectspace.h"
#include "kalo/scene.h"
#include "kalo/shade.h"
#include "kalo/shadedata.h"
#include "krender/krenderobject.h"
#include "kutils/table.h"
#include "kutils/vector.h"
#include "parenttm.h"

class INode;

namespace KUtils {
class KaloContext;
class KaloRenderGlobalContext2;
}  // namespace KUtils

namespace KaloInstancerPlugin {

class KaloInstancer;

struct InstancerSourceEntry {
  INode* node = nullptr;
  KUtils::KRenderObject* renderObject = nullptr;
  // 0: the instancer owns the render object and deletes it at render end.
  int shared = 0;
};

struct InstancerInstanceRecord {
  KUtils::KRenderInstance* instance = nullptr;
  int sourceIndex = -1;
  int particleID = 0;
  KUtils::KaloTransform tmStart, tmEnd;
  int moving = 0;
};

// The instancer node's own object space as its shading parts answer it
// (the instancer itself registers no geometry): map coordinates are
// object-space positions divided by 100.
struct InstancerObjectSpace {
  KUtils::KaloTransform objectToWorld, worldToObject;
  KUtils::Vector getUVWcoords(const KUtils::Vector& worldHit) const;
  void getUVWderivs(const KUtils::Vector& dPdx, const KUtils::Vector& dPdy, KUtils::Vector out[2]) const;
  void getUVWbases(KUtils::Vector out[3]) const;
  KUtils::Vector getUVWnormal() const;
};

// The instancer's shading parts, answered through interface queries only
// (it places no geometry of its own): its shade data (the map of
// InstancerObjectSpace), its object space and its node material's BSDF.
class InstancerShadeData final : public KUtils::ShadeData {
 public:
  explicit InstancerShadeData(const InstancerObjectSpace& s) : space(s) {}
  int getShadeDataKind() const override { return kKind; }
  KUtils::Vector getUVWcoords(const KUtils::KaloContext& ctx) const;
  void getUVWderivs(const KUtils::KaloContext& ctx, KUtils::Vector out[2]) const;
  void getUVWbases(const KUtils::KaloContext& ctx, KUtils::Vector out[3]) const;
  KUtils::Vector getUVWnormal(const KUtils::KaloContext& ctx) const;
  static constexpr int kKind = 0x1B7DF7;
  const InstancerObjectSpace& space;
};

class InstancerShadeInstance final : public PluginBase, public KUtils::ObjectSpaceInterface {
 public:
  explicit InstancerShadeInstance(const InstancerObjectSpace& s) : space(s) {}
  PluginInterface* getInterface(InterfaceID id) override;
  PluginBase* getPlugin() override { return nullptr; }
  KUtils::Vector pointToObject(const KUtils::KaloContext& rc, const KUtils::Vector& p) override;
  KUtils::Vector vectorToObject(const KUtils::KaloContext& rc, const KUtils::Vector& v) override;
  KUtils::Vector vectorFromObject(const KUtils::KaloContext& rc, const KUtils::Vector& v) override;
  KUtils::Vector normalToObject(const KUtils::KaloContext& rc, const KUtils::Vector& n) override;
  KUtils::Vector pointFromObject(const KUtils::KaloContext& rc, const KUtils::Vector& p) override;
  // The hit point in object space, taken there in double precision.
  KUtils::Vector objectPoint(const KUtils::KaloContext& rc) const;
  const InstancerObjectSpace& space;
};

class InstancerBSDFPart final : public KUtils::BSDFInterface {
 public:
  explicit InstancerBSDFPart(KUtils::KRenderInstance& i) : owner(i) {}
  PluginBase* getPlugin() override { return nullptr; }
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;
  KUtils::KRenderInstance& owner;
};

class KaloInstancerInstance final : public KUtils::KRenderInstance, public KUtils::Shadeable {
 public:
  KaloInstancerInstance(KaloInstancer* object, INode* node, KUtils::KaloCore* core, int renderId);
  ~KaloInstancerInstance() override;

  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  // The geometry step of every generated instance, in record order.
  void compileGeometry(KUtils::KaloCore* core, KUtils::KaloScene& scene) override;
  void frameEnd(KUtils::KaloCore* core) override;
  void renderEnd(KUtils::KaloCore* core) override;

  // One record's instance: made by its source's render object under the
  // calling thread's parent-transform slot (step of the parallel loop).
  void createInstance(int record, int threadIndex, TimeValue t, KUtils::KaloCore* core,
                      KUtils::KaloRenderGlobalContext2* context);
  void deleteInstance(int record, KUtils::KaloCore* core);
  // Ends and deletes every generated instance; the records go.
  void deleteInstances(KUtils::KaloCore* core);

  // The parts in the order the core looks them up: the BSDF part, the
  // shadeable's own answers, the shade data, the object space.
  PluginInterface* getInterface(InterfaceID id) override;
  // The node's material, as any instance shades.
  void shade(KUtils::KaloInterface& ctx) override;

  InstancerObjectSpace space;
  InstancerShadeData shadeData{space};
  InstancerShadeInstance shadeInstance{space};
  InstancerBSDFPart bsdfPart{*this};
  // The source nodes as the block listed them: every render begin finds
  // their render objects again.
  std::vector<INode*> sourceNodes;
  KUtils::Table<InstancerSourceEntry> sources{100};
  KUtils::Table<INode*> systems{100};
  int instanceMode = 0;
  int randomSeed = 0;
  float renderPercent = 100.0f;
  int multithreaded = 0;
  int overrideNodeProperties = 0;
  KUtils::Table<InstancerInstanceRecord> instances{0};
  KaloInstancerParentTM parentTM;

 private:
  // The scene the generated instances were compiled into: they leave it
  // before they are deleted.
  KUtils::KaloScene* placedIn = nullptr;
};

}  // namespace KaloInstancerPlugin
