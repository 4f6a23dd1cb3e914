#pragma once
// A spinning thread's hint to the processor that it waits: it yields the
// core's shared resources to its sibling and leaves the loop without the
// penalty of a mis-speculated memory order.

namespace KUtils {

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace KUtils
