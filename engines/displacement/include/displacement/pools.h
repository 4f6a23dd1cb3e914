#pragma once
// The library's process-wide pools of fixed-size objects: grid triangles
// and displaced-triangle pieces are taken from them instead of the heap.
// Every pool locks itself and finds an object's block from its address.
#include "kutils/slotpool.h"

namespace KUtils {

// Bytes per pool block.
constexpr int kPoolBlockBytes = 0xA00000;

SlotMemoryPool& staticGridTrianglePool();
SlotMemoryPool& movingGridTrianglePool();
SlotMemoryPool& staticDisplacedTrianglePool();
SlotMemoryPool& staticDisplacedSubTrianglePool();

}  // namespace KUtils
