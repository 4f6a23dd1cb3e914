#pragma once
// Process-private futex waits and wakes, the kernel half of the library's
// own locks and semaphores. A wake after the waiter has freed the word is
// harmless: private futexes are keyed by address and the word is not read.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

#include "kutils/cpupause.h"

namespace KUtils::futex {

// Sleeps while *word holds expected, until woken or the relative timeout (null:
// none) passes. Spurious returns happen; callers test their condition again.
inline void wait(std::uint32_t* word, std::uint32_t expected, const timespec* relative = nullptr) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0);
}

inline void wake(std::uint32_t* word, int count) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

using KUtils::cpuPause;

// How long a waiter watches its word before it sleeps. A wake costs the
// waker and the sleeper a system call each, a few microseconds; watching
// longer than that only takes the processor from the threads that do the
// work. The bound is in time, not in pauses: a pause lasts from a few cycles
// to over a hundred depending on the processor.
constexpr long watchNanoseconds = 10000;

// Calls ready() between pauses until it is true (true) or the watch is over
// (false).
template <class Ready>
inline bool watch(Ready&& ready) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (ready()) return true;
      cpuPause();
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long passed =
        (static_cast<long long>(now.tv_sec) - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
    if (passed >= watchNanoseconds) return ready();
  }
}

}  // namespace KUtils::futex
