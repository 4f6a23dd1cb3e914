// The part a hit object's shade data answers under the core's id
// 0xFFFF0002 (ids::kDefaultShadeData): the identifiers it renders under.
// Its shading instance's part of 0xFFFF0001 is the renderer's
// DefaultKaloShadeInstance (kalo/shadeinstance.h).
#pragma once

#include "kalo/ids.h"
#include "kplugin/pluginbase.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloContext;

class DefaultKaloShadeData : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kDefaultShadeData; }
  virtual int getRenderID(const KaloContext& ctx) = 0;
  // The further identifier the hit's render instance keeps (-1: none).
  virtual int getOtherID(const KaloContext& ctx) = 0;
};

}  // namespace KUtils
