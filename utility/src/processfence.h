#pragma once
// Fences for a hand-shake whose one side runs often and the other seldom: a
// thread that stores a change and then looks whether anybody sleeps on it,
// against a thread that counts itself a sleeper and then looks at the
// change once more before it sleeps. Each side needs its store seen before
// its look. With the kernel's process-wide barrier (membarrier) the seldom
// side pays for both: its barrier runs a full fence on every processor that
// runs a thread of the process, so the often side needs none and its store
// can complete while it goes on, instead of holding it until the line is
// its own. Without that barrier both sides fence. The registration is the
// address space's: a forked child has it too, and an exec drops it along
// with everything that could rely on it.
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace KUtils::processfence {

namespace detail {
// 1 once the process barrier is registered; settled before any side uses it.
inline int usable = -1;

inline int settleOnce() {
  const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) ||
      !(commands & MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED))
    return 0;
  return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 ? 1 : 0;
}
}  // namespace detail

// Settles which fences are used. Called before any thread uses frequent()
// or seldom() on a hand-shake (by whatever makes the objects they meet in),
// so that both sides of one hand-shake always agree.
inline void settle() {
  static const int once = [] {
    const int u = detail::settleOnce();
    __atomic_store_n(&detail::usable, u, __ATOMIC_RELEASE);
    return u;
  }();
  (void)once;
}

inline bool processWide() { return __atomic_load_n(&detail::usable, __ATOMIC_RELAXED) == 1; }

// Between the often side's store and its look.
inline void frequent() {
  if (processWide())
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
  else
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

// Between the seldom side's store and its look.
inline void seldom() {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (processWide()) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

}  // namespace KUtils::processfence
