#pragma once
// The elliptical filter over one level of a tiled texture: the weighted scan
// of the shared core (kbitmaps/ellipticalfilter.h), its texels read from the
// level's tiles through the renderer's resource cache.
//
// Within one call every tile is taken from the tile table and pinned at most
// once, however often the scan meets it (rows, wraps); consecutive texels of
// a row inside one tile reuse the tile without a table look-up. At the end
// the tiles pinned are released in tile-index order, then the level, then
// the thread bracket closes. As in the other tiled lookups, a resident tile
// is read without a pin only on a pool thread inside its bracket; any other
// thread pins every tile it reads.
#include <algorithm>
#include <climits>
#include <vector>

#include "kbitmaps/ewalookup.h"
#include "kbitmaps/resource.h"
#include "kbitmaps/tiledarray2d.h"
#include "kutils/threadmanager.h"

namespace KUtils {

namespace EwaDetail {

// The tiles one call has met, with whether it pinned them.
template <class T>
class TiledLevelPins {
 public:
  TiledLevelPins(ResourceManager* cache, int thread, const MipMapTiledArray2D<T>& level)
      : cache(cache), thread(thread), level(level) {}
  TiledLevelPins(const TiledLevelPins&) = delete;
  TiledLevelPins& operator=(const TiledLevelPins&) = delete;

  // The pixels of tile t, pinned first when needed; null for a tile that
  // holds no memory (it reads as zeros).
  const T* pixels(int t) {
    const Entry* e = find(t);
    if (!e) e = add(t);
    return e->tile->pixels;
  }
  // Releases the pinned tiles in tile-index order.
  void releaseAll() {
    std::sort(data, data + count, [](const Entry& a, const Entry& b) { return a.index < b.index; });
    for (int i = 0; i < count; ++i)
      if (data[i].pinned) cache->release(thread, data[i].tile);
    count = 0;
  }

 private:
  struct Entry {
    int index;
    int pinned;
    CTextureTile<T>* tile;
  };
  // The first tiles are searched in place, without an allocation; beyond
  // them a table indexed by tile replaces the search.
  static constexpr int kSearch = 32;

  const Entry* find(int t) const {
    if (!slots.empty()) return slots[t] >= 0 ? &data[slots[t]] : nullptr;
    for (int i = 0; i < count; ++i)
      if (data[i].index == t) return &data[i];
    return nullptr;
  }
  const Entry* add(int t) {
    CTextureTile<T>* tile = level.getTile(t);
    const Entry e{t, TexelFetchDetail::hold(cache, thread, tile), tile};
    if (count < kSearch) {
      inlineEntries[count] = e;
    } else {
      if (spilled.empty()) {
        spilled.assign(inlineEntries, inlineEntries + count);
        slots.assign(static_cast<std::size_t>(level.getTileCount()), -1);
        for (int i = 0; i < count; ++i) slots[inlineEntries[i].index] = i;
      }
      spilled.push_back(e);
      data = spilled.data();
      slots[t] = count;
    }
    return &data[count++];
  }

  ResourceManager* cache;
  int thread;
  const MipMapTiledArray2D<T>& level;
  Entry inlineEntries[kSearch];
  Entry* data = inlineEntries;
  int count = 0;
  std::vector<Entry> spilled;
  std::vector<int> slots;
};

// One row of the scan: the run remembers the tile of the last texel taken
// while the next texel taken is its right neighbour in the same tile.
template <class T>
struct TiledLevelRow {
  TiledLevelPins<T>* pins;
  const MipMapTiledArray2D<T>* level;
  int wy;
  const T* run = nullptr;  // the run's tile pixels, offset to the run's row
  int runColumn = 0;
  int lastColumn = INT_MIN;

  AColor at(int wx) {
    const int tw = level->getTileWidth();
    if (run && wx == lastColumn + 1) {
      ++runColumn;
    } else {
      const int th = level->getTileHeight();
      const int t = (wy / th) * level->getTilesX() + wx / tw;
      const T* px = pins->pixels(t);
      runColumn = wx % tw;
      run = px ? px + (wy % th) * tw : nullptr;
      lastColumn = wx;
      if (!run) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
    }
    lastColumn = wx;
    const T& texel = run[runColumn];
    if (runColumn >= tw - 1) run = nullptr;
    return fetchedColor<T>(texel);
  }
};

}  // namespace EwaDetail

// The Gaussian-weighted mean over the texels of the job's level inside its
// ellipse. A level the source cannot give reads (0, 0, 0, -1e18); so does a
// level whose tile table cannot be had.
template <class T>
AColor& ewaFilterTiledLevel(AColor& out, const EllipticalFilterJob<T>& job) {
  ImgBufferEx<T>* got = job.levelSource->getLevel(job.levelIndex);
  if (!got) return out = noImageColor();
  const MipMapTiledArray2D<T>& level = static_cast<const MipMapTiledArray2D<T>&>(*got);
  ResourceManager* cache = job.resourceManager;
  const int thread = job.threadManager ? job.threadManager->getThreadIndex() : -1;
  if (thread != -1) cache->beginThread(thread);
  Resource* levelResource = const_cast<MipMapTiledArray2D<T>*>(&level);
  const bool levelPinned = TexelFetchDetail::hold(cache, thread, levelResource);
  EwaDetail::TiledLevelPins<T> pins(cache, thread, level);
  if (level.isEmpty()) {
    out = noImageColor();
  } else {
    EwaLevelSetup s = job.setup();
    s.T = (job.radius * job.radius) * job.coefF;
    out = ewaAccumulate(s, &job.weightTable->ewaWeights[0], job.levelWidth, job.levelHeight, [&](int wy) {
      return EwaDetail::TiledLevelRow<T>{&pins, &level, wy};
    });
  }
  pins.releaseAll();
  if (levelPinned) cache->release(thread, levelResource);
  if (thread != -1) cache->endThread(thread);
  return out;
}

}  // namespace KUtils
