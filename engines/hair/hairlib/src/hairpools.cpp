#include "khair/hairpools.h"

namespace KUtils {

namespace {
constexpr int kRequestedBlockBytes = 0xa00000;
}

// Function-local statics: set up on first use, destroyed in reverse order
// when the deliverable unloads.
SlotMemoryPool& staticSegmentLinePool() {
  static SlotMemoryPool pool(kSegmentLineElementBytes, 1, kRequestedBlockBytes);
  return pool;
}
SlotMemoryPool& movingSegmentLinePool() {
  static SlotMemoryPool pool(kSegmentLineElementBytes, 1, kRequestedBlockBytes);
  return pool;
}
SlotMemoryPool& staticStrandPool() {
  static SlotMemoryPool pool(kStaticStrandElementBytes, 1, kRequestedBlockBytes);
  return pool;
}
SlotMemoryPool& movingStrandPool() {
  static SlotMemoryPool pool(kMovingStrandElementBytes, 1, kRequestedBlockBytes);
  return pool;
}

}  // namespace KUtils
