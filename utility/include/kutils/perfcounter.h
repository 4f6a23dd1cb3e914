#pragma once
// The high-resolution performance counter: a monotonic count and its
// frequency in counts per second.
#include <cstdint>

namespace KUtils {

// False when no counter is available; the value is then 0.
bool queryPerformanceCounter(std::int64_t* count);
bool queryPerformanceFrequency(std::int64_t* frequency);

}  // namespace KUtils

// One reading of the performance counter, taken when constructed.
class PerfCounter {
 public:
  PerfCounter() { KUtils::queryPerformanceCounter(&value); }
  std::int64_t value;
};
