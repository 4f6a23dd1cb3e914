/*
 * Holds a render image, an optional display copy, the output file objects and a list of layers,
 * and guards the image against use by several threads. Readers bracket their access with
 * acquireImage and releaseImage, which keep a count; code that replaces or deletes the image takes
 * lockImageExclusive and waits for that count to drop. setupImage applies settings and flags,
 * which then steer where markRegion draws. The listener hears about added layers and about an
 * image that is going to be discarded.
 */
#include "kimage/kfbcore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sched.h>

#include "kalo/regionchannelcallback.h"
#include "kutils/format.h"
#include "kutils/klregiondata.h"

using KUtils::KLRegionData;

namespace {
// Turns a failed allocation into null, which the callers test, so the exception does not reach
// them.
KLRegionData* newRegion() {
  try {
    return new KLRegionData();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
}  // namespace

KFBCore::KFBCore()
    : listener(nullptr), layers(5, 5), flags(0), displayCopy(nullptr), displayWidth(0), displayHeight(0),
      displayThird(0), noFileWriting(false), primaryFile(nullptr), secondaryFile(nullptr), fileWidth(0), fileHeight(0),
      pixelAspect(1.0f), headerWord(32), bucketWidth(0), bucketHeight(0), variableBuckets(0), writeAtEnd(false),
      progressiveInfo(false), frameNumber(0), log(nullptr), playerLink(nullptr), playerPath(nullptr), image(nullptr),
      readerCount(0), recursionCount(0), owner(), owned(false), width(0), height(0), channelList(nullptr),
      imageOption(0), colorTriple{0, 0, 0} {
  outputName[0] = 0;
  resetCameraInfo();
  resetRenderRegion();
}

KFBCore::~KFBCore() {
  freeImage();
  deleteOutputFiles();
  // The path is released with free, so whoever sets it must allocate it with malloc or a relative.
  std::free(playerPath);
}

// ---- image access

KLRegionData* KFBCore::acquireImage() {
  // The section is held just long enough to count the reader; afterwards the count keeps exclusive
  // users out. A null image is counted too, so a release is due even then.
  KUtils::CriticalSectionLock lock(imageSection);
  ++readerCount;
  return image;
}

void KFBCore::releaseImage() {
  KUtils::CriticalSectionLock lock(imageSection);
  if (readerCount > 0) --readerCount;
}

bool KFBCore::hasImage() {
  const bool has = acquireImage() != nullptr;
  releaseImage();
  return has;
}

// Returns with imageSection still entered, and unlockImageExclusive leaves it. A thread that
// already owns the lock enters once more and raises the count, so two locks need two unlocks. A
// caller that holds its own acquireImage must pass allowOwnRead, which tolerates one reader;
// otherwise it would wait for itself forever.
void KFBCore::lockImageExclusive(bool allowOwnRead) {
  const pthread_t self = pthread_self();
  imageSection.enter();
  if (owned && pthread_equal(owner, self)) {
    ++recursionCount;
    return;
  }
  const int readersAllowed = allowOwnRead ? 1 : 0;
  while (readerCount > readersAllowed || owned) {
    // The section must be left while waiting, or readers could not get in to lower the count.
    imageSection.leave();
    sched_yield();
    imageSection.enter();
  }
  recursionCount = 1;
  owner = self;
  owned = true;
}

// Call it from the thread that locked. Ownership ends before the section is left, so the next
// thread finds it free.
void KFBCore::unlockImageExclusive() {
  if (--recursionCount <= 0) {
    recursionCount = 0;
    owned = false;
  }
  imageSection.leave();
}

int KFBCore::getImageWidth() {
  KLRegionData* img = acquireImage();
  // The real image wins, then the display copy, then the configured width.
  const int w = img ? img->width : displayCopy ? displayWidth : width;
  releaseImage();
  return w;
}

int KFBCore::getImageHeight() {
  KLRegionData* img = acquireImage();
  const int h = img ? img->height : displayCopy ? displayHeight : height;
  releaseImage();
  return h;
}

int KFBCore::setNotify(KFBCoreNotify* l) {
  listener = l;
  return 0;
}

// ---- setting up

int KFBCore::setupImage(std::uint32_t newFlags, KFBSettings* settings,
                        const KUtils::Table<KUtils::RegionChannelCallback*>* channels) {
  if (!settings) return -1;
  log = nullptr;
  noFileWriting = false;
  flags = newFlags;
  width = settings->width;
  height = settings->height;
  pixelAspect = settings->pixelAspect;
  channelList = channels;

  lockImageExclusive(false);
  if (flags & kfbKeepImage) {
    // The old image survives only with equal size and channels; null channels force a new one.
    // recreated is set but not cleared in this function, so the caller resets it.
    if (!image || image->width != width || image->height != height || !channels || !image->sameChannels(*channels)) {
      image = recreateImage(width, height, image, true, channels);
      settings->recreated = 1;
    }
    imageOption = settings->imageOption;
  } else {
    image = recreateImage(width, height, image, false, nullptr);
    settings->recreated = 1;
  }
  deletePlayerLink();
  unlockImageExclusive();

  if (flags & kfbKeepDisplayCopy) {
    if (!displayCopy || displayWidth != settings->displayWidth || displayHeight != settings->displayHeight) {
      freeDisplayCopy();
      // Widened before multiplying: 40000 by 40000 by 4 is 6.4 billion, too much for 32 bits.
      const std::int64_t bytes = static_cast<std::int64_t>(settings->displayWidth) * settings->displayHeight * 4;
      if (settings->displayWidth > 0 && settings->displayHeight > 0)
        displayCopy = new (std::nothrow) unsigned char[bytes]();
      settings->recreated = 1;
      if (!displayCopy) {
        displayWidth = displayHeight = 0;
        return -1;
      }
    }
    displayWidth = settings->displayWidth;
    displayHeight = settings->displayHeight;
    displayThird = settings->displayThird;
  } else {
    freeDisplayCopy();
  }

  if (flags & kfbWriteFiles) {
    noFileWriting = settings->outputKind >= 2 && settings->outputKind <= 4;
    fileWidth = settings->fileWidth;
    fileHeight = settings->fileHeight;
    bucketWidth = settings->bucketWidth;
    bucketHeight = settings->bucketHeight;
    variableBuckets = settings->variableBuckets;
    headerWord = settings->headerWord;
    const int word = settings->exrOptions;
    // Bits 0 to 2 and bit 5 form a four-bit number. For word 0x2B that is 3 plus 8, so 11, and bit
    // 3 makes secondOption 1.
    const int compression = (word & 7) | ((word & 0x20) >> 2);
    const int secondOption = (word >> 3) & 1;
    if (settings->outputKind == 1) {
      // A tiled primary file cannot be multi-part: that request is dropped.
      RIFileBase*& slot = (flags & kfbKeepImage) ? secondaryFile : primaryFile;
      const int mode = (flags & kfbKeepImage) ? ((word & 0x10) ? 2 : 0) : 1;
      delete slot;
      slot = makeExrOutputFile(mode, compression, secondOption);
    } else if (settings->outputKind == 0) {
      delete primaryFile;
      primaryFile = new RIFile();
    }
  }
  progressiveInfo = (flags & kfbWriteFiles) && settings->outputKind == 1 && !(flags & kfbKeepImage);
  return 0;
}

// ---- the image

KLRegionData* KFBCore::recreateImage(int w, int h, KLRegionData* oldImage, bool create,
                                     const KUtils::Table<KUtils::RegionChannelCallback*>* channels) {
  // The old image is deleted even when none is created, so the caller must overwrite its pointer
  // with the result.
  delete oldImage;
  if (!create) return nullptr;
  KLRegionData* fresh = newRegion();
  if (!fresh) return nullptr;
  if (channels) fresh->setChannels(*channels);
  const KUtils::RegionRect r{0, 0, w, h, w, h};
  fresh->setRegion(&r);
  fresh->allocateBuffers();
  return fresh;
}

void KFBCore::freeDisplayCopy() {
  delete[] displayCopy;
  displayCopy = nullptr;
}

void KFBCore::deleteOutputFiles() {
  delete primaryFile;
  primaryFile = nullptr;
  delete secondaryFile;
  secondaryFile = nullptr;
}

int KFBCore::resetOutput() {
  flags = 0;
  deleteOutputFiles();
  channelList = nullptr;
  lockImageExclusive(false);
  if (image) image->clearBuffers();
  unlockImageExclusive();
  return -1;
}

void KFBCore::freeImage() {
  lockImageExclusive(false);
  delete image;
  image = nullptr;
  unlockImageExclusive();
  freeDisplayCopy();
  // The secondary file goes too: nothing else would ever delete it.
  deleteOutputFiles();
  deletePlayerLink();
}

void KFBCore::discardImageA() {
  // The listener is told first, while the image still exists.
  if (listener) listener->coreEvent(kfbEventDiscardA, nullptr, nullptr, 0, 0);
  freeImage();
}

void KFBCore::discardImageB() {
  if (listener) listener->coreEvent(kfbEventDiscardB, nullptr, nullptr, 0, 0);
  freeImage();
}

void KFBCore::useImageSize() {
  KLRegionData* img = acquireImage();
  if (img) {
    flags = kfbKeepImage;
    width = img->width;
    height = img->height;
    channelList = nullptr;
  }
  releaseImage();
}

int KFBCore::addLayer(int x, int y, int w, int h, const char* name, int a, int b, int c, int d) {
  KLRegionData* region = newRegion();
  if (!region) return -1;
  // w and h are distances to the last pixel, hence the added one: x 10 and w 4 give a right edge
  // of 15 and a width of 5.
  const KUtils::RegionRect r{x, y, x + w + 1, y + h + 1, w + 1, h + 1};
  region->setRegion(&r);
  region->allocateBuffers();
  const int index = appendLayer(name, a, b, region, c, d);
  if (index < 0) delete region;
  return index;
}

// On success the layer table holds the region pointer; on -1 the region stays with the caller,
// which is why addLayer deletes it. The index is the count before appending, so an unnamed fourth
// layer is "Layer 003".
int KFBCore::appendLayer(const char* name, int a, int b, KLRegionData* region, int c, int d) {
  LAYERCORE layer;
  std::memset(&layer, 0, sizeof(layer));
  if (name)
    KUtils::safeSnprintf(layer.name, sizeof(layer.name), "%s", name);
  else
    KUtils::safeSnprintf(layer.name, sizeof(layer.name), "Layer %03i", layers.count());
  layer.region = region;
  layer.values[0] = b;
  layer.values[1] = a;
  layer.values[2] = c;
  layer.values[3] = d;
  const int position = layers.count();
  if (position < 0 || !layers.append(layer)) return -1;
  layers[position].index = position;
  if (listener) listener->coreEvent(kfbEventLayerAdded, &layers[position], nullptr, 0, 0);
  return position;
}

int KFBCore::markRegion(const float color[3], KLRegionData* region, int x0, int y0, int x1, int y1, int e, int f) {
  (void)region;
  (void)f;
  if (flags & kfbKeepImage) {
    KLRegionData* img = acquireImage();
    if (img) img->markRect(x0, y0, x1, y1, e);
    releaseImage();
  }
  if ((flags & kfbKeepDisplayCopy) && displayCopy && width > 0 && height > 0) {
    // Scales image to display coordinates and clips: with width 1920 and displayWidth 480, x0 100
    // becomes 25.
    const int dx0 = std::max(0, x0 * displayWidth / width), dx1 = std::min(displayWidth, x1 * displayWidth / width);
    const int dy0 = std::max(0, y0 * displayHeight / height),
              dy1 = std::min(displayHeight, y1 * displayHeight / height);
    unsigned char bytes[3];
    for (int i = 0; i < 3; i++) {
      // 0.5 gives 128, while 1.0 gives 256 and is capped at 255.
      const float v = std::min(std::max(color[i] * 256.0f, 0.0f), 255.0f);
      bytes[i] = static_cast<unsigned char>(v);
    }
    for (int y = dy0; y < dy1; y++)
      for (int x = dx0; x < dx1; x++) {
        unsigned char* p = displayCopy + (static_cast<std::int64_t>(y) * displayWidth + x) * 3;
        p[0] = bytes[0];
        p[1] = bytes[1];
        p[2] = bytes[2];
      }
  }
  return 0;
}

void KFBCore::clearText() {
  text.kind = 0;
  text.setText("");
}

void KFBCore::resetRenderRegion() {
  renderRegion[0] = 0;
  renderRegion[1] = 0;
  renderRegion[2] = 0;
  renderRegion[3] = 640;
  renderRegion[4] = 480;
}

void KFBCore::resetCameraInfo() {
  std::memset(&camera, 0, sizeof(camera));
  // Indices 0, 5, 10 and 15 are the diagonal, making an identity matrix from the zeroed memory.
  for (int i = 0; i < 4; i++) camera.matrix[i * 5] = 1.0f;
  camera.projection = 0;
  camera.aperture = 36.0f;
  camera.fieldOfView = 45.0f;
  camera.targetDistance = 2.4f;
  camera.nearRange = 0.0f;
  camera.farRange = 1e18f;
  camera.nearClip = 0.0f;
  camera.farClip = 1e30f;
  camera.focalLength = 40.0f;
  camera.fNumber = 8.0f;
}

void KFBCore::setColorTriple(float a, float b, float c) {
  colorTriple[0] = a;
  colorTriple[1] = b;
  colorTriple[2] = c;
}
