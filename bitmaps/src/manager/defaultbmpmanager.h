// The default bitmap manager, its handle records and the multi-file
// buffer. Private to the library.
//
// Lock order: the manager lock may be taken while a handle lock is held,
// never a handle lock while the manager lock is held; a handle that shares
// another's bitmap takes that handle's lock while holding its own (the
// shared handle is always one that shares nothing itself); a multi-file
// buffer's table-node lock is taken before either. A buffer dropped while
// its handle is still referenced is kept until the handle's last release.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kbitmaps/bmpmanager.h"
#include "kbitmaps/filenametokens.h"
#include "kbitmaps/tilepool.h"
#include "kutils/locks.h"

namespace KUtils {

class DefaultBmpManager;

class BufferInfo final : public PreTransferAssetCallback, public BmpHandle {
 public:
  BufferInfo(DefaultBmpManager* home, const BmpLoadParams& p);
  ~BufferInfo() override;

  void preTransferAsset() override;

  ErrorCode load(ResourceManager* resources, ThreadManager* threads, ProgressCallback* log);
  // The handle lock is held by the caller of the following.
  BmpFloatBuf* createBuffer(ResourceManager* resources, ThreadManager* threads, ProgressCallback* log,
                            ErrorCode& error);
  // Re-resolves the path; with checkFlag a changed file drops the bitmap.
  // Answers whether the file was found; a handle to release after the locks
  // are left comes back in release.
  bool resolve(ProgressCallback* log, int checkFlag, BufferInfo*& release);
  // Drops the bitmap; with onlyIfAtMost >= 0 only while the reference count
  // is at most that. Answers the shared handle to release afterwards.
  BufferInfo* unloadHeld(int onlyIfAtMost, bool* done = nullptr);
  // Frees the buffers kept for earlier readers once nobody refers to the
  // handle. Manager lock held.
  void freeRetiredIfUnreferenced();
  // Both change checks; handle lock taken inside.
  void releaseCheck();
  void checkForChange();

  std::string key() const;

  DefaultBmpManager* const home;
  CharString currentName, requestedName;
  // Read without a lock by getBitmap and getBuffer.
  std::atomic<BmpFloatBuf*> buffer{nullptr};
  std::atomic<int> patternFlags{0};
  int refCount = 1;  // manager lock
  std::atomic<int> loaded{0};
  CriticalSection lock;
  int kind, interpolation, filterType;
  MipMapFilterParams filterParams;
  int quiet;
  CharString layerSelector, channelSelector;
  int useFileWindows, alphaFromLuminance;
  void* owner;
  ProgressCallback* log = nullptr;
  DefaultBmpManager* manager = nullptr;
  BufferInfo* shared = nullptr;
  char contentId[41] = {};
  std::int64_t fileTime = 0, fileSize = 0;
  int frameOffset;
  bool loaderMark = false;
  std::vector<BmpFloatBuf*> retired;  // manager lock
};

class DefaultBmpManager final : public BmpManager {
 public:
  DefaultBmpManager(int keepLoaded, AssetResolver* resolver) : keepLoaded(keepLoaded), resolver(resolver) {}
  ~DefaultBmpManager() override;

  BmpHandle* getBitmapHandle(const BmpLoadParams& params) override;
  void releaseBitmapHandle(BmpHandle* handle) override;
  BmpFloatBuf* getBitmap(BmpHandle* handle, float* uv, BmpEvalContext* context) override;
  BmpFloatBuf* getBuffer(BmpHandle* handle) override;
  void unloadAll(int deleteHandles) override;
  ErrorCode loadBitmap(BmpHandle* handle, ResourceManager* resources, ThreadManager* threads,
                       ProgressCallback* log) override;
  void unloadBitmap(BmpHandle* handle) override;
  void setInterpolation(BmpHandle* handle, int type) override;
  int isMultiBitmap(BmpHandle* handle) override;
  void setAbortOnMissingAsset(int abort) override { abortOnMissing = abort; }
  int getAbortOnMissingAsset() override { return abortOnMissing; }
  void checkForChangedFiles() override;
  int addBitmapLoader(BmpLoader* loader) override;
  void removeBitmapLoader(BmpLoader* loader) override;
  void setFilteringMode(BmpHandle* handle, int filterType, const MipMapFilterParams& params) override;
  int unloadIfUnreferenced(BmpHandle* handle) override;

  BmpLoader* findBitmapLoader(const char* fileName, void* owner);
  BufferInfo* findSharedHandle(BufferInfo* handle, const char* contentId);
  // Handle lock and then manager lock held; the shared handle is released
  // by the caller afterwards.
  void releaseShared(BufferInfo* shared) { releaseBitmapHandle(shared); }
  int getReferenceCount(BmpHandle* handle);

