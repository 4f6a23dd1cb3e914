#pragma once
// Small pieces the displaced triangles and the grids all build on: vertex
// weights, corner blends, the box margin and the pooled allocations. Kept
// here, not in the public headers: they are how these sources agree, not
// what callers use.
#include <cmath>
#include <cstdint>
#include <new>

#include "displacement/grids.h"
#include "kutils/box.h"
#include "kutils/exception.h"
#include "kutils/slotpool.h"
#include "kutils/vector.h"

namespace KUtils {
namespace gridhelpers {

// The corner weights of grid vertex (row i, column j) of a grid with n
// segments per edge.
inline Vector weightsAt(std::int64_t i, std::int64_t j, std::int64_t n) {
  return Vector(1.0f - float(j) / float(n) - float(i) / float(n), float(j) / float(n), float(i) / float(n));
}
inline Vector mix(const Vector c[3], const Vector& w) { return c[0] * w.x + c[1] * w.y + c[2] * w.z; }

// Widens a box by a relative margin so that points rounded on the way into
// the grid stay inside it.
inline void enlargeBox(Box& b) {
  for (int a = 0; a < 3; a++) {
    b.pmin[a] = b.pmin[a] - (std::fabs(b.pmin[a]) + 1.0f) * 1e-5f;
    b.pmax[a] = b.pmax[a] + (std::fabs(b.pmax[a]) + 1.0f) * 1e-5f;
  }
}

// A T built in a slot of `pool`; the slot goes back when construction fails.
template <class T>
T* newFromPool(SlotMemoryPool& pool) {
  void* mem = pool.allocate();
  if (!mem) throw ExceptionMsg("[MemoryPool] Could not allocate memory");
  try {
    return new (mem) T;
  } catch (...) {
    pool.free(mem);
    throw;
  }
}

// Destroys every element of `list` into `pool`; the number freed.
template <class T>
std::int64_t freePooledList(SlotMemoryPool& pool, PrimitiveList<T>& list) {
  std::int64_t n = 0;
  for (T* t = list.head; t;) {
    T* next = t->next;
    t->~T();
    pool.free(t);
    t = next;
    n++;
  }
  list.head = list.tail = nullptr;
  return n;
}

}  // namespace gridhelpers
}  // namespace KUtils
