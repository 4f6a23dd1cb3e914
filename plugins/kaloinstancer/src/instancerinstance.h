// The instancer's render instance: once per frame it reads the particles of
// its systems, chooses a source object for each and has that source's own
// render object make an ordinary render instance of it, placed at the
// particle through the instancer's parent transform; the instances shade,
// intersect and blur like the source's own and go again at frame end.
#pragma once

#include <vector>

#include "kalo/scene.h"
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

class KaloInstancerInstance final : public KUtils::KRenderInstance {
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

  InstancerObjectSpace space;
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
