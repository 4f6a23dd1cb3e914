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

namespace KUtils::futex {

// Sleeps while *word holds expected, until woken or the relative timeout (null:
// none) passes. Spurious returns happen; callers test their condition again.
inline void wait(std::uint32_t* word, std::uint32_t expected, const timespec* relative = nullptr) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0);
}

inline void wake(std::uint32_t* word, int count) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace KUtils::futex
