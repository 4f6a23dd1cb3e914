// A parent transform: while one is current in the core, every render
// instance created places its object under it (a particle instancer puts
// copies of its sources at the particles this way). The answers are per
// creating thread; the interface only asks.
#pragma once

#include "kalo/api.h"
#include "kalo/ids.h"
#include "kalo/scene.h"
#include "kplugin/pluginbase.h"

namespace KUtils {

class KALO_API KRenderParentTransform : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kRenderParentTransform; }
  PluginBase* getPlugin() override { return nullptr; }
  const char* getInterfaceName() override { return "KRENDER_PARENT_TRANSFORM_EXT"; }
  // The placement at `time` of the motion-blur interval: 0 its start, 1 its
  // end.
  virtual KaloTransform getTransform(float time) = 0;
  // 1 for a static placement, 2 for a moving one.
  virtual int getNumTransforms() = 0;
};

class KALO_API KRenderParentTransform2 : public KRenderParentTransform {
 public:
  InterfaceID getInterfaceID() override { return ids::kRenderParentTransform2; }
  const char* getInterfaceName() override { return "KRENDER_PARENT_TRANSFORM2_EXT"; }
  virtual int reserved() { return 0; }
  // 1 when the parent's node properties replace those of the source node.
  virtual int overridesNodeProperties() { return 0; }
};

}  // namespace KUtils
