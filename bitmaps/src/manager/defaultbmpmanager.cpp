// The default bitmap manager: the handle table, references and the
// manager-wide operations.
#include "defaultbmpmanager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kbitmaps/mipmapbmpbuf.h"

namespace KUtils {

BmpManager* newDefaultBmpManager(int keepLoaded, AssetResolver* resolver) {
  return new DefaultBmpManager(keepLoaded, resolver);
}
BmpManager* newDefaultBmpManager(AssetResolver* resolver) { return newDefaultBmpManager(0, resolver); }

// Unloading deletes the handles still in the table; those that left it earlier are in the removed
// list and are deleted here.
DefaultBmpManager::~DefaultBmpManager() {
  unloadAll(1);
  for (BufferInfo* h : removed) delete h;
}

// Requests with equal keys share one handle: "a.png" with 1, 2, 0, 1 becomes "a.png_f1_i2_d0_m1".
// The filter type is not part of the key, so a request that differs only there gets the existing
// handle.
static std::string handleKey(const char* name, int kind, int interpolation, int windows, int alpha) {
  char tail[96];
  std::snprintf(tail, sizeof tail, "_f%i_i%i_d%i_m%i", kind, interpolation, windows, alpha);
  return std::string(name ? name : "") + tail;
}

std::string BufferInfo::key() const {
  return handleKey(requestedName.ptr(), kind, interpolation, useFileWindows, alphaFromLuminance);
}

// Each non-null answer carries one reference, which the caller gives back with
// releaseBitmapHandle. A new handle starts with a count of 1.
BmpHandle* DefaultBmpManager::getBitmapHandle(const BmpLoadParams& p) {
  if (!p.fileName) return nullptr;
  const std::string k = handleKey(p.fileName, p.kind, p.interpolation, p.useFileWindows, p.alphaFromLuminance);
  // Search and insertion share one lock; otherwise two threads could each create a handle for the
  // same key.
  CriticalSectionLock l(lock);
  auto it = handles.find(k);
  if (it != handles.end()) {
    it->second->refCount++;
    return it->second;
  }
  BufferInfo* h = new BufferInfo(this, p);
  handles.emplace(k, h);
  return h;
}

// Callers take handle locks while walking the handles, which must not happen under the manager
// lock, so they walk a copy.
std::vector<BufferInfo*> DefaultBmpManager::snapshot() {
  CriticalSectionLock l(lock);
  std::vector<BufferInfo*> all;
  all.reserve(handles.size());
  for (auto& kv : handles) all.push_back(kv.second);
  return all;
}

void DefaultBmpManager::releaseBitmapHandle(BmpHandle* handle) {
  if (!handle) return;
  BufferInfo* h = info(handle);
  {
    CriticalSectionLock l(lock);
    if (--h->refCount != 0) return;
    if (!keepLoaded && h->owner) {
      auto it = handles.find(h->key());
      // The key contains the interpolation, which can change after creation, so the entry found
      // may belong to another handle. Only this handle's own entry is erased.
      if (it != handles.end() && it->second == h) {
        handles.erase(it);
        removed.push_back(h);
      }
    }
  }
  // The bitmap goes only when nobody took the handle again meanwhile.
  BufferInfo* release = nullptr;
  // With keepLoaded the bitmap survives its last reference and only the change check runs.
  if (keepLoaded) {
    h->releaseCheck();
  } else {
    CriticalSectionLock hl(h->lock);
    // The 0 makes the unload conditional on the count still being 0.
    release = h->unloadHeld(0);
  }
  {
    CriticalSectionLock hl(h->lock);
    CriticalSectionLock l(lock);
    h->freeRetiredIfUnreferenced();
  }
  // A shared handle is released only here because its release takes handle and manager locks
  // itself.
  if (release) releaseBitmapHandle(release);
}

BmpFloatBuf* DefaultBmpManager::getBuffer(BmpHandle* handle) { return handle ? info(handle)->buffer.load() : nullptr; }

// Handles without a pattern, and calls without a context, get the buffer itself. For a pattern the
// tile is chosen, and uv is rewritten to coordinates within the tile only if the pattern numbers
// tiles.
BmpFloatBuf* DefaultBmpManager::getBitmap(BmpHandle* handle, float* uv, BmpEvalContext* context) {
  if (!handle) return nullptr;
  BufferInfo* h = info(handle);
  BmpFloatBuf* b = h->buffer;
  if (!b || h->patternFlags == 0 || !context) return b;
  auto* multi = dynamic_cast<DefMultiBuffer*>(b);
  if (!multi) return b;
  TexUV local{uv ? uv[0] : 0.0f, uv ? uv[1] : 0.0f};
  BmpFloatBuf* tile = multi->chooseTile(local, context);
  if (uv && (h->patternFlags & kTileNumberingMask)) uv[0] = local.u, uv[1] = local.v;
  return tile;
}

void DefaultBmpManager::unloadAll(int deleteHandles) {
  for (BufferInfo* h : snapshot()) {
    BufferInfo* release = nullptr;
    {
      CriticalSectionLock hl(h->lock);
      // A limit of -1 drops the bitmap whatever the reference count.
      release = h->unloadHeld(-1);
    }
    if (release) releaseBitmapHandle(release);
  }
  // Deleting ignores reference counts, so no caller may use a handle from the table afterwards.
  if (!deleteHandles) return;
  CriticalSectionLock l(lock);
  for (auto& kv : handles) delete kv.second;
  handles.clear();
  handles.rehash(0);
}

ErrorCode DefaultBmpManager::loadBitmap(BmpHandle* handle, ResourceManager* resources, ThreadManager* threads,
                                        ProgressCallback* log) {
  if (!handle) return ErrorCode("DefaultBmpManager::loadBitmap", -1, "Invalid handle");
  return info(handle)->load(resources, threads, log);
}

void DefaultBmpManager::unloadBitmap(BmpHandle* handle) {
  if (!handle) return;
  BufferInfo* h = info(handle);
  BufferInfo* release = nullptr;
  {
    CriticalSectionLock hl(h->lock);
    release = h->unloadHeld(-1);
  }
  if (release) releaseBitmapHandle(release);
}

int DefaultBmpManager::unloadIfUnreferenced(BmpHandle* handle) {
  if (!handle) return 0;
  BufferInfo* h = info(handle);
  BufferInfo* release = nullptr;
  bool done = false;
  {
    CriticalSectionLock hl(h->lock);
    // The limit is 1, not 0, because the caller's own reference counts.
    release = h->unloadHeld(1, &done);
  }
  if (release) releaseBitmapHandle(release);
  return done ? 1 : 0;
}

void DefaultBmpManager::setInterpolation(BmpHandle* handle, int type) {
  if (!handle) return;
  BufferInfo* h = info(handle);
  h->interpolation = type;
  // A shared bitmap belongs to another handle, so the setting is recorded here but not pushed into
  // it.
  if (!h->buffer || h->shared) return;
  if (h->patternFlags) {
    if (auto* m = dynamic_cast<DefMultiBuffer*>(h->buffer.load())) m->setInterpolation(type);
  } else if (auto* mm = dynamic_cast<MipMapBmpFloatBuf*>(h->buffer.load())) {
    mm->setInterpolationType(type);
  }
}

void DefaultBmpManager::setFilteringMode(BmpHandle* handle, int type, const MipMapFilterParams& params) {
  if (!handle) return;
  BufferInfo* h = info(handle);
  h->filterType = type;
  h->filterParams = params;
  // As with interpolation, the mode is stored first and reaches a buffer only if this handle owns
  // it.
  if (!h->buffer || h->shared) return;
  if (h->patternFlags) {
    if (auto* m = dynamic_cast<DefMultiBuffer*>(h->buffer.load())) m->setFilteringMode(type, params);
  } else if (auto* mm = dynamic_cast<MipMapBmpFloatBuf*>(h->buffer.load())) {
    mm->setFilterType(type);
    mm->setFilterParams(params);
  }
}

int DefaultBmpManager::isMultiBitmap(BmpHandle* handle) { return handle ? info(handle)->patternFlags.load() : 0; }

int DefaultBmpManager::getReferenceCount(BmpHandle* handle) {
  CriticalSectionLock l(lock);
  return handle ? info(handle)->refCount : 0;
}

void DefaultBmpManager::checkForChangedFiles() {
  for (BufferInfo* h : snapshot()) h->checkForChange();
}

int DefaultBmpManager::addBitmapLoader(BmpLoader* loader) {
  if (std::find(loaders.begin(), loaders.end(), loader) != loaders.end()) return 0;
  loaders.push_back(loader);
  return 1;
}

// The last loader moves into the gap, so removal can change the order in which findBitmapLoader
// asks the loaders.
void DefaultBmpManager::removeBitmapLoader(BmpLoader* loader) {
  auto it = std::find(loaders.begin(), loaders.end(), loader);
  if (it == loaders.end()) return;
  *it = loaders.back();
  loaders.pop_back();
}

BmpLoader* DefaultBmpManager::findBitmapLoader(const char* fileName, void* owner) {
  for (BmpLoader* l : loaders)
    if (l && l->canLoad(fileName, owner)) return l;
  return nullptr;
}

// Finds a handle of the same kind with the same content tag. If A already carries the tag, B gets
// A with one more reference, to be released later, and B's own tag is cleared. If nobody carries
// it, the handle takes the tag and can be found by later ones.
BufferInfo* DefaultBmpManager::findSharedHandle(BufferInfo* handle, const char* contentId) {
  CriticalSectionLock l(lock);
  for (auto& kv : handles) {
    BufferInfo* other = kv.second;
    if (other != handle && other->kind == handle->kind && other->contentId[0] &&
        std::strcmp(other->contentId, contentId) == 0) {
      other->refCount++;
      // Only a handle that shares nothing is ever shared: handles never wait
      // on each other in a circle, even when files change their tags.
      handle->contentId[0] = 0;
      return other;
    }
  }
  std::snprintf(handle->contentId, sizeof handle->contentId, "%s", contentId);
  return nullptr;
}

}  // namespace KUtils
