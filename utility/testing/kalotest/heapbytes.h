// Bytes the heap holds (small blocks and mapped ones), for tests that
// measure what a structure keeps; under a sanitizer its allocator's own
// count, since the sanitizer's heap is not malloc's.
#ifndef KALOTEST_HEAPBYTES_H
#define KALOTEST_HEAPBYTES_H

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KALOTEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KALOTEST_SANITIZER_HEAP 1
#endif
#endif
#ifdef KALOTEST_SANITIZER_HEAP
// The sanitizer runtime's own count; GCC installs no header declaring it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace KaloTest {

inline std::size_t heapBytes() {
#ifdef KALOTEST_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

}  // namespace KaloTest

#endif
