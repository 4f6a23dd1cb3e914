#pragma once
// The clocks the side-by-side benchmarks time their turns by: the calling
// thread's processor time, which a loaded machine disturbs least, and the
// load average printed beside the figures.
#include <stdlib.h>
#include <time.h>

namespace kalobench {

inline double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

inline double loadAverage() {
  double l[1] = {0.0};
  return getloadavg(l, 1) == 1 ? l[0] : -1.0;
}

}  // namespace kalobench
