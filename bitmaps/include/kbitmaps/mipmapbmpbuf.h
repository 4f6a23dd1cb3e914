#pragma once
// The in-memory mip-mapped bitmap buffer: one bitmap held entirely in memory
// as a chain of mip levels of one pixel type. Level 0 is filled from a pixel
// array or an image file; the coarser levels are laid out by prepareMipMaps
// and computed only when a lookup first needs them, in parallel bands on the
// buffer's worker pool. Lookups run concurrently from render threads and
// take no lock on their fast path: a level's built flag is published only
// after its texels are complete.
//
// One instance per pixel type (kbitmaps/pixeltypes.h); each type keeps its
// own live-buffer count, lock and shared worker pool, created on first need
// and deleted with the last buffer of the type.
//
// Level 0 may instead be a byte plane shared with other buffers and read
// through the buffer's own table (setIndexedLevel0): the lookups read it in
// place and give the colours of the same texels held in full.
#include <cstdint>
#include <memory>

#include "kbitmaps/array2d.h"
#include "kbitmaps/bmpfloatbuf.h"
#include "kbitmaps/ellipticalfilter.h"
#include "kbitmaps/filtertables.h"
#include "kbitmaps/indexedplane.h"
#include "kbitmaps/mipmapsetsummary.h"
#include "kbitmaps/pixeltypes.h"
#include "kutils/locks.h"
#include "kutils/threadmanager.h"

namespace KUtils {

// Where the stored texels sit in texture space: a lookup at (u, v) maps to
// x = fullWidth u + offsetX, y = fullHeight (1 - v) + offsetY, wraps by the
// full size when asked and finds texels only inside the data rectangle.
struct PlacementWindow {
  int offsetX = 0, offsetY = 0, fullWidth = 0, fullHeight = 0;
  int dataX = 0, dataY = 0, dataWidth = 0, dataHeight = 0;
};

// The record initFromPixels reads with input layouts 1 and 2: a colour
// plane of width x height elements of the pixel type's channel type, and an
// optional alpha plane (one value for layout 1, one per pixel for layout 2).
struct ChannelPlanes {
  const void* colorPlane;
  const void* alphaPlane;
};

// The texture-filtering override of the environment (KALO_TEX_FILTERING),
// read once per module on the first level lookup: "1" forces bicubic, "2"
// the quadratic B-spline and any other set value bilinear for every buffer.
struct TextureFilteringOverride {
  int present;
  int mode;
};
TextureFilteringOverride parseTextureFilteringOverride(const char* value);
const TextureFilteringOverride& textureFilteringOverride();

template <class T>
class MipMapBmpBuf final : public MipMapBmpFloatBuf {
 public:
  using Level = Array2D<T>;

  // Level building uses the pool; null takes the type's shared pool when
  // the first level is built.
  explicit MipMapBmpBuf(ThreadManager* pool = nullptr);
  // For initFromPixels: 0 packed texels of the pixel type, 1 and 2 colour
  // and alpha planes (ChannelPlanes). Level building takes the shared pool.
  static MipMapBmpBuf* withInputLayout(int inputLayout);
  ~MipMapBmpBuf() override;
  MipMapBmpBuf(const MipMapBmpBuf&) = delete;
  MipMapBmpBuf& operator=(const MipMapBmpBuf&) = delete;

  void freeData() override;
  ErrorCode initFromPixels(const void* pixels, int width, int height) override;
  ErrorCode load(const char* fileName, const char* layerSelector, const char* channelSelector,
                 int useFileWindows) override;
  void checkTransparency() override;
  void prepareMipMaps(int enable) override;
  AColor& getNearestColor(AColor& out, const TexUV& uv, int wrapMode) override;
  AColor& getIsotropicColor(AColor& out, const TexUV& uv, const TexUV& duv, int wrapMode) override;
  void setSize(int width, int height) override;
  int getWidth() override { return width; }
  int getHeight() override { return height; }
  float getColorDivisor() override { return colorDivisor; }
  void getColorRange(AColor& min, AColor& max) override;
  // Positions outside level 0, or a buffer without texels, write nothing
  // and read (0, 0, 0, 0).
  void setPixel(int x, int y, const AColor& c) override;
  AColor getPixel(int x, int y) override {
    return insideLevel0(x, y) ? T::toColor(level0Texel(x, y)) : AColor(0.0f, 0.0f, 0.0f, 0.0f);
  }
  // Makes level 0 the shared plane read through the table: texel (x, y) is
  // colours[byte (x, y)] as the pixel type stores it (setPixel's
  // quantisation), so that every lookup, level and pixel read gives what it
  // would give of those texels written out, while the buffer holds only its
  // table. The size becomes the plane's and the chain one level. A write to
  // level 0 (setPixel, the transparency scan's rewrite) first writes the
  // texels out in full. False, with the buffer as it was, for a plane
  // without texels or with fewer bytes than its size.
  bool setIndexedLevel0(std::shared_ptr<const IndexedPlane> plane, const AColor colours[256]);
  bool isLevel0Indexed() const { return indexBytes != nullptr; }
  std::int64_t getMemUsage() override;

