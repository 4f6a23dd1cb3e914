// The transparency scan: an image with no texel below alpha 0.999999 gets
// its alpha from its luminance; any transparency leaves it as it is. Only
// the types that store an alpha have anything to do.
#pragma once
#include "kbitmaps/mipmapbmpbuf.h"
#include "kutils/multithreadedfor.h"
#include "kutils/numa.h"

namespace KUtils {

namespace TransparencyDetail {
inline int bandStart(int t, int rows, int chunks) {
  return static_cast<int>(static_cast<std::int64_t>(t) * rows / chunks);
}
}  // namespace TransparencyDetail

template <class T>
class MipMapBmpBuf<T>::CheckImageTransparencyMT final : public MultiThreadedForOf<CheckImageTransparencyMT> {
 public:
  CheckImageTransparencyMT(MipMapBmpBuf* b, int chunks) : owner(b), chunkCount(chunks) {}
  void process(int t, int*, int, int) override {
    const int y0 = TransparencyDetail::bandStart(t, owner->height, chunkCount);
    const int y1 = TransparencyDetail::bandStart(t + 1, owner->height, chunkCount);
    for (int y = y0; y < y1; ++y) {
      const T* row = owner->baseLevel.row(y);
      for (int x = 0; x < owner->width; ++x) {
        const double alpha = T::toColor(row[x]).a;
        if (0.999999 > alpha) {
          __atomic_store_n(&transparentFound, 1, __ATOMIC_RELAXED);
          return;
        }
      }
      // Another band found one: the answer is known.
      if (__atomic_load_n(&transparentFound, __ATOMIC_RELAXED)) return;
    }
  }
  int found() const { return __atomic_load_n(&transparentFound, __ATOMIC_RELAXED); }

 private:
  MipMapBmpBuf* owner;
  int chunkCount;
  int transparentFound = 0;
};

template <class T>
class MipMapBmpBuf<T>::AlphaFromLuminanceMT final : public MultiThreadedForOf<AlphaFromLuminanceMT> {
 public:
  AlphaFromLuminanceMT(MipMapBmpBuf* b, int chunks) : owner(b), chunkCount(chunks) {}
  void process(int t, int*, int, int) override {
    const int y0 = TransparencyDetail::bandStart(t, owner->height, chunkCount);
    const int y1 = TransparencyDetail::bandStart(t + 1, owner->height, chunkCount);
    for (int y = y0; y < y1; ++y) {
      T* row = owner->baseLevel.row(y);
      for (int x = 0; x < owner->width; ++x) {
        const AColor c = T::toColor(row[x]);
        T::fromColor(row[x], AColor(c.r, c.g, c.b, (c.r * 0.3f + c.g * 0.59f) + c.b * 0.11f));
      }
    }
  }

 private:
  MipMapBmpBuf* owner;
  int chunkCount;
};

template <class T>
void MipMapBmpBuf<T>::checkTransparency() {
  if constexpr (T::kStoredAlpha) {
    if (!hasLevel0()) return;
    // The scan walks texel rows, and a rewrite would need them.
    if (!unpackLevel0()) return;
    if (!threadManager) threadManager = acquireSharedThreadManager();
    const int n = getNumProcessors();
    CheckImageTransparencyMT scan(this, n);
    runMultiThreadedFor(&scan, threadManager, n, n, nullptr, 1);
    if (scan.found()) return;
    AlphaFromLuminanceMT rewrite(this, n);
    runMultiThreadedFor(&rewrite, threadManager, n, n, nullptr, 1);
  }
}

}  // namespace KUtils
