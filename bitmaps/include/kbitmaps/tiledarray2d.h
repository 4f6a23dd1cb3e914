#pragma once
// A mip level of a tiled texture: the image cut into the file's tiles, of
// which only those that lookups have pinned hold pixels. The level and each
// tile are resources of the renderer's cache: loading the level builds its
// table of empty tiles and registers them, loading a tile reads its pixels
// through the file's tile loader, unloading gives the memory back.
//
// Pixels are read through texel() only while their tile is pinned (acquired,
// or found resident inside a lookup's thread bracket).
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "kbitmaps/array2d.h"
#include "kbitmaps/pixeltypes.h"
#include "kbitmaps/resource.h"
#include "kbitmaps/tilepool.h"
#include "kimage/tileloaders.h"

namespace KUtils {

template <class T>
class TiledArray2D;

// What a level asks of the buffer that owns it when the cache loads it.
class TiledLevelSource {
 public:
  virtual KImage::MipMapTileLoaderParams& getTileLoader() = 0;
  // The level's size as the file gives it, recorded in the buffer's tables.
  virtual void setLevelSize(int level, int width, int height) = 0;
  // A tile that could not be read (it reads as zeros); the default drops it.
  virtual void reportTileError(int level, int tileX, int tileY, const ErrorCode& e) {
    (void)level, (void)tileX, (void)tileY, (void)e;
  }

 protected:
  ~TiledLevelSource() = default;
};

// What a tile's read writes into: the tile's own pixels, addressed in
// level coordinates. Only the tile's rectangle is written, so reads of
// different tiles, even of one file, never touch the same memory, and a
// loader that strays past its tile changes nothing.
template <class T>
class TileTarget final : public ImgBuffer {
 public:
  TileTarget(T* p, int x, int y, int w, int h) : pixels(p), x0(x), y0(y), width(w), height(h) {}
  void setSize(int, int) override {}
  int allocate() override { return 1; }
  void freePixels() override {}
  void setPixel8(int x, int y, std::uint32_t packed) override {
    const float k = 0.003921569f;
    put(x, y,
        AColor(((packed >> 16) & 0xFF) * k, ((packed >> 8) & 0xFF) * k, (packed & 0xFF) * k,
               ((packed >> 24) & 0xFF) * k));
  }
  void setPixel(int x, int y, const float c[4]) override { put(x, y, AColor(c[0], c[1], c[2], c[3])); }
  // Half RGBA tiles take the file's halves as they are: setPixel would
  // store the same bits (half to float and back is exact).
  void* halfRGBARect(int x, int y, int w, int h, std::size_t& rowBytes) override {
    if constexpr (std::is_same_v<T, HalfBmp>) {
      x -= x0, y -= y0;
      if (x < 0 || y < 0 || w < 0 || h < 0 || x > width - w || y > height - h) return nullptr;
      rowBytes = sizeof(T) * static_cast<std::size_t>(width);
      return pixels + static_cast<std::size_t>(y) * width + x;
    } else {
      (void)x, (void)y, (void)w, (void)h, (void)rowBytes;
      return nullptr;
    }
  }

 private:
  void put(int x, int y, const AColor& c) {
    x -= x0, y -= y0;
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    T::fromColor(pixels[y * width + x], c);
  }
  T* pixels;
  int x0, y0, width, height;
};

template <class T>
class CTextureTile final : public Resource {
 public:
  CTextureTile(TiledArray2D<T>* owner_, int index) : tileIndex(index), owner(owner_) {
    id = index;
    parent = owner_;
  }
  int isTiled() override { return 1; }
  // The pixel bytes a load takes, so that the cache can make room first.
  int getSize() override { return owner->tileBytes(); }
  // context: the level's TiledLevelSource. Answers the pixel bytes taken,
  // 0 when the tile already held its pixels.
  std::int64_t load(ResourceManager* manager, int thread, void* context) override;
  std::int64_t unload(ResourceManager* manager, int thread, void* context) override;
  // The tiles around it in its level: along its row, then the rows above
  // and below, then the diagonals (a lookup's path leaves a tile through one
  // of its sides mostly).
  Resource* getNeighbour(int k) override;
  // After a load that found no memory or could not open the file: the zeros
  // it holds are not the tile's.
  bool readAgainLater() override { return forNow.load(std::memory_order_relaxed); }

  T* pixels = nullptr;
  std::atomic<bool> forNow{false};
  int tileIndex;
  TiledArray2D<T>* owner;
};

template <class T>
class TiledArray2D : public ImgBufferEx<T> {
 public:
  explicit TiledArray2D(TextureTilePool* pool = nullptr) : tilePool(pool) {}
  ~TiledArray2D() override { freePixels(); }
  TiledArray2D(const TiledArray2D&) = delete;
  TiledArray2D& operator=(const TiledArray2D&) = delete;

