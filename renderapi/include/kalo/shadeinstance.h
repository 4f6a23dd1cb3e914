// The default shading instance's face (id 0xFFFF0001,
// ids::kDefaultShadeInstance): where a shading point is at the shutter's
// opening and close, the point carried along with its moving instance.
#pragma once

#include "kalo/api.h"
#include "kalo/ids.h"
#include "kplugin/pluginbase.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloContext;

class KALO_API DefaultKaloShadeInstance : public PluginInterface {
 public:
  // What getWorldPoint is asked for: the point as the ray met it, at the
  // shutter's opening, at its close.
  enum When : int { kAtRayTime = 0, kShutterOpen = 2, kShutterClose = 3 };
  InterfaceID getInterfaceID() override { return ids::kDefaultShadeInstance; }
  // The hit point of rc in world space at `when`; a still object's, or any
  // other `when`, is the hit point itself.
  virtual Vector getWorldPoint(const KaloContext& rc, int when) = 0;
};

}  // namespace KUtils