  static BufferInfo* info(BmpHandle* h) { return static_cast<BufferInfo*>(h); }

  CriticalSection lock;
  const int keepLoaded;
  AssetResolver* const resolver;
  std::atomic<int> abortOnMissing{0};
  DefaultTilePool tilePool;

 private:
  std::vector<BufferInfo*> snapshot();

  std::unordered_map<std::string, BufferInfo*> handles;
  // Handles that left the table at their last release; kept so that a
  // pointer somebody still holds stays valid until the manager goes.
  std::vector<BufferInfo*> removed;
  std::vector<BmpLoader*> loaders;
};

// Multi kinds: which lookup a filtered request uses and whether filter
// settings reach the tiles.
enum MultiKind : int {
  kMultiFiltered = 0,
  kMultiSummedArea = 1,
  kMultiMipMapped = 2,
  kMultiRawImage = 3,
  kMultiLoader = 4
};

class DefMultiBuffer final : public MultiBuffer {
 public:
  DefMultiBuffer(int multiKind, ResourceManager* resources, ThreadManager* threads, const char* pattern,
                 DefaultBmpManager* manager, void* owner, int frameOffset);
  ~DefMultiBuffer() override;

  // The tile buffer, loaded on first use; null outside the tile range or
  // when the file did not load.
  BmpFloatBuf* getMariBuffer(int column, int row, int objectIndex, BmpEvalContext* context);
  // The tile under the context's coordinates; uv becomes the coordinates in
  // the tile when the pattern numbers tiles.
  BmpFloatBuf* chooseTile(TexUV& uv, BmpEvalContext* context);
  void setInterpolation(int type);
  void setFilteringMode(int type, const MipMapFilterParams& params);
  void setLog(ProgressCallback* l) { log = l; }
  int getMultiKind() const { return multiKind; }

  void freeData() override;
  ErrorCode initFromPixels(const void*, int, int) override { return makeImgError(IMGERR_FORMAT); }
  ErrorCode load(const char* fileName, const char* layerSelector, const char* channelSelector,
                 int useFileWindows) override;
  int isOnDemand() override { return tiledAnswer.load(); }
  void checkTransparency() override { alphaFromLuminance = 1; }
  void prepareMipMaps(int enable) override { mipMaps = enable; }
  AColor& getNearestColor(AColor& out, const TexUV& uv, int wrapMode) override;
  AColor& getColor(AColor& out, const TexUV& uv, int wrapMode) override;
  AColor& getIsotropicColor(AColor& out, const TexUV& uv, const TexUV& duv, int wrapMode) override;
  void setSize(int, int) override {}
  int getWidthAt(int frame) override { return sizeQuery(frame, true); }
  int getWidth() override { return sizeQuery(1, true); }
  int getHeightAt(int frame) override { return sizeQuery(frame, false); }
  int getHeight() override { return sizeQuery(1, false); }
  float getColorDivisor() override { return 1.0f; }
  void getColorRange(AColor& min, AColor& max) override {
    min = AColor(0, 0, 0, 0);
    max = AColor(1, 1, 1, 1);
  }
  AColor& lookupFilteredCtx(AColor& out, const TexUV& uv, const TexUV& du, const TexUV& dv,
                            BmpEvalContext* context) override;
  AColor& lookupBoxCtx(AColor& out, const TexUV& uv, const TexUV& footprint, BmpEvalContext* context) override;
  AColor& lookupNearestCtx(AColor& out, const TexUV& uv, BmpEvalContext* context) override;
  AColor& lookupCtx(AColor& out, const TexUV& uv, BmpEvalContext* context) override;

  struct ObjectTable;

 private:
  int sizeQuery(int frame, bool width);
  BmpHandle* makeTileHandle(int column, int row, int objectIndex, BmpEvalContext* context);
  template <class F>
  AColor& contextLookup(AColor& out, const TexUV& uv, BmpEvalContext* context, bool needsSize, F lookup);

  std::atomic<ObjectTable*> objects;
  std::vector<ObjectTable*> retiredTables;  // tables dropped by freeData while lookups may read them
  CriticalSection retireLock;
  int alphaFromLuminance = 0;
  int mipMaps = 0;
  int interpolation = 0;
  int filterType = 0;
  MipMapFilterParams filterParams;
  const int multiKind;
  ResourceManager* const resources;
  ThreadManager* const threads;
  ProgressCallback* log = nullptr;
  CharString pattern;
  CharString constructionPattern;
  int useFileWindows = 1;
  std::atomic<int> tiledAnswer{0};
  DefaultBmpManager* const manager;
  int flags;
  int tileNumbering;
  std::vector<CharString> userTokens;
  void* const owner;
  const int frameOffset;
};

}  // namespace KUtils