  int getLevelCount() override { return levelCount; }
  const int* getLevelPixelCounts() override { return levelPixelCounts; }
  const int* getLevelWidths() override { return levelWidths; }
  const int* getLevelHeights() override { return levelHeights; }
  AColor getLevelPixel(int x, int y, int level) override;
  void setInterpolationType(int type) override { interpolationType = type == 3 ? T::kDefaultInterpolation : type; }
  const char* getName(char* buffer, int size) override;
  AColor& getFilteredColor(AColor& out, const TexUV& uv, const TexUV& duv1, const TexUV& duv2, int wrapMode) override;
  AColor& getLevelColor(AColor& out, const TexUV& uv, int level, int wrapMode) override;
  // The isotropic lookups of count buffers at one point: out[i] is what
  // buffers[i]->getIsotropicColor answers. Buffers of one shape (size,
  // placement, mip chain and interpolation) share the footprint, the levels,
  // the neighbourhoods and the filter weights, and each then only reads its
  // own texels; others are looked up one by one.
  static void getIsotropicColors(MipMapBmpBuf* const* buffers, int count, AColor* out, const TexUV& uv,
                                 const TexUV& duv, int wrapMode);
  // Whether the buffers share one shape and a mip chain, so that their
  // lookups can share the set-up.
  static bool sameLookupShapes(MipMapBmpBuf* const* buffers, int count);
  // getIsotropicColors for buffers that sameLookupShapes has found to share
  // one shape, which they keep while they are looked up (a set built once
  // and read at every shading point saves the comparison).
  static void getIsotropicColorsOfOneShape(MipMapBmpBuf* const* buffers, int count, AColor* out, const TexUV& uv,
                                           const TexUV& duv, int wrapMode);
  // The same with the set's summary (reset to the buffers' level count and
  // kept with the set), which the lookups fill level by level as they first
  // read them: the same colours, bit for bit, while only the buffers that
  // hold something around the point are read. A summary of another chain,
  // more than MipMapSetSummary::kMaxBuffers buffers, or an interpolation
  // whose empty neighbourhoods do not blend to +0 read every buffer.
  static void getIsotropicColorsOfOneShape(MipMapBmpBuf* const* buffers, int count, AColor* out, const TexUV& uv,
                                           const TexUV& duv, int wrapMode, MipMapSetSummary& summary);
  // Summarises level L of the set (building the level of every buffer that
  // lacks it) unless done before; the level's masks, or null where a
  // buffer's level or the masks' memory could not be had or the summary
  // does not fit the set.
  static const MipMapSetSummary::Mask* summariseLevel(MipMapBmpBuf* const* buffers, int count, int level,
                                                      MipMapSetSummary& summary);
  void setFilterType(int type) override { filterType = type; }
  void setFilterParams(const MipMapFilterParams& params) override;

  // Computes every missing level from 1 up to level, each from the level
  // below, under the buffer's lock. level must lie in the chain.
  void buildLevel(int level);
  int isLevelBuilt(int level) const { return interlockedLoad32(&levelBuilt[level]); }

  int getInterpolationType() const { return interpolationType; }
  int getFilterType() const { return filterType; }
  const MipMapFilterParams& getFilterParams() const { return filterParams; }
  int getInputLayout() const { return inputLayout; }
  const PlacementWindow& getPlacement() const { return placement; }
  void setPlacement(const PlacementWindow& p) { placement = p; }
  void setColorDivisor(float d) { colorDivisor = d; }
  ThreadManager* getThreadManager() const { return threadManager; }
  // Empty while level 0 is indexed.
  const Level& getBaseLevel() const { return baseLevel; }
  const GaussianWeightTable& getWeightTable() const { return weights; }
  int areWeightsReady() const { return interlockedLoad32(&ewaWeightsReady); }
  // How many levels this buffer has computed since it was made (a level
  // is computed once until the chain is reset).
  int getLevelsComputed() const { return interlockedLoad32(&levelsComputed); }

  // Per pixel type: buffers alive, and the shared pool (null when none).
  static int getLiveCount();
  static ThreadManager* peekSharedThreadManager();

 private:
  class EllipticalFilterCallbackArray2D final : public EllipticalFilterCallback<T> {
   public:
    explicit EllipticalFilterCallbackArray2D(MipMapBmpBuf* b) : owner(b) {}
    ImgBufferEx<T>* getLevel(int index) override;

