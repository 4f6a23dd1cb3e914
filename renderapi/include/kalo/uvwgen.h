// "EXT_UVWGEN" (2014021801): a material's or texture's own mapping of a
// shading point into texture space. After the PluginInterface operations:
// uvwAt (slot 5), uvwFilterSize (slot 6), uvwTransformAt (slot 7) and a
// last operation that answers 0 (slot 8).
#pragma once

#include "kalo/ids.h"
#include "kplugin/pluginbase.h"
#include "kutils/matrix.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloContext;

class UVWGenInterface : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kUVWGenInterface; }
  const char* getInterfaceName() override { return "EXT_UVWGEN"; }
  PluginBase* getPlugin() override { return nullptr; }

  // The texture-space point of the context's hit.
  virtual Vector uvwAt(const KaloContext& rc) = 0;
  // The extent of the point's footprint in texture space.
  virtual Vector uvwFilterSize(const KaloContext& rc) = 0;
  // The mapping at the hit as a 3 x 3 matrix m (its rows take a world
  // direction, as a row vector times m, into texture space) and the point
  // q; false when no mapping could be made (m and q then unusable).
  virtual bool uvwTransformAt(const KaloContext& rc, Matrix& m, Vector& q) = 0;
  virtual int uvwReserved() { return 0; }
};

}  // namespace KUtils
