// The one sort of the volume lights (the pre-passes' brightest-first cut
// and the light packs' split): orders a range by a "goes after" predicate,
// a stable merge sort of the range's halves through one scratch buffer
// from 7 elements on (equal elements keep their order), a pairwise
// exchange sort below, which may swap equal ones. Without a buffer it
// allocates one; when that cannot be had it throws KUtils::ExceptionMsg
// and leaves the range untouched.
#pragma once

#include <cstddef>
#include <new>

#include "kutils/exception.h"

namespace sortrange_detail {

template <class T, class GoesAfter>
void mergeSort(T* first, int n, T* buffer, GoesAfter& goesAfter) {
  if (n >= 7) {
    const int half = n / 2;
    mergeSort(first, half, buffer, goesAfter);
    mergeSort(first + half, n - half, buffer + half, goesAfter);
    int i = 0, j = half, k = 0;
    while (i < half && j < n) {
      if (goesAfter(first[i], first[j]))
        buffer[k++] = first[j++];
      else
        buffer[k++] = first[i++];
    }
    while (i < half) buffer[k++] = first[i++];
    while (j < n) buffer[k++] = first[j++];
    for (k = 0; k < n; k++) first[k] = buffer[k];
    return;
  }
  for (int i = 0; i + 1 < n; i++)
    for (int j = i + 1; j < n; j++)
      if (goesAfter(first[i], first[j])) {
        T t = first[i];
        first[i] = first[j];
        first[j] = t;
      }
}

}  // namespace sortrange_detail

template <class T, class GoesAfter>
void sortRange(T* first, int n, T* buffer, GoesAfter goesAfter) {
  if (n < 2) return;
  T* own = nullptr;
  if (n >= 7 && !buffer) {
    own = new (std::nothrow) T[std::size_t(n)];
    if (!own) throw KUtils::ExceptionMsg("Could not allocate the sort buffer of %d lights", n);
    buffer = own;
  }
  sortrange_detail::mergeSort(first, n, buffer, goesAfter);
  delete[] own;
}
