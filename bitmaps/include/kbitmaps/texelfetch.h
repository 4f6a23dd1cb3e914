#pragma once
// Gathering an N x N block of texels from a tiled level through the
// renderer's cache: the tiles the block lies in are held for the moment of
// the read and let go again, each tile once however many texels it gives.
//
// A resource is held by the rule every tiled read shares: a pool thread
// (index 0 or above, inside its cache bracket) reads a resource the cache
// reports resident without acquiring it; anything else is acquired before
// the read and released after it. A thread outside the pool (-1) has no
// bracket to keep a resident tile from being evicted under it, so it
// acquires every resource it reads.
#include <cstddef>
#include <type_traits>

#include "kbitmaps/pixeltypes.h"
#include "kbitmaps/resource.h"
#include "kbitmaps/tiledarray2d.h"

namespace KUtils {

namespace TexelFetchDetail {

// True when the caller must release the resource after its read.
inline bool hold(ResourceManager* cache, int thread, Resource* r) {
  if (thread >= 0 && cache->isResident(r)) return false;
  cache->acquire(thread, r);
  return true;
}

// Where one thread's fetches in a level are heading. A render's lookups
// move along a path in steps of nearly one size (a row of pixels, a ray
// bundle), so the block some fetches on lies about as far again as the path
// came over the last ones. Threads that share a texture's rows (each takes
// every n-th row of a bucket) find nothing of their own last row in their
// caches: each new line of a block comes from memory or another processor,
// and without asking for it ahead the lookup waits for it. Asking for the
// lines around the current block does not help: the path has left most of
// them behind before it would read them.
//
// Two levels are followed at once (a mip-mapped lookup blends two); a third
// takes the place of the one followed longest.
class PathPredictor {
 public:
  // Fetches the prediction spans: it looks as far ahead as that many
  // fetches went.
  static constexpr int kSpan = 4;
  // A path that went further than this on either axis over the span
  // jumped (a new row, a wrap): it predicts nothing.
  static constexpr int kMaxStep = 64;

  // Records the fetch of a block at (x, y) in the level and answers in
  // (aheadX, aheadY) where the block kSpan fetches on will be; false while
  // the level's path is shorter than kSpan fetches or just jumped.
  bool next(const void* level, int x, int y, int& aheadX, int& aheadY) {
    Track* t = &tracks[0];
    if (tracks[1].level == level)
      t = &tracks[1];
    else if (tracks[0].level != level) {
      t = &tracks[newest == 0 ? 1 : 0];
      *t = Track{};
      t->level = level;
    }
    newest = t == &tracks[0] ? 0 : 1;
    const int slot = static_cast<int>(t->count % kSpan);
    const bool known = t->count >= kSpan;
    const int dx = x - t->x[slot], dy = y - t->y[slot];
    t->x[slot] = x, t->y[slot] = y;
    ++t->count;
    if (!known || dx < -kMaxStep || dx > kMaxStep || dy < -kMaxStep || dy > kMaxStep) return false;
    aheadX = x + dx, aheadY = y + dy;
    return true;
  }

