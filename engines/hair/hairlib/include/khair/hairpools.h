// The process-wide pools the strand library takes its segment lines and
// strands from: one per class, locked, 10 MiB blocks requested (cut to at
// most 65536 slots each). A block goes back to the heap with its last
// element, so the pools hold nothing between renders.
#pragma once

#include "kutils/slotpool.h"

namespace KUtils {

// Element sizes of the pools: what each object occupies, and what its
// owner's expansion reports per object.
constexpr int kSegmentLineElementBytes = 40;
constexpr int kStaticStrandElementBytes = 120;
constexpr int kMovingStrandElementBytes = 192;

SlotMemoryPool& staticSegmentLinePool();
SlotMemoryPool& movingSegmentLinePool();
SlotMemoryPool& staticStrandPool();
SlotMemoryPool& movingStrandPool();

}  // namespace KUtils
