#pragma once
// Tiled, mip-mapped textures read on demand: opening the file reads only its
// header; each level of the file becomes a tile array registered with the
// renderer's resource cache, and a lookup pins just the tiles its texels lie
// in. The lookups interpolate exactly as the in-memory buffer does.
//
// A lookup on a pool thread (the thread manager knows its index) runs inside
// the cache's thread bracket and may read tiles the cache reports resident
// without pinning them; any other thread pins every tile it reads.
//
// A file that is not tiled in mip levels (a strip TIFF, a scan-line or
// single-level EXR) is read whole at load time and served by an in-memory
// buffer of the same pixel type, which builds its lower levels on first use.
// With useFileWindows the file's data and display windows place the texels
// in either case.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "kbitmaps/bmpfloatbuf.h"
#include "kbitmaps/ellipticalfilter.h"
#include "kbitmaps/filtertables.h"
#include "kbitmaps/mipmapbmpbuf.h"
#include "kbitmaps/resource.h"
#include "kbitmaps/tiledarray2d.h"
#include "kbitmaps/tilepool.h"
#include "kimage/tileloaders.h"
#include "kutils/locks.h"
#include "kutils/progress.h"
#include "kutils/threadmanager.h"

namespace KUtils {

template <class T>
class MipMapTiledBuf : public MipMapBmpFloatBuf, public TiledLevelSource {
 public:
  using Level = MipMapTiledArray2D<T>;

  // Takes the loader; the cache, pool and tile pool are the caller's.
  MipMapTiledBuf(KImage::MipMapTileLoaderParams* loader, ResourceManager* cache, ThreadManager* pool,
                 TextureTilePool* tilePool);
  ~MipMapTiledBuf() override;
  MipMapTiledBuf(const MipMapTiledBuf&) = delete;
  MipMapTiledBuf& operator=(const MipMapTiledBuf&) = delete;

  // Unregisters every level (each drops its tiles first) and closes the file.
  void freeData() override;
  // Tiled buffers are filled from their file only: error 3.
  ErrorCode initFromPixels(const void* pixels, int width, int height) override;
  // Reads the header only, or the whole image of a file not tiled in levels.
  ErrorCode load(const char* fileName, const char* layerSelector, const char* channelSelector,
                 int useFileWindows) override;
  int isOnDemand() override { return wholeImage ? 0 : 1; }
  // Only an image held whole is given an alpha from its luminance.
  void checkTransparency() override {
    if (wholeImage) wholeImage->checkTransparency();
  }
  // Registers one level array per level of the file (level 0 only when
  // enable is 0); no tile is read.
  void prepareMipMaps(int enable) override;
  AColor& getNearestColor(AColor& out, const TexUV& uv, int wrapMode) override;
  AColor& getIsotropicColor(AColor& out, const TexUV& uv, const TexUV& duv, int wrapMode) override;
  void setSize(int, int) override {}
  int getWidth() override { return width; }
  int getHeight() override { return height; }
  float getColorDivisor() override { return 1.0f; }
  void getColorRange(AColor& min, AColor& max) override;
  // Tile memory is the cache's; an image held whole counts its texels.
  std::int64_t getMemUsage() override { return wholeImage ? wholeImage->getMemUsage() : 0; }

  int getLevelCount() override { return wholeImage ? wholeImage->getLevelCount() : levelCount; }
  const int* getLevelPixelCounts() override {
    return wholeImage ? wholeImage->getLevelPixelCounts() : levelPixelCounts.data();
  }
  const int* getLevelWidths() override { return wholeImage ? wholeImage->getLevelWidths() : levelWidths.data(); }
  const int* getLevelHeights() override { return wholeImage ? wholeImage->getLevelHeights() : levelHeights.data(); }
  void setInterpolationType(int type) override {
    interpolationType = type == 3 ? T::kDefaultInterpolation : type;
    if (wholeImage) wholeImage->setInterpolationType(interpolationType);
  }
  // Filter type 1: the elliptical weighted average over the level's tiles;
  // 2: the anisotropic probes; other types: the isotropic lookup over the
  // box of the two vectors.
  AColor& getFilteredColor(AColor& out, const TexUV& uv, const TexUV& duv1, const TexUV& duv2, int wrapMode) override;
  AColor& getLevelColor(AColor& out, const TexUV& uv, int level, int wrapMode) override;
  // One texel, read through the cache; (0, 0, 0, 0) for a level outside
  // the chain or a position outside the level.
  AColor getLevelPixel(int x, int y, int level) override;
  void setFilterType(int type) override {
    filterType = type;
    if (wholeImage) wholeImage->setFilterType(type);
  }
  // A new sharpness (a NaN counts as new) rebuilds the weights on the next
  // elliptical lookup.
  void setFilterParams(const MipMapFilterParams& params) override;
  int getFilterType() const { return filterType; }
  const MipMapFilterParams& getFilterParams() const { return filterParams; }
  const GaussianWeightTable& getWeightTable() const { return weights; }
  int areWeightsReady() const { return interlockedLoad32(&weightsReady); }

