#pragma once
// Serving images as textures without holding them whole: a raw render
// image (.klimg) is read bucket by bucket through the renderer's resource
// cache; any other image is first converted once into a tiled .klimg copy
// beside it. Mip levels are generated on first use and, in copies this
// library made, stored in the file so that later loads only register them.
#include <cstdint>
#include <mutex>
#include <vector>

#include "kbitmaps/bmpfloatbuf.h"
#include "kbitmaps/resource.h"
#include "kimage/rifile.h"
#include "kutils/progress.h"
#include "kutils/threadmanager.h"

namespace KUtils {

// Channel ids of the colour and alpha regions.
constexpr int kRawColorChannel = 126;
constexpr int kRawAlphaChannel = 125;
constexpr int kRawTileSize = 128;

// The copy of fileName as a raw image: fileName + ".klimg", written in
// tiles of 128 x 128 with a colour and an alpha channel. A copy this
// library made is used while the source keeps the size and modification
// time recorded in it, and replaced otherwise; a copy made elsewhere is
// used as it is. The copy is written to a temporary beside it and put in
// place only when complete. path receives the copy's name (pathSize bytes).
ErrorCode convertToRawImage(const char* fileName, const char* layerSelector, const char* channelSelector, char* path,
                            int pathSize);

// The note a copy carries: the source's size and modification time. False
// for a file without it (one this library did not write).
bool readRawImageSourceStamp(RIFile& file, std::int64_t& size, std::int64_t& time);

class KLImgBmpBuffer;

// One bucket of one channel of one level, loaded by the resource cache.
class BucketResource final : public Resource {
 public:
  int isTiled() override { return 1; }
  std::int64_t load(ResourceManager* manager, int thread, void* context) override;
  std::int64_t unload(ResourceManager* manager, int thread, void* context) override;
  int getSize() override { return dataSize; }

  int tagIndex = -1;
  unsigned char* data = nullptr;
  int bytesPerTexel = 12;
  int rowStride = 0;
  int regionWidth = 0, regionHeight = 0;
  int dataSize = 0;
  bool registered = false;
};

struct RawLevelRecord {
  int across = 0, down = 0, bucketWidth = 0, bucketHeight = 0;
  std::vector<BucketResource> buckets;
};

class KLImgBmpBuffer final : public BmpFloatBuf {
 public:
  static constexpr int kMaxLevels = 32;

  KLImgBmpBuffer(ResourceManager* resources, ThreadManager* threads, int writeLevels);
  ~KLImgBmpBuffer() override;
  KLImgBmpBuffer(const KLImgBmpBuffer&) = delete;
  KLImgBmpBuffer& operator=(const KLImgBmpBuffer&) = delete;

  // Messages of load and of the level generation go here (may be null).
  void setLog(ProgressCallback* l) { log = l; }

  // Withdraws every bucket from the resource cache and closes the file.
  void freeData() override;
  ErrorCode initFromPixels(const void*, int, int) override { return ErrorCode(); }
  ErrorCode load(const char* fileName, const char* layerSelector, const char* channelSelector,
                 int useFileWindows) override;
  int isOnDemand() override { return 1; }
  void checkTransparency() override {}
  // Registers the stored levels, or generates and stores them.
  void prepareMipMaps(int enable) override;
  AColor& getNearestColor(AColor& out, const TexUV& uv, int wrapMode) override;
  AColor& getColor(AColor& out, const TexUV& uv, int wrapMode) override;
  AColor& getIsotropicColor(AColor& out, const TexUV& uv, const TexUV& duv, int wrapMode) override;
  void setSize(int, int) override {}
  int getWidth() override { return width; }
  int getHeight() override { return height; }
  float getColorDivisor() override { return valueScale; }
  // The reader keeps no range of its image: it answers [0, 1].
  void getColorRange(AColor& min, AColor& max) override {
    min = AColor(0, 0, 0, 0);
    max = AColor(1, 1, 1, 1);
  }

  // Texel (x, y) of a level, coordinates clamped into it; thread -1 reads
  // without the thread bracket.
  AColor texelAt(int x, int y, int level, int thread);

  int getLevelCount() const { return levelCount; }
  int getLevelWidth(int i) const { return levelWidths[i]; }
  int getLevelHeight(int i) const { return levelHeights[i]; }
  bool hasStoredLevels() const { return storedLevels; }
  bool hasAlpha() const { return alpha; }
  const char* getPath() const { return path; }
  const RawLevelRecord& colorLevel(int i) const { return colorLevels[i]; }

  // Called by the buckets: reads one tag's data under the file lock.
  std::int64_t readBucket(BucketResource& bucket);

 private:
  bool setUpLevel(RawLevelRecord& record, int w, int h, int bw, int bh);
  int registerStoredLevel(int level, int channel, RawLevelRecord& record);
  bool placeTag(int tagIndex, RawLevelRecord& record, int thread);
  int registerLevelTags(int firstLevel, int thread);
  bool generateLevels();
  AColor bilinearAt(const TexUV& uv, int level, int wrapMode);
  float readTexel(RawLevelRecord& record, int x, int y, int thread, float out[3]);
  int threadIndex();
  void closeFile();

  int width = -1, height = -1;
  int levelCount = 0;
  float valueScale = 1.0f;
  bool loaded = false, alpha = false;
  const bool writeLevels;
  RIFile file;
  std::mutex fileLock;  // one stream for every bucket load
  char path[512] = {};
  RawLevelRecord colorLevels[kMaxLevels];
  RawLevelRecord alphaLevels[kMaxLevels];
  int levelWidths[kMaxLevels] = {};
  int levelHeights[kMaxLevels] = {};
  bool storedLevels = false;
  bool ownCopy = false;                         // the file carries this library's source note
  std::int64_t loadedSize = 0, loadedTime = 0;  // the file as load saw it
  ResourceManager* const resources;
  ThreadManager* const threads;
  ProgressCallback* log = nullptr;
};

}  // namespace KUtils
