// One handle of the default bitmap manager: loading, sharing by content
// identifier, re-resolution, change checks and unloading.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "defaultbmpmanager.h"
#include "kbitmaps/bitmapfactory.h"
#include "kbitmaps/klimgbmpbuffer.h"
#include "kbitmaps/satbmpbuf.h"
#include "kimage/sha1tag.h"
#include "kutils/filepath.h"

namespace KUtils {

// Keeps one bitmap file's buffer from first load to unload. load obtains the buffer from a custom
// loader, from createBuffer or as a multi-file buffer for patterns, reads the file, then publishes
// the pointer and the loaded flag. A plain file may instead borrow the buffer of another handle
// found by content identifier, which is then kept in shared. The change checks go through resolve,
// which calls unloadHeld when the file's time or size differs. The handle's lock is taken before
// the manager's, and a buffer that may still have readers moves to retired.
BufferInfo::BufferInfo(DefaultBmpManager* home, const BmpLoadParams& p)
    : home(home), currentName(p.fileName), requestedName(p.fileName), kind(p.kind), interpolation(p.interpolation),
      filterType(p.version >= 2 ? p.filterType : 0),
      filterParams(p.version >= 2 ? p.filterParams : MipMapFilterParams()), quiet(p.version >= 3 ? p.quiet : 0),
      layerSelector(p.layerSelector ? p.layerSelector : ""),
      channelSelector(p.channelSelector ? p.channelSelector : ""), useFileWindows(p.useFileWindows),
      alphaFromLuminance(p.alphaFromLuminance), owner(p.owner), frameOffset(p.version >= 4 ? p.frameOffset : 0) {}

// A borrowed buffer belongs to the handle in shared, so only an own one is freed here, together
// with the retired ones.
BufferInfo::~BufferInfo() {
  if (BmpFloatBuf* b = buffer.load(); !shared && b) {
    b->freeData();
    delete b;
  }
  for (BmpFloatBuf* b : retired) {
    b->freeData();
    delete b;
  }
}

void BufferInfo::preTransferAsset() {
  BufferInfo* release = nullptr;
  {
    CriticalSectionLock hl(lock);
    release = unloadHeld(-1);
  }
  // unloadHeld only detaches the shared handle; its reference is given back here, after this
  // handle's lock has been left.
  if (release) home->releaseBitmapHandle(release);
}

// The callers here hold this handle's lock; the reference count is read under the manager's. A
// negative onlyIfAtMost unloads whatever the count is; otherwise a higher count changes nothing,
// returns null and leaves done unset. A non-null result is the handle that was shared until now,
// and the caller must release it.
BufferInfo* BufferInfo::unloadHeld(int onlyIfAtMost, bool* done) {
  CriticalSectionLock l(home->lock);
  if (onlyIfAtMost >= 0 && refCount > onlyIfAtMost) return nullptr;
  if (done) *done = true;
  BufferInfo* release = nullptr;
  if (shared) {
    if (log)
      log->message(0, levelDebug, "Bitmap file \"%s\" unreferenced by \"%s\".", shared->currentName.ptr(),
                   currentName.ptr());
    release = shared;
    shared = nullptr;
    buffer = nullptr;
  } else if (BmpFloatBuf* b = buffer.load()) {
    // Readers that still hold the handle may be inside the buffer.
    if (refCount > (onlyIfAtMost > 0 ? onlyIfAtMost : 0)) {
      // With onlyIfAtMost at -1 and one reference, 1 > 0 and the buffer is retired; with
      // onlyIfAtMost at 1 that reference is allowed for and the buffer is deleted at once.
      retired.push_back(b);
    } else {
      b->freeData();
      delete b;
    }
    buffer = nullptr;
    if (log) log->message(0, levelDebug, "Bitmap file \"%s\" unloaded.", currentName.ptr());
  }
  manager = nullptr;
  loaded.store(0, std::memory_order_release);
  return release;
}

void BufferInfo::freeRetiredIfUnreferenced() {
  if (refCount > 0) return;
  for (BmpFloatBuf* b : retired) {
    b->freeData();
    delete b;
  }
  retired.clear();
}

bool BufferInfo::resolve(ProgressCallback* l, int checkFlag, BufferInfo*& release) {
  AssetResolver* resolver = home->resolver;
  // Resolution starts over from the requested name, because currentName may hold the path that an
  // earlier call found.
  if (resolver && std::strcmp(currentName.ptr() ? currentName.ptr() : "", requestedName.ptr()) != 0)
    currentName = requestedName;
  bool found = resolveAssetPath(currentName, l);
  if (!found && resolver) found = resolver->resolveAsset(currentName, 0, checkFlag, this) != 0;
  if (!found && home->abortOnMissing.load() && l) {
    l->message(0, levelError, "Missing asset \"%s\"; aborting render", currentName.ptr());
    l->setAbort(1);
  }
  const std::int64_t t = getFileTime(currentName.ptr());
  const std::int64_t s = getFileSize(currentName.ptr());
  // Only a check compares; a load passes 0 and merely records the values. The comparison has to
  // come before they are overwritten below.
  if (checkFlag && (t != fileTime || s != fileSize)) release = unloadHeld(-1);
  fileTime = t;
  fileSize = s;
  return found;
}

static int multiKindFor(int kind) {
  switch (kind) {
    case 0:
    case -1: return kMultiFiltered;
    case kBmpSummedArea: return kMultiSummedArea;
    case kBmpRawImage: return kMultiRawImage;
    default: return kMultiMipMapped;
  }
}

BmpFloatBuf* BufferInfo::createBuffer(ResourceManager* resources, ThreadManager* threads, ProgressCallback* l,
                                      ErrorCode& error) {
  BmpFloatBuf* result = nullptr;
  if (patternFlags == 0) {
    BufferInfo* release = nullptr;
    resolve(l, 0, release);
    struct stat st;
    // The file is tested first so that the error carries the system's reason instead of the
    // general open error that load would fill in.
    if (stat(currentName.ptr(), &st) != 0) {
      const int e = errno ? errno : ENOENT;
      const char* text = std::strerror(e);
      error = ErrorCode(nullptr, e, "%s", text && *text ? text : "file does not exist");
      return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
      // A FIFO or a device would stall the loader.
      error = ErrorCode(nullptr, EINVAL, "not a regular file");
      return nullptr;
    }
    char id[41] = {};
    if (KImage::readImageSha1Tag(currentName.ptr(), id, sizeof id) && id[0]) {
      if (BufferInfo* other = home->findSharedHandle(this, id)) {
        // Held across the load and the read so that the other handle's
        // bitmap cannot be dropped in between.
        CriticalSectionLock ol(other->lock);
        home->loadBitmap(other, resources, threads, l);
        result = other->buffer;
        if (result)
          shared = other;
        else
          home->releaseBitmapHandle(other);  // nothing to share: read our own copy
      }
    }
  }
  if (result) return result;
  // The multi-file buffer gets the pattern itself, since resolve is skipped for patterns.
  if (patternFlags) {
    const int multi = multiKindFor(kind);
    auto* m = new DefMultiBuffer(multi, resources, threads, currentName.ptr(), home, nullptr, frameOffset);
    if (multi == kMultiFiltered || multi == kMultiMipMapped) {
      m->setInterpolation(interpolation);
      m->setFilteringMode(filterType, filterParams);
    }
    return m;
  }
  if (kind == kBmpSummedArea) return createSATBufferForFile(currentName.ptr());
  if (kind == kBmpRawImage) {
    auto* raw = new KLImgBmpBuffer(resources, threads, 1);
    raw->setLog(l);
    return raw;
  }
  MipMapBmpFloatBuf* b =
      createBitmapBuffer(resources, threads, currentName.ptr(), &home->tilePool, nullptr, alphaFromLuminance, l);
  if (b) {
    b->setInterpolationType(interpolation);
    b->setFilterType(filterType);
    b->setFilterParams(filterParams);
  }
  return b;
}

ErrorCode BufferInfo::load(ResourceManager* resources, ThreadManager* threads, ProgressCallback* l) {
  if (loaded.load(std::memory_order_acquire)) return ErrorCode();
  CriticalSectionLock hl(lock);
  // Tested again under the lock, because another thread may have finished the load while this one
  // waited.
  if (loaded.load(std::memory_order_acquire)) return ErrorCode();
  if (l && l->queryAbort()) {
    // An aborted load counts as done and reports no error. If it leaves no buffer behind,
    // releaseCheck and checkForChange can clear the flag again.
    loaded.store(1, std::memory_order_release);
    return ErrorCode();
  }
  manager = home;
  ErrorCode error;
  loaderMark = false;
  // Readers take the buffer without the lock: a new one is published only
  // once it has read its file.
  BmpFloatBuf* b = buffer.load();
  const bool made = !b;
  if (made) {
    patternFlags = scanFileNameTokens(currentName.ptr(), nullptr);
    BmpLoader* loader = home->findBitmapLoader(currentName.ptr(), owner);
    if (!loader) {
      b = createBuffer(resources, threads, l, error);
    } else if (patternFlags) {
      b = new DefMultiBuffer(kMultiLoader, resources, threads, currentName.ptr(), home, owner, frameOffset);
    } else {
      BufferInfo* release = nullptr;
      resolve(l, 0, release);
      b = loader->createBuffer(currentName.ptr(), owner, resources, threads, l);
      loaderMark = true;
    }
  }
  // A shared buffer is loaded through its own handle and must not be read a second time through
  // this one.
  if (b && !shared) {
    if (auto* m = dynamic_cast<DefMultiBuffer*>(b)) m->setLog(l);
    error = b->load(currentName.ptr(), layerSelector.ptr(), channelSelector.ptr(), useFileWindows);
    if (!error.getHead()) {
      if (alphaFromLuminance && layerSelector.empty() && channelSelector.empty()) b->checkTransparency();
      b->prepareMipMaps(kind > 0 ? 1 : 0);
    }
  } else if (!b && !error.getHead()) {
    // Used only when creation failed without giving a reason, as when a loader returns null.
    error = makeImgError(IMGERR_OPEN);
  }
  if (made) buffer.store(b);
  if (l) {
    log = l;
    if (error.getHead()) {
      char text[512];
      error.getErrorString(text, sizeof text);
      // An error, not a warning: the render goes on without the map, and
      // the user must learn that its picture is not the one asked for.
      l->message(0, quiet ? levelDebug : levelError, "Bitmap file \"%s\" failed to load: %s", currentName.ptr(), text);
    } else if (!loaderMark) {
      if (shared)
        l->message(0, quiet ? levelThreads : levelInfo, "Bitmap file \"%s\" references \"%s\".", currentName.ptr(),
                   shared->currentName.ptr());
      else
        l->message(0, quiet ? levelThreads : levelInfo, "Bitmap file \"%s\" loaded.", currentName.ptr());
    }
  }
  // The release store pairs with the acquire load at the top, so a thread that sees 1 also sees
  // the buffer stored above. The flag is set after a failure too: later calls return no error and
  // do not try again until it is cleared.
  loaded.store(1, std::memory_order_release);
  return error;
}

void BufferInfo::releaseCheck() {
  BufferInfo* release = nullptr;
  {
    CriticalSectionLock hl(lock);
    if (patternFlags || shared) return;
    // Without a buffer there is nothing to unload; clearing the flag lets the next load try again.
    if (!buffer) {
      loaded.store(0, std::memory_order_release);
      return;
    }
    resolve(log, 1, release);
  }
  if (release) home->releaseBitmapHandle(release);
}

void BufferInfo::checkForChange() {
  BufferInfo* release = nullptr;
  {
    CriticalSectionLock hl(lock);
    if (buffer.load() && patternFlags && !shared) {
      if (auto* m = dynamic_cast<DefMultiBuffer*>(buffer.load())) m->freeData();
    }
    // resolve compares the time and size of one file, which says nothing about the many files of a
    // pattern; a borrowed buffer is not this handle's to replace.
    if (patternFlags || shared) return;
    if (!buffer) {
      loaded.store(0, std::memory_order_release);
      return;
    }
    resolve(log, 1, release);
  }
  if (release) home->releaseBitmapHandle(release);
}

}  // namespace KUtils