  KImage::MipMapTileLoaderParams& getTileLoader() override { return *loader; }
  void setLevelSize(int level, int w, int h) override;
  // Counts the tile; the first since the file was loaded is reported as a
  // warning to the log (when there is one), naming the file and the error.
  void reportTileError(int level, int tileX, int tileY, const ErrorCode& e) override;
  // Tiles that could not be read since the buffer was made.
  int getTileErrorCount() const { return tileErrors.load(); }
  // Where the buffer reports; null reports nothing.
  void setLog(ProgressCallback* l) { log = l; }
  Level* getLevelArray(int level) const { return levels[level]; }
  // The buffer serving a file read whole; null in tiled mode.
  MipMapBmpBuf<T>* getWholeImage() const { return wholeImage.get(); }
  const PlacementWindow& getPlacement() const { return placement; }

 protected:
  virtual ErrorCode readHeader() = 0;

 private:
  class EllipticalFilterCallbackTiled;
  void ensureWeights();
  int threadIndex() const { return threadManager ? threadManager->getThreadIndex() : -1; }
  AColor levelColor(const TexUV& uv, int level, int wrapMode, int thread);
  void releaseLevels();
  ErrorCode loadWhole(const char* layerSelector, const char* channelSelector, int useFileWindows);

  std::unique_ptr<KImage::MipMapTileLoaderParams> loader;
  ResourceManager* cache;
  ThreadManager* threadManager;
  TextureTilePool* tilePool;
  std::string fileName;
  int width = 0, height = 0;
  int levelCount = 0;
  std::vector<int> levelPixelCounts, levelWidths, levelHeights;
  std::vector<Level*> levels;
  int interpolationType = 0;
  PlacementWindow placement;
  std::atomic<int> tileErrors{0};
  std::atomic<bool> tileErrorReported{false};
  ProgressCallback* log = nullptr;
  int filterType = 0;
  MipMapFilterParams filterParams;
  GaussianWeightTable weights;
  std::int32_t weightsReady = 0;
  // Guards the first build of the weights.
  SimpleCriticalSection levelLock;
  std::unique_ptr<MipMapBmpBuf<T>> wholeImage;
};

template <class T>
class MipMapTIFBuf final : public MipMapTiledBuf<T> {
 public:
  MipMapTIFBuf(ResourceManager* cache, ThreadManager* pool, TextureTilePool* tilePool);
  const char* getName(char* buffer, int size) override;

 protected:
  ErrorCode readHeader() override;
};

template <class T>
class MipMapEXRBuf final : public MipMapTiledBuf<T> {
 public:
  MipMapEXRBuf(ResourceManager* cache, ThreadManager* pool, TextureTilePool* tilePool);
  const char* getName(char* buffer, int size) override;

 protected:
  ErrorCode readHeader() override;
};

// The tool moves the line ends of this list back and forth.
// clang-format off
#define KALO_FOR_EACH_TILED_PIXEL_TYPE(X) \
  X(RGB32Bmp)                             \
  X(RGB32BmpSigned)                       \
  X(AColorBmp)                            \
  X(RGB64Bmp)                             \
  X(RGB64BmpSigned)                       \
  X(RGB24BmpMaya)                         \
  X(RGB24Bmp)                             \
  X(RGB24BmpMayaSigned)                   \
  X(RGB24BmpSigned)                       \
  X(HalfBmp)                              \
  X(MonoFPBmpMaya)                        \
  X(MonoFPBmp)                            \
  X(MonoU8BmpMaya)                        \
  X(MonoU8Bmp)                            \
  X(MonoS8BmpMaya)                        \
  X(MonoS8Bmp)                            \
  X(MonoHalfBmpMaya)                      \
  X(MonoHalfBmp)
// clang-format on

#define KALO_DECLARE_TILED(T)              \
  extern template class MipMapTiledBuf<T>; \
  extern template class MipMapTIFBuf<T>;   \
  extern template class MipMapEXRBuf<T>;
KALO_FOR_EACH_TILED_PIXEL_TYPE(KALO_DECLARE_TILED)
#undef KALO_DECLARE_TILED

}  // namespace KUtils