  int isTiled() override { return 1; }
  void setSize(int w, int h) override { width = w, height = h; }
  void setTileSize(int w, int h) { tileWidth = w, tileHeight = h; }
  // Tiles get their memory when they load.
  int allocate() override { return 1; }
  void freePixels() override;
  void setPixel8(int x, int y, std::uint32_t packed) override {
    const float k = 0.003921569f;
    setTexel(x, y,
             AColor(((packed >> 16) & 0xFF) * k, ((packed >> 8) & 0xFF) * k, (packed & 0xFF) * k,
                    ((packed >> 24) & 0xFF) * k));
  }
  void setPixel(int x, int y, const float c[4]) override { setTexel(x, y, AColor(c[0], c[1], c[2], c[3])); }
  void setTexel(int x, int y, const AColor& c) {
    T::fromColor(*texel(x, y), c);
    extendRange(c);
  }
  void extendRange(const AColor& c) override { extendColorRange(minColor, maxColor, c); }
  void getRange(AColor& min, AColor& max) const override { min = minColor, max = maxColor; }
  int isEmpty() const override { return tiles == nullptr; }
  T* texel(int x, int y) const override {
    const CTextureTile<T>* t = tiles[(y / tileHeight) * tilesX + x / tileWidth];
    return t->pixels + (y % tileHeight) * tileWidth + x % tileWidth;
  }
  // Rows are not contiguous across tiles.
  T* row(int) const override { return nullptr; }

  // Builds the empty tile table for the current size and tile size and
  // registers every tile with the context given; answers the bookkeeping
  // bytes.
  std::int64_t createTiles(ResourceManager* manager, int thread, void* tileContext);
  void getTileCoords(int index, int& tx, int& ty) const { tx = index % tilesX, ty = index / tilesX; }
  int getTileIndex(int x, int y) const { return (y / tileHeight) * tilesX + x / tileWidth; }
  void clearTile(int index) { std::memset(tiles[index]->pixels, 0, tileBytes()); }
  CTextureTile<T>* getTile(int index) const { return tiles[index]; }
  int tileBytes() const { return pixelsPerTile * static_cast<int>(sizeof(T)); }
  void releaseTilePixels(CTextureTile<T>* t);
  // Takes every tile out of the cache, then frees them and the tile table;
  // answers the bookkeeping bytes given back.
  std::int64_t releaseTiles(ResourceManager* manager, int thread);

  int getWidth() const { return width; }
  int getHeight() const { return height; }
  int getTileCount() const { return tileCount; }
  int getTilesX() const { return tilesX; }
  int getTilesY() const { return tilesY; }
  int getTileWidth() const { return tileWidth; }
  int getTileHeight() const { return tileHeight; }
  int getLevel() const { return level; }
  TextureTilePool* getTilePool() const { return tilePool; }

 protected:
  int width = 0, height = 0;
  int tileCount = 0;
  int level = 0;
  int pixelsPerTile = 0;
  int tileWidth = 0, tileHeight = 0;
  int tilesX = 0, tilesY = 0;
  CTextureTile<T>** tiles = nullptr;
  AColor minColor{0.0f, 0.0f, 0.0f, 0.0f};
  AColor maxColor{0.0f, 0.0f, 0.0f, 0.0f};
  TextureTilePool* tilePool;
};

// One level of a tiled file; id is the level index, the context it is
// registered with is its TiledLevelSource.
template <class T>
class MipMapTiledArray2D final : public TiledArray2D<T> {
 public:
  MipMapTiledArray2D(TextureTilePool* pool, int levelIndex) : TiledArray2D<T>(pool) { this->id = levelIndex; }
  std::int64_t load(ResourceManager* manager, int thread, void* context) override;
  std::int64_t unload(ResourceManager* manager, int thread, void* context) override;
  // The bytes of the tile table a load will build, for a level of w x h
  // texels in tiles of tw x th; the cache makes room for them first.
  void expectSize(int w, int h, int tw, int th) {
    const std::int64_t tiles =
        tw > 0 && th > 0 ? static_cast<std::int64_t>((w + tw - 1) / tw) * ((h + th - 1) / th) : 0;
    const std::int64_t bytes = tiles * static_cast<std::int64_t>(sizeof(CTextureTile<T>*) + sizeof(CTextureTile<T>));
    expectedBytes = bytes > INT32_MAX ? INT32_MAX : static_cast<int>(bytes);
  }
  int getSize() override { return expectedBytes; }

