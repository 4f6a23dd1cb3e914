// The mip chain: its layout, the on-demand building of levels in parallel
// row bands, and the elliptical filter's access to levels.
#pragma once
#include <new>

#include "kbitmaps/mipmapbmpbuf.h"
#include "kutils/multithreadedfor.h"
#include "kutils/numa.h"

namespace KUtils {

// Levels smaller than this are built on the calling thread.
constexpr std::int64_t kInlineBuildTexels = 16384;

template <class T>
void MipMapBmpBuf<T>::prepareMipMaps(int enable) {
  if (!hasLevel0() || enable == 0 || levelCount > 1) return;
  freeLevelTables();
  int m = width > height ? width : height;
  int n = 1;
  while (m > 1) {
    m = (m + 1) / 2;
    ++n;
  }
  if (n == 1) n = 2;
  levelCount = n;
  levelPixelCounts = new int[n];
  levels = new Level*[n];
  levelWidths = new int[n];
  levelHeights = new int[n];
  levelBuilt = new std::int32_t[n];
  int w = width, h = height;
  for (int k = 0; k < n; ++k) {
    levels[k] = nullptr;
    levelBuilt[k] = 0;
    levelWidths[k] = w;
    levelHeights[k] = h;
    levelPixelCounts[k] = w * h;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  levels[0] = &baseLevel;
  levelBuilt[0] = 1;
  buildGaussianTable(weights, filterParams.sharpness);
  interlockedStore32(&ewaWeightsReady, 1);
}

// One level from the level below, in bands of whole destination rows. Each
// band writes only its own rows and reads only the complete source level.
template <class T>
class MipMapBmpBuf<T>::BuildPlaneMT final : public MultiThreadedForOf<BuildPlaneMT> {
 public:
  BuildPlaneMT(MipMapBmpBuf* b, int chunks) : owner(b), chunkCount(chunks) {}

  void setLevel(int l, Level* destination, Level* source, int half) {
    level = l;
    dst = destination;
    src = source;
    exactHalf = half;
    fromIndexed = l == 1 && owner->indexBytes != nullptr;
  }

  void process(int index, int*, int, int) override { runRange(index); }

  void runRange(int t) {
    const int H = owner->levelHeights[level];
    const int W = owner->levelWidths[level];
    const int y0 = static_cast<int>(static_cast<std::int64_t>(t) * H / chunkCount);
    const int y1 = static_cast<int>(static_cast<std::int64_t>(t + 1) * H / chunkCount);
    if (y0 >= y1) return;
    if (exactHalf) {
      for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < W; ++x) {
          const AColor a = T::toColor(source(2 * x, 2 * y));
          const AColor b = T::toColor(source(2 * x + 1, 2 * y));
          const AColor c = T::toColor(source(2 * x, 2 * y + 1));
          const AColor d = T::toColor(source(2 * x + 1, 2 * y + 1));
          const AColor mean((((a.r + b.r) + c.r) + d.r) * 0.25f, (((a.g + b.g) + c.g) + d.g) * 0.25f,
                            (((a.b + b.b) + c.b) + d.b) * 0.25f, (((a.a + b.a) + c.a) + d.a) * 0.25f);
          T::fromColor(*dst->texel(x, y), mean);
        }
      }
      return;
    }
    const int Ws = owner->levelWidths[level - 1];
    const int Hs = owner->levelHeights[level - 1];
    const double ratioX = static_cast<double>(Ws) / W, scaleX = static_cast<double>(W) / Ws;
    const double ratioY = static_cast<double>(Hs) / H, scaleY = static_cast<double>(H) / Hs;
    for (int y = y0; y < y1; ++y) {
      int r[3];
      double sy[3];
      boxFootprint3(y * ratioY, y * ratioY + ratioY, scaleY, r, sy);
      if (r[2] >= Hs) r[2] = r[1];
      for (int x = 0; x < W; ++x) {
        int c[3];
        double sx[3];
        boxFootprint3(x * ratioX, x * ratioX + ratioX, scaleX, c, sx);
        if (c[2] >= Ws) c[2] = c[1];
        float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float total = 0.0f;
        for (int k = 0; k < 3; ++k) {
          for (int l = 0; l < 3; ++l) {
            const float w = static_cast<float>(sx[k] * sy[l]);
            if (!(w > 0.0f)) continue;
            const AColor v = T::toColor(source(c[k], r[l]));
            sum[0] += w * v.r;
            sum[1] += w * v.g;
            sum[2] += w * v.b;
            sum[3] += w * v.a;
            total += w;
          }
        }
        // The shares sum to 1 only up to rounding; a sum below 1 darkened
        // every odd-sized level a little more.
        if (total > 0.0f && total != 1.0f)
          for (float& s : sum) s /= total;
        T::fromColor(*dst->texel(x, y), AColor(sum[0], sum[1], sum[2], sum[3]));
      }
    }
  }

 private:
  const T& source(int x, int y) const { return fromIndexed ? owner->level0Texel(x, y) : *src->texel(x, y); }

  MipMapBmpBuf* owner;
  int chunkCount;
  int level = 0;
  int exactHalf = 0;
  bool fromIndexed = false;
  Level* dst = nullptr;
  Level* src = nullptr;
};

template <class T>
void MipMapBmpBuf<T>::buildLevel(int L) {
  lock.enter();
  if (interlockedLoad32(&levelBuilt[L])) {
    lock.leave();
    return;
  }
  if (!threadManager) threadManager = acquireSharedThreadManager();
  const int n = getNumProcessors();
  BuildPlaneMT job(this, n);
  for (int i = 1; i <= L; ++i) {
    if (interlockedLoad32(&levelBuilt[i])) continue;
    // A level left empty by an earlier failed allocation gets a fresh try.
    Level* level = levels[i];
    if (!level) {
      level = new (std::nothrow) Level;
      if (!level) break;
      __atomic_store_n(&levels[i], level, __ATOMIC_RELEASE);
    }
    level->setSize(levelWidths[i], levelHeights[i]);
    if (!level->allocate()) break;
    const int half = levelWidths[i] * 2 == levelWidths[i - 1] && levelHeights[i] * 2 == levelHeights[i - 1];
    job.setLevel(i, level, levels[i - 1], half);
    // Waking the pool costs more than building a small level; the bands
    // give the same texels on whichever thread they run.
    if (static_cast<std::int64_t>(levelWidths[i]) * levelHeights[i] < kInlineBuildTexels) {
      for (int t = 0; t < n; ++t) job.runRange(t);
    } else {
      runMultiThreadedFor(&job, threadManager, n, n, nullptr, 1);
    }
    interlockedIncrement32(&levelsComputed);
    interlockedStore32(&levelBuilt[i], 1);
  }
  lock.leave();
}

template <class T>
ImgBufferEx<T>* MipMapBmpBuf<T>::EllipticalFilterCallbackArray2D::getLevel(int index) {
  if (index < 0 || index >= owner->levelCount) return nullptr;
  if (index == 0 && owner->indexBytes) return owner->expandedLevel0();
  if (!owner->isLevelBuilt(index)) owner->buildLevel(index);
  if (!owner->isLevelBuilt(index)) return nullptr;
  return owner->levels[index];
}

}  // namespace KUtils
