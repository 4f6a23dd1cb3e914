#pragma once
// The shared store of texture bitmaps. Texture code asks for a handle to a
// file with the settings it wants the bitmap loaded with; requests with the
// same name and settings share one handle, counted by reference. The
// manager loads a handle's bitmap on request (through the asset paths, the
// file-name tokens and the bitmap-buffer factory), lets two handles whose
// files carry the same "SHA-1=" identifier share one bitmap, and releases
// the bitmap when its last user lets go.
//
// A buffer obtained with getBitmap stays valid while the caller holds its
// reference to the handle: a change check that drops a bitmap still in use
// keeps it until the handle's last release.
#include <cstdint>

#include "kbitmaps/assetpaths.h"
#include "kbitmaps/bmpevalcontext.h"
#include "kbitmaps/bmpfloatbuf.h"
#include "kplugin/pluginbase.h"
#include "kutils/errorcode.h"
#include "kutils/progress.h"
#include "kutils/threadmanager.h"

namespace KUtils {

class ResourceManager;

// Buffer kinds of a handle.
enum BmpBufferKind : int {
  kBmpPlain = 0,       // no mip levels (-1 counts as 0)
  kBmpMipMapped = 1,   // also any value not listed
  kBmpSummedArea = 2,  // summed-area table
  kBmpRawImage = 3,    // raw render image, read bucket by bucket
};

// What a caller fills to ask for a handle; the initialiser sets the
// defaults. Later groups of fields are read only from the version named.
struct BmpLoadParams {
  int version = 4;
  const char* fileName = nullptr;
  int kind = kBmpMipMapped;
  int interpolation = 0;
  const char* layerSelector = nullptr;
  const char* channelSelector = nullptr;
  int useFileWindows = 1;
  int alphaFromLuminance = 0;
  int reserved = 0;
  void* owner = nullptr;
  int filterType = 0;               // from version 2
  MipMapFilterParams filterParams;  // from version 2
  int quiet = 0;                    // from version 3: load messages at the detail levels
  int frameOffset = 0;              // from version 4: added to "<frameNum>"
};

// The caller's view of a handle.
class BmpHandle {
 protected:
  ~BmpHandle() = default;
};

// An outside reader of files the manager should not read itself.
class BmpLoader {
 public:
  virtual ~BmpLoader() = default;
  virtual int canLoad(const char* fileName, void* owner) = 0;
  // A new buffer, owned by the handle afterwards.
  virtual BmpFloatBuf* createBuffer(const char* fileName, void* owner, ResourceManager* resources,
                                    ThreadManager* threads, ProgressCallback* log) = 0;
};

class BmpManager : public PluginBase {
 public:
  virtual BmpHandle* getBitmapHandle(const BmpLoadParams& params) = 0;
  virtual void releaseBitmapHandle(BmpHandle* handle) = 0;
  // The handle's buffer, or for a multi-file pattern with a context the
  // buffer of the tile under the context's coordinates (uv, when given and
  // the pattern numbers tiles, becomes the coordinates inside that tile).
  // Nothing is loaded here.
  virtual BmpFloatBuf* getBitmap(BmpHandle* handle, float* uv, BmpEvalContext* context) = 0;
  virtual BmpFloatBuf* getBuffer(BmpHandle* handle) = 0;
  virtual void unloadAll(int deleteHandles) = 0;
  virtual ErrorCode loadBitmap(BmpHandle* handle, ResourceManager* resources, ThreadManager* threads,
                               ProgressCallback* log) = 0;
  virtual void unloadBitmap(BmpHandle* handle) = 0;
  virtual void setInterpolation(BmpHandle* handle, int type) = 0;
  // The handle's pattern flags (nonzero: a multi-file pattern).
  virtual int isMultiBitmap(BmpHandle* handle) = 0;
  virtual void setAbortOnMissingAsset(int abort) = 0;
  virtual int getAbortOnMissingAsset() = 0;
  // Drops the bitmaps whose files changed on disk; the next loadBitmap reads
  // them again.
  virtual void checkForChangedFiles() = 0;
  // 1 when added, 0 when it was there already. Not while loads run.
  virtual int addBitmapLoader(BmpLoader* loader) = 0;
  virtual void removeBitmapLoader(BmpLoader* loader) = 0;
  virtual void setFilteringMode(BmpHandle* handle, int filterType, const MipMapFilterParams& params) = 0;
  // 1 when the bitmap was released (at most the caller's own reference).
  virtual int unloadIfUnreferenced(BmpHandle* handle) = 0;
};

// The default manager, owned by the caller (delete it through BmpManager).
// keepLoaded keeps a released bitmap until its file changes. The resolver
// may be null; it is not owned.
BmpManager* newDefaultBmpManager(int keepLoaded, AssetResolver* resolver);
BmpManager* newDefaultBmpManager(AssetResolver* resolver);

// Lookups of a multi-file buffer at a shading point.
class MultiBuffer : public BmpFloatBuf {
 public:
  virtual AColor& lookupFilteredCtx(AColor& out, const TexUV& uv, const TexUV& du, const TexUV& dv,
                                    BmpEvalContext* context) = 0;
  virtual AColor& lookupBoxCtx(AColor& out, const TexUV& uv, const TexUV& footprint, BmpEvalContext* context) = 0;
  virtual AColor& lookupNearestCtx(AColor& out, const TexUV& uv, BmpEvalContext* context) = 0;
  virtual AColor& lookupCtx(AColor& out, const TexUV& uv, BmpEvalContext* context) = 0;
};

}  // namespace KUtils