 private:
  struct Track {
    const void* level = nullptr;
    int x[kSpan] = {}, y[kSpan] = {};
    unsigned count = 0;
  };
  Track tracks[2];
  int newest = 0;
};

inline PathPredictor& threadPath() {
  static thread_local PathPredictor path;
  return path;
}

// The first texel of the N x N block that the thread's path in the level
// reaches next, when it lies in the same tile as the current block (a tile
// not held may be given back at any time); null otherwise. (col, row) is
// the current block's corner in the tile, (x, y) in the level; the fetch is
// recorded in the path.
template <int N, class T>
const T* blockAhead(PathPredictor& path, const void* level, const T* pixels, int tileWidth, int tileHeight, int x,
                    int y, int col, int row) {
  int ax, ay;
  if (!path.next(level, x, y, ax, ay)) return nullptr;
  const int c = col + (ax - x), r = row + (ay - y);
  if (c < 0 || r < 0 || c > tileWidth - N || r > tileHeight - N) return nullptr;
  return pixels + static_cast<std::ptrdiff_t>(r) * tileWidth + c;
}

// Asks for the lines of that block.
template <int N, class T>
void prefetchAhead(const void* level, const T* pixels, int tileWidth, int tileHeight, int x, int y, int col, int row) {
  const T* block = blockAhead<N>(threadPath(), level, pixels, tileWidth, tileHeight, x, y, col, row);
  if (!block) return;
  for (int j = 0; j < N; ++j) {
    const T* line = block + static_cast<std::ptrdiff_t>(j) * tileWidth;
    __builtin_prefetch(line);
    // A block's row may end in the next line.
    if constexpr (N > 1) __builtin_prefetch(line + (N - 1));
  }
}

}  // namespace TexelFetchDetail

// The colour the fetchers give for a texel: the pixel type's own reading,
// except that the three-byte types keep the fetch's arithmetic (unsigned
// bytes divided by 255, the signed Maya alpha from the integer sum).
template <class T>
AColor fetchedColor(const T& t) {
  if constexpr (std::is_same_v<T, RGB24Bmp>) {
    return AColor(t.r / 255.0f, t.g / 255.0f, t.b / 255.0f, 1.0f);
  } else if constexpr (std::is_same_v<T, RGB24BmpMayaSigned>) {
    using PixelConst::k127;
    const float a = static_cast<float>(t.r + t.g + t.b) * PixelConst::k3 * k127;
    return AColor(t.r * k127, t.g * k127, t.b * k127, a);
  } else {
    return T::toColor(t);
  }
}

// Fills out[r * N + c] with decode(texel at column xs[c], row ys[r]) of the
// level. The numbers lie inside the level (already wrapped or clamped) and
// may repeat. Answers false, writing nothing, when the level holds no tiles
// (its size could not be had from the file).
//
// The fetch brackets itself. A pool thread first reads inside its bracket,
// without pins, when the level and every tile of the block are resident.
// Otherwise the bracket is closed before anything is acquired, so a thread
// that waits for a tile to be read or for memory holds no bracket that
// keeps the cache from giving evicted memory back; its pins keep what it
// reads. Every tile is then held once and let go in the order first met,
// the level last.
template <int N, class T, class V, class Decode>
bool fetchTexelBlock(const int* xs, const int* ys, int tileWidth, int tileHeight, TiledArray2D<T>& level,
                     ResourceManager* cache, int thread, V* out, Decode&& decode) {
  int tileCol[N], inCol[N], tileRow[N], inRow[N];
  bool consecutive = true;
  for (int i = 0; i < N; ++i) {
    tileCol[i] = xs[i] / tileWidth, inCol[i] = xs[i] % tileWidth;
    tileRow[i] = ys[i] / tileHeight, inRow[i] = ys[i] % tileHeight;
    if (i > 0 && (xs[i] != xs[i - 1] + 1 || ys[i] != ys[i - 1] + 1)) consecutive = false;
  }
  const bool oneTile =
      consecutive && tileWidth >= N && tileHeight >= N && inCol[0] <= tileWidth - N && inRow[0] <= tileHeight - N;
  // A tile that could not get memory reads as zero texels.
  const auto read = [&decode](const CTextureTile<T>* tile, int offset) {
    return tile->pixels ? decode(tile->pixels[offset]) : decode(T{});
  };
  // pin: every tile is acquired and released after the reads; otherwise
  // only resident tiles are read and the first other one ends the try.
  const auto readBlock = [&](bool pin) {
    const int tilesX = level.getTilesX();
    if (oneTile) {
      CTextureTile<T>* tile = level.getTile(tileRow[0] * tilesX + tileCol[0]);
      if (pin)
        cache->acquire(thread, tile);
      else if (!cache->isResident(tile))
        return false;
      if (tile->pixels)
        TexelFetchDetail::prefetchAhead<N>(&level, tile->pixels, tileWidth, tileHeight, xs[0], ys[0], inCol[0],
                                           inRow[0]);
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) out[r * N + c] = read(tile, (inRow[0] + r) * tileWidth + inCol[0] + c);
      if (pin) cache->release(thread, tile);
      return true;
    }
    CTextureTile<T>* tiles[N * N];
    bool held[N * N];
    bool whole = true;
    int e = 0;
    for (; e < N * N && whole; ++e) {
      const int r = e / N, c = e % N;
      CTextureTile<T>* tile = level.getTile(tileRow[r] * tilesX + tileCol[c]);
      tiles[e] = tile;
      held[e] = false;
      if (e > 0 && tile == tiles[e - 1]) {
        const int pr = (e - 1) / N, pc = (e - 1) % N;
        if (inCol[c] == inCol[pc] && inRow[r] == inRow[pr]) {
          out[e] = out[e - 1];
          continue;
        }
      } else {
        bool seen = false;
        for (int k = 0; k + 1 < e && !seen; ++k) seen = tiles[k] == tile;
        if (!seen) {
          if (pin) {
            cache->acquire(thread, tile);
            held[e] = true;
          } else if (!cache->isResident(tile)) {
            whole = false;
            break;
          }
        }
      }
      out[e] = read(tile, inRow[r] * tileWidth + inCol[c]);
    }
    for (int k = 0; k < e; ++k)
      if (held[k]) cache->release(thread, tiles[k]);
    return whole;
  };
  if (thread >= 0) {
    cache->beginThread(thread);
    const bool levelResident = cache->isResident(&level);
    const bool empty = levelResident && level.isEmpty();
    const bool done = levelResident && !empty && readBlock(false);
    cache->endThread(thread);
    if (done) return true;
    if (empty) return false;
  }
  cache->acquire(thread, &level);
  const bool filled = !level.isEmpty() && readBlock(true);
  cache->release(thread, &level);
  return filled;
}

// The 3 x 3 and 4 x 4 neighbourhoods of the quadratic and bicubic lookups,
// as colours; bracketed as fetchTexelBlock says.
template <class T>
bool fetchTexels3x3(const int xs[3], const int ys[3], int tileWidth, int tileHeight, TiledArray2D<T>& level,
                    ResourceManager* cache, int thread, AColor out[9]) {
  return fetchTexelBlock<3>(xs, ys, tileWidth, tileHeight, level, cache, thread, out,
                            [](const T& t) { return fetchedColor<T>(t); });
}

template <class T>
bool fetchTexels4x4(const int xs[4], const int ys[4], int tileWidth, int tileHeight, TiledArray2D<T>& level,
                    ResourceManager* cache, int thread, AColor out[16]) {
  return fetchTexelBlock<4>(xs, ys, tileWidth, tileHeight, level, cache, thread, out,
                            [](const T& t) { return fetchedColor<T>(t); });
}

}  // namespace KUtils
