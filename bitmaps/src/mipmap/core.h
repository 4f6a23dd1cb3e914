// Construction, the per-type bookkeeping, sizing and the small operations
// of MipMapBmpBuf. Included by the instantiation units only.
#pragma once
#include <cstdlib>
#include <cstring>

#include "kbitmaps/mipmapbmpbuf.h"
#include "kutils/format.h"

namespace KUtils {

// Creates, sizes and frees a mip-mapped buffer and keeps one thread manager per texel type for the
// live buffers. The constructors add the buffer to liveCount and the destructor takes it out; the
// shared manager is made on first demand and deleted once the count is zero, all under
// liveCountLock. setSize allocates level 0 and resetLevels sets up tables for it alone, while
// getLevelPixel has a further level built when it finds it unbuilt.
template <class T>
int MipMapBmpBuf<T>::liveCount = 0;
template <class T>
SimpleCriticalSection MipMapBmpBuf<T>::liveCountLock;
template <class T>
ThreadManager* MipMapBmpBuf<T>::sharedThreadManager = nullptr;

template <class T>
MipMapBmpBuf<T>::MipMapBmpBuf(ThreadManager* pool) {
  registerBuffer(pool);
}

// The layout tells initFromPixels how to read its data: 0 means packed texels, 1 means planes with
// a single alpha for the whole image, and other values mean planes with one alpha per pixel. A
// missing alpha plane counts as opaque.
template <class T>
MipMapBmpBuf<T>::MipMapBmpBuf(ThreadManager* pool, int layout) : inputLayout(layout) {
  registerBuffer(pool);
}

// The caller owns the new buffer, which starts without a thread manager.
template <class T>
MipMapBmpBuf<T>* MipMapBmpBuf<T>::withInputLayout(int layout) {
  return new MipMapBmpBuf(nullptr, layout);
}

template <class T>
void MipMapBmpBuf<T>::registerBuffer(ThreadManager* pool) {
  liveCountLock.enter();
  ++liveCount;
  liveCountLock.leave();
  height = width = levelCount = 0;
  interpolationType = filterType = 0;
  ewaWeightsReady = 0;
  threadManager = pool;
}

template <class T>
MipMapBmpBuf<T>::~MipMapBmpBuf() {
  freeData();
  liveCountLock.enter();
  --liveCount;
  liveCountLock.leave();
  // Must follow the decrement, because the manager is deleted only at a count of zero.
  releaseSharedThreadManager();
}

template <class T>
ThreadManager* MipMapBmpBuf<T>::acquireSharedThreadManager() {
  liveCountLock.enter();
  if (!sharedThreadManager) sharedThreadManager = newThreadManager();
  ThreadManager* pool = sharedThreadManager;
  liveCountLock.leave();
  return pool;
}

template <class T>
void MipMapBmpBuf<T>::releaseSharedThreadManager() {
  liveCountLock.enter();
  // The count is tested under the lock, so a buffer made since the destructor's decrement keeps
  // the manager alive.
  if (sharedThreadManager && liveCount == 0) {
    deleteThreadManager(sharedThreadManager);
    sharedThreadManager = nullptr;
  }
  liveCountLock.leave();
}

template <class T>
int MipMapBmpBuf<T>::getLiveCount() {
  liveCountLock.enter();
  const int n = liveCount;
  liveCountLock.leave();
  return n;
}

// Does not create the manager; null means that there is none at the moment.
template <class T>
ThreadManager* MipMapBmpBuf<T>::peekSharedThreadManager() {
  liveCountLock.enter();
  ThreadManager* pool = sharedThreadManager;
  liveCountLock.leave();
  return pool;
}

template <class T>
void MipMapBmpBuf<T>::freeLevelTables() {
  if (levels) {
    // levels[0] points at the member baseLevel and must not be deleted. The loop needs the old
    // levelCount, so the callers change it only afterwards.
    for (int i = 1; i < levelCount; ++i) delete levels[i];
  }
  delete[] levelPixelCounts;
  delete[] levels;
  delete[] levelWidths;
  delete[] levelHeights;
  delete[] levelBuilt;
  levelPixelCounts = levelWidths = levelHeights = nullptr;
  levels = nullptr;
  levelBuilt = nullptr;
}

template <class T>
void MipMapBmpBuf<T>::freeData() {
  baseLevel.freePixels();
  dropIndexedLevel0();
  freeLevelTables();
  height = width = levelCount = 0;
}

// One level: level 0 alone, built.
template <class T>
void MipMapBmpBuf<T>::resetLevels() {
  freeLevelTables();
  levelCount = 1;
  levelPixelCounts = new int[1]{width * height};
  levels = new Level* [1] { &baseLevel };
  levelWidths = new int[1]{width};
  levelHeights = new int[1]{height};
  levelBuilt = new std::int32_t[1]{1};
}

template <class T>
void MipMapBmpBuf<T>::setSize(int w, int h) {
  // An unchanged size keeps the texels and the levels already built.
  if (w == width && h == height) return;
  freeData();
  // A negative size becomes 0: setSize(-5, 8) gives a width of 0 and a height of 8.
  width = w < 0 ? 0 : w;
  height = h < 0 ? 0 : h;
  baseLevel.setSize(width, height);
  baseLevel.allocate();
  placement = PlacementWindow{0, 0, width, height, 0, 0, width, height};
  resetLevels();
}

template <class T>
std::int64_t MipMapBmpBuf<T>::getMemUsage() {
  if (!levels) return 0;
  std::int64_t bytes = 0;
  for (int i = 0; i < levelCount; ++i) {
    // A level in the making may be counted or not; its pointer is stored
    // before its texels.
    const Level* l = __atomic_load_n(&levels[i], __ATOMIC_ACQUIRE);
    if (!l || l->isEmpty()) continue;
    bytes += static_cast<std::int64_t>(static_cast<std::uint32_t>(l->getWidth()) *
                                       static_cast<std::uint32_t>(l->getHeight())) *
             static_cast<std::int64_t>(sizeof(T));
  }
  // An indexed level 0 costs this buffer its table (and the copy the
  // elliptical filter made); the plane is counted by whoever shares it out.
  if (indexBytes) {
    // The table holds 256 texels, so a T of 4 bytes adds 1024 bytes.
    bytes += 256 * static_cast<std::int64_t>(sizeof(T));
    if (const Level* e = __atomic_load_n(&expandedIndexed, __ATOMIC_ACQUIRE))
      bytes += static_cast<std::int64_t>(e->getWidth()) * e->getHeight() * static_cast<std::int64_t>(sizeof(T));
  }
  return bytes;
}

template <class T>
AColor MipMapBmpBuf<T>::getLevelPixel(int x, int y, int level) {
  if (level < 0 || level >= levelCount || !hasLevel0()) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  if (!isLevelBuilt(level)) buildLevel(level);
  // A level whose memory could not be had stays unbuilt and holds nothing.
  if (!isLevelBuilt(level)) return noImageColor();
  // A position outside the level reads nothing beyond it.
  if (x < 0 || y < 0 || x >= levelWidths[level] || y >= levelHeights[level]) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  return T::toColor(levelTexel(level, x, y));
}

template <class T>
const char* MipMapBmpBuf<T>::getName(char* buffer, int size) {
  safeSnprintf(buffer, size, "MipMapBmpBuf<%s>", T::kName);
  return buffer;
}

template <class T>
void MipMapBmpBuf<T>::setFilterParams(const MipMapFilterParams& params) {
  // Only sharpness outdates the weights; a change of the other parameters keeps them. A NaN never
  // compares equal, so it clears the flag on every call.
  if (!(params.sharpness == filterParams.sharpness)) interlockedStore32(&ewaWeightsReady, 0);
  filterParams = params;
}

}  // namespace KUtils
