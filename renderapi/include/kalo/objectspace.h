// The object-space transform of a shading point: the interface a shading
// instance answers under id 0x77915061 (ids::kObjectShadeInstance), through
// which materials take hit points and normals into the hit object's own
// space (at the ray's time).
#pragma once

#include "kalo/api.h"
#include "kalo/ids.h"
#include "kplugin/pluginbase.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloContext;

class KALO_API ObjectSpaceInterface : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kObjectShadeInstance; }
  virtual Vector pointToObject(const KaloContext& rc, const Vector& p) = 0;
  virtual Vector vectorToObject(const KaloContext& rc, const Vector& v) = 0;
  virtual Vector vectorFromObject(const KaloContext& rc, const Vector& v) = 0;
  // Normals go with the inverse transpose.
  virtual Vector normalToObject(const KaloContext& rc, const Vector& n) = 0;
  // By default from the two maps above: world = fromObject(p - toObject(0)).
  virtual Vector pointFromObject(const KaloContext& rc, const Vector& p);
  // World-space motion of the point over the frame; none by default.
  virtual Vector velocity(const KaloContext& rc);
};

// The object-space transform at the context: its shading instance's when
// that answers one, else the core's own for the hit instance of a context
// the core traced; null for any other context.
KALO_API ObjectSpaceInterface* getObjectSpace(const KaloContext& rc);

}  // namespace KUtils
