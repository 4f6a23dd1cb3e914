// The interfaces through which the hair-modifier framework asks a
// modifier's adapter for its hair node and strands, and the modifier for
// its settings.
#pragma once

#include "hairmod/stranddata.h"
#include "max/core/interval.h"

class INode;
class Object;
class Matrix3;

namespace KUtils {

class KaloCore;
class KRenderInstance;

class HairModAccess {
 public:
  virtual ~HairModAccess() = default;
  // The node whose evaluated object carries the hair (none: no hair).
  virtual INode* getHairNode(KaloCore* core, KRenderInstance* instance) = 0;
  // Empties `data` and fills it with the strands of `object` at `time`, in
  // world space (every knot through `objToWorld`), with the modifier's
  // settings.
  virtual void getHair(KaloCore* core, INode* node, Object* object, HairModStrandData& data, TimeValue time,
                       const Matrix3& objToWorld) = 0;
};

// Asked of a modifier by interface id 0x0c0141fb.
constexpr unsigned long kHairModParamsAccessId = 0x0c0141fb;

class HairModParamsAccess {
 public:
  virtual ~HairModParamsAccess() = default;
  virtual int getGenerateWCoord() = 0;
  virtual int getDynamicTesselation() = 0;
  virtual float getEdgeLength() = 0;
  virtual int getUseGlobalHairTree() = 0;
};

}  // namespace KUtils
