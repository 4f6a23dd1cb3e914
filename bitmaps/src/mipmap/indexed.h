// A level 0 held as a shared byte plane read through the buffer's table.
#pragma once
#include <cstring>
#include <new>

#include "kbitmaps/mipmapbmpbuf.h"

namespace KUtils {

// Keeps level 0 as one byte per texel plus a 256-entry table, with a non-null indexBytes marking
// that form. The first pixel write turns it into ordinary texels in baseLevel and drops the plane.
// Code that only reads but needs a real Level gets a separate expanded copy, made once and kept
// beside the plane.
template <class T>
bool MipMapBmpBuf<T>::setIndexedLevel0(std::shared_ptr<const IndexedPlane> plane, const AColor colours[256]) {
  if (!plane || !plane->complete() || !colours) return false;
  std::unique_ptr<T[]> table(new (std::nothrow) T[256]);
  if (!table) return false;
  for (int i = 0; i < 256; ++i) T::fromColor(table[i], colours[i]);
  // The range a write of every texel would have left: that of the colours
  // the plane uses, as given.
  bool used[256] = {};
  const std::size_t n = static_cast<std::size_t>(plane->width) * static_cast<std::size_t>(plane->height);
  for (std::size_t i = 0; i < n; ++i) used[plane->index[i]] = true;
  const float big = 1e18f;
  AColor lo(big, big, big, big), hi(-big, -big, -big, -big);
  for (int i = 0; i < 256; ++i)
    if (used[i]) extendColorRange(lo, hi, colours[i]);
  // Everything that can fail comes before this, so a false return leaves the old image in place.
  freeData();
  width = plane->width;
  height = plane->height;
  indexPlane = std::move(plane);
  // This raw pointer stays valid only while indexPlane holds the plane.
  indexBytes = indexPlane->index.data();
  indexColours = std::move(table);
  indexMin = lo;
  indexMax = hi;
  colorDivisor = 1.0f;
  placement = PlacementWindow{0, 0, width, height, 0, 0, width, height};
  resetLevels();
  return true;
}

template <class T>
bool MipMapBmpBuf<T>::expandLevel0(Level& into) const {
  into.setSize(width, height);
  if (!into.allocate()) return false;
  for (int y = 0; y < height; ++y) {
    T* row = into.row(y);
    const std::uint8_t* in = indexBytes + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) row[x] = indexColours[in[x]];
  }
  // Texels written through the row pointer leave the level's range untouched, so it is carried
  // over here.
  into.extendRange(indexMin);
  into.extendRange(indexMax);
  return true;
}

// Frees the expanded copy without taking the lock, so no lookup may still be using a pointer from
// expandedLevel0.
template <class T>
void MipMapBmpBuf<T>::dropIndexedLevel0() {
  delete __atomic_load_n(&expandedIndexed, __ATOMIC_ACQUIRE);
  expandedIndexed = nullptr;
  indexPlane.reset();
  indexBytes = nullptr;
  indexColours.reset();
}

template <class T>
bool MipMapBmpBuf<T>::unpackLevel0() {
  if (!indexBytes) return true;
  if (!expandLevel0(baseLevel)) {
    baseLevel.freePixels();
    return false;
  }
  // The plane goes only after a full expansion; on failure the buffer stays indexed and readable.
  dropIndexedLevel0();
  return true;
}

template <class T>
typename MipMapBmpBuf<T>::Level* MipMapBmpBuf<T>::expandedLevel0() {
  Level* e = __atomic_load_n(&expandedIndexed, __ATOMIC_ACQUIRE);
  if (e) return e;
  lock.enter();
  e = expandedIndexed;
  if (!e) {
    e = new (std::nothrow) Level;
    if (e && !expandLevel0(*e)) {
      delete e;
      e = nullptr;
    }
    // The release store pairs with the acquire load above, so a reader that skips the lock sees
    // finished texels. After a failure the pointer stays null and the next call tries again.
    if (e) __atomic_store_n(&expandedIndexed, e, __ATOMIC_RELEASE);
  }
  lock.leave();
  return e;
}

template <class T>
void MipMapBmpBuf<T>::setPixel(int x, int y, const AColor& c) {
  // A write outside the image, or one whose unpacking fails, is dropped silently.
  if (!insideLevel0(x, y) || !unpackLevel0()) return;
  baseLevel.setTexel(x, y, c);
}

template <class T>
void MipMapBmpBuf<T>::getColorRange(AColor& min, AColor& max) {
  if (indexBytes) {
    min = indexMin;
    max = indexMax;
    return;
  }
  baseLevel.getRange(min, max);
}

}  // namespace KUtils
