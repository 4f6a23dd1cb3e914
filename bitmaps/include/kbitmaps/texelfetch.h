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

// Asks for the cache lines around an N x N block of a tile: the rows above
// and below, the lines before and after. A lookup's path mostly moves on
// into one of them, and when threads share a texture's rows (a render's
// neighbouring rows) the line was last read by another processor, which
// takes longer to fetch than the rest of a lookup.
template <int N, class T>
void prefetchAround(const T* pixels, int tileWidth, int tileHeight, int col, int row) {
  constexpr int kLine = 64 / static_cast<int>(sizeof(T)) > 0 ? 64 / static_cast<int>(sizeof(T)) : 1;
  const T* block = pixels + static_cast<std::ptrdiff_t>(row) * tileWidth + col;
  if (row > 0) __builtin_prefetch(block - tileWidth);
  if (row + N < tileHeight) __builtin_prefetch(block + static_cast<std::ptrdiff_t>(N) * tileWidth);
  const bool after = col + N + kLine <= tileWidth, before = col >= kLine;
  for (int r = 0; r < N; ++r) {
    const T* line = block + static_cast<std::ptrdiff_t>(r) * tileWidth;
    if (after) __builtin_prefetch(line + kLine);
    if (before) __builtin_prefetch(line - kLine);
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
      if (tile->pixels) TexelFetchDetail::prefetchAround<N>(tile->pixels, tileWidth, tileHeight, inCol[0], inRow[0]);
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