   private:
    MipMapBmpBuf* owner;
  };
  class BuildPlaneMT;
  class CheckImageTransparencyMT;
  class AlphaFromLuminanceMT;

  MipMapBmpBuf(ThreadManager* pool, int layout);
  bool hasLevel0() const { return indexBytes != nullptr || !baseLevel.isEmpty(); }
  bool insideLevel0(int x, int y) const { return hasLevel0() && x >= 0 && y >= 0 && x < width && y < height; }
  // Texel (x, y) of level 0, inside it, however level 0 is held.
  const T& level0Texel(int x, int y) const {
    if (indexBytes)
      return indexColours[indexBytes[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                     static_cast<std::size_t>(x)]];
    return *baseLevel.texel(x, y);
  }
  const T& levelTexel(int level, int x, int y) const {
    return level == 0 ? level0Texel(x, y) : *levels[level]->texel(x, y);
  }
  // An indexed level 0 written out into level, allocated to the size; false
  // when its memory cannot be had.
  bool expandLevel0(Level& into) const;
  // Turns an indexed level 0 into texels of the buffer's own (before a
  // write); false, with level 0 still indexed, when memory runs out.
  bool unpackLevel0();
  void dropIndexedLevel0();
  // An indexed level 0 written out once for the elliptical filter, which
  // walks levels as texel arrays; null when its memory cannot be had.
  Level* expandedLevel0();
  void registerBuffer(ThreadManager* pool);
  ThreadManager* acquireSharedThreadManager();
  static void releaseSharedThreadManager();
  void freeLevelTables();
  void resetLevels();
  // Maps uv into (s, t) of the data window; false outside.
  bool mapToData(const TexUV& uv, int wrapMode, double& s, double& t) const;
  void ensureWeights();
  // Whether lookups of this buffer and the other find the same levels,
  // texel positions and filter at every point.
  bool sameLookupShape(const MipMapBmpBuf& other) const;
  static void isotropicColorsOfOneShape(MipMapBmpBuf* const* buffers, int count, AColor* out, const TexUV& uv,
                                        const TexUV& duv, int wrapMode, MipMapSetSummary* summary);

  Level baseLevel;
  // An indexed level 0: the shared plane, its bytes and this buffer's table
  // of 256 texels with the range of the colours the plane uses.
  std::shared_ptr<const IndexedPlane> indexPlane;
  const std::uint8_t* indexBytes = nullptr;
  std::unique_ptr<T[]> indexColours;
  AColor indexMin{0.0f, 0.0f, 0.0f, 0.0f}, indexMax{0.0f, 0.0f, 0.0f, 0.0f};
  Level* expandedIndexed = nullptr;
  int width = 0;
  int height = 0;
  float colorDivisor = 1.0f;
  int levelCount = 0;
  int* levelPixelCounts = nullptr;
  int* levelWidths = nullptr;
  int* levelHeights = nullptr;
  Level** levels = nullptr;
  std::int32_t* levelBuilt = nullptr;
  SimpleCriticalSection lock;
  int interpolationType = 0;
  int filterType = 0;
  MipMapFilterParams filterParams;
  GaussianWeightTable weights;
  std::int32_t ewaWeightsReady = 0;
  int inputLayout = 0;
  PlacementWindow placement;
  ThreadManager* threadManager = nullptr;
  EllipticalFilterCallbackArray2D levelCallback{this};
  std::int32_t levelsComputed = 0;

  static int liveCount;
  static SimpleCriticalSection liveCountLock;
  static ThreadManager* sharedThreadManager;
};

// The tool moves the line ends of this list back and forth.
// clang-format off
#define KALO_FOR_EACH_PIXEL_TYPE(X) \
  X(RGB32Bmp)                       \
  X(RGB32BmpSigned)                 \
  X(AColorBmp)                      \
  X(RGBE32Bmp<1>)                   \
  X(RGBE32Bmp<0>)                   \
  X(RGB64Bmp)                       \
  X(RGB64BmpSigned)                 \
  X(RGB24BmpMaya)                   \
  X(RGB24Bmp)                       \
  X(RGB24BmpMayaSigned)             \
  X(RGB24BmpSigned)                 \
  X(HalfBmp)                        \
  X(MonoFPBmpMaya)                  \
  X(MonoFPBmp)                      \
  X(MonoU8BmpMaya)                  \
  X(MonoU8Bmp)                      \
  X(MonoS8BmpMaya)                  \
  X(MonoS8Bmp)                      \
  X(MonoHalfBmpMaya)                \
  X(MonoHalfBmp)
// clang-format on

#define KALO_DECLARE_MIPMAP(T) extern template class MipMapBmpBuf<T>;
KALO_FOR_EACH_PIXEL_TYPE(KALO_DECLARE_MIPMAP)
#undef KALO_DECLARE_MIPMAP

}  // namespace KUtils
