#pragma once
// Gathering an N x N block of texels from a tiled level through the
// renderer's cache: the tiles the block lies in are held for the moment of
// the read and let go again, each tile once however many texels it gives.
//
// A resource is held by the rule every tiled read shares: a pool thread
// (index 0 or above, inside its cache bracket, which the caller opens) reads
// a resource the cache reports resident without acquiring it; anything else
// is acquired before the read and released after it. A thread outside the
// pool (-1) has no bracket to keep a resident tile from being evicted under
// it, so it acquires every resource it reads.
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
template <int N, class T, class V, class Decode>
bool fetchTexelBlock(const int* xs, const int* ys, int tileWidth, int tileHeight, TiledArray2D<T>& level,
                     ResourceManager* cache, int thread, V* out, Decode&& decode) {
  using TexelFetchDetail::hold;
  const bool levelHeld = hold(cache, thread, &level);
  if (level.isEmpty()) {
    if (levelHeld) cache->release(thread, &level);
    return false;
  }
  const int tilesX = level.getTilesX();
  int tileCol[N], inCol[N], tileRow[N], inRow[N];
  bool consecutive = true;
  for (int i = 0; i < N; ++i) {
    tileCol[i] = xs[i] / tileWidth, inCol[i] = xs[i] % tileWidth;
    tileRow[i] = ys[i] / tileHeight, inRow[i] = ys[i] % tileHeight;
    if (i > 0 && (xs[i] != xs[i - 1] + 1 || ys[i] != ys[i - 1] + 1)) consecutive = false;
  }
  // A tile that could not get memory reads as zero texels.
  const auto read = [&decode](const CTextureTile<T>* tile, int offset) {
    return tile->pixels ? decode(tile->pixels[offset]) : decode(T{});
  };
  if (consecutive && tileWidth >= N && tileHeight >= N && inCol[0] <= tileWidth - N && inRow[0] <= tileHeight - N) {
    CTextureTile<T>* tile = level.getTile(tileRow[0] * tilesX + tileCol[0]);
    const bool held = hold(cache, thread, tile);
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c) out[r * N + c] = read(tile, (inRow[0] + r) * tileWidth + inCol[0] + c);
    if (held) cache->release(thread, tile);
  } else {
    CTextureTile<T>* tiles[N * N];
    bool held[N * N];
    for (int e = 0; e < N * N; ++e) {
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
        if (!seen) held[e] = hold(cache, thread, tile);
      }
      out[e] = read(tile, inRow[r] * tileWidth + inCol[c]);
    }
    for (int e = 0; e < N * N; ++e)
      if (held[e]) cache->release(thread, tiles[e]);
  }
  if (levelHeld) cache->release(thread, &level);
  return true;
}

// The 3 x 3 and 4 x 4 neighbourhoods of the quadratic and bicubic lookups,
// as colours. The caller brackets the call for its thread index.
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
