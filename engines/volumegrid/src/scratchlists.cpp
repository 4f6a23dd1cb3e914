/*
 * Works on interval records by byte offset: locates the distance, or zeroes bytes 16 to 51; null
 * is accepted.
 */
#include "volumegrid/scratchlists.h"

namespace TorvinPreview {

double* intervalDistance(IntervalRecord* r) {
  return r ? reinterpret_cast<double*>(reinterpret_cast<unsigned char*>(r) + kIntervalDistanceOffset) : nullptr;
}

void clearIntervalShading(IntervalRecord* r) {
  if (r) std::memset(reinterpret_cast<unsigned char*>(r) + 16, 0, 36);
}

}  // namespace TorvinPreview
