// The pools, made on first use and kept until the module is unloaded.
#include "displacement/pools.h"

#include "displacement/displacedtriangle.h"
#include "displacement/grids.h"

namespace KUtils {

SlotMemoryPool& staticGridTrianglePool() {
  static SlotMemoryPool pool(int(sizeof(StaticGridTriangle)), 1, kPoolBlockBytes);
  return pool;
}
SlotMemoryPool& movingGridTrianglePool() {
  static SlotMemoryPool pool(int(sizeof(MovingGridTriangle)), 1, kPoolBlockBytes);
  return pool;
}
SlotMemoryPool& staticDisplacedTrianglePool() {
  static SlotMemoryPool pool(int(sizeof(StaticDisplacedTriangle)), 1, kPoolBlockBytes);
  return pool;
}
SlotMemoryPool& staticDisplacedSubTrianglePool() {
  static SlotMemoryPool pool(int(sizeof(StaticDisplacedSubTriangle)), 1, kPoolBlockBytes);
  return pool;
}

}  // namespace KUtils
