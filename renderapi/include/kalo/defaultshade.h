// The two parts a hit object's shading instance and shade data answer
// under the core's ids 0xFFFF0001 (ids::kDefaultShadeInstance) and
// 0xFFFF0002 (ids::kDefaultShadeData): the hit as the object reports it,
// and the identifiers it renders under.
#pragma once

#include "kalo/ids.h"
#include "kplugin/pluginbase.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloContext;

class DefaultKaloShadeInstance : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kDefaultShadeInstance; }
  virtual void getHitPoint(const KaloContext& ctx, double out[3]) = 0;
  virtual Vector getNormal(const KaloContext& ctx) = 0;
  virtual Vector getShadingNormal(const KaloContext& ctx) = 0;
  virtual Vector getGeometricNormal(const KaloContext& ctx) = 0;
};

class DefaultKaloShadeData : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kDefaultShadeData; }
  virtual int getRenderID(const KaloContext& ctx) = 0;
  // The further identifier the hit's render instance keeps (-1: none).
  virtual int getOtherID(const KaloContext& ctx) = 0;
};

}  // namespace KUtils
