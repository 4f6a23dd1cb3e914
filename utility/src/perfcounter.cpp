/*
 * Reads the monotonic clock as a nanosecond count with a fixed rate of 1000000000 per second, so a
 * difference of counts divided by the frequency gives seconds.
 */
#include "kutils/perfcounter.h"

#include <time.h>

namespace KUtils {

// The counter counts nanoseconds of the monotonic clock.
bool queryPerformanceCounter(std::int64_t* count) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    *count = 0;
    return false;
  }
  *count = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return true;
}

bool queryPerformanceFrequency(std::int64_t* frequency) {
  timespec ts;
  if (clock_getres(CLOCK_MONOTONIC, &ts) != 0) {
    *frequency = 0;
    return false;
  }
  *frequency = 1000000000;
  return true;
}

}  // namespace KUtils
