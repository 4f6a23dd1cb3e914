// Which build of the hair trees' wide walks runs: the plain one or the AVX2
// one, chosen at the first walk (or by useHairWalk).
#pragma once

#include <atomic>

// The walks are compiled twice, for any x86-64 processor and for AVX2: the
// same operations in the same order and no fused multiply-add, so the same
// bits either way; AVX2's three-operand forms spare the register copies the
// two-operand ones need, a tenth to a fifth of a walk's instructions. The
// build is chosen at the first walk rather than by the loader (an indirect
// function resolved while relocating runs before the sanitizers' runtimes
// start).
#if defined(__x86_64__) || defined(__i386__)
#define KALO_AVX2 __attribute__((target("avx2")))
#else
#define KALO_AVX2
#endif

namespace KUtils {
namespace hairwalk {

#if defined(__x86_64__) || defined(__i386__)
inline bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#else
inline bool hasAvx2() { return false; }
#endif

// 0: not chosen yet; 1: the plain build; 2: AVX2. One for every walk of
// the module.
extern std::atomic<int> walkBuild __attribute__((visibility("hidden")));

inline bool walkAvx2() {
  int b = walkBuild.load(std::memory_order_relaxed);
  if (b == 0) {
    b = hasAvx2() ? 2 : 1;
    walkBuild.store(b, std::memory_order_relaxed);
  }
  return b == 2;
}

}  // namespace hairwalk
}  // namespace KUtils