 private:
  int expectedBytes = 0;
};

template <class T>
void TiledArray2D<T>::releaseTilePixels(CTextureTile<T>* t) {
  if (!t->pixels) return;
  if (tilePool)
    tilePool->freeTile(t->pixels, tileBytes());
  else
    std::free(t->pixels);
  t->pixels = nullptr;
}

template <class T>
void TiledArray2D<T>::freePixels() {
  if (tiles) {
    for (int i = 0; i < tileCount; ++i) {
      if (!tiles[i]) continue;
      releaseTilePixels(tiles[i]);
      delete tiles[i];
    }
    delete[] tiles;
    tiles = nullptr;
  }
  tileCount = 0;
  pixelsPerTile = 0;
}

template <class T>
std::int64_t TiledArray2D<T>::createTiles(ResourceManager* manager, int thread, void* tileContext) {
  freePixels();
  if (width <= 0 || height <= 0 || tileWidth <= 0 || tileHeight <= 0) return 0;
  pixelsPerTile = tileWidth * tileHeight;
  tilesX = (width + tileWidth - 1) / tileWidth;
  tilesY = (height + tileHeight - 1) / tileHeight;
  const int count = tilesX * tilesY;
  tiles = new CTextureTile<T>*[count]();
  tileCount = count;
  for (int i = 0; i < count; ++i) {
    tiles[i] = new CTextureTile<T>(this, i);
    if (manager) manager->registerResource(thread, tiles[i], tileContext);
  }
  const float big = 1e18f;
  minColor = AColor(big, big, big, big);
  maxColor = AColor(-big, -big, -big, -big);
  return static_cast<std::int64_t>(sizeof(CTextureTile<T>*)) * count +
         static_cast<std::int64_t>(sizeof(CTextureTile<T>)) * count;
}

template <class T>
std::int64_t CTextureTile<T>::load(ResourceManager*, int, void* context) {
  if (pixels) return 0;
  const int bytes = owner->tileBytes();
  TextureTilePool* pool = owner->getTilePool();
  void* mem = pool ? pool->allocTile(bytes) : std::malloc(static_cast<std::size_t>(bytes));
  // Without memory the tile stays unloaded; the loader never sees it.
  forNow.store(!mem, std::memory_order_relaxed);
  if (!mem) return 0;
  // Parts of an edge tile outside the level are never written by the loader.
  std::memset(mem, 0, static_cast<std::size_t>(bytes));
  pixels = static_cast<T*>(mem);
  int tx, ty;
  owner->getTileCoords(tileIndex, tx, ty);
  TiledLevelSource* source = static_cast<TiledLevelSource*>(context);
  const int tw = owner->getTileWidth(), th = owner->getTileHeight();
  TileTarget<T> target(pixels, tx * tw, ty * th, tw, th);
  const ErrorCode e = source->getTileLoader().loadTile(tx, ty, owner->getLevel(), target);
  if (e.getCode()) {
    owner->clearTile(tileIndex);
    source->reportTileError(owner->getLevel(), tx, ty, e);
    // A file that would not open (no descriptor to be had after the
    // loader's retries) may open later: the tile is read again then.
    forNow.store(e.getCode() == IMGERR_OPEN || e.getCode(1) == IMGERR_OPEN, std::memory_order_relaxed);
  }
  return bytes;
}

template <class T>
Resource* CTextureTile<T>::getNeighbour(int k) {
  static constexpr int kSteps[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
  int tx, ty;
  owner->getTileCoords(tileIndex, tx, ty);
  // Steps that leave the level are skipped, not counted.
  for (const auto& step : kSteps) {
    const int x = tx + step[0], y = ty + step[1];
    if (x < 0 || y < 0 || x >= owner->getTilesX() || y >= owner->getTilesY()) continue;
    if (k-- == 0) return owner->getTile(y * owner->getTilesX() + x);
  }
  return nullptr;
}

template <class T>
std::int64_t CTextureTile<T>::unload(ResourceManager*, int, void*) {
  owner->releaseTilePixels(this);
  return owner->tileBytes();
}

template <class T>
std::int64_t MipMapTiledArray2D<T>::load(ResourceManager* manager, int thread, void* context) {
  TiledLevelSource* source = static_cast<TiledLevelSource*>(context);
  KImage::MipMapTileLoaderParams& loader = source->getTileLoader();
  this->level = this->id;
  this->tileWidth = loader.tileWidth;
  this->tileHeight = loader.tileHeight;
  const KImage::MipMapLevel* lv = loader.getLevel(this->level);
  if (!lv) return 0;
  this->width = lv->width;
  this->height = lv->height;
  const std::int64_t bytes = this->createTiles(manager, thread, context);
  source->setLevelSize(this->level, this->width, this->height);
  return bytes;
}

template <class T>
std::int64_t TiledArray2D<T>::releaseTiles(ResourceManager* manager, int thread) {
  std::int64_t bytes = 0;
  if (tiles) {
    for (int i = 0; i < tileCount; ++i) {
      if (!tiles[i]) continue;
      if (manager) manager->unregisterResource(thread, tiles[i]);
      bytes += static_cast<std::int64_t>(sizeof(CTextureTile<T>));
    }
    bytes += static_cast<std::int64_t>(sizeof(CTextureTile<T>*)) * tileCount;
  }
  freePixels();
  return bytes;
}

template <class T>
std::int64_t MipMapTiledArray2D<T>::unload(ResourceManager* manager, int thread, void*) {
  return this->releaseTiles(manager, thread);
}

}  // namespace KUtils
