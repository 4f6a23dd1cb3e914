#pragma once
// The clocks the side-by-side benchmarks time their turns by: the calling
// thread's processor time, which a loaded machine disturbs least, and the
// load average printed beside the figures.
#include <stdlib.h>
#include <time.h>

#include <cstddef>
#include <vector>

namespace kalobench {

inline double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

inline double wallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The whole process's processor time: every thread a library starts counted.
inline double processSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

inline double loadAverage() {
  double l[1] = {0.0};
  return getloadavg(l, 1) == 1 ? l[0] : -1.0;
}

// One pass over the rays in turns of `turn` (the last may be shorter):
// each side traces the turn in order, timed on the thread's clock, its
// seconds added to seconds[i] (side i). On a shared machine every side of
// a turn meets the same load.
template <class Ray, class... Sides>
void inTurns(const std::vector<Ray>& rays, std::size_t turn, double (&seconds)[sizeof...(Sides)], Sides&&... sides) {
  for (std::size_t begin = 0; begin < rays.size(); begin += turn) {
    const std::size_t end = rays.size() - begin > turn ? begin + turn : rays.size();
    const std::vector<Ray> part(rays.begin() + long(begin), rays.begin() + long(end));
    std::size_t i = 0;
    const auto timed = [&](auto&& side) {
      const double t0 = threadSeconds();
      side(part);
      seconds[i++] += threadSeconds() - t0;
    };
    (timed(sides), ...);
  }
}

}  // namespace kalobench
